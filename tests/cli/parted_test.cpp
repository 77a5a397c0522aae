// The parted archive (-p) as a user meets it: round trips at several levels
// from a file and from a pipe; the same bytes whatever the thread and memory
// budgets; each part a plain archive of its own whose pieces never carry the
// whole file's name; named extraction that decodes only its part; damage in
// one part, cuts anywhere and a damaged index, none of which names a wrong
// file; and the lines that say when a run is, or would be, parted.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/zorvix.h"
#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

// The part size every test here runs with: the fixture then takes five
// parts, one of them a file in three pieces.
constexpr const char* kPartSize = "4096";

// ------------------------------------------------------ the container itself

uint64_t le_at(const std::string& s, size_t at, int bytes) {
  if (at + size_t(bytes) > s.size()) throw std::runtime_error("read past the archive's end");
  uint64_t v = 0;
  for (int i = bytes; i-- > 0;) v = v << 8 | uint8_t(s[at + size_t(i)]);
  return v;
}

std::string le_bytes(uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 255);
  return s;
}

struct DirectoryEntry {
  std::string name;
  int64_t size = 0;
  uint32_t mode = 0;
  int64_t mtime_ns = 0;
  uint64_t checksum = 0;
  uint32_t flags = 0;
  int32_t first_part = 0;
  int32_t pieces = 0;
};

// A parted archive as doc/format.md and codec/parted_archive.h lay it out,
// read here without the codec's own reader.
struct Parted {
  uint32_t version = 0;
  uint32_t level = 0;
  int64_t part_size = 0;
  std::vector<int64_t> lengths;  // of each part
  std::vector<int64_t> offsets;  // of each part, from the directory's end on
  std::vector<DirectoryEntry> files;
  std::vector<std::string> folders;
  size_t directory_bytes = 0;  // from its magic through its checksum
  size_t index_at = 0;         // where the parts end

  std::string part(const std::string& archive, size_t p) const {
    return archive.substr(size_t(offsets[p]), size_t(lengths[p]));
  }
};

Parted read_parted(const std::string& a) {
  if (a.compare(0, 8, "zorvixP1") != 0) throw std::runtime_error("no parted archive's magic");
  Parted d;
  const size_t body_length = size_t(le_at(a, 8, 4));
  size_t at = 12;
  auto number = [&](int bytes) {
    const uint64_t v = le_at(a, at, bytes);
    at += size_t(bytes);
    return v;
  };
  auto text = [&] {
    const size_t n = size_t(number(4));
    if (at + n > a.size()) throw std::runtime_error("a name past the archive's end");
    at += n;
    return a.substr(at - n, n);
  };
  d.version = uint32_t(number(4));
  d.level = uint32_t(number(4));
  d.part_size = int64_t(number(8));
  const size_t parts = size_t(number(4));
  const size_t files = size_t(number(4));
  const size_t folders = size_t(number(4));
  for (size_t p = 0; p < parts; ++p) d.lengths.push_back(int64_t(number(8)));
  for (size_t f = 0; f < files; ++f) {
    DirectoryEntry e;
    e.name = text();
    e.size = int64_t(number(8));
    e.mode = uint32_t(number(4));
    e.mtime_ns = int64_t(number(8));
    e.checksum = number(8);
    e.flags = uint32_t(number(4));
    e.first_part = int32_t(number(4));
    e.pieces = int32_t(number(4));
    d.files.push_back(e);
  }
  for (size_t f = 0; f < folders; ++f) {
    d.folders.push_back(text());
    number(4);
    number(8);
  }
  if (at != 12 + body_length) throw std::runtime_error("the directory's records do not fill its length");
  d.directory_bytes = at + 8;
  int64_t offset = int64_t(d.directory_bytes);
  for (int64_t length : d.lengths) {
    d.offsets.push_back(offset);
    offset += length;
  }
  d.index_at = size_t(offset);
  return d;
}

// ------------------------------------------------------------- the fixture

std::string text_of(size_t n, const std::string& line) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += line + " " + std::to_string(i) + "\n";
  return s.substr(0, n);
}

struct Input {
  const char* name;  // below in/
  std::string bytes;
};

