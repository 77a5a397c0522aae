// Order-n model: the general contexts of the last n bytes. Orders 0-6, 8 and
// 14 in one HashedContextSet (9 contexts, 32 * level_unit bytes: 64 MiB at
// level 5); orders 7, 10 and 12 as run tables (level_unit bytes each). The
// order hashes are extended by one byte at each byte boundary.
#pragma once

#include <cstdint>

#include "model/hashed_context_set.h"
#include "model/model_resources.h"
#include "model/mixer_inputs.h"
#include "model/run_table.h"

namespace zorvix {

class OrderModel {
 public:
  explicit OrderModel(const ModelResources& res);

  // At a byte boundary, before any model contributes.
  void set_contexts();
  // Inputs contribute() pushes: those of the 9 contexts, then one per run table.
  static constexpr int kInputs = 9 * HashedContextSet::kInputsPerContext + 3;
  void contribute(MixerInputs& m);

  // How many of the 9 contexts have a nonzero bit history for this bit,
  // 0..9; known once contribute() has run.
  int order_hits() const { return order_hits_; }

 private:
  const CodingState& st_;
  LaggedRandom& random_;
  // order_hash_[k]: running hash of the last k bytes; [0] stays 0.
  uint32_t order_hash_[15] = {};
  int order_hits_ = 0;
  HashedContextSet contexts_;
  RunTable run_7_;
  RunTable run_10_;
  RunTable run_12_;
};

}  // namespace zorvix
