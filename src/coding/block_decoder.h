// BlockDecoder: turns a block stream read through the coder back into the
// input bytes. Its block type and remaining count run on across segments and
// files, in both directions.
#pragma once

#include <cstdint>

#include "model/block_format.h"
#include "coding/x86_transform.h"

namespace zorvix {

class ArchiveCoder;

class BlockDecoder {
 public:
  // The next input byte, 0..255, or -1 when the stream ran out or proved
  // damaged.
  int decode_block_byte(ArchiveCoder& coder);

  // True once the stream held what no writer makes: a code block whose
  // payload gives a negative byte count. Everything after it is lost.
  bool damaged() const { return damaged_; }

  // True between blocks: the last block read has given all its bytes.
  bool at_block_end() const { return remaining_ == 0 && exe_.at_block_end(); }

 private:
  bool damaged_ = false;
  BlockType type_ = BlockType::default_type;
  int32_t remaining_ = 0;
  ExeDecoder exe_;
};

}  // namespace zorvix