// Stored as given, below in/ (a walk takes a folder's names in byte order):
// with a part size of 4096, part 1 holds data.bin, empty and notes.txt;
// parts 2-4 hold sub/big.bin in pieces of 4096, 4096 and 1808 bytes; part
// 5 holds sub/link (a link to ../notes.txt, where links are kept) and
// tail.txt. A folder, hollow, holds nothing.
const std::vector<Input>& inputs() {
  static const std::vector<Input> files = {
      {"data.bin", random_bytes(900, 1)},
      {"empty", ""},
      {"notes.txt", text_of(1500, "Entry of a diary kept for years")},
      {"sub/big.bin", random_bytes(10000, 2)},
      {"tail.txt", text_of(700, "The line at the end")},
  };
  return files;
}
const Input& input(const std::string& name) {
  for (const Input& in : inputs()) {
    if (name == in.name) return in;
  }
  throw std::runtime_error("no input " + name);
}

#if !defined(_WIN32)
constexpr bool kLinks = true;
#else
constexpr bool kLinks = false;
#endif
constexpr const char* kLinkTarget = "../notes.txt";
constexpr int kParts = 5;
constexpr int kFiles = kLinks ? 6 : 5;

constexpr int64_t kTime = 1700000000;  // 2023-11-14 22:13:20 UTC

// Writes the inputs below dir/in, with a mode and a time of their own.
void make_inputs(const fs::path& dir) {
  for (const Input& in : inputs()) write_file(dir / "in" / in.name, in.bytes);
  fs::create_directories(dir / "in/hollow");
  if (kLinks) fs::create_symlink(kLinkTarget, dir / "in/sub/link");
  int64_t t = kTime;
  for (const Input& in : inputs()) fs::last_write_time(dir / "in" / in.name, file_time_of(t += 3600));
  fs::permissions(dir / "in/notes.txt", fs::perms(0640));
  fs::permissions(dir / "in/sub/big.bin", fs::perms(0755));
  // Folders keep their times where the system lets them be set.
  std::error_code ec;
  fs::last_write_time(dir / "in/hollow", file_time_of(kTime - 86400), ec);
}

