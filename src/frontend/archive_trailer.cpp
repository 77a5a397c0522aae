/*
 * Writes the trailer that follows the body and reads it back by two routes. find_trailer() works
 * from the end of a seekable file, using the tail to learn where the trailer starts;
 * read_trailer_forward() works on a stream, using the head's count to learn how much to read. Both
 * gather the whole trailer in memory and leave the full check to decode_trailer(), which mirrors
 * the field order of encode_trailer(). The two functions must therefore change together.
 */
#include "frontend/archive_trailer.h"

#include <cstring>

#include "frontend/checksum.h"
#include "platform/platform.h"

namespace zorvix {

namespace {

void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 255);
}

// Goes from the highest byte down, so the bytes 34 12 read as 0x1234. There is no bounds check:
// callers make sure that at + bytes lies within the string.
uint64_t get_le(const std::string& in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes; i-- > 0;) v = v << 8 | uint8_t(in[at + size_t(i)]);
  return v;
}

// The largest count whose trailer length still fits a signed 32-bit size.
constexpr int64_t kMaxEntries = (int64_t(1) << 31) / kTrailerEntryBytes;

}  // namespace

std::string encode_trailer(const Trailer& t) {
  const uint64_t count = t.entries.size();
  std::string out(kTrailerMagic, 8);
  put_le(out, kTrailerVersion, 4);
  put_le(out, count, 4);
  for (const TrailerEntry& e : t.entries) {
    put_le(out, e.checksum, 8);
    put_le(out, e.flags, 4);
    put_le(out, e.mode, 4);
    put_le(out, uint64_t(e.mtime_ns), 8);
  }
  put_le(out, t.header_checksum, 8);
  put_le(out, t.body_checksum, 8);
  out.append(kTrailerTailMagic, 8);
  put_le(out, count, 4);
  put_le(out, 0, 4);
  put_le(out, uint64_t(trailer_length(int64_t(count))), 8);
  // Must come last: the checksum covers everything appended so far, and decode_trailer()
  // recomputes it over all but the final 8 bytes.
  put_le(out, checksum_of(out.data(), out.size()), 8);
  return out;
}

TrailerState decode_trailer(const std::string& bytes, Trailer& out) {
  const int64_t n = int64_t(bytes.size());
  // The length test, 64 bytes for a trailer without entries, comes first because it keeps the
  // fixed offsets read below within the string.
  if (n < trailer_length(0) || std::memcmp(bytes.data(), kTrailerMagic, 8) != 0) return TrailerState::absent;
  const int64_t tail = n - kTrailerTailBytes;
  if (checksum_of(bytes.data(), size_t(n - 8)) != get_le(bytes, size_t(n - 8), 8)) return TrailerState::damaged;
  const uint64_t count = get_le(bytes, 12, 4);
  // The count must agree in head and tail and account exactly for the n bytes present, so the
  // resize and the entry loop below cannot run past the input. `out` is left untouched until all
  // of this has passed.
  if (std::memcmp(bytes.data() + tail, kTrailerTailMagic, 8) != 0 || get_le(bytes, 8, 4) != kTrailerVersion ||
      get_le(bytes, size_t(tail + 8), 4) != count || get_le(bytes, size_t(tail + 16), 8) != uint64_t(n) ||
      n != trailer_length(int64_t(count))) {
    return TrailerState::damaged;
  }
  out.entries.resize(count);
  size_t at = size_t(kTrailerHeadBytes);
  for (TrailerEntry& e : out.entries) {
    e.checksum = get_le(bytes, at, 8);
    e.flags = uint32_t(get_le(bytes, at + 8, 4));
    // Only the nine rwx bits are kept; any higher bits stored in the field are dropped.
    e.mode = uint32_t(get_le(bytes, at + 12, 4)) & 0777;
    e.mtime_ns = int64_t(get_le(bytes, at + 16, 8));
    at += size_t(kTrailerEntryBytes);
  }
  out.header_checksum = get_le(bytes, at, 8);
  out.body_checksum = get_le(bytes, at + 8, 8);
  return TrailerState::valid;
}

