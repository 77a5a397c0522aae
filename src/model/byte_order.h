// Big-endian 32-bit numbers: every number the program writes into the body
// (block lengths, an exe payload's size and start) is stored most
// significant byte first.
#pragma once

#include <cstdint>

namespace zorvix {

// Passes the four bytes of v to put(int), most significant first.
template <class Put>
void write_be32(uint32_t v, Put&& put) {
  for (int s = 24; s >= 0; s -= 8) put(int((v >> s) & 255));
}

// Four bytes from next(), most significant first. next() gives 0..255, or
// -1 at the end of its input, which reads as 0xFFFFFFFF and so sets every
// bit taken so far.
template <class Next>
uint32_t read_be32(Next&& next) {
  uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v = v << 8 | uint32_t(next());
  return v;
}

}  // namespace zorvix
