// Every mixer kernel set this CPU has against the scalar reference, which
// defines them: integer results, so they must agree bit for bit.
#include "model/mixer_kernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace zorvix {
namespace {

TEST(MixerKernels, DotProductShiftsEachPair) {
  alignas(16) int16_t x[8] = {255, 1}, w[8] = {1, 1};
  EXPECT_EQ(kScalarKernels.dot_product(x, w, 8), 1);  // (255 + 1) >> 8
  alignas(16) int16_t ones[32], minus[32];
  for (int i = 0; i < 32; ++i) {
    ones[i] = 1;
    minus[i] = i % 2 ? 0 : -1;
  }
  EXPECT_EQ(kScalarKernels.dot_product(minus, ones, 32), -16);  // -1 >> 8 is -1
}

TEST(MixerKernels, TrainRoundsAndSaturates) {
  alignas(16) int16_t x[8] = {2047, 20000, 1, 0, 0, 0, 0, 0};
  alignas(16) int16_t w[8] = {0, 0, 32767, 0, 0, 0, 0, 0};
  kScalarKernels.train(x, w, 8, 28672);
  EXPECT_EQ(w[0], 896);                               // ((4094 * 28672) >> 16 + 1) >> 1
  EXPECT_EQ(w[1], ((32767 * 28672 >> 16) + 1) >> 1);  // 2x saturates first
  EXPECT_EQ(w[2], 32767);                             // no wrap on a positive step
}

// Every kernel this CPU has must give the scalar results bit for bit.
TEST(MixerKernels, MatchScalarReference) {
  std::mt19937 rng(12345);
  auto pick = [&](int mode) -> int16_t {
    switch (mode) {
      case 0:
        return int16_t(int(rng() % 4095) - 2047);  // logits
      case 1:
        return int16_t(rng());  // anything
      default:
        return rng() % 2 ? int16_t(32767) : int16_t(-32768);  // extremes
    }
  };
  for (const MixerKernels* k : available_mixer_kernels()) {
    for (int round = 0; round < 300; ++round) {
      int n = 8 * (1 + int(rng() % 100));
      int mode = round % 3;
      std::vector<int16_t> x(size_t(n) + 16), w(size_t(n) + 16);
      // Offset by one element so unaligned data is covered too.
      int16_t* xs = x.data() + (round & 1);
      int16_t* ws = w.data() + (round & 1);
      for (int i = 0; i < n; ++i) {
        xs[i] = pick(mode);
        ws[i] = pick(mode);
      }
      EXPECT_EQ(k->dot_product(xs, ws, n), kScalarKernels.dot_product(xs, ws, n)) << k->name;
      int err = int(rng() % 57338) - 28665;
      std::vector<int16_t> w2(w);
      int16_t* ws2 = w2.data() + (round & 1);
      k->train(xs, ws, n, err);
      kScalarKernels.train(xs, ws2, n, err);
      ASSERT_EQ(w, w2) << k->name << " round " << round;
    }
  }
}

// The corners where a vector form most easily parts from the reference: pair
// sums that wrap, doubling and weight steps that saturate, lengths that leave
// one group of 8 after the wide steps, and errors beyond 16 bits (taken as
// their low 16 bits).
TEST(MixerKernels, SaturationCornersMatchScalarReference) {
  struct Corner {
    int16_t x, w;
    int err;
  };
  const Corner corners[] = {
      {-32768, -32768, 28672}, {32767, 32767, -28665},  {-32768, 32767, 1}, {20000, 32767, 28672},
      {-20000, -32768, 28672}, {32767, -32768, -28665}, {1, 32767, 65535},  {-32768, 0, -32768},
  };
  for (const MixerKernels* k : available_mixer_kernels()) {
    for (const Corner& c : corners) {
      for (int n : {8, 24, 40, 136}) {
        std::vector<int16_t> x(size_t(n), c.x), w(size_t(n), c.w);
        for (int i = 1; i < n; i += 3) x[size_t(i)] = int16_t(-c.x - 1);  // mixed signs
        EXPECT_EQ(k->dot_product(x.data(), w.data(), n), kScalarKernels.dot_product(x.data(), w.data(), n))
            << k->name << " x " << c.x << " w " << c.w << " n " << n;
        std::vector<int16_t> w2 = w;
        k->train(x.data(), w.data(), n, c.err);
        kScalarKernels.train(x.data(), w2.data(), n, c.err);
        EXPECT_EQ(w, w2) << k->name << " x " << c.x << " w " << c.w << " err " << c.err << " n " << n;
      }
    }
  }
}

// The several-row forms.
TEST(MixerKernels, RowFormsMatchScalarReference) {
  std::mt19937 rng(99);
  // Odd and even multiples of 8: the 16-lane kernels take them apart.
  for (const int n : {8, 200, 208}) {
    for (const MixerKernels* k : available_mixer_kernels()) {
      for (int count = 1; count <= kMaxRows; ++count) {
        std::vector<int16_t> x(n), w(size_t(n) * 8), w2;
        for (auto& v : x) v = int16_t(rng());
        for (auto& v : w) v = int16_t(rng());
        w2 = w;
        int16_t* rows[kMaxRows];
        int16_t* rows2[kMaxRows];
        const int16_t* crows[kMaxRows];
        int errs[kMaxRows];
        for (int r = 0; r < count; ++r) {
          rows[r] = w.data() + r * n;
          rows2[r] = w2.data() + r * n;
          crows[r] = rows[r];
          errs[r] = int(rng() % 57338) - 28665;
        }
        int32_t got[kMaxRows], want[kMaxRows];
        k->dot_rows(x.data(), crows, count, n, got);
        for (int r = 0; r < count; ++r) want[r] = kScalarKernels.dot_product(x.data(), crows[r], n);
        EXPECT_EQ(std::vector<int32_t>(got, got + count), std::vector<int32_t>(want, want + count)) << k->name;
        k->train_rows(x.data(), rows, errs, count, n);
        for (int r = 0; r < count; ++r) kScalarKernels.train(x.data(), rows2[r], n, errs[r]);
        EXPECT_EQ(w, w2) << k->name << " rows " << count;
      }
    }
  }
}

// The second layer's 8-input step.
TEST(MixerKernels, TrainDot8MatchesScalarReference) {
  std::mt19937 rng(7);
  for (const MixerKernels* k : available_mixer_kernels()) {
    for (int round = 0; round < 200; ++round) {
      alignas(16) int16_t x[8], w[8], x_new[8], x2[8], w2[8];
      for (int j = 0; j < 8; ++j) {
        x[j] = x2[j] = round % 2 ? int16_t(rng()) : int16_t(int(rng() % 4095) - 2047);
        w[j] = w2[j] = round % 3 ? int16_t(rng()) : int16_t(32767);
        x_new[j] = int16_t(rng());
      }
      const int err = int(rng() % 57338) - 28665;
      EXPECT_EQ(k->train_dot8(x, w, err, x_new), train_dot8_reference(x2, w2, err, x_new)) << k->name;
      EXPECT_EQ(std::vector<int16_t>(w, w + 8), std::vector<int16_t>(w2, w2 + 8)) << k->name;
      EXPECT_EQ(std::vector<int16_t>(x, x + 8), std::vector<int16_t>(x_new, x_new + 8)) << k->name;
    }
  }
}

}  // namespace
}  // namespace zorvix
