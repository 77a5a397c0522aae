/*
 * Encodes the trailer that closes an archive, and finds and judges it again by two routes.
 * find_trailer() starts from the tail of an archive that can be read at any offset. For a forward
 * stream, ArchiveTail is fed byte by byte, mark_body_end() notes where the body's reads stopped,
 * and search_trailer() then looks through what was kept. Both routes end in judge_trailer(), which
 * accepts only a trailer that decodes as valid with the expected count, and otherwise salvages the
 * entries it can read.
 */
#include "codec/archive_trailer.h"

#include <algorithm>
#include <cstring>

#include "codec/checksum.h"

namespace zorvix {

namespace {

// The largest count whose trailer length still fits a signed 32-bit size.
constexpr int64_t kMaxEntries = (int64_t(1) << 31) / kTrailerEntryBytes;

// Low byte first, whatever the machine's own order: 0x1234 in 4 bytes is written 34 12 00 00.
void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 255);
}

// The caller must have checked that the bytes lie within in. The cast to uint8_t keeps a byte of
// 0x80 or more from being sign-extended over the higher ones.
uint64_t get_le(const std::string& in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes; i-- > 0;) v = v << 8 | uint8_t(in[at + size_t(i)]);
  return v;
}

}  // namespace

std::string encode_trailer(const Trailer& t) {
  const uint64_t count = t.entries.size();
  bool links = false;
  for (const TrailerEntry& e : t.entries) links |= (e.flags & kFileLink) != 0;
  // Without links or folders the plain version is written, which has no folder count at all; the
  // decoder relies on the version to know whether to look for one.
  const bool version2 = links || !t.folders.empty();
  std::string out(kTrailerMagic, 8);
  put_le(out, version2 ? kTrailerVersionWithFolders : kTrailerVersion, 4);
  put_le(out, count, 4);
  for (const TrailerEntry& e : t.entries) {
    put_le(out, e.checksum, 8);
    put_le(out, e.flags, 4);
    put_le(out, e.mode, 4);
    put_le(out, uint64_t(e.mtime_ns), 8);
  }
  if (version2) {
    put_le(out, t.folders.size(), 4);
    for (const ArchiveFolder& f : t.folders) {
      put_le(out, f.mode, 4);
      put_le(out, uint64_t(f.mtime_ns), 8);
      put_le(out, f.stored_name.size(), 4);
      out += f.stored_name;
    }
  }
  put_le(out, t.header_checksum, 8);
  put_le(out, t.body_checksum, 8);
  out.append(kTrailerTailMagic, 8);
  put_le(out, count, 4);
  put_le(out, 0, 4);
  // The 16 bytes added are this length field and the checksum after it, so the length covers the
  // whole trailer. With no entries and no folders, 48 bytes stand here and the length is 64; each
  // entry adds 24.
  put_le(out, uint64_t(out.size() + 16), 8);
  put_le(out, checksum_of(out.data(), out.size()), 8);
  return out;
}

