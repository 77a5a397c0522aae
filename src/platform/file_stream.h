// The file-backed byte source and sink: an open stream read or written from
// its position on. The stream stays the caller's; a reader or writer over
// these (base/byte_stream.h) holds the buffer.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "base/byte_stream.h"

namespace zorvix {

class FileSource final : public ByteSource, public RandomAccess {
 public:
  // A regular file is read in whole buffers. Any other stream (a pipe, a
  // terminal) a byte a call: a larger read would wait for bytes that are
  // not there yet instead of handing over those that are.
  explicit FileSource(std::FILE* file);
  size_t read(uint8_t* data, size_t n) override;
  // Whether the stream is a regular file, which can also be read at any
  // offset: then read() goes on from where it stopped, whatever was read
  // at an offset in between.
  bool regular() const { return length_ >= 0; }
  int64_t length() override { return length_; }
  bool read_at(int64_t offset, uint8_t* data, size_t n) override;
  // Whether a read failed (as against the stream's end).
  bool failed() const { return std::ferror(file_) != 0; }

 private:
  std::FILE* file_;
  int64_t length_;        // -1: not a regular file
  int64_t position_ = 0;  // of read(), in a regular file
  bool moved_ = false;    // read_at() moved the stream since
};

class FileSink final : public ByteSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  bool write(const uint8_t* data, size_t n) override {
    if (std::fwrite(data, 1, n, file_) == n) return true;
    int expected = 0;
    error_.compare_exchange_strong(expected, errno ? errno : EIO);
    return false;
  }
  // The system's reason for the first write that failed, 0 while none did.
  // Safe to ask from another thread than the one that writes.
  int error() const { return error_.load(); }

 private:
  std::FILE* file_;
  std::atomic<int> error_{0};
};

}  // namespace zorvix
