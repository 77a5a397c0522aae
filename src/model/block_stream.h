// The block stream: each block is a type byte, its length in four bytes
// (most significant first) and its payload. This is the one place that
// writes and reads block headers: the block writer writes them, and the
// models (following the coded bytes) and the block decoder (turning them
// back into input) read them with the same BlockTracker. The models read it
// out of the coded bytes, so this file includes nothing but the byte order.
#pragma once

#include <cstdint>

#include "model/byte_order.h"

namespace zorvix {

// The type byte of a block. A damaged body can hold any other value there.
enum class BlockType : int { default_type = 0, jpeg = 1, exe = 2 };

// The type byte and the four length bytes.
constexpr int kBlockHeaderBytes = 5;
// An exe payload opens with the block's byte count and its start offset in
// the file, four bytes each, before the rewritten bytes.
constexpr int kExePrefixBytes = 8;

// Passes a block's header to out(int), byte by byte: the type, then the
// number of input bytes the block stands for.
template <class Out>
void write_block_header(BlockType type, uint32_t length, Out&& out) {
  out(int(type));
  write_be32(length, out);
}

// Follows a block stream a byte at a time. With the count at 0 (at the
// start, and after a block's last byte) the next byte is a type byte; the
// four after it are the length, and the count then runs down through the
// payload (an exe block's prefix included). Header bytes that make no
// sense (a huge length, a byte of -1 read past the end) are used as they
// come; the count wraps rather than overflows.
class BlockTracker {
 public:
  // Takes the next byte of the stream; true when it ended a header.
  bool take(int byte) {
    last4_ = last4_ << 8 | uint32_t(byte);
    // Past a block's last byte the count goes on down through its
    // successor's header: -1 after the type byte, -kBlockHeaderBytes after
    // the length.
    remaining_ = int32_t(uint32_t(remaining_) - 1);
    if (remaining_ == -1) {
      type_ = BlockType(byte);
    } else if (remaining_ == -kBlockHeaderBytes) {
      length_ = last4_;
      remaining_ = int32_t(length_ + uint32_t(type_ == BlockType::exe ? kExePrefixBytes : 0));
      return true;
    }
    return false;
  }

  // The type of the block under way (from its type byte on).
  BlockType type() const { return type_; }
  // The length field of the last header: the input bytes its block stands for.
  uint32_t length() const { return length_; }
  // Stream bytes of the block still to come; negative inside a header.
  int32_t remaining() const { return remaining_; }

 private:
  BlockType type_ = BlockType::default_type;
  int32_t remaining_ = 0;
  uint32_t length_ = 0;
  uint32_t last4_ = 0;  // the last four bytes taken, the newest lowest
};

}  // namespace zorvix