// Makes dir/arc.zorvix of dir/in at the level, with the part size of these
// tests; returns its bytes, and the run's output through `said`.
std::string make_parted(const ScratchDir& dir, int level, std::string* said = nullptr) {
  ScopedVariable part_size("ZORVIX_PART_SIZE", kPartSize);
  const RunResult r = run_zorvix({"-p", cat("-", std::to_string(level)), "arc", "in"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  if (said) *said = without_progress(r.out) + r.err;
  return read_file(dir / "arc.zorvix");
}

// Every name below dir, with "/" after each folder's.
std::set<std::string> names_below(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(e.path(), dir).generic_string();
    if (e.is_directory() && !e.is_symlink()) name += "/";
    names.insert(name);
  }
  return names;
}

// What extraction must have made of the fixture below out: every file with
// its bytes, time and (where kept) mode, the link, the empty folder; no
// piece, marked, or temporary name.
void expect_extracted(const fs::path& out, const std::string& said) {
  const fs::path o = out / "in";
  int64_t t = kTime;
  for (const Input& in : inputs()) {
    ASSERT_TRUE(fs::is_regular_file(o / in.name)) << in.name << "\n" << said;
    EXPECT_TRUE(read_file(o / in.name) == in.bytes) << in.name;
    EXPECT_TRUE(fs::last_write_time(o / in.name) == file_time_of(t += 3600)) << in.name;
  }
#if !defined(_WIN32)
  EXPECT_EQ(fs::status(o / "notes.txt").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::status(o / "sub/big.bin").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(o / "data.bin").permissions(), fs::perms(0644));
  ASSERT_TRUE(fs::is_symlink(fs::symlink_status(o / "sub/link"))) << said;
  EXPECT_EQ(fs::read_symlink(o / "sub/link").string(), kLinkTarget);
  EXPECT_TRUE(fs::last_write_time(o / "hollow") == file_time_of(kTime - 86400));
#endif
  EXPECT_TRUE(fs::is_directory(o / "hollow")) << said;
  EXPECT_TRUE(fs::is_empty(o / "hollow"));
  for (const std::string& name : names_below(out)) {
    EXPECT_FALSE(contains(name, ".piece-") || contains(name, ".unverified") || contains(name, ".zorvix.tmp"))
        << name << "\n"
        << said;
  }
}

#if !defined(_WIN32)
// Extraction with no umask, so that the modes come back as stored.
RunResult extract_from(const fs::path& cwd, const std::string& archive, bool pipe,
                       const std::vector<std::string>& names = {}) {
  auto no_umask = [] {
    ::umask(0);
    return true;
  };
  std::vector<std::string> args = {"-d", pipe ? "/dev/fd/3" : "arc.zorvix", "out"};
  args.insert(args.end(), names.begin(), names.end());
  if (!pipe) write_file(cwd / "arc.zorvix", archive);
  return pipe ? run_zorvix_piped(args, cwd, archive, no_umask) : run_zorvix_with(args, cwd, no_umask);
}
const std::vector<bool> kSources = {false, true};
#else
RunResult extract_from(const fs::path& cwd, const std::string& archive, bool,
                       const std::vector<std::string>& names = {}) {
  std::vector<std::string> args = {"-d", "arc.zorvix", "out"};
  args.insert(args.end(), names.begin(), names.end());
  write_file(cwd / "arc.zorvix", archive);
  return run_zorvix(args, cwd);
}
const std::vector<bool> kSources = {false};
#endif

// ---------------------------------------------------------------- the tests

struct Trip {
  int level;
  const char* threads;  // ZORVIX_THREADS for every run, or null
};
void PrintTo(const Trip& t, std::ostream* os) { *os << "level " << t.level; }

class PartedRoundTrip : public ::testing::TestWithParam<Trip> {};

// Compressed in parts, the tree comes back whole from a file and from a
// pipe, with its modes, times, link and empty folder; -t and -l read it.
TEST_P(PartedRoundTrip, ComesBackWholeFromAFileAndAPipe) {
  const Trip& trip = GetParam();
  // Unless the row says, the thread budget is the run's (CI forces some).
  std::unique_ptr<ScopedVariable> threads;
  if (trip.threads) threads = std::make_unique<ScopedVariable>("ZORVIX_THREADS", trip.threads);
  ScratchDir dir;
  make_inputs(dir.path());
  std::string said;
  const std::string archive = make_parted(dir, trip.level, &said);
  EXPECT_TRUE(contains(said, cat(std::to_string(kParts), " part(s) of at most 4096 bytes, "))) << said;
  EXPECT_TRUE(contains(said, "in/sub/big.bin (piece 3 of 3) 1808 -> ")) << said;
  EXPECT_TRUE(contains(said, cat("Creating archive arc.zorvix with ", std::to_string(kFiles), " file(s)..."))) << said;

  const Parted d = read_parted(archive);
  EXPECT_EQ(d.level, uint32_t(trip.level));
  EXPECT_EQ(d.part_size, 4096);
  EXPECT_EQ(d.lengths.size(), size_t(kParts));
  ASSERT_EQ(d.files.size(), size_t(kFiles));
  EXPECT_EQ(d.files[3].name, "in/sub/big.bin");
  EXPECT_EQ(d.files[3].first_part, 1);
  EXPECT_EQ(d.files[3].pieces, 3);
  EXPECT_EQ(d.files.back().first_part, kParts - 1);

  for (bool pipe : kSources) {
    SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
    fs::remove_all(dir / "out");
    const RunResult r = extract_from(dir.path(), archive, pipe);
    const std::string out = without_progress(r.out) + r.err;
    EXPECT_EQ(r.exit_code, 0) << out;
    EXPECT_EQ(r.err, "");
    expect_extracted(dir / "out", out);
  }

  RunResult r = run_zorvix({"-t", "arc.zorvix"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "Testing in/sub/big.bin 10000 -> ok\n")) << r.out;
  EXPECT_TRUE(contains(r.out, cat("All ", std::to_string(kFiles), " file(s) ok\n"))) << r.out;

  r = run_zorvix({"-l", "arc.zorvix"}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, cat("arc.zorvix: level ", std::to_string(trip.level), ", ", std::to_string(kFiles),
                                  " file(s)\narc.zorvix: in 5 part(s) of at most 4096 bytes\n")))
      << r.out;
  EXPECT_TRUE(contains(r.out, "       10000  -rw")) << r.out;
  EXPECT_TRUE(contains(r.out, "  in/hollow/\n")) << r.out;
  EXPECT_FALSE(contains(r.out, ".piece-")) << r.out;
#if !defined(_WIN32)
  EXPECT_TRUE(contains(r.out, "  -rw-r-----  2023-")) << r.out;
  EXPECT_TRUE(contains(r.out, "  lrwxrwxrwx  ")) << r.out;
#endif
}

// Level 5 with fewer threads: five of its parts at once would take a
// gigabyte.
INSTANTIATE_TEST_SUITE_P(Levels, PartedRoundTrip, ::testing::Values(Trip{0, nullptr}, Trip{1, nullptr}, Trip{5, "2"}),
                         [](const auto& info) { return cat("Level", std::to_string(info.param.level)); });

