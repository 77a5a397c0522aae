// Moving one file into the archive body. A file is cut into segments; each
// segment is read once into memory, its block stream proved to decode back
// to it, and only then coded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include "base/tracked_array.h"
#include "coding/archive_coder.h"
#include "coding/block_writer.h"
#include "frontend/archive_trailer.h"
#include "frontend/checksum.h"

namespace zorvix {

// Bytes of a file handled as one segment: 64 * level_unit, and at level 9
// 2^31, more than any file the program accepts (so it needs 64 bits).
int64_t segment_limit(int level);

class FileCompressor {
 public:
  FileCompressor(ArchiveCoder& coder, MemoryTally& tally) : coder_(coder), tally_(tally), segment_(tally) {}

  // Codes exactly `size` bytes for the file, whatever happens to it: bytes it
  // no longer has (it shrank, or cannot be opened or read now) are coded as
  // zeros, bytes beyond the size (it grew) are left out; either is reported,
  // and the result is then false. A file that changed while it was read is
  // reported once, and the result is false too. entry receives the
  // trailer's record of the file: the checksum of exactly the bytes coded,
  // its mode and time, and whether it came up short or changed.
  bool compress_file(const char* path, int32_t size, TrailerEntry& entry);
  bool compress_file(const char* path, int32_t size) {
    TrailerEntry entry;
    return compress_file(path, size, entry);
  }
  // Called every 64 KiB of input coded: where the caller stops the run at
  // once when the archive can take no more (a fatal error).
  void check_writes_with(std::function<void()> check) { check_writes_ = std::move(check); }

 private:
  // True when the segment's block stream decodes back to its n bytes and
  // to nothing more; otherwise reports where it failed.
  bool prove(const uint8_t* segment, int64_t n, int64_t done);
  // Codes the block stream, showing progress from `index` on, but not for
  // its first `unshown` bytes.
  void code_stream(BlockWriter& stream, int64_t index, int unshown);
  // The body's length so far.
  int64_t archive_position() const;

  ArchiveCoder& coder_;
  MemoryTally& tally_;
  // The segment being coded: the largest one so far, counted in the tally.
  TrackedArray<uint8_t> segment_;
  Checksum checksum_;  // of the current file's bytes as extraction yields them
  std::function<void()> check_writes_;
};

}  // namespace zorvix
