// The trailer after the body: for each file a checksum of the bytes it
// extracts to, whether it came up short or changed while it was archived,
// its permission bits and its modification time, then a checksum of the
// header, then a fixed-size tail that lets a reader find the trailer from the
// end of the file. All numbers are little-endian.
//
//   FF FF FF                      what a reader of the body receives past
//                                 its end anyway, so no reader decodes into
//                                 the trailer
//   "zorvixTR" u32 version u32 count
//                                 version 1, or 2 when folders follow the
//                                 entries or an entry is a link
//   count entries: u64 checksum, u32 flags, u32 mode, i64 mtime (ns since 1970)
//   version 2: u32 folder count, then each folder: u32 mode, i64 mtime,
//                                 u32 name length, the name (as stored)
//   u64 header checksum           of the header, "zorvix -" to 0x1A
//   u64 body checksum             of the body's bytes as stored, so that
//                                 damage that decodes to the same bytes (a
//                                 stored block's type) is seen too
//   "zorvixTE" u32 count u32 0 u64 length u64 checksum
//                                 length: of the trailer from its magic to
//                                 the end; checksum: of every trailer byte
//                                 before it
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "codec/checksum.h"
#include "codec/zorvix.h"
#include "coding/archive_coder.h"

namespace zorvix {

// The three bytes between the body and the trailer.
constexpr int kTrailerGapBytes = 3;
constexpr int kTrailerGapByte = 0xFF;
// They are what the decoder of a coded body reads past its end anyway.
static_assert(kTrailerGapBytes == ArchiveCoder::kExpectedReadsPastEnd && kTrailerGapByte == ArchiveCoder::kPastEndByte);
constexpr char kTrailerMagic[9] = "zorvixTR";
constexpr char kTrailerTailMagic[9] = "zorvixTE";
constexpr uint32_t kTrailerVersion = 1;
constexpr uint32_t kTrailerVersionWithFolders = 2;
constexpr int64_t kTrailerHeadBytes = 16;
constexpr int64_t kTrailerEntryBytes = 24;
constexpr int64_t kTrailerTailBytes = 32;

// Flags of an entry.
constexpr uint32_t kFileShort = 1;    // bytes it no longer had are stored as zeros
constexpr uint32_t kFileChanged = 2;  // it grew or changed while it was read
constexpr uint32_t kFileLink = 4;     // a symbolic link: its bytes are the target's text

struct TrailerEntry {
  uint64_t checksum = 0;
  uint32_t flags = 0;
  uint32_t mode = 0644;  // rwx bits for user, group and others
  int64_t mtime_ns = 0;
};

struct Trailer {
  std::vector<TrailerEntry> entries;
  std::vector<ArchiveFolder> folders;  // every folder met, empty or not
  uint64_t header_checksum = 0;
  uint64_t body_checksum = 0;
};

// The trailer's bytes, from its magic to the end of its tail: version 1
// when it holds no folder and no link (what builds before folders wrote and
// read), else version 2.
std::string encode_trailer(const Trailer& t);
// The length of a trailer of count entries and no folders (version 1); one
// with folders is longer.
inline int64_t trailer_length(int64_t count) {
  return kTrailerHeadBytes + count * kTrailerEntryBytes + 16 + kTrailerTailBytes;
}
// What a reader keeps of an archive's last bytes to find its FF bytes and
// trailer by the tail: the trailer of count entries, and room for folders
// whose names take about as much as the header's (plus a margin).
inline size_t trailer_hold(int64_t count, int64_t header_length) {
  return size_t(3 + trailer_length(count) + 2 * header_length + (int64_t(1) << 16));
}

// What a strict reading makes of a trailer's bytes.
enum class TrailerState {
  absent,   // none found: an archive of an older build, or one cut short
  damaged,  // found, but it fails its own checksum or does not fit
  valid,
};

// Decodes a whole trailer, bytes from its magic to the end of its tail.
TrailerState decode_trailer(const std::string& bytes, Trailer& out);

// The entries that can be read at all out of bytes that start where a
// trailer starts, whole or not: each one whose 24 bytes are there, at most
// file_count. Their checksums can only confirm a file, never refuse one: a
// damaged entry matches no file.
std::vector<TrailerEntry> readable_entries(const std::string& bytes, int32_t file_count);

// What became of the trailer, by every way it was looked for.
enum class TrailerFinding {
  not_looked_for,  // nothing known yet
  whole,           // its own checksum holds and it lists the header's files
  damaged,         // found, but it fails its checksum, does not fit the header, or more bytes follow it
  cut,             // found after the body, but the archive ends inside it
  absent,          // the archive ends where its body does: none was written, or all of it was cut away
  not_found,       // the body broke off before its end, and no trailer was found by its tail either
};

// From the end of a regular file, before anything is decoded: finds a
// trailer through its tail, reads and checks it (whole, damaged, or absent;
// whether it lists the header's files is the caller's to check). On whole,
// body_end is where the body ends (the offset of the FF bytes) and gap_ok
// tells whether those three bytes are FF.
struct FoundTrailer {
  TrailerFinding finding = TrailerFinding::absent;
  Trailer trailer;
  int64_t body_end = -1;
  bool gap_ok = false;
};
FoundTrailer find_trailer(RandomAccess& archive);

// The bytes of an archive after its header, as they are read: by the
// coder, then on to the end of the archive. The last `hold` bytes are held
// back (hold must take the FF bytes and the trailer) and every earlier one
// goes into a checksum, so that the body's checksum can be told wherever the
// trailer turns out to start. From the mark on (where the body ended, if it
// did), the bytes are kept too: the trailer read forward.
class ArchiveTail : public ArchiveTap {
 public:
  explicit ArchiveTail(size_t hold) : hold_(hold), ring_(hold) {}
  void take(int byte) override;
  // Takes what is left of the archive, to its end.
  void read_to_end(ByteSource& rest);
  // Marks the body's end: the bytes taken so far end with the body and then
  // `gap` more (the FF bytes after it, or none).
  void mark_body_end(size_t gap);

