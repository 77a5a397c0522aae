// Archive bodies coded and decoded in process, in memory, by the codec's own
// per-file routines (FileCompressor, the coder and block decoder), exactly
// as a run makes and reads the body after an archive's header: for the
// tests, fuzz drivers and benchmarks that need no container.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coding/threading.h"

namespace zorvix::test {

struct CodedBody {
  std::string body;
  std::vector<int64_t> ends;  // the body's length after each file
  bool whole = true;          // every file was coded as given
  // The batches before which the coder switched modes.
  std::vector<int64_t> switches;
};

// The body of an archive of the files, in order, at the level, compressed on
// `threads` threads as ZORVIX_THREADS would fix them (the coder's choice
// when 0), or as `threads` says.
CodedBody code_files(const std::vector<std::string>& files, int level, int threads = 0);
CodedBody code_files(const std::vector<std::string>& files, int level, const CoderThreads& threads);
inline std::string compress_files(const std::vector<std::string>& files, int level) {
  return code_files(files, level).body;
}

struct DecodedBody {
  std::vector<std::string> files;  // each as extracted; empty if it was not
  bool all_extracted = true;       // every file came out whole
  bool ends_exactly = false;       // the body was used exactly, as a whole body is
  int64_t reads_past_end = 0;      // bytes the decoder read past the body's end
};

// The files of the given sizes decoded from a body at the level.
DecodedBody decode_files(const std::string& body, const std::vector<size_t>& sizes, int level);
inline std::vector<std::string> extract_files(const std::string& body, const std::vector<size_t>& sizes, int level) {
  return decode_files(body, sizes, level).files;
}

}  // namespace zorvix::test
