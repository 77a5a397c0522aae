// BlockDecoder: turns a block stream back into the input bytes. It reads the
// stream through a channel: the ArchiveCoder when extracting (the body
// decoded), a StreamChannel when compressing (a segment's block stream,
// proved before it is coded). Its block type and remaining count run on
// across segments and files.
#pragma once

#include <cstdint>

#include "base/byte_stream.h"
#include "coding/x86_transform.h"
#include "model/block_stream.h"

namespace zorvix {

// A channel gives the stream's bytes with next_byte() (-1 past its end), and
// says with body_cut_short() that reading went on past the end of a stream
// that was cut short: past it the decoders would read headers for ever.
//
// The channel over a block stream that is whole by construction (a
// segment's, made by the BlockWriter): any read past its end is a fault.
class StreamChannel {
 public:
  explicit StreamChannel(ByteReader& stream) : stream_(stream) {}
  int next_byte() {
    const int c = stream_.get();
    if (c < 0) read_past_end_ = true;
    return c;
  }
  bool body_cut_short() const { return read_past_end_; }

 private:
  ByteReader& stream_;
  bool read_past_end_ = false;
};

class BlockDecoder {
 public:
  // The next input byte, 0..255, or -1 when the stream ran out or proved
  // damaged.
  template <class Channel>
  int decode_block_byte(Channel& in);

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
