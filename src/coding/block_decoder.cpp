#include "coding/block_decoder.h"

#include "coding/archive_coder.h"
#include "model/block_format.h"

namespace zorvix {

template <class Channel>
int BlockDecoder::decode_block_byte(Channel& in) {
  if (damaged_) return -1;
  while (remaining_ == 0) {
    // Past the end of a cut body the coder yields headers for ever; each
    // costs body bits, so the reads past the end soon tell.
    if (in.body_cut_short()) return -1;
    type_ = BlockType(in.next_byte());
    const uint32_t len = read_be32([&in] { return in.next_byte(); });
    // A block of length 0 stands for nothing: read the next header.
    remaining_ = int32_t(len) < 0 ? 1 : int32_t(len);
  }
  --remaining_;
  if (type_ != BlockType::exe) return in.next_byte();
  const int c = exe_.decode(in);
  damaged_ = exe_.damaged();
  return c;
}

// The two channels: the coder extracting, a segment's stream proving it.
template int BlockDecoder::decode_block_byte(ArchiveCoder&);
template int BlockDecoder::decode_block_byte(StreamChannel&);

}  // namespace zorvix
