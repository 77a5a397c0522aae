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
//   count entries: u64 checksum, u32 flags, u32 mode, i64 mtime (ns since 1970)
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
#include <cstdio>
#include <string>
#include <vector>

#include "base/byte_stream.h"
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
constexpr int64_t kTrailerHeadBytes = 16;
constexpr int64_t kTrailerEntryBytes = 24;
constexpr int64_t kTrailerTailBytes = 32;

// Flags of an entry.
constexpr uint32_t kFileShort = 1;    // bytes it no longer had are stored as zeros
constexpr uint32_t kFileChanged = 2;  // it grew or changed while it was read

struct TrailerEntry {
  uint64_t checksum = 0;
  uint32_t flags = 0;
  uint32_t mode = 0644;  // rwx bits for user, group and others
  int64_t mtime_ns = 0;
};

struct Trailer {
  std::vector<TrailerEntry> entries;
  uint64_t header_checksum = 0;
  uint64_t body_checksum = 0;
};

// The trailer's bytes, from its magic to the end of its tail.
std::string encode_trailer(const Trailer& t);
inline int64_t trailer_length(int64_t count) {
  return kTrailerHeadBytes + count * kTrailerEntryBytes + 16 + kTrailerTailBytes;
}

// What a reader makes of a trailer.
enum class TrailerState {
  absent,   // none found: an archive of an older build, or one cut short
  damaged,  // found, but it fails its own checksum or does not fit
  valid,
};

// Decodes a whole trailer, bytes from its magic to the end of its tail.
TrailerState decode_trailer(const std::string& bytes, Trailer& out);

// From the end of a regular file of `file_size` bytes: finds the trailer
// through its tail, reads and checks it. On valid, body_end is where the
// body ends (the offset of the FF bytes) and gap_ok tells whether those three
// bytes are FF. Leaves the stream's position anywhere.
struct FoundTrailer {
  TrailerState state = TrailerState::absent;
  Trailer trailer;
  int64_t body_end = -1;
  bool gap_ok = false;
};
FoundTrailer find_trailer(std::FILE* archive, int64_t file_size);

// Reads a trailer forward from a source that stands just after the three FF
// bytes (a pipe), up to the end of the stream. One that does not hold
// file_count entries, or is followed by more bytes, is damaged.
TrailerState read_trailer_forward(ByteSource& archive, int32_t file_count, Trailer& out);

// The checksum of the bytes [begin, end) of a file; false if they cannot
// all be read. Leaves the position anywhere.
bool checksum_of_range(std::FILE* f, int64_t begin, int64_t end, uint64_t& out);

}  // namespace zorvix
