// The verdict's rules, a row each: what extraction makes of every file of an
// archive whose trailer is whole, cut, changed or absent and whose body is
// whole, changed early or late, or cut, at levels 0, 1 and 5, from a file
// and from a pipe. A file is named only when its bytes are known right (or,
// without any trailer, as the format allows); otherwise it is kept under its
// marked name or said to be out of reach, never named wrong and never lost.
#include <gtest/gtest.h>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

std::string text_of(size_t n, int seed) {
  std::string s;
  for (int line = seed; s.size() < n; ++line) s += "Entry " + std::to_string(line) + " of a diary kept for years.\n";
  return s.substr(0, n);
}

// The fixture: three files, the last one small.
const std::vector<std::pair<std::string, std::string>>& files() {
  static const std::vector<std::pair<std::string, std::string>> f = {
      {"first.txt", text_of(1200, 1)},
      {"second.bin", random_bytes(800, 2)},
      {"last.txt", text_of(300, 3)},
  };
  return f;
}

// What must have become of a file.
enum class Outcome {
  named,        // under its own name, with its own bytes
  marked,       // not under its own name; under NAME.unverified
  not_named,    // not under its own name (kept marked, or not reached)
  named_wrong,  // under its own name with other bytes: what no check can see
};

// How an archive is damaged, by where: the trailer, and the body.
enum class Trailer { whole, cut_tail, changed, cut_away, absent };
enum class Body { whole, changed_early, changed_late, changed_second, cut };

struct Row {
  const char* rule;
  int level;
  Trailer trailer;
  Body body;
  Outcome first, second, last;
  int exit_code;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.rule << " at level " << row.level; }

// The archive of files() at the level, damaged as the row says.
std::string damaged_archive(const ScratchDir& dir, const Row& row) {
  std::vector<std::string> args = {cat("-", std::to_string(row.level)), "arc"};
  for (const auto& [name, bytes] : files()) {
    write_file(dir / "in" / name, bytes);
    args.push_back("in/" + name);
  }
  EXPECT_EQ(run_zorvix(args, dir.path()).exit_code, 0);
  std::string a = read_file(dir / "arc.zorvix");
  const size_t body = a.find('\x1A') + 1;
  const size_t gap = body_form(a).size();  // where the FF bytes start
  switch (row.body) {
    case Body::whole:
      break;
    case Body::changed_early:
      a[body + 40] ^= 0x10;
      break;
    case Body::changed_late:  // the last file's part of the body
      a[gap - 2] ^= 0x10;
      break;
    case Body::changed_second:  // level 0: inside the second file's stored bytes
      a[body + 5 + 1200 + 5 + 100] ^= 0x10;
      break;
    case Body::cut:  // the trailer gone and 30 bytes of the body with it
      return a.substr(0, gap - 30);
  }
  switch (row.trailer) {
    case Trailer::whole:
      break;
    case Trailer::cut_tail:
      a.resize(a.size() - 20);
      break;
    case Trailer::changed:  // a bit of the first entry's mode
      a[gap + 3 + 16 + 12] ^= 0x01;
      break;
    case Trailer::cut_away:  // only the FF bytes are left after the body
      a.resize(gap + 3);
      break;
    case Trailer::absent:
      a.resize(gap);
      break;
  }
  return a;
}

void expect_outcome(const ScratchDir& dir, const std::string& name, const std::string& bytes, Outcome o,
                    const std::string& said) {
  const fs::path p = dir / "out" / name;
  const bool marked = fs::exists(p.string() + ".unverified");
  switch (o) {
    case Outcome::named:
      ASSERT_TRUE(fs::exists(p)) << name << "\n" << said;
      EXPECT_EQ(read_file(p), bytes) << name << "\n" << said;
      EXPECT_FALSE(marked) << name << "\n" << said;
      break;
    case Outcome::marked:
      EXPECT_FALSE(fs::exists(p)) << name << "\n" << said;
      EXPECT_TRUE(marked) << name << "\n" << said;
      break;
    case Outcome::not_named:
      EXPECT_FALSE(fs::exists(p)) << name << "\n" << said;
      break;
    case Outcome::named_wrong:
      ASSERT_TRUE(fs::exists(p)) << name << "\n" << said;
      EXPECT_NE(read_file(p), bytes) << name << "\n" << said;
      break;
  }
}

