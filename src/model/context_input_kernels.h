// The last part of a hashed context set's per-bit steps: turning each
// context's state, map entry and run record into its six mixer inputs. It
// reads nothing another context writes, so it can be done for all the
// contexts of a set at once, as vector passes. The loop over contexts is the
// reference; the kernel sets (chosen with the mixer's, ZORVIX_KERNELS) do the
// same in AVX2 and AVX-512 and must match it exactly.
#pragma once

#include <cassert>
#include <cstdint>

namespace zorvix {

// The most contexts the hashed context sets of one bit have together (113
// at most in this program), a multiple of 16.
constexpr int kMaxBatchContexts = 128;

// What the inputs of the contexts are made from, entry i for context i in
// the order the sets pushed them, as the sets' loops leave them (their
// steps, draws, lookups and table reads stay in call order there).
struct InputSources {
  // st = logit(q12) >> 2 in the low 16 bits (signed), q = q12 >> 4 in the
  // high 16, with q12 the state's map entry >> 4.
  alignas(64) int32_t stretch_q[kMaxBatchContexts];
  // The state's flags (bit 0: no zeros seen, bit 1: no ones), the run byte
  // in bits 8-15 and the size of the run input by run count in 16-31.
  alignas(64) int32_t flags_run[kMaxBatchContexts];
};

// Where the inputs of contexts first..first+n-1 go.
struct InputSegment {
  int16_t* out;
  int first, n;
};

// Makes the 6 * n inputs of contexts 0..n-1 for the coming bit at position
// j (0..7) with partial byte p in made (6 * kMaxBatchContexts lanes, any of
// which it may write), and copies each segment's to its place, writing
// nothing past them.
using ContextInputsKernel = void (*)(const InputSources& src, int n, int j, int p, const InputSegment* segments,
                                     int segment_count, int16_t* made);

void context_inputs_reference(const InputSources& src, int n, int j, int p, const InputSegment* segments,
                              int segment_count, int16_t* made);

// The contexts of every set of one bit, gathered so that one kernel call
// makes all their inputs once every model has pushed: the kernel then reads
// what the loops stored long before (wide loads of values just stored one by
// one would stall), and the vectors are filled across sets.
class ContextInputBatch {
 public:
  explicit ContextInputBatch(ContextInputsKernel kernel) : kernel_(kernel) {}

  // Room for n contexts' sources, whose 6 * n inputs go to out.
  // REQUIRES: every call of a bit passes the same j and p.
  InputSources& add(int n, int j, int p, int16_t* out, int& first) {
    first = count_;
    if (n == 0) return sources_;
    assert(count_ + n <= kMaxBatchContexts && segment_count_ < kMaxSegments);
    segments_[segment_count_++] = InputSegment{out, count_, n};
    count_ += n;
    j_ = j;
    p_ = p;
    return sources_;
  }

  // Makes the inputs added since the last call and puts them in place.
  void finish() {
    if (count_ == 0) return;
    kernel_(sources_, count_, j_, p_, segments_, segment_count_, made_);
    count_ = segment_count_ = 0;
  }

  static constexpr int kMaxSegments = 16;

 private:
  ContextInputsKernel kernel_;
  int count_ = 0, segment_count_ = 0, j_ = 0, p_ = 1;
  InputSegment segments_[kMaxSegments] = {};
  InputSources sources_{};
  alignas(64) int16_t made_[6 * kMaxBatchContexts] = {};
};

}  // namespace zorvix
