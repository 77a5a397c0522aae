// Fuzz target: arbitrary bytes compressed and extracted again in process, as
// the program does it (segmentation into plain, JPEG and x86 blocks, the
// proof that the blocks decode back, then every model), at level 1 or 4.
// The first byte chooses the level (bit 0) and whether the rest is split
// into two files (bit 1, at a point the second byte gives), so that the
// model state also runs on from one file into the next. The files must come
// back exactly, and the decoder must read exactly as far past the end of
// the body as a well-formed body makes it.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frontend/compress_file.h"
#include "frontend/extract_file.h"
#include "fuzz_support.h"

namespace {

using namespace zorvix;
using zorvix::fuzz::check;
using zorvix::fuzz::fail;
namespace fs = std::filesystem;

void write_whole(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) fail("input cannot be written");
}

std::string read_whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("an extracted file cannot be read");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Largest input per level. Every input builds the models twice (to
// compress and to extract), which under the sanitizers costs about 0.2 s at
// level 1 and 0.4 s at level 4, and every byte about 0.5 ms more at level
// 4: the fuzzing engine explores best with small inputs. Replaying saved
// inputs (the seeds) takes them up to 64 KiB.
#if defined(ZORVIX_FUZZ_ENGINE)
constexpr size_t kLargestInput[2] = {4096, 1536};
#else
constexpr size_t kLargestInput[2] = {1 << 16, 1 << 16};
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kLargestInput[data[0] & 1]) return 0;
  zorvix::fuzz::silence_standard_output();
  const int level = (data[0] & 1) ? 4 : 1;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> files;
  if ((data[0] & 2) && rest.size() >= 2) {
    const size_t cut = 1 + size_t(uint8_t(rest[0])) * (rest.size() - 1) / 256;
    files = {rest.substr(1, cut - 1), rest.substr(cut)};
  } else {
    files = {rest};
  }

  const fs::path& dir = zorvix::fuzz::process_scratch("round-trip-fuzz");
  for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
  std::vector<fs::path> inputs;
  for (size_t i = 0; i < files.size(); ++i) {
    inputs.push_back(dir / ("in" + std::to_string(i)));
    write_whole(inputs.back(), files[i]);
  }

  std::FILE* archive = std::tmpfile();
  check(archive != nullptr, "tmpfile");
  {
    MemoryTally tally;
    ArchiveCoder coder(CoderMode::compress, archive, level, tally);
    BlockDecoder decoder;
    FileCompressor compressor(coder, decoder, tally, archive);
    for (size_t i = 0; i < files.size(); ++i) {
      check(compressor.compress_file(inputs[i].c_str(), int32_t(files[i].size())), "a file did not compress whole");
    }
    coder.flush();
    check(std::fflush(archive) == 0 && !std::ferror(archive), "archive write");
  }

  std::rewind(archive);
  {
    MemoryTally tally;
    ArchiveCoder coder(CoderMode::decompress, archive, level, tally);
    BlockDecoder decoder;
    FileExtractor extractor(coder, decoder, dir.string() + "/");
    size_t last_coded = files.size();
    for (size_t i = 0; i < files.size(); ++i) {
      if (!files[i].empty()) last_coded = i;
    }
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string name = "out" + std::to_string(i);
      const ExtractResult r = extractor.extract_file(name.c_str(), int32_t(files[i].size()), i == last_coded);
      check(r == ExtractResult::ok, "a file did not extract");
    }
    check(coder.reads_past_end() == ArchiveCoder::kExpectedReadsPastEnd,
          "a whole body was not read exactly its expected distance past the end");
    check(extractor.body_ends_exactly(), "a whole body was not used exactly");
    // Without a trailer the files get their names once the body's end checked out.
    check(extractor.finish(nullptr, true), "a whole file was not named");
    for (size_t i = 0; i < files.size(); ++i) {
      check(read_whole(dir / ("out" + std::to_string(i))) == files[i], "an extracted file differs from its input");
    }
  }
  std::fclose(archive);
  return 0;
}
