// Runs a fuzz target over saved inputs without a fuzzing engine, so the seed
// corpora can be replayed by any compiler as ordinary tests.
//
//   TARGET_replay [-t SECONDS] FILE_OR_DIRECTORY...
//
// Every file named, and every file in every directory named (in name order),
// is passed once to LLVMFuzzerTestOneInput. A target reports a fault by
// aborting; an input that runs longer than SECONDS (default 120) ends the
// run through SIGALRM, as a hang.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", p.c_str());
    std::exit(2);
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  unsigned timeout = 120;
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-t" && i + 1 < argc) {
      timeout = unsigned(std::strtoul(argv[++i], nullptr, 10));
      continue;
    }
    std::error_code ec;
    if (fs::is_directory(a, ec)) {
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(a)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else {
      inputs.emplace_back(a);
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: %s [-t SECONDS] FILE_OR_DIRECTORY...\n", argv[0]);
    return 2;
  }
  for (const fs::path& p : inputs) {
    std::vector<uint8_t> bytes = read_bytes(p);
    std::fprintf(stderr, "%s (%zu bytes)\n", p.c_str(), bytes.size());
    alarm(timeout);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    alarm(0);
  }
  std::fprintf(stderr, "%zu inputs ran without a fault\n", inputs.size());
  return 0;
}
