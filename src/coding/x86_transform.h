// x86 branch-target transform: the 32-bit operands of CALL (E8) and JMP (E9)
// whose top byte is 00 or FF are made absolute (operand + position of the
// next instruction), so calls to one routine carry the same bytes. Work is
// done in 64 KiB chunks; an operand never crosses a chunk.
//
// Payload of an executable block: n (4 bytes), start (4 bytes), both most
// significant first, then the n rewritten bytes.
#pragma once

#include <cstdint>

namespace zorvix {

// The chunks both directions work in: 64 KiB.
constexpr int kX86ChunkShift = 16;
constexpr int32_t kX86ChunkBytes = int32_t(1) << kX86ChunkShift;

// Low 25 bits of a, with bit 24 copied into bits 25-31.
inline int32_t wrap25(uint32_t a) { return int32_t(a << 7) >> 7; }

// Rewrites in place the chunk of len bytes that starts at offset off of a
// block whose first byte lies at `start` in its file. The payload is the
// prefix (n, start) followed by the block's chunks so rewritten.
void encode_exe_chunk(uint8_t* chunk, int32_t len, int32_t off, int32_t start);

// Undoes the transform one byte at a time, reading the payload (prefix
// included) from a block stream channel (block_decoder.h). Its window and
// counts run on across blocks.
class ExeDecoder {
 public:
  template <class Channel>
  int decode(Channel& in);
  // True once a payload prefix gave a negative byte count (a damaged body).
  bool damaged() const { return damaged_; }
  // True when no payload is under way: all its bytes read and delivered.
  bool at_block_end() const { return read_ == n_ && fill_ == 0; }

 private:
  bool damaged_ = false;
  int32_t n_ = 0;
  int32_t start_ = 0;
  int32_t read_ = 0;
  int w_[5] = {};  // w_[0] is the newest byte
  int fill_ = 0;   // window bytes not yet delivered
};

}  // namespace zorvix
