/*
 * Sequential reads advance a saved position, while reads at an offset only mark the stream as
 * moved, so the next sequential read seeks back first.
 */
#include "platform/file_stream.h"

#include "platform/platform.h"

namespace zorvix {

FileSource::FileSource(std::FILE* file) : file_(file), length_(regular_stream_length(file)) {
  if (length_ >= 0) position_ = file_tell(file);
}

size_t FileSource::read(uint8_t* data, size_t n) {
  // A zero-byte request takes this branch even on a pipe, where getc would consume a byte.
  if (regular() || n == 0) {
    if (moved_) {
      if (!file_seek(file_, position_)) return 0;
      moved_ = false;
    }
    const size_t got = std::fread(data, 1, n, file_);
    position_ += int64_t(got);
    return got;
  }
  const int c = std::getc(file_);
  if (c == EOF) return 0;
  data[0] = uint8_t(c);
  return 1;
}

bool FileSource::read_at(int64_t offset, uint8_t* data, size_t n) {
  if (!regular() || offset < 0) return false;
  // Set before the seek, so even a failed or short read makes read() reposition.
  moved_ = true;
  return file_seek(file_, offset) && std::fread(data, 1, n, file_) == n;
}

}  // namespace zorvix