// The archive's bytes depend on the inputs, the level and the part size
// alone: not on how many parts are coded at once, nor on the two-thread
// mode a part gets when threads are left over; and any budget reads it.
TEST(PartedArchive, SameBytesForEveryThreadAndMemoryBudget) {
  struct Budget {
    const char* threads;
    const char* memory;
    const char* plan;  // the plan line's end
  };
  const Budget kBudgets[] = {
      {"1", nullptr, "1 at a time"},   // one part after another
      {"2", nullptr, "2 at a time"},   // parts at once, one thread each
      {"4", nullptr, "4 at a time"},   // the same
      {"16", nullptr, "5 at a time"},  // two threads for each part
      {"4", "1024", "1 at a time"},    // memory for one part only
  };
  ScratchDir dir;
  make_inputs(dir.path());
  for (int level : {0, 1, 3}) {
    SCOPED_TRACE(cat("level ", std::to_string(level)));
    std::string first;
    for (const Budget& b : kBudgets) {
      SCOPED_TRACE(cat("threads ", b.threads, b.memory ? cat(", memory ", b.memory) : ""));
      ScopedVariable threads("ZORVIX_THREADS", b.threads);
      ScopedVariable memory("ZORVIX_MEMORY", b.memory);
      std::string said;
      const std::string archive = make_parted(dir, level, &said);
      EXPECT_TRUE(contains(said, cat("5 part(s) of at most 4096 bytes, ", b.plan, "\n"))) << said;
      if (first.empty()) first = archive;
      EXPECT_TRUE(archive == first) << "the bytes depend on the budget";
    }
    for (const Budget& b : kBudgets) {
      SCOPED_TRACE(cat("extracted on threads ", b.threads, b.memory ? cat(", memory ", b.memory) : ""));
      ScopedVariable threads("ZORVIX_THREADS", b.threads);
      ScopedVariable memory("ZORVIX_MEMORY", b.memory);
      fs::remove_all(dir / "out");
      const RunResult r = extract_from(dir.path(), first, false);
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      expect_extracted(dir / "out", r.out + r.err);
    }
  }
}

