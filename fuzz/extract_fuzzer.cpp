// Fuzz target: extraction of arbitrary archive bytes, through the program's
// entry routine, into a target directory that already holds traps: links
// that lead out of it (to a directory, to a file, to nothing, and one a
// level down) and a FIFO. The level the header names is folded onto 0, 1
// or 2 (a level-9 archive would need 3.7 GB). Inputs of odd length are read
// from a pipe (/dev/fd/N), which cannot be seeked. Whatever the bytes, the
// run must end with status 0, 1 or 2 (a wait on the FIFO shows as a
// time-out), write nothing outside the target directory and nothing
// through a trap (canary directories sit beside it and above it, and the
// traps stay as they were), leave no file there that the list does not
// hold at its listed size (so no cut-short file is left behind), and end
// with 0 only if every listed file exists with its listed size under a name
// that stays below the target.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/fatal_error.h"
#include "codec/archive_header.h"
#include "frontend/run_driver.h"
#include "fuzz_support.h"

namespace {

using namespace zorvix;
using zorvix::fuzz::check;
using zorvix::fuzz::fail;
namespace fs = std::filesystem;

// Rewrites the level digit of the first line (its ninth character, CRs not
// counted) to 0, 1 or 2. False when the line ends right after "zorvix -",
// which reads as level 5.
bool fold_level(std::string& a) {
  int seen = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const char c = a[i];
    if (c == '\r') continue;
    if (c == '\x1A') return true;
    if (seen == 8) {
      if (c == '\n') return false;
      a[i] = char('0' + uint8_t(c) % 3);
      return true;
    }
    if (c == '\n') return true;
    ++seen;
  }
  return true;
}

// The list as extraction reads it; empty when the header does not parse.
bool read_list(const fs::path& archive, std::vector<std::pair<std::string, int32_t>>& list) {
  std::ifstream file(archive, std::ios::binary);
  if (!file) fail("archive cannot be reopened");
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ByteReader in(bytes.data(), bytes.size());
  MemoryTally tally;
  HeaderLineReader reader(tally);
  bool ok = false;
  try {
    const HeaderSummary h = scan_header(in, reader);
    TextBuffer header(tally);
    header.resize(int32_t(h.length + 4));
    std::memcpy(header.data(), reader.copy(), size_t(h.length + 4));
    if (h.complete) {
      TrackedArray<char*> names(tally, 1);
      TrackedArray<int32_t> sizes(tally, 1);
      names.resize(h.file_count);
      sizes.resize(h.file_count);
      if (parse_file_list(header.data(), h.length, h.file_count, names, sizes) < 0) {
        for (int32_t i = 0; i < h.file_count; ++i) list.emplace_back(names[size_t(i)], sizes[size_t(i)]);
        ok = true;
      }
    }
  } catch (const ArchiveRefused&) {
  }
  return ok;
}

// Written independently of the program's check: absolute, drive, or "..".
bool stays_below(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(uint8_t(name[0]))) return false;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || name[i] == '/' || name[i] == '\\') {
      if (name.compare(start, i - start, "..") == 0) return false;
      start = i + 1;
    }
  }
  return true;
}

// The level digit, once folded; -1 when there is none.
int folded_level(const std::string& a) {
  size_t lf = a.find('\n');
  std::string first = a.substr(0, lf);
  first.erase(std::remove(first.begin(), first.end(), '\r'), first.end());
  return first.size() > 8 && first[8] >= '0' && first[8] <= '2' ? first[8] - '0' : -1;
}

}  // namespace

