// Block segmentation: a segment held in memory is cut into typed blocks
// (plain, baseline JPEG, x86 code) by a detector that reads ahead through
// it; each block is given as its 5-byte header and its payload.
#pragma once

#include <cstdint>

#include "base/byte_stream.h"
#include "base/tracked_array.h"
#include "model/block_stream.h"

namespace zorvix {

// The block stream of a segment, made as it is read: each block is detected
// when the stream reaches it, and its payload is copied or, for x86 code,
// rewritten a chunk at a time. Two writers over one segment give the same
// bytes, so the proof and the coding each read a stream of their own and
// the stream is never stored: beside the segment it takes one chunk.
class BlockWriter final : public ByteSource {
 public:
  // The segment is the n bytes at data (the caller's, kept unchanged while
  // the writer reads them); start is its offset in its file, which code
  // blocks record. raw: the segment as one plain block, as it is.
  BlockWriter(MemoryTally& tally, const uint8_t* data, int64_t n, int64_t start, bool raw = false);
  size_t read(uint8_t* out, size_t n) override;

  // Where the block of type `type` that starts at data ends, reading ahead
  // through at most n bytes, and the type of the block after it. A block
  // that runs through all n bytes ends at n with its own type next.
  struct Detected {
    int64_t end;
    BlockType next;
  };
  static Detected detect_block(MemoryTally& tally, const uint8_t* data, int64_t n, BlockType type);

 private:
  // Detects the next block and queues its header; false at the segment's end.
  bool begin_block();
  void rewrite_chunk();

  MemoryTally& tally_;
  const uint8_t* data_;
  int64_t n_;
  int64_t start_;
  bool raw_;
  BlockType type_ = BlockType::default_type;  // of the current block
  BlockType next_ = BlockType::default_type;  // of the one after it
  int64_t begin_ = 0;                         // the current block, in the segment
  int64_t end_ = 0;
  int64_t at_ = 0;  // the next payload byte
  // The header (and a code block's prefix) still to give.
  uint8_t head_[kBlockHeaderBytes + kExePrefixBytes] = {};
  int head_at_ = 0;
  int head_size_ = 0;
  // A code block's current chunk, rewritten.
  TrackedArray<uint8_t> chunk_;
  int32_t chunk_at_ = 0;
  int32_t chunk_size_ = 0;
};

}  // namespace zorvix