// The container as the format lays it out: the directory's records and
// checksum, the index (each part's offset and length, the directory's
// checksum, the count, the checksum over both, the tail); and each part,
// cut out of the archive, a plain archive of its own. A piece extracts as
// NAME.piece-K-of-N, never under the file's own name; the pieces joined are
// the file, and the file's checksum is that of its pieces' checksums.
TEST(PartedArchive, EachPartIsAPlainArchiveAndPiecesCarryTheirSuffix) {
  ScratchDir dir;
  make_inputs(dir.path());
  const std::string a = make_parted(dir, 1);
  const Parted d = read_parted(a);
  EXPECT_EQ(d.version, 1u);
  EXPECT_EQ(le_at(a, d.directory_bytes - 8, 8), checksum_of(a.data(), d.directory_bytes - 8));

  // The index.
  const size_t n = d.lengths.size();
  ASSERT_EQ(a.size(), d.index_at + 8 + 16 * n + 8 + 24);
  EXPECT_EQ(a.compare(d.index_at, 8, "zorvixPX"), 0);
  for (size_t p = 0; p < n; ++p) {
    EXPECT_EQ(int64_t(le_at(a, d.index_at + 8 + 16 * p, 8)), d.offsets[p]) << p;
    EXPECT_EQ(int64_t(le_at(a, d.index_at + 16 + 16 * p, 8)), d.lengths[p]) << p;
  }
  const size_t tail = d.index_at + 8 + 16 * n;
  EXPECT_EQ(le_at(a, tail, 8), le_at(a, d.directory_bytes - 8, 8));
  EXPECT_EQ(le_at(a, tail + 8, 4), n);
  EXPECT_EQ(le_at(a, tail + 12, 4), 0u);
  const std::string covered = a.substr(0, d.directory_bytes) + a.substr(d.index_at, tail + 16 - d.index_at);
  EXPECT_EQ(le_at(a, tail + 16, 8), checksum_of(covered.data(), covered.size()));
  EXPECT_EQ(a.substr(a.size() - 8), "zorvixPE");

  // The directory's records.
  int64_t t = kTime;
  for (size_t f = 0; f < inputs().size(); ++f) {
    const Input& in = inputs()[f];
    const DirectoryEntry& e = d.files[f < 4 ? f : f + (kLinks ? 1 : 0)];
    EXPECT_EQ(e.name, cat("in/", in.name));
    EXPECT_EQ(e.size, int64_t(in.bytes.size()));
    EXPECT_EQ(e.flags, 0u) << e.name;
    EXPECT_EQ(e.mtime_ns, (t += 3600) * 1000000000) << e.name;
    if (e.pieces == 1) {
      EXPECT_EQ(e.checksum, checksum_of(in.bytes.data(), in.bytes.size())) << e.name;
    }
  }
  if (kLinks) {
    EXPECT_EQ(d.files[4].name, "in/sub/link");
    EXPECT_EQ(d.files[4].flags, 4u);  // a link
    EXPECT_EQ(d.files[4].checksum, checksum_of(kLinkTarget, std::string(kLinkTarget).size()));
  }
#if !defined(_WIN32)
  EXPECT_EQ(d.files[2].mode, 0640u);
  EXPECT_EQ(d.files[3].mode, 0755u);
#endif
  EXPECT_EQ(d.folders, (std::vector<std::string>{"in", "in/hollow", "in/sub"}));
  const std::string& big = input("sub/big.bin").bytes;
  std::string piece_sums;
  for (size_t at = 0; at < big.size(); at += 4096) {
    const std::string piece = big.substr(at, 4096);
    piece_sums += le_bytes(checksum_of(piece.data(), piece.size()), 8);
  }
  EXPECT_EQ(d.files[3].checksum, checksum_of(piece_sums.data(), piece_sums.size()));

  // Each part alone.
  struct PartHolds {
    std::set<std::string> names;  // below out/in
  };
  std::vector<PartHolds> holds = {
      {{"data.bin", "empty", "notes.txt"}},
      {{"sub/", "sub/big.bin.piece-1-of-3"}},
      {{"sub/", "sub/big.bin.piece-2-of-3"}},
      {{"sub/", "sub/big.bin.piece-3-of-3"}},
      {kLinks ? std::set<std::string>{"sub/", "sub/link", "tail.txt"} : std::set<std::string>{"tail.txt"}},
  };
  ASSERT_EQ(n, holds.size());
  std::string joined;
  for (size_t p = 0; p < n; ++p) {
    SCOPED_TRACE(cat("part ", std::to_string(p + 1)));
    const std::string part = d.part(a, p);
    EXPECT_EQ(part.compare(0, 11, "zorvix -1\r\n"), 0);
    EXPECT_EQ(part.compare(part.size() - 32, 8, "zorvixTE"), 0);  // its own trailer
    const std::string name = cat("part", std::to_string(p + 1), ".zorvix");
    write_file(dir / name, part);
    const fs::path out = dir / cat("out", std::to_string(p + 1));
    const RunResult r = run_zorvix({"-d", name, out.filename().string()}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(names_below(out / "in"), holds[p].names) << r.out;
    EXPECT_FALSE(fs::exists(out / "in/sub/big.bin"));
    if (p >= 1 && p <= 3) joined += read_file(out / "in/sub" / cat("big.bin.piece-", std::to_string(p), "-of-3"));
    if (p == 0) {
      EXPECT_TRUE(read_file(out / "in/notes.txt") == input("notes.txt").bytes);
    }
  }
  EXPECT_TRUE(joined == big) << "the pieces joined are not the file";
}

// How an archive is damaged for a test: a change or a cut at a place the
// directory tells.
using Damage = std::function<void(std::string& archive, const Parted& d)>;

// The offset of part p's body (after its header's 0x1A).
size_t body_of(const std::string& a, const Parted& d, size_t p) { return a.find('\x1A', size_t(d.offsets[p])) + 1; }

Damage flip_in_part(size_t p, size_t at_in_body) {
  return [=](std::string& a, const Parted& d) { a[body_of(a, d, p) + at_in_body] ^= 0x10; };
}

// What must have become of a file.
enum class Outcome {
  named,      // under its own name, with its own bytes
  marked,     // kept as NAME.unverified, not under its own name
  not_named,  // not under its own name (kept marked, or not reached)
};

// Every file of the fixture as the archive lists it, link included.
std::vector<std::string> fixture_files() {
  std::vector<std::string> names = {"data.bin", "empty", "notes.txt", "sub/big.bin"};
  if (kLinks) names.push_back("sub/link");
  names.push_back("tail.txt");
  return names;
}

// Checks one file's fate below out/in; whatever it is, a file under its own
// name holds its own bytes (for the link: leads where it led).
void expect_fate(const fs::path& out, const std::string& name, Outcome fate, const std::string& said) {
  const fs::path p = out / "in" / name;
  const bool there = fs::exists(fs::symlink_status(p));
  const bool marked = fs::exists(fs::symlink_status(p.string() + ".unverified"));
  if (there) {
    if (name == "sub/link") {
      EXPECT_EQ(fs::read_symlink(p).string(), kLinkTarget) << said;
    } else {
      EXPECT_TRUE(read_file(p) == input(name).bytes) << name << " is named with bytes not its own\n" << said;
    }
  }
  switch (fate) {
    case Outcome::named:
      EXPECT_TRUE(there && !marked) << name << "\n" << said;
      break;
    case Outcome::marked:
      EXPECT_TRUE(!there && marked) << name << "\n" << said;
      break;
    case Outcome::not_named:
      EXPECT_FALSE(there) << name << "\n" << said;
      break;
  }
}

// Named extraction decodes only the parts that hold what is named: damage
// in any other part goes unseen, from a file (whose parts are read at any
// offset) and from a pipe (which reads past them).
TEST(PartedArchive, NamedExtractionDecodesOnlyItsParts) {
  struct Case {
    const char* name;
    size_t damaged_part;
  };
  const Case kCases[] = {{"in/tail.txt", 2}, {"in/notes.txt", 4}, {"in/sub/big.bin", 0}, {"in/sub/big.bin", 4}};
  ScratchDir dir;
  make_inputs(dir.path());
  const std::string whole = make_parted(dir, 1);
  const Parted d = read_parted(whole);
  for (const Case& c : kCases) {
    SCOPED_TRACE(cat(c.name, ", part ", std::to_string(c.damaged_part + 1), " damaged"));
    std::string a = whole;
    flip_in_part(c.damaged_part, 20)(a, d);
    write_file(dir / "bad.zorvix", a);
    // The damage is there to be seen when the part is decoded.
    RunResult r = run_zorvix({"-t", "bad.zorvix"}, dir.path());
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, cat("part ", std::to_string(c.damaged_part + 1), ": "))) << r.err;

    for (bool pipe : kSources) {
      SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
      fs::remove_all(dir / "out");
      r = extract_from(dir.path(), a, pipe, {c.name});
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      EXPECT_EQ(r.err, "");
      const std::string stored = std::string(c.name).substr(3);
      EXPECT_TRUE(read_file(dir / "out" / c.name) == input(stored).bytes);
      std::set<std::string> expected = {"in/", cat("in/", stored)};
      if (contains(stored, "/")) expected.insert("in/sub/");
      EXPECT_EQ(names_below(dir / "out"), expected) << r.out;
    }
    r = run_zorvix({"-t", "bad.zorvix", c.name}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "All 1 file(s) ok; decoding stopped after the last file asked for")) << r.out;
  }
}

