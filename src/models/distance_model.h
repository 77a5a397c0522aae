// Distance model: the last byte and the last pair with the distance to their
// previous occurrence (strong in fixed-length records), plus order-1 and
// order-2 contexts in three small fixed-size tables that follow local changes.
// Tables: 32 KiB, 16 KiB, 64 KiB and 32 KiB at every level.
#pragma once

#include <cstdint>

#include "frontend/tracked_array.h"
#include "model/hashed_context_set.h"
#include "model/model_resources.h"
#include "model/mixer_inputs.h"

namespace zorvix {

class DistanceModel {
 public:
  explicit DistanceModel(const ModelResources& res);
  // At a byte boundary, before any model contributes.
  void set_contexts();
  // Inputs contribute() pushes: those of 2 distance and 4 + 3 + 3 short contexts.
  static constexpr int kInputs = (2 + 4 + 3 + 3) * HashedContextSet::kInputsPerContext;
  void contribute(MixerInputs& m);

  const HashedContextSet& distance_contexts() const { return distance_; }

 private:
  const CodingState& st_;
  LaggedRandom& random_;
  HashedContextSet distance_;
  HashedContextSet short1_;
  HashedContextSet short2_;
  HashedContextSet short3_;
  TrackedArray<int32_t> last_pos_1_;  // per byte value
  TrackedArray<int32_t> last_pos_2_;  // per pair
};

// About 16 * log2(d) over the whole 32-bit range, 0..511.
int distance_log_bucket(uint32_t d);

}  // namespace zorvix
