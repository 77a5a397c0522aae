#include "coding/block_decoder.h"

#include "coding/archive_coder.h"

namespace zorvix {

int BlockDecoder::decode_block_byte(ArchiveCoder& coder) {
  while (remaining_ == 0) {
    // Past the end of a damaged body the coder yields zero headers for ever.
    if (coder.body_cut_short()) return -1;
    type_ = coder.decompress_byte();
    uint32_t len = 0;
    for (int s = 24; s >= 0; s -= 8) len |= uint32_t(coder.decompress_byte()) << s;
    remaining_ = int32_t(len) < 0 ? 1 : int32_t(len);
  }
  --remaining_;
  if (type_ == 2) return exe_.decode(coder);
  return coder.decompress_byte();
}

}  // namespace zorvix
