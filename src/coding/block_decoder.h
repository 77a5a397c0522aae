// BlockDecoder: turns a block stream read through the coder back into the
// input bytes. Its block type and remaining count run on across segments and
// files, in both directions.
#pragma once

#include <cstdint>

#include "coding/x86_transform.h"

namespace zorvix {

class ArchiveCoder;

class BlockDecoder {
 public:
  // The next input byte, 0..255, or -1 when the stream ran out.
  int decode_block_byte(ArchiveCoder& coder);

 private:
  int type_ = 0;
  int32_t remaining_ = 0;
  ExeDecoder exe_;
};

}  // namespace zorvix