struct DamageRow {
  const char* what;
  int level;
  Damage damage;
  // The fates of fixture_files(), in order; the link's is the one before last.
  std::vector<Outcome> fates;
  std::vector<const char*> said;  // in standard error, from a file and a pipe alike
};
void PrintTo(const DamageRow& row, std::ostream* os) { *os << row.what << " at level " << row.level; }

using F = Outcome;
// The bytes of a file stored at level 0: found in the part, and one changed.
Damage flip_stored(const char* name) {
  return [=](std::string& a, const Parted&) { a[a.find(input(name).bytes.substr(200, 40)) + 10] ^= 0x10; };
}

// Damage inside one part's body: only that part's files are kept marked (or
// not reached); every other file is named. A file in pieces with one piece
// damaged is kept marked, whole, never named.
const DamageRow kDamage[] = {
    {"a stored byte of notes.txt",
     0,
     flip_stored("notes.txt"),
     {F::named, F::named, F::marked, F::named, F::named, F::named},
     {"damaged, kept as out/in/notes.txt.unverified", "part 1: "}},
    {"early in part 1",
     1,
     flip_in_part(0, 40),
     {F::marked, F::named, F::not_named, F::named, F::named, F::named},
     {"damaged, kept as out/in/data.bin.unverified", "part 1: "}},
    {"a piece's stored byte",
     0,
     flip_stored("sub/big.bin"),
     {F::named, F::named, F::named, F::marked, F::named, F::named},
     {"damaged in piece 1 of 3, kept as out/in/sub/big.bin.unverified", "part 2: "}},
    {"the middle piece",
     1,
     flip_in_part(2, 100),
     {F::named, F::named, F::named, F::marked, F::named, F::named},
     {"damaged in piece 2 of 3, kept as out/in/sub/big.bin.unverified", "part 3: "}},
    {"the last part",
     1,
     flip_in_part(4, 20),
     {F::named, F::named, F::named, F::named, F::named, F::marked},
     {"kept as out/in/tail.txt.unverified", "part 5: "}},
};

