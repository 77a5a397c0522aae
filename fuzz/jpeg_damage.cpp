// Damaged-JPEG fuzzer: takes small JPEG files, damages copies of them at
// random (bytes changed, bits flipped, the file cut short, a stretch or a
// whole marker segment duplicated), and codes each damaged copy followed by
// an intact JPEG into one archive body at level 1, then extracts it. Any
// crash, sanitizer report, hang (a watchdog alarm) or difference between
// input and output is a failure.
//
//   jpeg_damage [-n COUNT] [-s FIRST_SEED] [-l LEVEL] [-w FILE] JPEG...
//
// Case k uses seed FIRST_SEED + k, so a failing case can be rerun alone with
// -n 1 -s SEED; -w writes that case's damaged input to FILE.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/coding_harness.h"

namespace {

std::string read_file(const char* path) {
  std::string s;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    std::exit(2);
  }
  for (int c; (c = std::getc(f)) != EOF;) s.push_back(char(c));
  std::fclose(f);
  return s;
}

// Positions just after each 0xFF xx pair that starts a segment with a length.
std::vector<size_t> segment_starts(const std::string& s) {
  std::vector<size_t> v;
  for (size_t i = 0; i + 3 < s.size(); ++i) {
    const unsigned m = uint8_t(s[i + 1]);
    if (uint8_t(s[i]) == 0xFF && m >= 0xC0 && m != 0xFF && (m < 0xD0 || m > 0xD9)) v.push_back(i);
  }
  return v;
}

std::string damage(std::string s, std::mt19937& rnd) {
  auto pick = [&](size_t n) { return n == 0 ? size_t(0) : size_t(rnd() % n); };
  const int count = 1 + int(rnd() % 3);
  for (int d = 0; d < count && !s.empty(); ++d) {
    switch (rnd() % 6) {
      case 0:  // a few bytes set at random
        for (int k = 1 + int(rnd() % 4); k > 0; --k) s[pick(s.size())] = char(rnd());
        break;
      case 1:  // single bits flipped
        for (int k = 1 + int(rnd() % 8); k > 0; --k) s[pick(s.size())] ^= char(1 << (rnd() % 8));
        break;
      case 2:  // cut short
        s.resize(pick(s.size()));
        break;
      case 3: {  // a stretch repeated in place
        size_t a = pick(s.size()), n = 1 + pick(std::min<size_t>(s.size() - a, 600));
        s.insert(a, s.substr(a, n));
        break;
      }
      case 4: {  // a whole marker segment duplicated somewhere
        std::vector<size_t> starts = segment_starts(s);
        if (starts.empty()) break;
        size_t a = starts[pick(starts.size())];
        size_t n = 2 + (size_t(uint8_t(s[a + 2])) << 8 | uint8_t(s[a + 3]));
        n = std::min(n, s.size() - a);
        s.insert(pick(s.size() + 1), s.substr(a, n));
        break;
      }
      default:  // a marker byte pair at random
        s.insert(pick(s.size() + 1), std::string{'\xFF', char(0xC0 + rnd() % 64)});
        break;
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 1000, level = 1;
  uint32_t first_seed = 1;
  const char* write_to = nullptr;
  std::vector<std::string> seeds;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-n" && i + 1 < argc) {
      count = std::atoi(argv[++i]);
    } else if (a == "-s" && i + 1 < argc) {
      first_seed = uint32_t(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "-l" && i + 1 < argc) {
      level = std::atoi(argv[++i]);
    } else if (a == "-w" && i + 1 < argc) {
      write_to = argv[++i];
    } else {
      seeds.push_back(read_file(argv[i]));
    }
  }
  if (seeds.empty()) {
    std::fprintf(stderr, "usage: jpeg_damage [-n COUNT] [-s FIRST_SEED] [-l LEVEL] [-w FILE] JPEG...\n");
    return 2;
  }
  // The models print picture messages; the report goes to standard error.
  if (!std::freopen("/dev/null", "w", stdout)) return 2;
  const auto start = std::chrono::steady_clock::now();
  int failures = 0;
  for (int k = 0; k < count; ++k) {
    const uint32_t seed = first_seed + uint32_t(k);
    std::mt19937 rnd(seed);
    const std::string& original = seeds[k % seeds.size()];
    const std::vector<std::string> files = {damage(original, rnd), seeds[(k + 1) % seeds.size()]};
    if (write_to) {
      std::FILE* f = std::fopen(write_to, "wb");
      if (f) {
        std::fwrite(files[0].data(), 1, files[0].size(), f);
        std::fclose(f);
      }
    }
    alarm(60);  // a hang ends the run with SIGALRM
    std::vector<size_t> sizes;
    for (const std::string& f : files) sizes.push_back(f.size());
    const std::vector<std::string> back =
        zorvix::test::extract_files(zorvix::test::compress_files(files, level), sizes, level);
    alarm(0);
    if (back != files) {
      std::fprintf(stderr, "seed %u: extracted files differ\n", seed);
      ++failures;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "%d damaged JPEGs at level %d, %d failures, %.1f s\n", count, level, failures, seconds);
  return failures == 0 ? 0 : 1;
}
