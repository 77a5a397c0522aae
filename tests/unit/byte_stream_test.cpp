// Byte sources and sinks: the buffered reader and writer keep every byte in
// its order, whatever sizes they are asked for, and the file-backed forms.
#include "base/byte_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/file_stream.h"
#include "support/temp_stream.h"
#include "support/test_support.h"

namespace zorvix {
namespace {

// Gives at most `piece` bytes a call and counts the calls.
class TrickleSource final : public ByteSource {
 public:
  TrickleSource(const std::string& bytes, size_t piece) : bytes_(bytes), piece_(piece) {}
  size_t read(uint8_t* data, size_t n) override {
    ++calls;
    size_t k = std::min({n, piece_, bytes_.size() - at_});
    bytes_.copy(reinterpret_cast<char*>(data), k, at_);
    at_ += k;
    return k;
  }
  int calls = 0;

 private:
  std::string bytes_;
  size_t piece_;
  size_t at_ = 0;
};

// Refuses everything.
class FullSink final : public ByteSink {
 public:
  bool write(const uint8_t*, size_t) override { return false; }
};

TEST(ByteReader, SingleBytesAndBlocksInterleavedKeepTheOrder) {
  const std::string bytes = test::random_bytes(3 * kByteBufferBytes + 17, 4);
  for (size_t piece : {size_t(1), size_t(1000), kByteBufferBytes, 4 * kByteBufferBytes}) {
    SCOPED_TRACE(piece);
    TrickleSource source(bytes, piece);
    ByteReader reader(source);
    std::string got;
    // A byte, a small block, a block larger than the buffer, and so on.
    for (size_t step = 0; got.size() < bytes.size(); ++step) {
      const size_t want = step % 3 == 0 ? 1 : step % 3 == 1 ? 300 : kByteBufferBytes + 5;
      if (want == 1) {
        const int c = reader.get();
        ASSERT_GE(c, 0);
        got += char(c);
      } else {
        std::string block(want, '\0');
        block.resize(reader.read(reinterpret_cast<uint8_t*>(block.data()), want));
        got += block;
      }
    }
    EXPECT_TRUE(got == bytes);
    EXPECT_EQ(reader.get(), -1);
    const int calls = source.calls;
    EXPECT_EQ(reader.get(), -1);
    uint8_t b;
    EXPECT_EQ(reader.read(&b, 1), 0u);
    EXPECT_EQ(source.calls, calls);  // an ended source is asked no more
  }
}

TEST(ByteReader, ReadsMemoryInPlace) {
  const std::string bytes = "abc";
  ByteReader reader(bytes.data(), bytes.size());
  EXPECT_EQ(reader.get(), 'a');
  uint8_t rest[4] = {};
  EXPECT_EQ(reader.read(rest, 4), 2u);
  EXPECT_EQ(rest[1], 'c');
  EXPECT_EQ(reader.get(), -1);
}

TEST(ByteWriter, BytesAndBlocksReachTheSinkInOrderAndAreCounted) {
  const std::string bytes = test::random_bytes(2 * kByteBufferBytes + 99, 5);
  MemorySink sink;
  MemorySink tap;
  TappedSink tapped(sink, tap);
  {
    ByteWriter writer(tapped);
    size_t at = 0;
    for (size_t step = 0; at < bytes.size(); ++step) {
      size_t n = std::min(bytes.size() - at, step % 2 == 0 ? size_t(1) : kByteBufferBytes + 1);
      if (n == 1) {
        writer.put(uint8_t(bytes[at]));
      } else {
        writer.write(reinterpret_cast<const uint8_t*>(bytes.data() + at), n);
      }
      at += n;
      EXPECT_EQ(writer.count(), int64_t(at));
    }
    EXPECT_LT(sink.bytes().size(), bytes.size());  // the last bytes are still held
  }
  EXPECT_TRUE(sink.bytes() == bytes);  // destroying the writer flushed it
  EXPECT_TRUE(tap.bytes() == bytes);
}

TEST(ByteWriter, AFailedWriteIsReportedByEveryLaterFlush) {
  FullSink full;
  MemorySink fine;
  TappedSink tapped(fine, full);  // the tap's failure counts too
  ByteWriter writer(tapped);
  writer.put('x');
  EXPECT_FALSE(writer.flush());
  EXPECT_EQ(fine.bytes(), "x");
  EXPECT_FALSE(writer.flush());
}

TEST(FileStreams, WriteThenReadAnOpenFileFromItsPosition) {
  std::FILE* f = test::temp_file();
  std::fputs("head:", f);
  const std::string bytes = test::random_bytes(kByteBufferBytes + 3, 6);
  {
    FileSink sink(f);
    ByteWriter writer(sink);
    writer.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_TRUE(writer.flush());
  }
  std::rewind(f);
  for (int i = 0; i < 5; ++i) std::getc(f);
  FileSource source(f);
  ByteReader reader(source);
  std::string got;
  for (int c; (c = reader.get()) >= 0;) got += char(c);
  EXPECT_TRUE(got == bytes);
  std::fclose(f);
}

}  // namespace
}  // namespace zorvix
