#pragma once

namespace zorvix {

// The type byte of a block in the block stream; each block is the type, a
// four-byte big-endian length and its payload.
enum class BlockType : int { default_type = 0, jpeg = 1, exe = 2 };

}  // namespace zorvix
