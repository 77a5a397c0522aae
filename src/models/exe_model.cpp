/*
 * Turns each guess at where an x86 opcode lies into a hashed context at the byte boundary, then
 * feeds those contexts to the mixer bit by bit.
 */
#include "models/exe_model.h"

namespace zorvix {

int prefix_code(int x) {
  switch (x) {
    case 0x67:
      return 3;
    case 0x66:
      return 2;
    case 0x0F:
      return 1;
    default:
      return 0;
  }
}

ExeModel::ExeModel(const ModelResources& res)
    : st_(res.state), random_(res.random), code_(res.tally, 2 * res.level_unit(), 12) {}

void ExeModel::set_contexts() {
  const CodingState& st = st_;
  for (uint32_t i = 0; i < 12; ++i) {
    uint32_t opcode = uint32_t(st.back(i + 1));
    // At i = 0 the byte after the opcode is the one still to be coded, so zero stands in.
    uint32_t modrm = i >= 1 ? uint32_t(st.back(i) & 0xC7) : 0;
    // The nearer byte takes the low two bits: 66 0F before the opcode gives 4 * 2 + 1 = 9.
    uint32_t prefixes = uint32_t(4 * prefix_code(st.back(i + 3)) + prefix_code(st.back(i + 2)));
    uint32_t extra = i >= 5 ? uint32_t(st.back(1)) : 0;
    code_.set_context((extra << 20) + (modrm << 12) + opcode * 16 + prefixes);
  }
  code_.prefetch();
}

void ExeModel::contribute(MixerInputs& m) { code_.contribute(m, st_, random_); }

}  // namespace zorvix
