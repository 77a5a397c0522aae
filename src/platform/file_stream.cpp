#include "platform/file_stream.h"

#include "platform/platform.h"

namespace zorvix {

FileSource::FileSource(std::FILE* file) : file_(file), regular_(regular_stream_length(file) >= 0) {}

size_t FileSource::read(uint8_t* data, size_t n) {
  if (regular_ || n == 0) return std::fread(data, 1, n, file_);
  const int c = std::getc(file_);
  if (c == EOF) return 0;
  data[0] = uint8_t(c);
  return 1;
}

}  // namespace zorvix
