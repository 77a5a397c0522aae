// Moving one input into the archive body. An input is cut into segments;
// each segment is read once into memory, its block stream proved to decode
// back to it, and only then coded.
#pragma once

#include <cstdint>
#include <vector>

#include "base/tracked_array.h"
#include "codec/archive_trailer.h"
#include "codec/checksum.h"
#include "codec/zorvix.h"
#include "coding/archive_coder.h"
#include "coding/block_writer.h"

namespace zorvix {

// Bytes of a file handled as one segment: 64 * level_unit, and at level 9
// 2^31, more than any file the program accepts (so it needs 64 bits).
int64_t segment_limit(int level);

class FileCompressor {
 public:
  FileCompressor(ArchiveCoder& coder, MemoryTally& tally, CompressObserver& observer)
      : coder_(coder), tally_(tally), observer_(observer), segment_(tally) {}

  // Codes exactly `size` bytes of the input, whatever happens to it: bytes
  // it no longer has (it shrank, or cannot be read) are coded as zeros,
  // bytes beyond the size (it grew) are left out; the result says which, and
  // whether it changed while it was read. entry receives the trailer's
  // record of it: the checksum of exactly the bytes coded, its mode and
  // time, and whether it came up short or changed.
  CodedFile compress_file(InputReader& in, int32_t size, TrailerEntry& entry);

 private:
  // True when the segment's block stream decodes back to its n bytes and
  // to nothing more; otherwise says where it failed.
  bool prove(const uint8_t* segment, int64_t n, int64_t done);
  // Codes the block stream, showing progress from `index` on, but not for
  // its first `unshown` bytes.
  void code_stream(BlockWriter& stream, int64_t index, int unshown);
  // The body's length so far.
  int64_t archive_position() const;

  ArchiveCoder& coder_;
  MemoryTally& tally_;
  CompressObserver& observer_;
  // The segment being coded: the largest one so far, counted in the tally.
  TrackedArray<uint8_t> segment_;
  Checksum checksum_;  // of the current file's bytes as extraction yields them
};

// compress_archive, handing back the trailer written: each file's checksum,
// flags, mode and time, as a parted archive's directory takes them.
CompressResult compress_plain(const std::vector<ArchiveInput>& inputs, const std::vector<ArchiveFolder>& folders,
                              ByteSink& sink, const CompressSettings& settings, CompressObserver& observer,
                              MemoryTally& tally, Trailer& trailer);

}  // namespace zorvix