class PartedDamage : public ::testing::TestWithParam<DamageRow> {};

TEST_P(PartedDamage, OnlyThatPartsFilesAreKeptMarked) {
  const DamageRow& row = GetParam();
  ScratchDir dir;
  make_inputs(dir.path());
  std::string a = make_parted(dir, row.level);
  row.damage(a, read_parted(a));
  std::vector<std::string> names = fixture_files();
  std::vector<Outcome> fates = row.fates;
  if (!kLinks) fates.erase(fates.end() - 2);
  for (bool pipe : kSources) {
    SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
    fs::remove_all(dir / "out");
    const RunResult r = extract_from(dir.path(), a, pipe);
    const std::string said = without_progress(r.out) + r.err;
    EXPECT_EQ(r.exit_code, 1) << said;
    for (size_t i = 0; i < names.size(); ++i) expect_fate(dir / "out", names[i], fates[i], said);
    for (const char* s : row.said) EXPECT_TRUE(contains(r.err, s)) << s << "\n" << said;
    EXPECT_TRUE(contains(r.err, "file(s) kept under a marked name")) << said;
    for (const std::string& name : names_below(dir / "out")) {
      EXPECT_FALSE(contains(name, ".piece-") || contains(name, ".zorvix.tmp")) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(InOnePart, PartedDamage, ::testing::ValuesIn(kDamage), [](const auto& info) {
  std::string name = cat(info.param.what, " L", std::to_string(info.param.level));
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// Cuts and damage to the container: a directory that fails its checks
// refuses the archive and writes nothing; a cut in the parts names only the
// files of the parts before it; a cut or damaged index, or bytes after it,
// are reported while every file proved right is still named. Never a
// wrong file named, always a non-zero status.
struct CutRow {
  const char* what;
  Damage damage;
  std::vector<Outcome> fates;  // of fixture_files(); empty: the archive is refused
  const char* said;            // in standard error, from a file and a pipe alike
};
void PrintTo(const CutRow& row, std::ostream* os) { *os << row.what; }

Damage cut_at(std::function<size_t(const std::string&, const Parted&)> where) {
  return [=](std::string& a, const Parted& d) { a.resize(where(a, d)); };
}

const CutRow kCuts[] = {
    {"cut in the directory's head",
     cut_at([](const std::string&, const Parted&) { return size_t(10); }),
     {},
     "arc.zorvix: a parted archive, but "},
    {"cut in the directory",
     cut_at([](const std::string&, const Parted& d) { return d.directory_bytes / 2; }),
     {},
     "arc.zorvix: a parted archive, but "},
    {"cut before its checksum's last byte",
     cut_at([](const std::string&, const Parted& d) { return d.directory_bytes - 1; }),
     {},
     "arc.zorvix: a parted archive, but "},
    {"a part's length changed in the directory",
     [](std::string& a, const Parted&) { a[12 + 28 + 8] ^= 1; },  // the second part's
     {},
     "arc.zorvix: a parted archive, but its directory does not match its checksum: nothing extracted"},
    {"a name changed in the directory",
     [](std::string& a, const Parted&) { a[a.find("in/tail.txt") + 3] = 'T'; },
     {},
     "arc.zorvix: a parted archive, but its directory does not match its checksum: nothing extracted"},
    {"cut in the middle piece",
     cut_at([](const std::string&, const Parted& d) { return size_t(d.offsets[2] + d.lengths[2] / 2); }),
     {F::named, F::named, F::named, F::marked, F::not_named, F::not_named},
     "arc.zorvix: the archive is cut short: it ends inside part 3 of 5"},
    // The last part's trailer cut in its tail: its entries still check
    // each file, and the directory holds the modes and times.
    {"cut in the last part's trailer",
     cut_at([](const std::string&, const Parted& d) { return size_t(d.offsets[4] + d.lengths[4] - 5); }),
     {F::named, F::named, F::named, F::named, F::named, F::named},
     "arc.zorvix: the archive is cut short: it ends inside part 5 of 5"},
    {"the index cut away",
     cut_at([](const std::string&, const Parted& d) { return d.index_at; }),
     {F::named, F::named, F::named, F::named, F::named, F::named},
     "arc.zorvix: the archive is cut short: it ends inside its index"},
    {"cut in the index",
     cut_at([](const std::string& a, const Parted&) { return a.size() - 10; }),
     {F::named, F::named, F::named, F::named, F::named, F::named},
     "arc.zorvix: the archive is cut short: it ends inside its index"},
    {"the index's checksum changed",
     [](std::string& a, const Parted&) { a[a.size() - 12] ^= 1; },
     {F::named, F::named, F::named, F::named, F::named, F::named},
     "arc.zorvix: its index is damaged"},
    {"an offset changed in the index",
     [](std::string& a, const Parted& d) { a[d.index_at + 8 + 16] ^= 1; },
     {F::named, F::named, F::named, F::named, F::named, F::named},
     "arc.zorvix: its index is damaged"},
    {"bytes after the index",
     [](std::string& a, const Parted&) { a += "more"; },
     {F::named, F::named, F::named, F::named, F::named, F::named},
     "arc.zorvix: 4 bytes follow its index"},
};

class PartedCut : public ::testing::TestWithParam<CutRow> {};

TEST_P(PartedCut, NamesNothingWrongAndFails) {
  const CutRow& row = GetParam();
  ScratchDir dir;
  make_inputs(dir.path());
  std::string a = make_parted(dir, 1);
  row.damage(a, read_parted(a));
  std::vector<std::string> names = fixture_files();
  std::vector<Outcome> fates = row.fates;
  if (!kLinks && !fates.empty()) fates.erase(fates.end() - 2);
  // -t says so too.
  write_file(dir / "arc.zorvix", a);
  const RunResult t = run_zorvix({"-t", "arc.zorvix"}, dir.path());
  EXPECT_EQ(t.exit_code, 1) << t.out << t.err;
  EXPECT_TRUE(contains(t.err, row.said)) << t.err;
  for (bool pipe : kSources) {
    SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
    fs::remove_all(dir / "out");
    const RunResult r = extract_from(dir.path(), a, pipe);
    const std::string said = without_progress(r.out) + r.err;
    EXPECT_EQ(r.exit_code, 1) << said;
    // The archive's name as the run shows it.
    std::string expected = row.said;
    if (pipe) expected.replace(0, 10, "/dev/fd/3");
    EXPECT_TRUE(contains(r.err, expected)) << expected << "\n" << said;
    if (fates.empty()) {
      EXPECT_TRUE(contains(r.err, ": nothing extracted\n")) << said;
      EXPECT_FALSE(fs::exists(dir / "out")) << said;
      continue;
    }
    for (size_t i = 0; i < names.size(); ++i) expect_fate(dir / "out", names[i], fates[i], said);
    for (const std::string& name : names_below(dir / "out")) {
      EXPECT_FALSE(contains(name, ".piece-") || contains(name, ".zorvix.tmp")) << name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Container, PartedCut, ::testing::ValuesIn(kCuts), [](const auto& info) {
  std::string name = info.param.what;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// Without -p the archive is plain, and a line says when -p would pay: the
// input is four parts' worth or more, and there is more than one CPU.
TEST(PartedArchive, PlainRunSaysWhenPartsWouldPay) {
  struct Case {
    const char* threads;
    size_t bytes;
    bool said;
  };
  const Case kCases[] = {{"2", 16384, true}, {"3", 30000, true}, {"1", 30000, false}, {"4", 16383, false}};
  ScratchDir dir;
  ScopedVariable part_size("ZORVIX_PART_SIZE", kPartSize);
  for (const Case& c : kCases) {
    SCOPED_TRACE(cat(std::to_string(c.bytes), " bytes on ", c.threads, " thread(s)"));
    ScopedVariable threads("ZORVIX_THREADS", c.threads);
    write_file(dir / "f", random_bytes(c.bytes, 3));
    const RunResult r = run_zorvix({"-0", "f"}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string line = cat("With -p this would be compressed in parts, on all ", c.threads, " CPUs at once\n");
    EXPECT_EQ(contains(r.out, line), c.said) << r.out;
    EXPECT_EQ(read_file(dir / "f.zorvix").compare(0, 11, "zorvix -0\r\n"), 0);
    EXPECT_FALSE(contains(r.out, "part(s)")) << r.out;
  }
}

}  // namespace
}  // namespace zorvix::test
