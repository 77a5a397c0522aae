// compress_file on files that are not what gathering saw, and the segment
// boundaries; the archive body is decoded back to check it stays in step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "codec/compress_file.h"
#include "coding/archive_coder.h"
#include "coding/block_decoder.h"
#include "frontend/input_file.h"
#include "support/test_support.h"

namespace zorvix {
namespace {

using test::ScratchDir;

// Asks for nothing: the tests hand each input over themselves.
class NoObserver final : public CompressObserver {
 public:
  std::unique_ptr<InputReader> open(int32_t) override { return nullptr; }
};

// Codes the file at path as the size says; what the coding says of it.
CodedFile code(FileCompressor& compressor, const ScratchDir& dir, const char* name, int32_t size) {
  InputFile in((dir / name).string());
  TrailerEntry entry;
  return compressor.compress_file(in, size, entry);
}

bool true_copy(const CodedFile& c) { return !c.short_why && !c.grew && !c.changed; }

std::string block(const std::string& bytes) {
  std::string b(1, '\0');
  for (int s = 24; s >= 0; s -= 8) b += char((bytes.size() >> s) & 255);
  return b + bytes;
}

TEST(SegmentLimit, SixtyFourLevelUnitsAndTwoGiBAtLevelNine) {
  EXPECT_EQ(segment_limit(0), int64_t(4) << 20);
  EXPECT_EQ(segment_limit(5), int64_t(128) << 20);
  EXPECT_EQ(segment_limit(8), int64_t(1) << 30);
  EXPECT_EQ(segment_limit(9), int64_t(1) << 31);
}

TEST(CompressFile, MissingBytesAreCodedAsZerosAndTheNextFileStaysInStep) {
  ScratchDir dir;
  test::write_file(dir / "short", "abc");
  test::write_file(dir / "next", "xyz");
  MemoryTally tally;
  MemorySink archive;
  {
    ArchiveCoder coder(archive, 0, tally);
    NoObserver none;
    FileCompressor compressor(coder, tally, none);
    testing::internal::CaptureStderr();  // the system's word on "gone"
    EXPECT_STREQ(code(compressor, dir, "short", 8).short_why, "file shrank while it was compressed");
    EXPECT_STREQ(code(compressor, dir, "gone", 4).short_why, "cannot be opened now");
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(true_copy(code(compressor, dir, "next", 3)));
  }
  EXPECT_EQ(archive.bytes(), block(std::string("abc\0\0\0\0\0", 8)) + block(std::string(4, '\0')) + block("xyz"));

  ByteReader body(archive.bytes().data(), archive.bytes().size());
  ArchiveCoder coder(body, 0, tally);
  BlockDecoder decoder;
  std::string decoded;
  for (int i = 0; i < 15; ++i) decoded += char(decoder.decode_block_byte(coder));
  EXPECT_EQ(decoded, std::string("abc\0\0\0\0\0\0\0\0\0xyz", 15));
  EXPECT_FALSE(coder.body_cut_short());
}

#if !defined(_WIN32)  // FIFOs are POSIX
// A FIFO put in a file's place after gathering would make an open wait for
// a writer that never comes: it is not opened, and its bytes are zeros.
TEST(CompressFile, FifoInTheFilesPlaceIsNotWaitedFor) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "was_a_file").c_str(), 0600), 0);
  MemoryTally tally;
  MemorySink archive;
  {
    ArchiveCoder coder(archive, 0, tally);
    NoObserver none;
    FileCompressor compressor(coder, tally, none);
    EXPECT_STREQ(code(compressor, dir, "was_a_file", 3).short_why, "not a regular file now");
  }
  EXPECT_EQ(archive.bytes(), block(std::string(3, '\0')));
}
#endif

TEST(CompressFile, OneByteMoreThanASegmentStartsASecondBlockStream) {
  ScratchDir dir;
  const int64_t segment = segment_limit(0);
  test::write_file(dir / "f", std::string(size_t(segment) + 1, 'a'));
  MemoryTally tally;
  MemorySink archive;
  {
    ArchiveCoder coder(archive, 0, tally);
    NoObserver none;
    FileCompressor compressor(coder, tally, none);
    EXPECT_TRUE(true_copy(code(compressor, dir, "f", int32_t(segment + 1))));
  }
  const std::string& body = archive.bytes();
  ASSERT_EQ(body.size(), size_t(segment) + 1 + 10);
  EXPECT_EQ(body.substr(0, 5), std::string("\0\0\x40\0\0", 5));
  EXPECT_EQ(body.substr(size_t(segment) + 5), std::string("\0\0\0\0\x01"
                                                          "a",
                                                          6));
}

}  // namespace
}  // namespace zorvix
