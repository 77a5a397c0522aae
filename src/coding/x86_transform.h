// x86 branch-target transform: the 32-bit operands of CALL (E8) and JMP (E9)
// whose top byte is 00 or FF are made absolute (operand + position of the
// next instruction), so calls to one routine carry the same bytes. Work is
// done in 64 KiB chunks; an operand never crosses a chunk.
//
// Payload of an executable block: n (4 bytes), start (4 bytes), both most
// significant first, then the n rewritten bytes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/tracked_array.h"

namespace zorvix {

class ArchiveCoder;

// The chunks both directions work in: 64 KiB.
constexpr int kX86ChunkShift = 16;
constexpr int32_t kX86ChunkBytes = int32_t(1) << kX86ChunkShift;

// Low 25 bits of a, with bit 24 copied into bits 25-31.
inline int32_t wrap25(uint32_t a) { return int32_t(a << 7) >> 7; }

// Writes the payload for the n bytes at in's position; start is their file
// offset. A short read is fatal ("encode_exe read error").
void encode_exe(std::FILE* in, std::FILE* out, int32_t n, int32_t start, MemoryTally& tally);

// Undoes encode_exe one byte at a time, reading the payload (prefix
// included) through the coder. Its window and counts run on across blocks.
class ExeDecoder {
 public:
  int decode(ArchiveCoder& coder);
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
