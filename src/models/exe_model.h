// x86 code model: for each assumption that an instruction began 1..12 bytes
// back, a context of the would-be opcode, its ModRM byte with the register
// field masked out, and the prefix bytes (0F, 66, 67) before it. 12 contexts,
// table of 2 * level_unit bytes (4 MiB at level 5); executable blocks only.
#pragma once

#include <cstdint>

#include "model/hashed_context_set.h"
#include "model/model_resources.h"
#include "model/mixer_inputs.h"

namespace zorvix {

// 3 for 0x67, 2 for 0x66, 1 for 0x0F, else 0.
int prefix_code(int x);

class ExeModel {
 public:
  explicit ExeModel(const ModelResources& res);
  // At a byte boundary, before any model contributes.
  void set_contexts();
  // Inputs contribute() pushes: those of the 12 contexts.
  static constexpr int kInputs = 12 * HashedContextSet::kInputsPerContext;
  void contribute(MixerInputs& m);

  const HashedContextSet& contexts() const { return code_; }

 private:
  const CodingState& st_;
  LaggedRandom& random_;
  HashedContextSet code_;
};

}  // namespace zorvix
