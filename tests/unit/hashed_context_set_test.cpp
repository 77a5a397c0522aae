#include "model/hashed_context_set.h"
#include "model/deferred_inputs.h"
#include "model/neural_mixer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "model/context_inputs.h"
#include "model/context_step.h"
#include "model/slot_match.h"

namespace zorvix {
namespace {

// One context set fed with bits through a CodingState, as a model would.
struct SetHarness {
  MemoryTally tally;
  LaggedRandom random{tally};
  CodingState st{tally, 1 << 16};
  NeuralMixer mixer{tally, 64, 1, 1, 0};
  HashedContextSet set{tally, 16384, 4};
  std::vector<int> inputs;
  int result = 0;

  void contribute() {
    mixer.update(0);
    result = set.contribute(mixer, st, random);
    inputs.assign(size_t(mixer.input_count()), 0);
    for (int i = 0; i < mixer.input_count(); ++i) inputs[size_t(i)] = mixer.input(i);
  }
  // Codes one bit; at a byte boundary the single context is set to x first.
  void code_bit(int y, uint32_t x) {
    st.last_bit = y;
    st.advance();
    if (st.bit_index == 0) set.set_context(x);
    contribute();
  }
};

TEST(HashedContextSet, SetContextFinalisesWithTheIndex) {
  MemoryTally tally;
  HashedContextSet set(tally, 16384, 4);
  set.set_context(1);
  set.set_context(7);
  set.set_context(7);
  set.set_context(0);
  EXPECT_EQ(set.hash(0), 3978825714u);
  EXPECT_EQ(set.hash(3), 1732575235u);
  EXPECT_NE(set.hash(1), set.hash(2));
}

TEST(HashedContextSet, FreshBucketFillsSlotOneThenZero) {
  MemoryTally tally;
  HashedContextSet set(tally, 16384, 1);
  const uint8_t* bucket = set.table() + 64;  // bucket 1
  uint8_t* a = set.lookup(0x00010000, 1);
  EXPECT_EQ(a, bucket + 15 + 7);
  EXPECT_EQ(bucket[14], 0xF1);
  uint8_t* b = set.lookup(0x00020000, 1);
  EXPECT_EQ(b, bucket + 15);
  EXPECT_EQ(bucket[14], 0xF0);
  // Found again: the first context moves to the newest place.
  EXPECT_EQ(set.lookup(0x00010000, 1), a);
  EXPECT_EQ(bucket[14], 0x01);
}

// A full bucket: the new context takes the first slot of least priority,
// never the newest two (recency's nibbles, 15 for none).
TEST(HashedContextSet, NewContextReplacesTheFirstLeastSlotButTheNewestTwo) {
  struct Case {
    uint8_t priorities[7];
    uint8_t recency;
    int taken;
  };
  const Case cases[] = {
      {{5, 3, 3, 9, 9, 9, 9}, 0x10, 2},                                    // slot 1 is the one before the newest
      {{5, 3, 3, 9, 9, 9, 9}, 0xF2, 1}, {{7, 7, 7, 7, 7, 7, 7}, 0x01, 2},  // ties go to the first
      {{9, 8, 7, 6, 5, 4, 0}, 0xF0, 6}, {{0, 0, 4, 4, 4, 4, 4}, 0x01, 2},
  };
  for (const Case& c : cases) {
    MemoryTally tally;
    HashedContextSet set(tally, 16384, 1);
    uint8_t* bucket = const_cast<uint8_t*>(set.table()) + 64;  // bucket 1
    for (int s = 0; s < 7; ++s) {
      bucket[2 * s] = uint8_t(s + 1);  // checksums 1..7
      bucket[15 + 7 * s] = c.priorities[s];
    }
    bucket[14] = c.recency;
    EXPECT_EQ(set.lookup(0x00090000, 1), bucket + 15 + 7 * c.taken) << "recency " << int(c.recency);
    EXPECT_EQ(bucket[14], 0xF0 | c.taken);
    EXPECT_EQ(bucket[2 * c.taken], 9);
  }
}

TEST(HashedContextSet, FirstSightingPushesNeutralInputs) {
  SetHarness h;
  h.set.set_context(12345);
  h.contribute();
  // No run yet; state 0 through a map entry trained once toward 0 (2040).
  EXPECT_EQ(h.inputs, (std::vector<int>{0, -1, -1, 0, -1, -1}));
  EXPECT_EQ(h.result, 0);
}

TEST(HashedContextSet, RunRecordAndPresetStates) {
  SetHarness h;
  const uint32_t x = 99;
  h.set.set_context(x);
  h.contribute();
  auto code_byte = [&](int c) {
    for (int i = 7; i >= 0; --i) h.code_bit((c >> i) & 1, x);
  };
  code_byte(0x41);
  // Seen once before, followed by 0x41 (run count 2): the top bit of 0x41 is 0.
  EXPECT_EQ(h.inputs[0], -200);
  for (int i = 7; i >= 1; --i) h.code_bit((0x41 >> i) & 1, x);
  h.code_bit(1, x);  // completes the second 0x41; count 4 now
  EXPECT_EQ(h.inputs[0], -(log_scaled(5) * 8));
  // The third sighting preset the states for the rest of the byte as after one
  // 0x41: at bits 2 and 5 the slots found carry a state.
  h.code_bit(0, x);
  h.code_bit(1, x);
  EXPECT_EQ(h.st.bit_index, 2);
  EXPECT_EQ(h.result, 1);
}

TEST(HashedContextSet, HighStatesAreDiscountedByTheRandomDraw) {
  for (int skip : {0, 1}) {
    SetHarness h;
    for (int i = 0; i < skip; ++i) h.random.next();
    h.set.set_context(5);
    h.contribute();  // bit 0: the context's first slot is now the state source
    uint8_t* slot = h.set.lookup(h.set.hash(0), 1);
    slot[0] = 200;  // a 1 steps state 200 to 204
    h.code_bit(1, 5);
    // The first draw (2423102128) is even and keeps 204; the second is odd.
    EXPECT_EQ(slot[0], skip ? 200 : 204);
  }
}

// In the smallest table, 24 contexts keep evicting slots that other contexts'
// states and run records point into, and presets write into slots found
// again later in the same bit. What the set pushes then depends on the order
// of the work inside it: each context's steps must come before the next
// context's. The digest is that of this order, and any other order changes it.
// In one loop, and deferred (the table halves in contribute(), the input
// halves later by DeferredInputs), where the table halves must read every
// shared slot byte at the moment the one loop reads it; and switching
// between the two, where the last states must move with each switch.
TEST(HashedContextSet, TinyTableKeepsTheOrderInsideTheSet) {
  // In one loop, deferred, and switching between the two every 61 bits (the
  // deferral's copy of the last states taken and given back each time).
  enum Way { one_loop, deferred, switching };
  for (const Way way : {one_loop, deferred, switching}) {
    SCOPED_TRACE(way == one_loop ? "in one loop" : way == deferred ? "deferred" : "switching");
    constexpr int kContexts = 24;
    MemoryTally tally;
    LaggedRandom random{tally};
    CodingState st{tally, 1 << 16};
    NeuralMixer mixer{tally, 6 * kContexts, 1, 1, 0};
    HashedContextSet set{tally, 16384, kContexts};
    DeferralHolds holds;
    // Words from a small vocabulary: contexts recur, runs and presets happen.
    const char* words[] = {"the ", "tiny ", "table ", "keeps ", "order ", "of ", "a ", "set ", "shared ", "slots "};
    uint32_t pick = 1;
    std::string text;
    while (text.size() < 6000) {
      pick = pick * 1103515245u + 12345u;
      text += words[(pick >> 16) % 10];
    }
    uint64_t digest = 1469598103934665603ull;
    auto mix = [&](int v) { digest = (digest ^ uint32_t(v)) * 1099511628211ull; };
    uint32_t hash = 0;
    int bits = 0;
    for (unsigned char c : text) {
      for (int i = 7; i >= 0; --i, ++bits) {
        st.last_bit = (c >> i) & 1;
        st.advance();
        if (st.bit_index == 0) {
          hash = hash * 773 + uint32_t(st.back(1));
          for (int k = 0; k < kContexts; ++k) set.set_context(k < 12 ? hash >> (2 * k) : uint32_t(st.back(k - 11)));
        }
        const bool defer = way == deferred || (way == switching && bits / 61 % 2 == 1);
        if (way == switching && bits % 61 == 0 && !defer) holds.give_back();
        if (defer) {
          // As the pipeline's slots: inputs in an array of their own.
          alignas(16) int16_t x[6 * kContexts + 8];
          MixerInputs in = mixer.inputs_in(x);
          DeferredInputs later(holds);
          in.defer_to(&later);
          mix(set.contribute(in, st, random));
          later.run(x, st.last_bit, st.partial);
          for (int j = 0; j < in.input_count(); ++j) mix(x[j]);
        } else {
          mixer.update(0);
          mix(set.contribute(mixer, st, random));
          for (int j = 0; j < mixer.input_count(); ++j) mix(mixer.input(j));
        }
      }
    }
    mix(int(random.next()));  // the draws made so far
    EXPECT_EQ(digest, 6924380524269331516u);
  }
}

// The slot checksum search: known masks for the portable form, and the SSE2
// form equal to it on every bucket.
TEST(SlotMatch, FindsEveryMatchingSlotAndNothingElse) {
  struct Case {
    std::vector<uint16_t> sums;  // checksums of slots 0..6, then bytes 14-15
    unsigned want;
  };
  const uint16_t c = 0xBEEF;
  const Case cases[] = {
      {{1, 2, 3, 4, 5, 6, 7, 8}, 0},
      {{c, 2, 3, 4, 5, 6, 7, 8}, 0x01},
      {{1, 2, 3, 4, 5, 6, c, 8}, 0x40},
      {{1, c, 3, c, 5, c, 7, 8}, 0x2A},
      {{c, c, c, c, c, c, c, c}, 0x7F},
      {{1, 2, 3, 4, 5, 6, 7, c}, 0},                 // recency byte and slot 0's first byte
      {{0xEFBE, 0xBE00, 0x00EF, 4, 5, 6, 7, 8}, 0},  // the bytes, but not at a slot
  };
  for (const Case& t : cases) {
    uint8_t bucket[64] = {};
    for (size_t s = 0; s < t.sums.size(); ++s) std::memcpy(bucket + 2 * s, &t.sums[s], 2);
    EXPECT_EQ(matching_slots_portable(bucket, c), t.want) << std::hex << t.want;
#ifdef ZORVIX_SSE2_SLOT_MATCH
    EXPECT_EQ(matching_slots_sse2(bucket, c), t.want) << std::hex << t.want;
#endif
  }
}

#ifdef ZORVIX_SSE2_SLOT_MATCH
TEST(SlotMatch, Sse2FormEqualsPortableForm) {
  std::mt19937 rng(5);
  uint8_t bucket[64];
  for (int round = 0; round < 20000; ++round) {
    // Few distinct checksums, so buckets hold several matches.
    for (auto& b : bucket) b = uint8_t(rng() % 3);
    const uint16_t c = uint16_t(rng() % 3 | (rng() % 3) << 8);
    ASSERT_EQ(matching_slots_sse2(bucket, c), matching_slots_portable(bucket, c)) << "round " << round;
  }
}
#endif

// The run input over every bit position, partial, run byte and count: the
// run's size, signed by the run byte's coming bit, while the byte's bits
// so far are the partial's, else 0.
TEST(ContextStep, RunInputFollowsTheRunByteWhileItAgrees) {
  for (int j = 0; j < 8; ++j) {
    for (int p = 1 << j; p < 2 << j; ++p) {
      for (int v = 0; v < 256; ++v) {
        const bool agrees = (v >> (8 - j)) == p - (1 << j);
        const bool one = (v >> (7 - j)) & 1;
        for (int count = 0; count < 256; ++count) {
          const int size = context_step::kLoop.run_sizes[count];
          const int want = agrees ? (one ? size : -size) : 0;
          ASSERT_EQ(context_step::run_input(count, v, j, p), want)
              << "j " << j << " p " << p << " v " << v << " count " << count;
        }
      }
    }
  }
}

// The six inputs of a context: known lanes for a state with both counts,
// then the SSE2 form equal to the portable one over the whole range, with
// and without its store past the six.
TEST(ContextInputs, PortableFormGivesTheFiveStateInputs) {
  int16_t out[6];
  six_inputs_portable(out, -200, -37, 100, 0);  // seen both bits: z = o = 0
  EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{-200, -37, -55, 0, 0, 0}));
  six_inputs_portable(out, 8, 300, 250, 1);  // no zeros seen
  EXPECT_EQ(std::vector<int16_t>(out, out + 6), (std::vector<int16_t>{8, 300, 245, 300, 250, -5}));
}

#ifdef ZORVIX_SSE2_INPUTS
TEST(ContextInputs, Sse2FormEqualsPortableForm) {
  std::mt19937 rng(6);
  for (int round = 0; round < 20000; ++round) {
    const int run = int(rng() % 4081) - 2040, stretch = int(rng() % 1024) - 512, q = int(rng() % 256);
    const int flags = int(rng() % 4);
    const bool spare = round & 1;
    int16_t want[8] = {7, 7, 7, 7, 7, 7, 7, 7}, got[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    six_inputs_portable(want, run, stretch, q, flags);
    six_inputs_sse2(got, run, stretch_and_q(stretch, q), kStateInputForms[flags], spare);
    ASSERT_EQ(std::vector<int16_t>(got, got + 6), std::vector<int16_t>(want, want + 6)) << "round " << round;
    if (!spare) {
      ASSERT_TRUE(got[6] == 7 && got[7] == 7) << "wrote past the six";
    }
  }
}
#endif

}  // namespace
}  // namespace zorvix
