// Bilevel picture model: every bit is a pixel of a 1-bit picture with rows of
// 216 bytes (1728 pixels, the fax width). Three contexts of pixels to the left
// and in the three rows above index one table of bit-history states directly
// (256 + 256 + 65536 entries), each read through its own StateProbMap.
#pragma once

#include <cstdint>

#include "base/tracked_array.h"
#include "model/mixer_inputs.h"
#include "model/model_resources.h"
#include "model/state_prob_map.h"

namespace zorvix {

class BilevelModel {
 public:
  explicit BilevelModel(const ModelResources& res);
  // Inputs contribute() pushes: one per map.
  static constexpr int kInputs = 3;
  void contribute(MixerInputs& m);

  int index(int k) const { return index_[k]; }

 private:
  const CodingState& st_;
  TrackedArray<uint8_t> states_;
  StateProbMap maps_[3];
  uint32_t row_bits_[4] = {};
  int32_t index_[3] = {};
};

}  // namespace zorvix
