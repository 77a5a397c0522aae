// Word model: text by whole words (case-folded hashes of the current word and
// the four before it), the letters of the text with everything else left out,
// and the column in the line with the byte above it in the previous line.
// 20 contexts in one table of 16 * level_unit bytes (32 MiB at level 5), in
// a set built for 21.
#pragma once

#include <cstdint>

#include "model/hashed_context_set.h"
#include "model/model_resources.h"
#include "model/mixer_inputs.h"

namespace zorvix {

class WordModel {
 public:
  explicit WordModel(const ModelResources& res);
  // At a byte boundary, before any model contributes.
  void set_contexts();
  // Inputs contribute() pushes: those of the 20 contexts.
  static constexpr int kInputs = 20 * HashedContextSet::kInputsPerContext;
  void contribute(MixerInputs& m);

  uint32_t word_hash(int k) const { return word_hash_[k]; }
  const HashedContextSet& contexts() const { return words_; }

 private:
  const CodingState& st_;
  LaggedRandom& random_;
  HashedContextSet words_;
  uint32_t letter_hash_ = 0;
  uint32_t word_hash_[5] = {};
  int32_t last_newline_ = -2;
  int32_t prev_newline_ = -3;
};

}  // namespace zorvix