TrailerState decode_trailer(const std::string& bytes, Trailer& out) {
  const int64_t n = int64_t(bytes.size());
  if (n < trailer_length(0) || std::memcmp(bytes.data(), kTrailerMagic, 8) != 0) return TrailerState::absent;
  const int64_t tail = n - kTrailerTailBytes;
  // The last 8 bytes are the checksum of all before them, the length field included. The size test
  // above guarantees that the fixed fields read from here on exist.
  if (checksum_of(bytes.data(), size_t(n - 8)) != get_le(bytes, size_t(n - 8), 8)) return TrailerState::damaged;
  const uint64_t count = get_le(bytes, 12, 4);
  const uint64_t version = get_le(bytes, 8, 4);
  // The last condition bounds count before it sizes the entry array, and lets the entry loop read
  // without checks of its own.
  if (std::memcmp(bytes.data() + tail, kTrailerTailMagic, 8) != 0 ||
      (version != kTrailerVersion && version != kTrailerVersionWithFolders) ||
      get_le(bytes, size_t(tail + 8), 4) != count || get_le(bytes, size_t(tail + 12), 4) != 0 ||
      get_le(bytes, size_t(tail + 16), 8) != uint64_t(n) || trailer_length(int64_t(count)) > n) {
    return TrailerState::damaged;
  }
  // Filled aside and moved to out only at the end, so a damaged trailer leaves out as it was.
  Trailer t;
  t.entries.resize(count);
  size_t at = size_t(kTrailerHeadBytes);
  for (TrailerEntry& e : t.entries) {
    e.checksum = get_le(bytes, at, 8);
    e.flags = uint32_t(get_le(bytes, at + 8, 4));
    // Keeps only the nine permission bits; set-user-ID and the like are dropped.
    e.mode = uint32_t(get_le(bytes, at + 12, 4)) & 0777;
    e.mtime_ns = int64_t(get_le(bytes, at + 16, 8));
    at += size_t(kTrailerEntryBytes);
  }
  // What follows the entries must end just where the checksums begin.
  const size_t checksums = size_t(tail - 16);
  if (version == kTrailerVersionWithFolders) {
    if (at + 4 > checksums) return TrailerState::damaged;
    const uint64_t folders = get_le(bytes, at, 4);
    at += 4;
    for (uint64_t i = 0; i < folders; ++i) {
      if (at + 16 > checksums) return TrailerState::damaged;
      ArchiveFolder& f = t.folders.emplace_back();
      f.mode = uint32_t(get_le(bytes, at, 4)) & 0777;
      f.mtime_ns = int64_t(get_le(bytes, at + 4, 8));
      const uint64_t length = get_le(bytes, at + 12, 4);
      at += 16;
      // The test above leaves at no greater than checksums, so the subtraction cannot wrap.
      if (length > checksums - at) return TrailerState::damaged;
      f.stored_name = bytes.substr(at, size_t(length));
      at += size_t(length);
    }
  }
  if (at != checksums) return TrailerState::damaged;
  t.header_checksum = get_le(bytes, at, 8);
  t.body_checksum = get_le(bytes, at + 8, 8);
  out = std::move(t);
  return TrailerState::valid;
}

// Takes the entries that lie complete in bytes, up to file_count, verifying neither checksum nor
// count; callers use it beside a finding of damaged or cut. From 70 bytes, 54 remain after the
// head, which gives two entries of 24, and the partial third is left out.
std::vector<TrailerEntry> readable_entries(const std::string& bytes, int32_t file_count) {
  std::vector<TrailerEntry> entries;
  for (size_t at = size_t(kTrailerHeadBytes);
       entries.size() < size_t(file_count) && at + kTrailerEntryBytes <= bytes.size();
       at += size_t(kTrailerEntryBytes)) {
    TrailerEntry& e = entries.emplace_back();
    e.checksum = get_le(bytes, at, 8);
    e.flags = uint32_t(get_le(bytes, at + 8, 4));
    e.mode = uint32_t(get_le(bytes, at + 12, 4)) & 0777;
    e.mtime_ns = int64_t(get_le(bytes, at + 16, 8));
  }
  return entries;
}

