#include "coding/block_decoder.h"

#include "coding/archive_coder.h"
#include "model/block_stream.h"

namespace zorvix {

template <class Channel>
int BlockDecoder::decode_block_byte(Channel& in) {
  if (damaged_) return -1;
  while (remaining_ == 0) {
    // Past the end of a cut body the coder yields headers for ever; each
    // costs body bits, so the reads past the end soon tell.
    if (in.body_cut_short()) return -1;
    BlockTracker header;  // reads one header from its type byte on
    while (!header.take(in.next_byte())) {
    }
    type_ = header.type();
    // A block of length 0 stands for nothing: read the next header. A
    // negative one (a damaged body) gives one byte.
    const int32_t length = int32_t(header.length());
    remaining_ = length < 0 ? 1 : length;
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
