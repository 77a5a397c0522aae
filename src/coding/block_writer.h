// Block segmentation: a segment is cut into typed blocks (plain, baseline
// JPEG, x86 code) by a detector that reads ahead through the input; each
// block is written as its 5-byte header and its payload.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/tracked_array.h"
#include "model/block_format.h"

namespace zorvix {

class BlockWriter {
 public:
  explicit BlockWriter(MemoryTally& tally) : tally_(tally) {}

  // Writes the block stream of the n bytes at in's position. Returns false
  // if the input ended early (a file that shrank) or could not be
  // positioned; the stream then covers only the bytes that were there.
  bool write_blocks(std::FILE* in, std::FILE* out, int64_t n);

  // Reads ahead from in (at most n bytes) and returns the type of the block
  // that follows the current one, whose type is `type`; in is left at the
  // first byte after the current block. Empty when the input ended or
  // could not be positioned.
  std::optional<BlockType> detect_block(std::FILE* in, int64_t n, BlockType type);

 private:
  MemoryTally& tally_;
};

}  // namespace zorvix
