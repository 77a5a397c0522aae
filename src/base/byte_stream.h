// Byte sources and sinks: where the coding floors read and write bytes,
// whether they lie in memory or in a file (platform/file_stream.h). A source
// or sink is called once per buffer, never once per byte: ByteReader and
// ByteWriter hold the buffer and pass single bytes inline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zorvix {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes into data and returns how many; 0 only at the end
  // of the source (or on a read error, which the source keeps). A source
  // that cannot wait for more bytes than it has (a pipe) may return fewer.
  virtual size_t read(uint8_t* data, size_t n) = 0;
};

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Writes n bytes; false if they could not all be written.
  virtual bool write(const uint8_t* data, size_t n) = 0;
};

// The same bytes read at any offset, as a regular file can be (a pipe
// cannot): an archive's trailer is read from its end before anything else.
class RandomAccess {
 public:
  virtual ~RandomAccess() = default;
  virtual int64_t length() = 0;
  // Reads n bytes at offset; false if they could not all be read.
  virtual bool read_at(int64_t offset, uint8_t* data, size_t n) = 0;
};

// Bytes in memory, read from the first on. The memory stays the caller's.
class MemorySource final : public ByteSource {
 public:
  MemorySource(const void* data, size_t n)
      : next_(static_cast<const uint8_t*>(data)), end_(static_cast<const uint8_t*>(data) + n) {}
  explicit MemorySource(const std::string& bytes) : MemorySource(bytes.data(), bytes.size()) {}
  size_t read(uint8_t* data, size_t n) override;

 private:
  const uint8_t* next_;
  const uint8_t* end_;
};

// Keeps everything written to it.
class MemorySink final : public ByteSink {
 public:
  bool write(const uint8_t* data, size_t n) override {
    bytes_.append(reinterpret_cast<const char*>(data), n);
    return true;
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// Passes what it is given on to a sink, and shows it to a tap first: the tap
// sees exactly the bytes the sink is given, a buffer at a time.
class TappedSink final : public ByteSink {
 public:
  TappedSink(ByteSink& sink, ByteSink& tap) : sink_(sink), tap_(tap) {}
  bool write(const uint8_t* data, size_t n) override {
    const bool tapped = tap_.write(data, n);
    return sink_.write(data, n) && tapped;
  }

 private:
  ByteSink& sink_;
  ByteSink& tap_;
};

// The I/O buffer of a reader or writer. It takes the place of the C
// library's stream buffer, which was never counted as the program's data.
constexpr size_t kByteBufferBytes = size_t(1) << 16;

// Reads a source a buffer at a time and gives out single bytes inline. It is
// a source itself: what it holds is read first, so that whoever reads on
// where it stopped (the trailer after a body) gets the very next bytes. Once
// its source has ended it asks no more.
class ByteReader final : public ByteSource {
 public:
  explicit ByteReader(ByteSource& source);
  // Reads memory in place, with no buffer of its own.
  ByteReader(const void* data, size_t n);
  ByteReader(const ByteReader&) = delete;
  ByteReader& operator=(const ByteReader&) = delete;

  // The next byte, or -1 at the end.
  int get() { return next_ != end_ ? *next_++ : refill(); }
  // Fills all n bytes unless the source ends first.
  size_t read(uint8_t* data, size_t n) override;

 private:
  int refill();

  ByteSource* source_ = nullptr;  // null once it has ended (or reading memory)
  std::unique_ptr<uint8_t[]> buffer_;
  const uint8_t* next_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// Writes a sink a buffer at a time, taking single bytes inline. What it still
// holds goes to the sink on flush() and when it is destroyed.
class ByteWriter {
 public:
  explicit ByteWriter(ByteSink& sink);
  ~ByteWriter() { flush(); }
  ByteWriter(const ByteWriter&) = delete;
  ByteWriter& operator=(const ByteWriter&) = delete;

  void put(int byte) {
    if (next_ == end_) drain();
    *next_++ = uint8_t(byte);
  }
  void write(const uint8_t* data, size_t n);
  // Hands every byte held to the sink. False once any write to it failed.
  bool flush();
  // Bytes given so far, held or written.
  int64_t count() const { return written_ + (next_ - buffer_.get()); }

 private:
  void drain();

  ByteSink& sink_;
  std::unique_ptr<uint8_t[]> buffer_;
  uint8_t* next_;
  uint8_t* end_;
  int64_t written_ = 0;  // bytes handed to the sink
  bool failed_ = false;
};

}  // namespace zorvix