namespace {

// Judges the `length` bytes of a trailer found through its tail, expected
// to hold file_count entries.
TrailerFinding judge_trailer(const std::string& bytes, int32_t file_count, Trailer& out) {
  if (decode_trailer(bytes, out) == TrailerState::valid && out.entries.size() == size_t(file_count)) {
    return TrailerFinding::whole;
  }
  // A trailer that decoded well but has the wrong count has already filled out, so its folders and
  // checksums are cleared before the entries are salvaged.
  out = Trailer();
  out.entries = readable_entries(bytes, file_count);
  return TrailerFinding::damaged;
}

// The length the tail at the end of bytes gives, when a tail stands there
// (its magic 32 bytes before the end, a length it can have); else 0.
uint64_t tail_length(const std::string& end) {
  if (end.size() < size_t(kTrailerTailBytes)) return 0;
  const size_t tail = end.size() - size_t(kTrailerTailBytes);
  if (std::memcmp(end.data() + tail, kTrailerTailMagic, 8) != 0) return 0;
  const uint64_t length = get_le(end, tail + 16, 8);
  const uint64_t count = get_le(end, tail + 8, 4);
  return int64_t(count) <= kMaxEntries && length >= uint64_t(trailer_length(int64_t(count))) ? length : 0;
}

// The length of the trailer that starts bytes, by its own layout (its count,
// its version, its folders), or -1 when the bytes there cannot tell.
int64_t trailer_extent(const std::string& bytes) {
  if (bytes.size() < size_t(kTrailerHeadBytes) || std::memcmp(bytes.data(), kTrailerMagic, 8) != 0) return -1;
  const uint64_t count = get_le(bytes, 12, 4);
  if (int64_t(count) > kMaxEntries) return -1;
  uint64_t at = uint64_t(kTrailerHeadBytes) + count * uint64_t(kTrailerEntryBytes);
  if (get_le(bytes, 8, 4) == kTrailerVersionWithFolders) {
    if (at + 4 > bytes.size()) return -1;
    const uint64_t folders = get_le(bytes, size_t(at), 4);
    at += 4;
    for (uint64_t i = 0; i < folders; ++i) {
      if (at + 16 > bytes.size()) return -1;
      // A long name may carry at past the end of bytes; the test at the top of the loop catches
      // that before another folder is read.
      at += 16 + get_le(bytes, size_t(at + 12), 4);
    }
  }
  return int64_t(at + 16 + uint64_t(kTrailerTailBytes));
}

}  // namespace

FoundTrailer find_trailer(RandomAccess& archive) {
  const int64_t file_size = archive.length();
  FoundTrailer found;
  if (file_size < kTrailerGapBytes + trailer_length(0)) return found;
  std::string tail(size_t(kTrailerTailBytes), '\0');
  if (!archive.read_at(file_size - kTrailerTailBytes, reinterpret_cast<uint8_t*>(tail.data()), tail.size()) ||
      std::memcmp(tail.data(), kTrailerTailMagic, 8) != 0) {
    return found;
  }
  // From here on the file claims a trailer: what does not fit is damage.
  found.finding = TrailerFinding::damaged;
  const uint64_t length = get_le(tail, 16, 8);
  const uint64_t count = get_le(tail, 8, 4);
  // Checked before the buffer is allocated, so a wrong length cannot ask for more than the file
  // holds.
  if (int64_t(count) > kMaxEntries || length < uint64_t(trailer_length(int64_t(count))) ||
      length + kTrailerGapBytes > uint64_t(file_size)) {
    return found;
  }
  std::string bytes(size_t(length) + kTrailerGapBytes, '\0');
  if (!archive.read_at(file_size - int64_t(bytes.size()), reinterpret_cast<uint8_t*>(bytes.data()), bytes.size())) {
    return found;
  }
  // The expected count is the tail's own, so agreement with the number of files in the header is
  // not tested here.
  found.finding = judge_trailer(bytes.substr(kTrailerGapBytes), int32_t(count), found.trailer);
  if (found.finding != TrailerFinding::whole) return found;
  found.body_end = file_size - int64_t(bytes.size());
  found.gap_ok = true;
  // Wrong gap bytes clear gap_ok but leave the finding whole.
  for (int i = 0; i < kTrailerGapBytes; ++i) {
    if (uint8_t(bytes[size_t(i)]) != kTrailerGapByte) found.gap_ok = false;
  }
  return found;
}

// Keeps the last hold_ bytes in a ring and adds a byte to sum_ only when a newer one pushes it
// out, so sum_ covers exactly what is no longer held. With hold_ 4, after six bytes sum_ covers
// the first two, the ring reads 5 6 3 4 and next_ is 2.
void ArchiveTail::take(int byte) {
  ++taken_;
  // Bytes beyond the cap are not kept but still count in taken_, so the distance from the mark
  // stays true.
  if (mark_ >= 0 && after_mark_.size() < kMaxAfterMark) after_mark_ += char(byte);
  if (hold_ == 0) {
    sum_.add(byte);
    return;
  }
  if (taken_ > int64_t(hold_)) sum_.add(uint8_t(ring_[next_]));
  ring_[next_] = char(byte);
  if (++next_ == hold_) next_ = 0;
}

