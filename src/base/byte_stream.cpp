/*
 * Moves bytes between callers and a source or sink through a single buffer per reader or writer. A
 * source-backed reader starts with an empty window from next_ to end_, so its first get() falls
 * through to refill(). A writer fills the buffer up to end_, and drain() empties it and starts
 * again at its front. A failed write is only remembered in failed_ until flush() reports it.
 */
#include "base/byte_stream.h"

#include <cstring>

namespace zorvix {

size_t MemorySource::read(uint8_t* data, size_t n) {
  const size_t left = size_t(end_ - next_);
  if (n > left) n = left;
  if (n > 0) std::memcpy(data, next_, n);
  next_ += n;
  return n;
}

ByteReader::ByteReader(ByteSource& source) : source_(&source), buffer_(new uint8_t[kByteBufferBytes]) {}

ByteReader::ByteReader(const void* data, size_t n)
    : next_(static_cast<const uint8_t*>(data)), end_(static_cast<const uint8_t*>(data) + n) {}

int ByteReader::refill() {
  if (!source_) return -1;
  const size_t got = source_->read(buffer_.get(), kByteBufferBytes);
  if (got == 0) {
    source_ = nullptr;
    return -1;
  }
  next_ = buffer_.get();
  end_ = next_ + got;
  return *next_++;
}

size_t ByteReader::read(uint8_t* data, size_t n) {
  size_t done = size_t(end_ - next_);
  if (done >= n) done = n;
  if (done > 0) std::memcpy(data, next_, done);
  next_ += done;
  // Large reads go straight to the source; they never come to the buffer.
  while (done < n && source_) {
    const size_t got = source_->read(data + done, n - done);
    if (got == 0) source_ = nullptr;
    done += got;
  }
  return done;
}

ByteWriter::ByteWriter(ByteSink& sink)
    : sink_(sink), buffer_(new uint8_t[kByteBufferBytes]), next_(buffer_.get()), end_(next_ + kByteBufferBytes) {}

void ByteWriter::drain() {
  const size_t n = size_t(next_ - buffer_.get());
  if (n > 0 && !sink_.write(buffer_.get(), n)) failed_ = true;
  // Counted even when the sink failed, so count() stays the number of bytes given.
  written_ += int64_t(n);
  next_ = buffer_.get();
}

void ByteWriter::write(const uint8_t* data, size_t n) {
  // A block that would just fill the buffer also goes straight to the sink, after drain() so that
  // the bytes keep their order.
  if (n >= size_t(end_ - next_)) {
    drain();
    if (!sink_.write(data, n)) failed_ = true;
    written_ += int64_t(n);
    return;
  }
  std::memcpy(next_, data, n);
  next_ += n;
}

bool ByteWriter::flush() {
  drain();
  return !failed_;
}

}  // namespace zorvix
