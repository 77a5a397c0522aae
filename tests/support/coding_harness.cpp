#include "support/coding_harness.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "coding/archive_coder.h"
#include "coding/block_decoder.h"
#include "frontend/compress_file.h"
#include "frontend/extract_file.h"
#include "frontend/verdict.h"
#include "frontend/extract_file.h"
#include "platform/platform.h"

namespace zorvix::test {

namespace {

namespace fs = std::filesystem;

[[noreturn]] void harness_failure(const char* what) {
  std::fprintf(stderr, "coding harness: %s\n", what);
  std::abort();
}

// A new folder under the system's temporary one, removed with what it holds.
class WorkFolder {
 public:
  WorkFolder() {
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
      std::string name = "zorvix-harness-";
      name += std::to_string(random());
      path_ = fs::temp_directory_path() / name;
      if (fs::create_directory(path_)) return;
    }
    harness_failure("no temporary folder");
  }
  ~WorkFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  fs::path operator/(const std::string& name) const { return path_ / name; }
  std::string text() const { return path_.string() + "/"; }

 private:
  fs::path path_;
};

std::string file_name(size_t i) {
  std::string name = "f";
  name += std::to_string(i);
  return name;
}

}  // namespace

CodedBody code_files(const std::vector<std::string>& files, int level, int threads) {
  WorkFolder work;
  for (size_t i = 0; i < files.size(); ++i) {
    std::ofstream out(work / file_name(i), std::ios::binary);
    out.write(files[i].data(), std::streamsize(files[i].size()));
    if (!out) harness_failure("an input cannot be written");
  }
  CodedBody coded;
  MemorySink archive;
  {
    MemoryTally tally;
    ArchiveCoder coder(archive, level, tally, true, threads);
    FileCompressor compressor(coder, tally);
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string path = (work / file_name(i)).string();
      coded.whole &= compressor.compress_file(path.c_str(), int32_t(files[i].size()));
      coder.drain();
      coded.ends.push_back(coder.bytes_written());
    }
    coder.flush();
  }
  coded.body = archive.bytes();
  return coded;
}

DecodedBody decode_files(const std::string& body, const std::vector<size_t>& sizes, int level) {
  WorkFolder work;
  ByteReader archive(body.data(), body.size());
  DecodedBody decoded;
  {
    MemoryTally tally;
    ArchiveCoder coder(archive, level, tally);
    BlockDecoder decoder;
    Verdict verdict;
    verdict.header_read(true, 0);
    RunProblems problems;
    FileExtractor extractor(coder, decoder, work.text(), ExtractAction::write, verdict, problems);
    size_t reached = 0;
    for (; reached < sizes.size(); ++reached) {
      if (!extractor.extract_file(file_name(reached).c_str(), int32_t(sizes[reached]), int32_t(reached))) {
        decoded.all_extracted = false;
        break;  // the body has no more
      }
    }
    decoded.ends_exactly =
        reached == sizes.size() && decoder.at_block_end() && coder.body_end() == ArchiveCoder::BodyEnd::exact;
    decoded.reads_past_end = coder.reads_past_end();
    // Without a trailer the files wait for the body's end to be named; the
    // harness names whatever was decoded whole, and reports the end apart.
    verdict.trailer_found(TrailerFinding::absent, Trailer(), false);
    verdict.body_ended(BodyFinding::whole);
    extractor.finish();
    decoded.all_extracted &= problems.count() == 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::ifstream in(work / file_name(i), std::ios::binary);
      decoded.files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return decoded;
}

}  // namespace zorvix::test
