// Moving one file into the archive body. A file is cut into segments; each
// segment's block stream is written to a temporary file and proved to decode
// back to the segment, and only then coded.
#pragma once

#include <cstdint>
#include <cstdio>

#include "coding/archive_coder.h"
#include "coding/block_decoder.h"
#include "coding/block_writer.h"
#include "frontend/archive_trailer.h"
#include "frontend/checksum.h"

namespace zorvix {

// Bytes of a file handled as one segment: 64 * level_unit, and at level 9
// 2^31, more than any file the program accepts (so it needs 64 bits).
int64_t segment_limit(int level);

class FileCompressor {
 public:
  // The decoder serves only the proofs.
  FileCompressor(ArchiveCoder& coder, BlockDecoder& decoder, MemoryTally& tally)
      : coder_(coder), decoder_(decoder), writer_(tally) {}

  // Codes exactly `size` bytes for the file, whatever happens to it: bytes it
  // no longer has (it shrank, or cannot be opened now) are coded as zeros,
  // bytes beyond the size (it grew) are left out; either is reported, and
  // the result is then false. A file that changed while it was read is
  // reported once, and the result is false too. entry receives the
  // trailer's record of the file: the checksum of exactly the bytes coded,
  // its mode and time, and whether it came up short or changed.
  bool compress_file(const char* path, int32_t size, TrailerEntry& entry);
  bool compress_file(const char* path, int32_t size) {
    TrailerEntry entry;
    return compress_file(path, size, entry);
  }

 private:
  // Codes a segment as one plain block of the file's bytes from p, zeros
  // where the file has none. Returns false if it had to pad.
  bool code_raw_segment(std::FILE* f, int64_t p, int64_t done, int64_t n);
  // The body's length so far.
  int64_t archive_position() const;

  ArchiveCoder& coder_;
  BlockDecoder& decoder_;
  BlockWriter writer_;
  Checksum checksum_;  // of the current file's bytes as extraction yields them
};

}  // namespace zorvix
