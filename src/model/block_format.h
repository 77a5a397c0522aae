// The block stream: each block is a type byte, the payload's length in four
// bytes (most significant first) and the payload. The models read these
// headers back out of the coded bytes, so this file includes nothing but the
// byte order.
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

// Passes a block's header to out(int), byte by byte.
template <class Out>
void write_block_header(BlockType type, uint32_t length, Out&& out) {
  out(int(type));
  write_be32(length, out);
}

}  // namespace zorvix
