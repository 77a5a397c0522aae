#include "codec/archive_header.h"

#include <string>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/fatal_error.h"

namespace zorvix {

namespace {

// The copy keeps room for its four zero bytes within a signed 32-bit count.
constexpr int64_t kMaxCopy = INT32_MAX - 4;

}  // namespace

bool HeaderLineReader::keep(int c) {
  if (!keeping_) return true;
  if (copied_ == kMaxCopy) return false;
  if (copied_ == copy_.reserved()) {
    const int64_t grown = 2 * int64_t(copy_.reserved()) + 256;
    copy_.resize(int32_t(grown < kMaxCopy + 4 ? grown : kMaxCopy + 4));
  }
  copy_[size_t(copied_++)] = char(c);
  return true;
}

char* HeaderLineReader::copy() {
  if (copied_ + 4 > copy_.reserved()) copy_.resize(int32_t(copied_ + 4));
  std::memset(copy_.data() + copied_, 0, 4);
  return copy_.data();
}

const char* HeaderLineReader::read(ByteReader& in) {
  int32_t n = 0;    // characters stored
  int32_t raw = 0;  // bytes of the line before its LF, CRs included
  line_start_ = copied_;
  end_ = End::none;
  for (;;) {
    const int c = in.get();
    if (c < 0) {
      end_ = End::end_of_stream;
      return nullptr;
    }
    if (!keep(c)) {
      end_ = End::header_too_long;
      return nullptr;
    }
    if (c == kEndOfHeader) {
      end_ = End::end_byte;
      return nullptr;
    }
    if (c != '\n' && ++raw > kMaxHeaderLine) {
      end_ = End::line_too_long;
      return nullptr;
    }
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

std::string header_bytes(int level, const std::vector<ArchiveInput>& inputs) {
  std::string h = kHeaderStart + std::to_string(level) + "\r\n";
  for (const ArchiveInput& in : inputs) h += std::to_string(in.size) + "\t" + in.stored_name + "\r\n";
  h += char(kEndOfHeader);
  return h;
}

void header_corrupted(int64_t offset) { throw ArchiveRefused{ArchiveRefused::header_corrupted, offset}; }

namespace {

[[noreturn]] void not_an_archive() { throw ArchiveRefused{ArchiveRefused::not_an_archive, 0}; }

// Whether the first characters of a copy, CRs dropped, are kHeaderStart.
bool starts_as_header(const char* copy, int64_t length) {
  size_t matched = 0;
  for (int64_t i = 0; i < length && matched < kHeaderStartLength; ++i) {
    if (copy[i] == '\r') continue;
    if (copy[i] != kHeaderStart[matched++]) return false;
  }
  return matched == kHeaderStartLength;
}

}  // namespace

HeaderSummary scan_header(ByteReader& archive, HeaderLineReader& reader) {
  HeaderSummary h;
  reader.keep_copy();
  const char* first = reader.read(archive);
  if (!first) {
    // A first line too long to be one is still named for what it claims.
    if (reader.end() == HeaderLineReader::End::line_too_long && starts_as_header(reader.copy(), reader.copied())) {
      header_corrupted(0);
    }
    not_an_archive();
  }
  if (std::strncmp(first, kHeaderStart, kHeaderStartLength) != 0) not_an_archive();
  h.level = first[kHeaderStartLength] - '0';
  if (h.level < 0 || h.level > 9) h.level = 5;
  while (reader.read(archive)) ++h.file_count;
  switch (reader.end()) {
    case HeaderLineReader::End::line_too_long:
      header_corrupted(reader.line_start());
    case HeaderLineReader::End::header_too_long:
      header_corrupted(reader.copied());
    default:
      break;
  }
  h.complete = reader.end() == HeaderLineReader::End::end_byte;
  h.length = reader.copied();
  return h;
}

namespace {

// The size at p, as the header is written: plain decimal digits, no sign, no
// leading zero (but "0" itself), then the TAB. False for anything else (a
// sign, a space, other characters, nothing), which no writer makes, and for
// a size that does not fit a signed 32-bit size.
bool parse_size(const char* p, int32_t& size) {
  if (*p < '0' || *p > '9' || (p[0] == '0' && p[1] != '\t')) return false;
  int64_t v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > INT32_MAX) return false;
  }
  if (*p != '\t') return false;
  size = int32_t(v);
  return true;
}

}  // namespace

int64_t parse_file_list(char* header, int64_t length, int32_t file_count, TrackedArray<char*>& names,
                        TrackedArray<int32_t>& sizes) {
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