FoundTrailer find_trailer(std::FILE* archive, int64_t file_size) {
  FoundTrailer found;
  // The smallest file that could hold a trailer is 67 bytes: 3 of gap and 64 of trailer.
  if (file_size < kTrailerGapBytes + trailer_length(0)) return found;
  std::string tail(size_t(kTrailerTailBytes), '\0');
  if (!file_seek(archive, file_size - kTrailerTailBytes) ||
      std::fread(tail.data(), 1, tail.size(), archive) != tail.size() ||
      std::memcmp(tail.data(), kTrailerTailMagic, 8) != 0) {
    return found;
  }
  // From here on the file claims a trailer: what does not fit is damage.
  found.state = TrailerState::damaged;
  const uint64_t length = get_le(tail, 16, 8);
  const uint64_t count = get_le(tail, 8, 4);
  // These bounds are checked before the length sizes a buffer or a seek offset; the tail's own
  // checksum has not been verified yet.
  if (int64_t(count) > kMaxEntries || length != uint64_t(trailer_length(int64_t(count))) ||
      int64_t(length) + kTrailerGapBytes > file_size) {
    return found;
  }
  const int64_t start = file_size - int64_t(length);
  // The gap bytes are read in front of the trailer in one go, then cut off before decoding.
  std::string bytes(size_t(length) + kTrailerGapBytes, '\0');
  if (!file_seek(archive, start - kTrailerGapBytes) ||
      std::fread(bytes.data(), 1, bytes.size(), archive) != bytes.size()) {
    return found;
  }
  found.state = decode_trailer(bytes.substr(kTrailerGapBytes), found.trailer);
  // The tail magic has already matched, so a missing head magic means damage here, not absence.
  if (found.state == TrailerState::absent) found.state = TrailerState::damaged;
  if (found.state != TrailerState::valid) return found;
  found.body_end = start - kTrailerGapBytes;
  found.gap_ok = true;
  for (int i = 0; i < kTrailerGapBytes; ++i) {
    // A wrong gap byte leaves the state valid; the caller learns of it through gap_ok alone.
    if (uint8_t(bytes[size_t(i)]) != kTrailerGapByte) found.gap_ok = false;
  }
  return found;
}

TrailerState read_trailer_forward(ByteSource& archive, int32_t file_count, Trailer& out) {
  std::string bytes(size_t(kTrailerHeadBytes), '\0');
  const auto read = [&archive](char* data, size_t n) { return archive.read(reinterpret_cast<uint8_t*>(data), n); };
  const size_t got = read(bytes.data(), bytes.size());
  // Fewer than 8 bytes, or another magic, counts as no trailer; once the magic has matched, each
  // later failure is damage.
  if (got < 8 || std::memcmp(bytes.data(), kTrailerMagic, 8) != 0) return TrailerState::absent;
  if (got != bytes.size() || get_le(bytes, 12, 4) != uint64_t(file_count)) return TrailerState::damaged;
  // For 2 files the trailer is 112 bytes, so 96 remain after the head. The count was matched
  // against file_count first, so the stream cannot dictate the size of this buffer.
  const size_t rest = size_t(trailer_length(file_count) - kTrailerHeadBytes);
  bytes.resize(bytes.size() + rest);
  if (read(bytes.data() + kTrailerHeadBytes, rest) != rest) return TrailerState::damaged;
  char more;
  // Succeeds only at the end of the stream, where the read gives 0 bytes.
  if (read(&more, 1) != 0) return TrailerState::damaged;
  TrailerState s = decode_trailer(bytes, out);
  return s == TrailerState::absent ? TrailerState::damaged : s;
}

bool checksum_of_range(std::FILE* f, int64_t begin, int64_t end, uint64_t& out) {
  if (!file_seek(f, begin)) return false;
  Checksum sum;
  char chunk[65536];
  // An empty range reads nothing and yields the checksum of no bytes. A range of 150000 bytes
  // takes chunks of 65536, 65536 and 18928; a short read returns false with `out` unset.
  for (int64_t left = end - begin; left > 0;) {
    const size_t want = left < int64_t(sizeof chunk) ? size_t(left) : sizeof chunk;
    if (std::fread(chunk, 1, want, f) != want) return false;
    sum.add(chunk, want);
    left -= int64_t(want);
  }
  out = sum.value();
  return true;
}

}  // namespace zorvix
