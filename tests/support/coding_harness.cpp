/*
 * Codes files held in memory into one archive body and decodes such a body again. For coding, each
 * string becomes a MemoryInput that a FileCompressor reads, and one ArchiveCoder shared by all the
 * files writes to a MemorySink. Decoding pulls bytes through one BlockDecoder. The body is decoded
 * front to back, so the caller must give the sizes in the order of coding, and the same level.
 */
#include "support/coding_harness.h"

#include <string>
#include <vector>

#include "codec/compress_file.h"
#include "codec/zorvix.h"
#include "coding/archive_coder.h"
#include "coding/block_decoder.h"

namespace zorvix::test {

namespace {

// An input held in memory, read as the codec reads a file.
class MemoryInput final : public InputReader {
 public:
  explicit MemoryInput(const std::string& bytes) : source_(bytes), left_(bytes.size()) {}
  size_t read(uint8_t* data, size_t n) override {
    const size_t got = source_.read(data, n);
    left_ -= got;
    return got;
  }
  uint32_t mode() const override { return 0644; }
  int64_t mtime_ns() const override { return 0; }
  const char* failure() const override { return nullptr; }
  // code_files passes the full size, so bytes left over mean that the codec stopped early, which
  // clears `whole`.
  bool grew() override { return left_ > 0; }
  bool changed() override { return false; }

 private:
  MemorySource source_;
  size_t left_;
};

// The harness asks nothing of the program but the inputs.
class QuietObserver final : public CompressObserver {
 public:
  std::unique_ptr<InputReader> open(int32_t) override { return nullptr; }
};

}  // namespace

CodedBody code_files(const std::vector<std::string>& files, int level, int threads) {
  CoderThreads fixed;
  fixed.mode = thread_mode(threads);
  // A count of 0 leaves the choice to coder_threads.
  return code_files(files, level, threads > 0 ? fixed : coder_threads(level, 0));
}

CodedBody code_files(const std::vector<std::string>& files, int level, const CoderThreads& threads) {
  CodedBody coded;
  MemorySink archive;
  {
    // Declared before the coder and compressor that use them, the tally and observer outlive both.
    MemoryTally tally;
    QuietObserver quiet;
    ArchiveCoder coder(archive, level, tally, true, threads);
    FileCompressor compressor(coder, tally, quiet);
    for (const std::string& f : files) {
      MemoryInput in(f);
      TrailerEntry entry;
      const CodedFile c = compressor.compress_file(in, int32_t(f.size()), entry);
      coded.whole &= !c.short_why && !c.grew && !c.changed;
      // Each end is taken after drain() but before the final flush(), so the last one need not
      // equal the body's size.
      coder.drain();
      coded.ends.push_back(coder.bytes_written());
    }
    coder.flush();
    coded.switches = coder.mode_switches();
  }
  coded.body = archive.bytes();
  return coded;
}

DecodedBody decode_files(const std::string& body, const std::vector<size_t>& sizes, int level) {
  DecodedBody decoded;
  MemoryTally tally;
  ByteReader reader(body.data(), body.size());
  ArchiveCoder coder(reader, level, tally);
  BlockDecoder decoder;
  size_t reached = 0;
  for (; reached < sizes.size(); ++reached) {
    std::string file;
    for (size_t i = 0; i < sizes[reached] && !(coder.body_cut_short() || decoder.damaged()); ++i) {
      file += char(decoder.decode_block_byte(coder));
    }
    // Checked again because the file's last byte may be the one that failed; the partial file is
    // then dropped.
    if (coder.body_cut_short() || decoder.damaged()) {
      decoded.all_extracted = false;
      break;  // the body has no more
    }
    decoded.files.push_back(file);
  }
  // Files not reached become empty strings, so indexes still match sizes.
  decoded.files.resize(sizes.size());
  decoded.ends_exactly =
      reached == sizes.size() && decoder.at_block_end() && coder.body_end() == ArchiveCoder::BodyEnd::exact;
  decoded.reads_past_end = coder.reads_past_end();
  return decoded;
}

}  // namespace zorvix::test
