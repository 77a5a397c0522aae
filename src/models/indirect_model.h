// Indirect model: what followed the last byte (its last four followers) and
// the last pair (its last two followers) the times they occurred before, as
// contexts together with that byte or pair; plus two DirectProbMaps chosen by
// the match length and by the order hits. Table: 8 * level_unit bytes.
#pragma once

#include <cstdint>

#include "frontend/tracked_array.h"
#include "model/direct_prob_map.h"
#include "model/hashed_context_set.h"
#include "model/model_resources.h"
#include "model/mixer_inputs.h"

namespace zorvix {

class IndirectModel {
 public:
  explicit IndirectModel(const ModelResources& res);
  // At a byte boundary, before any model contributes.
  void set_contexts(int match_log);
  // Inputs contribute() pushes: those of the 5 contexts, then the two maps'.
  static constexpr int kInputs = 5 * HashedContextSet::kInputsPerContext + 2;
  void contribute(MixerInputs& m, int order_hits);

  uint32_t follow_1(int x) const { return follow_1_[size_t(x)]; }
  const HashedContextSet& contexts() const { return followers_; }

 private:
  const CodingState& st_;
  LaggedRandom& random_;
  HashedContextSet followers_;
  DirectProbMap match_map_;
  DirectProbMap hits_map_;
  TrackedArray<uint32_t> follow_1_;  // last four followers of each byte
  TrackedArray<uint16_t> follow_2_;  // last two followers of each pair
};

}  // namespace zorvix
