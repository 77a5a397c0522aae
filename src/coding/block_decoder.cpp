#include "coding/block_decoder.h"

#include "coding/archive_coder.h"
#include "coding/block_format.h"

namespace zorvix {

int BlockDecoder::decode_block_byte(ArchiveCoder& coder) {
  if (damaged_) return -1;
  if (remaining_ == 0) {
    // Past the end of a damaged body the coder yields zero headers for ever.
    if (coder.body_cut_short()) return -1;
    type_ = BlockType(coder.decompress_byte());
    const uint32_t len = read_be32([&coder] { return coder.decompress_byte(); });
    if (len == 0) {
      // No writer makes an empty block. Reading on through such headers
      // lets a small damaged body, whose zeros the models learn to predict
      // almost for free, keep the decoder busy for hours while it yields
      // nothing: stop and report the body as damaged.
      damaged_ = true;
      return -1;
    }
    remaining_ = int32_t(len) < 0 ? 1 : int32_t(len);
  }
  --remaining_;
  if (type_ != BlockType::exe) return coder.decompress_byte();
  const int c = exe_.decode(coder);
  damaged_ = exe_.damaged();
  return c;
}

}  // namespace zorvix
