// Sparse model: contexts that skip bytes or keep only some of their bits.
// Set 1 (14): gapped and adjacent byte pairs; set 2 (16): gapped pairs;
// set 3 (9): high bits of the last bytes, match length, order hits;
// set 4 (8): single bytes with the match length; set 5 (4 of 9): a history of
// character classes. Tables at level 5: 32, 32, 8, 2 and 8 MiB.
#pragma once

#include <cstdint>

#include "model/hashed_context_set.h"
#include "model/model_resources.h"
#include "model/mixer_inputs.h"

namespace zorvix {

// Class of a byte for the class history: 0 even, then for odd bytes 1 letter,
// 2 punctuation, 3 white space, 4 anything else.
int byte_class(int b);

class SparseModel {
 public:
  explicit SparseModel(const ModelResources& res);
  // At a byte boundary, before any model contributes: every context but the
  // last, which needs this bit's order hits.
  void set_contexts(int match_log);
  // Inputs contribute() pushes: those of 14 pair, 9 high-bit, 16 gapped, 4
  // class and 8 match contexts.
  static constexpr int kInputs = (14 + 9 + 16 + 4 + 8) * HashedContextSet::kInputsPerContext;
  void contribute(MixerInputs& m, int order_hits);

 private:
  const CodingState& st_;
  LaggedRandom& random_;
  HashedContextSet pairs_;
  HashedContextSet gapped_;
  HashedContextSet high_bits_;
  HashedContextSet with_match_;
  HashedContextSet classes_;
  uint32_t class_history_ = 0;
};

}  // namespace zorvix
