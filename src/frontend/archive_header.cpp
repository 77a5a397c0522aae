#include "frontend/archive_header.h"

#include <cstdlib>
#include <cstring>

#include "frontend/fatal_error.h"
#include "frontend/platform.h"

namespace zorvix {

const char* HeaderLineReader::read(std::FILE* in) {
  int32_t n = 0;
  for (;;) {
    int c = std::getc(in);
    if (c == EOF || c == kEndOfHeader) return nullptr;
    if (c == '\r') continue;
    // Room for one more character: grow to twice what is stored, plus one.
    if (n == line_.reserved()) line_.resize(2 * n + 1);
    if (c == '\n') {
      line_.data()[n] = '\0';
      return line_.c_str();
    }
    line_.data()[n++] = char(c);
  }
}

bool write_header(std::FILE* archive, int level, const TextBuffer& list) {
  return std::fprintf(archive, "zorvix -%d\r\n%s\x1A", level, list.c_str()) >= 0;
}

void read_back_sizes(std::FILE* archive, HeaderLineReader& reader, int32_t file_count,
                     TrackedArray<int32_t>& sizes) {
  std::rewind(archive);
  reader.read(archive);
  for (int32_t i = 0; i < file_count; ++i) {
    const char* line = reader.read(archive);
    if (!line) fatal_error("The archive header could not be read back");
    sizes[size_t(i)] = int32_t(std::strtol(line, nullptr, 10));
  }
  std::fseek(archive, 0, SEEK_END);
}

HeaderSummary scan_header(std::FILE* archive, const char* archive_name, HeaderLineReader& reader) {
  HeaderSummary h;
  const char* first = reader.read(archive);
  if (!first || std::strncmp(first, "zorvix -", 8) != 0) {
    print("%s: not a %s file\n", archive_name, "zorvix");
    fatal_error(nullptr);
  }
  h.level = first[8] - '0';
  if (h.level < 0 || h.level > 9) h.level = 5;
  while (reader.read(archive)) ++h.file_count;
  h.length = file_tell(archive);
  return h;
}

namespace {

// The decimal number at p (an optional sign, then digits; none reads as 0).
// False if it is negative or does not fit a signed 32-bit size.
bool parse_size(const char* p, int32_t& size) {
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > INT32_MAX) return false;
  }
  if (negative && v != 0) return false;
  size = int32_t(v);
  return true;
}

}  // namespace

int64_t parse_file_list(char* header, int64_t length, int32_t file_count,
                        TrackedArray<char*>& names, TrackedArray<int32_t>& sizes) {
  // Every scan stops at a NUL; the zero bytes after the copy bound them all.
  int64_t p = 0;
  while (p < length && header[p] != '\r' && header[p] != '\0') ++p;
  ++p;
  for (int32_t i = 0; i < file_count; ++i) {
    int64_t size_at = p + 1;
    if (!parse_size(header + size_at, sizes[size_t(i)])) return size_at;
    int64_t q = p;
    while (header[q] != '\t' && header[q] != '\0') ++q;
    int64_t name = q + 1;
    int64_t r = name;
    while (header[r] != '\r') {
      if (header[r] == '\0') return r;
      ++r;
    }
    header[r] = '\0';
    names[size_t(i)] = header + name;
    p = r + 1;
  }
  return -1;
}

}  // namespace zorvix
