/*
 * Builds the conversion tables at compile time from one 33-point curve, apart from the log table,
 * which is a running sum. The logit table inverts the interpolated curve, and the squashed sums
 * join both directions, so all three must come from the same logistic_of.
 */
#include "model/numeric_tables.h"

#include <cstddef>

namespace zorvix::detail {

namespace {

constexpr int32_t kLogisticPoints[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                                         310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                                         3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};

// The shift rounds down for negative d too, so w stays in 0..127: d = -1 gives k = 15, w = 127 and
// (1546 + 127 * 2047 + 64) >> 7 = 2043.
constexpr int32_t logistic_of(int32_t d) {
  if (d > 2047) return 4095;
  if (d < -2047) return 0;
  int32_t w = d & 127;
  int32_t k = (d >> 7) + 16;
  return ((128 - w) * kLogisticPoints[k] + w * kLogisticPoints[k + 1] + 64) >> 7;
}

constexpr std::array<int16_t, 4095> build_logistic() {
  std::array<int16_t, 4095> t{};
  for (int32_t d = -2047; d <= 2047; ++d) t[std::size_t(d + 2047)] = int16_t(logistic_of(d));
  return t;
}

// Entry j: the smallest x with logistic(x) >= j.
constexpr std::array<int16_t, 4096> build_logit() {
  std::array<int16_t, 4096> t{};
  int32_t next = 0;
  for (int32_t x = -2047; x <= 2047; ++x) {
    int32_t v = logistic_of(x);
    // Values of j that the curve jumps over get the x that first passes them. This relies on the
    // curve never falling.
    for (int32_t j = next; j <= v; ++j) t[std::size_t(j)] = int16_t(x);
    next = v + 1;
  }
  // The loop ends at logistic_of(2047) = 4094, so it leaves this entry unset.
  t[4095] = 2047;
  return t;
}

constexpr std::array<SquashedSumEntry, 4097> build_squashed_sums(const std::array<int16_t, 4096>& logit) {
  std::array<SquashedSumEntry, 4097> t{};
  for (int32_t d = -2048; d <= 2048; ++d) {
    const int32_t p = logistic_of(d);
    t[std::size_t(d + 2048)] = SquashedSumEntry{int16_t(p), logit[std::size_t(p)]};
  }
  return t;
}

// A running sum of 774541002 / (2j - 1) approximates 16 * 2^24 * log2(j).
constexpr std::array<uint8_t, 65536> build_log_scaled() {
  std::array<uint8_t, 65536> t{};
  uint32_t x = 14155776;
  for (uint32_t j = 2; j < 65536; ++j) {
    x += 774541002u / (2 * j - 1);
    // For j = 2 the sum is 14155776 + 258180334 = 272336110, whose top byte is 16.
    t[j] = uint8_t(x >> 24);
  }
  return t;
}

}  // namespace

constinit const std::array<int16_t, 4095> kLogisticTable = build_logistic();
constinit const std::array<int16_t, 4096> kLogitTable = build_logit();
constinit const std::array<SquashedSumEntry, 4097> kSquashedSumTable = build_squashed_sums(build_logit());
constinit const std::array<uint8_t, 65536> kLogScaledTable = build_log_scaled();

}  // namespace zorvix::detail
