// Conversions between 12-bit probabilities and the logit domain (both at once
// for a mixer's sum), a coarse log2 table, and the five-argument context
// hash. The tables are computed at compile time and never change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zorvix {

namespace detail {
// logistic(d) for d = -2047..2047 at index d + 2047.
extern const std::array<int16_t, 4095> kLogisticTable;
extern const std::array<int16_t, 4096> kLogitTable;
struct SquashedSumEntry {
  int16_t probability;
  int16_t logit;
};
// logistic(d) and logit(logistic(d)) for d = -2048..2048 at index d + 2048.
extern const std::array<SquashedSumEntry, 4097> kSquashedSumTable;
extern const std::array<uint8_t, 65536> kLogScaledTable;
}  // namespace detail

// Bytes of the built logit and log tables, which the run's memory figure
// counts: the format's figure is 4096 two-byte logits and 65536 log bytes.
constexpr int64_t kNumericTableBytes = int64_t(sizeof(detail::kLogitTable) + sizeof(detail::kLogScaledTable));
static_assert(kNumericTableBytes == 4096 * 2 + 65536);

// Probability 0..4095 at logit d: the 33-point table interpolated in steps of
// 128 ((128 - w) * T[k] + w * T[k + 1] + 64) >> 7 with k = (d >> 7) + 16 and
// w = d & 127, clamped to 0 below -2047 and 4095 above 2047. Read from the
// precomputed interpolation.
inline int32_t logistic(int32_t d) {
  if (d > 2047) return 4095;
  if (d < -2047) return 0;
  return detail::kLogisticTable[std::size_t(d + 2047)];
}

// Smallest x in -2047..2047 with logistic(x) >= p (2047 for p = 4095).
inline int32_t logit(int32_t p) { return detail::kLogitTable[std::size_t(p)]; }

// A mixer sum d squashed to a probability, and that probability's logit, in
// one read: logistic clamps beyond +-2047, so d is clamped to +-2048 first.
using SquashedSum = detail::SquashedSumEntry;
inline SquashedSum squash_sum(int32_t d) {
  d = d < -2048 ? -2048 : d;
  d = d > 2048 ? 2048 : d;
  return detail::kSquashedSumTable[std::size_t(d + 2048)];
}

// About 16 * log2(x), of the low 16 bits of x.
inline int32_t log_scaled(int32_t x) { return detail::kLogScaledTable[std::size_t(x & 0xFFFF)]; }

constexpr uint32_t kNoValue = 0xFFFFFFFFu;  // filler for unused hash arguments

inline uint32_t context_hash(uint32_t i, uint32_t a = kNoValue, uint32_t b = kNoValue, uint32_t c = kNoValue,
                             uint32_t d = kNoValue) {
  uint32_t h = i * 200002979u + a * 30005491u + b * 50004239u + c * 70004807u + d * 110002499u;
  return h ^ (h >> 9) ^ (i >> 2) ^ (a >> 3) ^ (b >> 4) ^ (c >> 5) ^ (d >> 6);
}

}  // namespace zorvix
