// Finding a checksum among the seven slot checksums at the start of a
// hashed-context bucket: bytes 2s and 2s + 1 hold slot s's checksum.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#define ZORVIX_SSE2_SLOT_MATCH 1
#include <emmintrin.h>
#endif

namespace zorvix {

// Bit s set when slot s's checksum is c; any CPU.
inline unsigned matching_slots_portable(const uint8_t* bucket, uint16_t c) {
  unsigned m = 0;
  for (int s = 0; s < 7; ++s) {
    uint16_t sum;
    std::memcpy(&sum, bucket + 2 * s, 2);
    m |= unsigned(sum == c) << s;
  }
  return m;
}

#ifdef ZORVIX_SSE2_SLOT_MATCH
// The same with one 16-byte compare. Lane 7 holds the recency byte and slot
// 0's first byte: masked off.
inline unsigned matching_slots_sse2(const uint8_t* bucket, uint16_t c) {
  const __m128i sums = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bucket));
  const __m128i equal = _mm_cmpeq_epi16(sums, _mm_set1_epi16(int16_t(c)));
  return unsigned(_mm_movemask_epi8(_mm_packs_epi16(equal, _mm_setzero_si128()))) & 0x7F;
}
#endif

inline unsigned matching_slots(const uint8_t* bucket, uint16_t c) {
#ifdef ZORVIX_SSE2_SLOT_MATCH
  return matching_slots_sse2(bucket, c);
#else
  return matching_slots_portable(bucket, c);
#endif
}

}  // namespace zorvix