using O = Outcome;
const Row kRows[] = {
    // A whole archive: every file named, status 0.
    {"whole", 0, Trailer::whole, Body::whole, O::named, O::named, O::named, 0},
    {"whole", 1, Trailer::whole, Body::whole, O::named, O::named, O::named, 0},
    {"whole", 5, Trailer::whole, Body::whole, O::named, O::named, O::named, 0},
    // A trailer changed or cut at its end still holds the entries: a file
    // that matches its entry is named (without its mode and time); status 1.
    {"entry of a damaged trailer", 1, Trailer::changed, Body::whole, O::named, O::named, O::named, 1},
    {"entry of a cut trailer", 5, Trailer::cut_tail, Body::whole, O::named, O::named, O::named, 1},
    {"entry of a cut trailer", 0, Trailer::cut_tail, Body::whole, O::named, O::named, O::named, 1},
    // A stored byte changed: only that file fails, whatever the trailer.
    {"failed its entry", 0, Trailer::whole, Body::changed_second, O::named, O::marked, O::named, 1},
    {"failed its entry, trailer cut", 0, Trailer::cut_tail, Body::changed_second, O::named, O::marked, O::named, 1},
    {"failed its entry, trailer changed", 0, Trailer::changed, Body::changed_second, O::named, O::marked, O::named, 1},
    // A coded body changed early: what follows decodes wrong, none of it named.
    {"changed early", 1, Trailer::whole, Body::changed_early, O::marked, O::not_named, O::not_named, 1},
    {"changed early", 5, Trailer::whole, Body::changed_early, O::marked, O::not_named, O::not_named, 1},
    // Changed late: the files before the change are right and named.
    {"changed late", 1, Trailer::whole, Body::changed_late, O::named, O::named, O::not_named, 1},
    {"changed late", 5, Trailer::whole, Body::changed_late, O::named, O::named, O::not_named, 1},
    // Cut just after its FF bytes: a trailer was to follow, so nothing can
    // be checked: every file kept under its marked name.
    {"trailer cut away", 0, Trailer::cut_away, Body::whole, O::marked, O::marked, O::marked, 1},
    {"trailer cut away", 1, Trailer::cut_away, Body::whole, O::marked, O::marked, O::marked, 1},
    // Cut inside the body: the files decoded whole are kept, not removed.
    {"cut in the body", 0, Trailer::absent, Body::cut, O::marked, O::marked, O::not_named, 1},
    {"cut in the body", 1, Trailer::absent, Body::cut, O::marked, O::marked, O::not_named, 1},
    {"cut in the body", 5, Trailer::absent, Body::cut, O::marked, O::marked, O::not_named, 1},
    // No trailer at all: named as the format allows, status 0; a stored byte
    // changed goes unseen there, which only a trailer can show.
    {"no checksums", 1, Trailer::absent, Body::whole, O::named, O::named, O::named, 0},
    {"no checksums, unseen change", 0, Trailer::absent, Body::changed_second, O::named, O::named_wrong, O::named, 0},
};

class Verdict : public ::testing::TestWithParam<Row> {};

TEST_P(Verdict, EachFileIsNamedKeptOrSaidToBeOutOfReach) {
  const Row& row = GetParam();
  ScratchDir dir;
  const std::string archive = damaged_archive(dir, row);
  write_file(dir / "d.zorvix", archive);
  std::vector<bool> sources = {false};
#if !defined(_WIN32)
  sources.push_back(true);
#endif
  for (bool pipe : sources) {
    SCOPED_TRACE(pipe ? "from a pipe" : "from a file");
    fs::remove_all(dir / "out");
#if !defined(_WIN32)
    const RunResult r = pipe ? run_zorvix_piped({"-d", "/dev/fd/3", "out"}, dir.path(), archive)
                             : run_zorvix({"d.zorvix", "out"}, dir.path());
#else
    const RunResult r = run_zorvix({"d.zorvix", "out"}, dir.path());
#endif
    const std::string said = without_progress(r.out) + r.err;
    EXPECT_EQ(r.exit_code, row.exit_code) << said;
    const Outcome outcomes[] = {row.first, row.second, row.last};
    for (size_t i = 0; i < files().size(); ++i) {
      expect_outcome(dir, files()[i].first, files()[i].second, outcomes[i], said);
    }
    // What was kept is told, in the file's line and in the closing summary.
    for (size_t i = 0; i < files().size(); ++i) {
      if (fs::exists(dir / "out" / (files()[i].first + ".unverified"))) {
        EXPECT_TRUE(contains(r.err, cat("kept as out/", files()[i].first, ".unverified"))) << said;
        EXPECT_TRUE(contains(r.err, "file(s) kept under a marked name")) << said;
      }
    }
    if (row.exit_code == 1) {
      EXPECT_FALSE(r.err.empty()) << said;
    }
    if (row.trailer == Trailer::absent && row.body != Body::cut) {
      EXPECT_TRUE(contains(r.out, "the archive has no checksums")) << said;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, Verdict, ::testing::ValuesIn(kRows), [](const auto& info) {
  std::string name = cat(std::to_string(info.index), "_", info.param.rule, "_L", std::to_string(info.param.level));
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

}  // namespace
}  // namespace zorvix::test