void ArchiveTail::read_to_end(ByteSource& rest) {
  uint8_t chunk[65536];
  for (size_t got; (got = rest.read(chunk, sizeof chunk)) > 0;) {
    for (size_t i = 0; i < got; ++i) take(chunk[i]);
  }
}

// Oldest byte first: once the ring is full, the oldest stands at next_, where the next byte would
// overwrite it.
std::string ArchiveTail::held() const {
  if (taken_ < int64_t(hold_)) return std::string(ring_.data(), size_t(taken_));
  std::string s(ring_.data() + next_, hold_ - next_);
  s.append(ring_.data(), next_);
  return s;
}

// Works on a copy of sum_, so the running sum can go on afterwards. k must not exceed the bytes
// held, since what has entered sum_ cannot be taken out again.
uint64_t ArchiveTail::checksum_before_last(size_t k) {
  const std::string h = held();
  Checksum sum = sum_;
  if (k < h.size()) sum.add(h.data(), h.size() - k);
  return sum.value();
}

// Call this before any byte after the body is taken. The last gap bytes taken by then were read by
// the body's decoder but are not part of the body, so its checksum stops short of them.
void ArchiveTail::mark_body_end(size_t gap) {
  mark_ = taken_;
  body_checksum_ = checksum_before_last(gap);
}

// The archive must have been read to its end first, because taken() less mark() serves as the
// number of bytes after the body.
TrailerSearch search_trailer(ArchiveTail& tail, int32_t file_count, bool body_ended_exactly) {
  TrailerSearch s;
  if (body_ended_exactly) {
    // Nothing after the body: no trailer was written, or all of it and its
    // FF bytes were cut away.
    s.finding = tail.taken() == tail.mark() ? TrailerFinding::absent : TrailerFinding::damaged;
    return s;
  }
  if (tail.mark() >= 0) {
    // The FF bytes were read as the body's last reads: the trailer follows,
    // and the archive was cut if it does not.
    const std::string& bytes = tail.after_mark();
    const int64_t length = trailer_extent(bytes);
    if (length < 0 || length > tail.taken() - tail.mark()) {
      // Ended inside it, or not a trailer at all.
      const size_t prefix = std::min(bytes.size(), size_t(8));
      s.finding = std::memcmp(bytes.data(), kTrailerMagic, prefix) == 0 ? TrailerFinding::cut : TrailerFinding::damaged;
      s.trailer.entries = readable_entries(bytes, file_count);
    } else {
      s.finding = judge_trailer(bytes.substr(0, size_t(length)), file_count, s.trailer);
      if (length < tail.taken() - tail.mark()) {
        // More bytes after it: not the end of a whole archive.
        s.finding = TrailerFinding::damaged;
        s.trailer.entries = readable_entries(bytes, file_count);
      }
    }
    if (s.finding == TrailerFinding::whole) {
      s.body_checksum_known = true;
      s.body_checksum = tail.body_checksum_at_mark();
    }
    return s;
  }
  // The body broke off or ended wrongly: a trailer still at the archive's
  // end shows the archive was not cut.
  const std::string end = tail.held();
  const uint64_t length = tail_length(end);
  // The bytes held must reach back over the gap as well as the trailer, or the gap test below
  // would read before their start.
  if (length == 0 || length + kTrailerGapBytes > end.size()) return s;
  const size_t start = end.size() - size_t(length);
  s.finding = judge_trailer(end.substr(start), file_count, s.trailer);
  if (s.finding == TrailerFinding::whole) {
    s.body_checksum_known = true;
    // Leaves out the trailer and its gap, so the sum ends where the body does.
    s.body_checksum = tail.checksum_before_last(size_t(length) + kTrailerGapBytes);
  }
  for (int i = 0; i < kTrailerGapBytes; ++i) {
    if (uint8_t(end[start - kTrailerGapBytes + size_t(i)]) != kTrailerGapByte) s.gap_ok = false;
  }
  return s;
}

}  // namespace zorvix
