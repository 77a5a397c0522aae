#include "model/numeric_tables.h"

#include <array>
#include <cstddef>

namespace zorvix::detail {

const int32_t kLogistic[33] = {1,    2,    3,    6,    10,   16,   27,   45,   73,   120,  194,
                               310,  488,  747,  1101, 1546, 2047, 2549, 2994, 3348, 3607, 3785,
                               3901, 3975, 4022, 4050, 4068, 4079, 4085, 4089, 4092, 4093, 4094};

namespace {

std::array<int16_t, 4096> build_logit() {
  std::array<int16_t, 4096> t{};
  int32_t next = 0;
  for (int32_t x = -2047; x <= 2047; ++x) {
    int32_t v = logistic(x);
    for (int32_t j = next; j <= v; ++j) t[std::size_t(j)] = int16_t(x);
    next = v + 1;
  }
  t[4095] = 2047;
  return t;
}

std::array<uint8_t, 65536> build_log_scaled() {
  std::array<uint8_t, 65536> t{};
  uint32_t x = 14155776;
  for (uint32_t j = 2; j < 65536; ++j) {
    x += 774541002u / (2 * j - 1);
    t[j] = uint8_t(x >> 24);
  }
  return t;
}

const std::array<int16_t, 4096> logit_table = build_logit();
const std::array<uint8_t, 65536> log_scaled_table = build_log_scaled();

}  // namespace

const int16_t* const kLogitTable = logit_table.data();
const uint8_t* const kLogScaled = log_scaled_table.data();

}  // namespace zorvix::detail