  int64_t taken() const { return taken_; }
  int64_t mark() const { return mark_; }
  // The held bytes, oldest first (fewer than hold when fewer were taken).
  std::string held() const;
  // The first bytes taken after the mark (at most kMaxAfterMark of them).
  const std::string& after_mark() const { return after_mark_; }
  // The checksum of every byte taken but the held ones (with hold 0: of
  // every byte), of every byte but the last k of them, and of the body as
  // the mark left it.
  uint64_t checksum_before_held() { return sum_.value(); }
  uint64_t checksum_before_last(size_t k);
  uint64_t body_checksum_at_mark() const { return body_checksum_; }

  // More after a body's end than any trailer could hold is not kept.
  static constexpr size_t kMaxAfterMark = size_t(64) << 20;

 private:
  size_t hold_;
  std::vector<char> ring_;
  size_t next_ = 0;  // where the next byte goes in the ring
  int64_t taken_ = 0;
  int64_t mark_ = -1;
  uint64_t body_checksum_ = 0;
  std::string after_mark_;
  Checksum sum_;
};

// What the bytes read after the header tell of the trailer, once the body
// has ended or broken off. A body that ended exactly at the archive's end
// (marked there) has none; one that ended before its FF bytes (marked after
// them) is followed by the trailer, read forward; otherwise the trailer is
// looked for by its tail, in the archive's last bytes (a late change in the
// body may make the coder read on into it).
struct TrailerSearch {
  TrailerFinding finding = TrailerFinding::not_found;
  Trailer trailer;  // entries read, whole or not; checksums when whole
  bool gap_ok = true;
  bool body_checksum_known = false;
  uint64_t body_checksum = 0;
};
TrailerSearch search_trailer(ArchiveTail& tail, int32_t file_count, bool body_ended_exactly);

}  // namespace zorvix
