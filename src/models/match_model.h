// Match model: finds the most recent earlier occurrence of the last bytes
// (a rolling hash of the last 6-9 bytes indexes the byte position after it)
// and predicts the byte that followed it, bit by bit, until a bit disagrees.
// Inputs: 2 from the predicted bit and match length, 1 from a DirectProbMap
// whose row is the position modulo 256. Table: level_unit positions (8 MiB at
// level 5).
#pragma once

#include <cstdint>

#include "model/direct_prob_map.h"
#include "model/model_resources.h"
#include "model/mixer_inputs.h"
#include "model/prefetch.h"

namespace zorvix {

class MatchModel {
 public:
  explicit MatchModel(const ModelResources& res);

  // At a byte boundary: extends the match or looks for a new one.
  void set_contexts();
  // Inputs contribute() pushes: two from the length, one from the map.
  static constexpr int kInputs = 3;
  void contribute(MixerInputs& m);

  // The match length at the last byte boundary, 0..65535.
  int match_length() const { return len_at_byte_; }

 private:
  void prefetch_candidates() const;

  const CodingState& st_;
  TrackedArray<int32_t> table_;
  uint32_t hash_mask_;
  uint32_t hash_ = 0;
  uint32_t ptr_ = 0;  // a run position, modulo 2^32
  int32_t len_ = 0;
  int32_t len_at_byte_ = 0;
  DirectProbMap position_map_;
};

}  // namespace zorvix