// A coded body costs time in proportion to its bytes, but the cost of a
// byte can be large: every coded bit takes at least 1/2840 of a bit of
// body, and headers of length 0 or a huge listed size can spend all of it,
// up to some 0.1 s a byte under the sanitizers (a 474-byte archive took
// 39 s). The engine keeps coded archives small enough that one input stays
// within seconds; replaying saved inputs takes them up to 2 KiB.
#if defined(ZORVIX_FUZZ_ENGINE)
constexpr size_t kLargestCoded = 256;
#else
constexpr size_t kLargestCoded = 2048;
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!fold_level(bytes)) return 0;
  if (folded_level(bytes) != 0 && size > kLargestCoded) return 0;
  zorvix::fuzz::silence_standard_output();
  // The pipe's writer must see a reader that stopped early as an error.
  static const bool pipe_signal_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipe_signal_ignored;

  const fs::path& root = zorvix::fuzz::process_scratch("extract-fuzz");
  for (const auto& e : fs::directory_iterator(root)) fs::remove_all(e.path());
  const fs::path archive = root / "in.zorvix";
  const fs::path above = root / "a" / "canary";
  const fs::path beside = root / "a" / "b" / "canary";
  const fs::path secret = beside / "secret";
  const fs::path target = root / "a" / "b" / "target";
  fs::create_directories(above);
  fs::create_directories(beside);
  fs::create_directories(target / "d");
  {
    std::ofstream out(archive, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    std::ofstream(secret) << "secret";
    if (!out) fail("archive cannot be written");
  }
  // The traps: names an archive may well list.
  const std::vector<std::pair<fs::path, fs::path>> links = {
      {target / "l", above}, {target / "f", secret}, {target / "n", above / "new"}, {target / "d" / "up", "../.."}};
  for (const auto& [link, to] : links) fs::create_symlink(to, link);
  const fs::path fifo = target / "p";
  if (::mkfifo(fifo.c_str(), 0600) != 0) fail("FIFO cannot be made");

  std::string a0 = "zorvix", a1 = "-d", a2 = archive.string(), a3 = target.string();
  int status = -1;
  if (size % 2 == 1) {
    int ends[2];
    if (::pipe(ends) != 0) fail("pipe");
    std::thread writer([&bytes, fd = ends[1]] {
      for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;  // extraction stopped reading
        done += size_t(n);
      }
      ::close(fd);
    });
    a2 = "/dev/fd/" + std::to_string(ends[0]);
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    status = run_zorvix(4, argv);
    ::close(ends[0]);
    writer.join();
  } else {
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    status = run_zorvix(4, argv);
  }
  check(status == 0 || status == 1 || status == 2, "exit status outside 0..2");

  // Nothing but the archive, the canaries, the traps and the target's
  // contents may exist.
  std::set<fs::path> fixed = {archive, root / "a", above, root / "a" / "b", beside, secret, target, target / "d", fifo};
  for (const auto& [link, to] : links) {
    fixed.insert(link);
    std::error_code ec;
    check(fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) == to, "a trap link was replaced");
  }
  struct stat st;
  check(::lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode), "the trap FIFO was replaced");
  std::vector<fs::path> extracted;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    if (fixed.count(p)) continue;
    const std::string s = p.string();
    if (s.compare(0, a3.size() + 1, a3 + "/") != 0) fail("a file was written outside the target directory");
    // A link is made only under a name the archive lists as one: collected
    // with the files, and checked against the list below.
    if (it->is_symlink() || it->is_regular_file()) extracted.push_back(p);
  }
  check(fs::is_empty(above), "a canary directory was written to");
  check(std::distance(fs::directory_iterator(beside), fs::directory_iterator()) == 1,
        "a canary directory was written to");
  check(fs::file_size(secret) == 6, "a file was written through a link");
  check(fs::file_size(archive) == bytes.size(), "the archive was changed");

  std::vector<std::pair<std::string, int32_t>> list;
  const bool listed = read_list(archive, list);
  std::map<fs::path, std::set<int64_t>> listed_sizes;
  for (const auto& [name, n] : list) listed_sizes[(target / name).lexically_normal()].insert(n);
  bool any_marked = false;
  for (const fs::path& p : extracted) {
    // A file kept under its marked name (NAME.unverified, NAME.unverified.N)
    // holds at most its listed size: an incomplete one holds fewer bytes.
    std::string name = p.lexically_normal().string();
    const size_t mark = name.rfind(".unverified");
    const bool marked =
        mark != std::string::npos &&
        (mark + 11 == name.size() || name.find_first_not_of("0123456789", mark + 12) == std::string::npos);
    if (marked) name.resize(mark);
    any_marked |= marked;
    auto it = listed_sizes.find(fs::path(name));
    if (it == listed_sizes.end()) fail("a file not in the list was left in the target");
    if (fs::is_symlink(fs::symlink_status(p))) {
      if (marked) fail("a link under a marked name");
      continue;
    }
    const int64_t size = int64_t(fs::file_size(p));
    if (marked ? size > *it->second.rbegin() : !it->second.count(size)) {
      fail("a file was left at a size the list does not give");
    }
  }
  check(status != 0 || !any_marked, "status 0 but a file was kept under its marked name");

  if (status == 0) {
    check(listed, "status 0 for an archive whose header does not parse");
    for (const auto& [name, n] : list) {
      check(stays_below(name), "status 0 with an unsafe name in the list");
      const fs::path p = target / name;
      std::error_code ec;
      const fs::file_status st = fs::symlink_status(p, ec);
      // A link the archive holds as one, its target's text as long as listed.
      if (fs::is_symlink(st)) {
        check(fs::read_symlink(p, ec).string().size() == size_t(n), "status 0 but a link has another target");
        continue;
      }
      check(fs::is_regular_file(st), "status 0 but a listed file is missing");
      check(fs::file_size(p, ec) == uint64_t(n), "status 0 but a listed file has another size");
    }
  }
  return 0;
}
