/*
 * Predicts each pixel from neighbours kept in four shift registers, one per row. For each bit, the
 * states used last learn it first, while index_ still points at them; then the registers shift,
 * new indices are formed, and each map trains and predicts.
 */
#include "models/bilevel_model.h"

#include "model/bit_history_table.h"
#include "model/numeric_tables.h"

namespace zorvix {

BilevelModel::BilevelModel(const ModelResources& res)
    : st_(res.state),
      states_(res.tally, 66048),
      maps_{StateProbMap(res.tally), StateProbMap(res.tally), StateProbMap(res.tally)} {}

void BilevelModel::contribute(MixerInputs& m) {
  const CodingState& st = st_;
  const int y = st.last_bit;
  for (int k = 0; k < 3; ++k) {
    uint8_t& s = states_[size_t(index_[k])];
    s = next_state(s, y);
  }
  const int shift = 7 - st.bit_index;
  uint32_t* r = row_bits_;
  r[0] = r[0] * 2 + uint32_t(y);
  // back(216) is the byte straight above the one being coded, so back(215) makes this register run
  // eight pixels ahead of the current column.
  r[1] = r[1] * 2 + uint32_t((st.back(215) >> shift) & 1);
  r[2] = r[2] * 2 + uint32_t((st.back(431) >> shift) & 1);
  r[3] = r[3] * 2 + uint32_t((st.back(647) >> shift) & 1);
  index_[0] = int32_t(((((r[1] >> 1) & 0x1C0) | (r[2] & 0x600)) >> 3) | (r[0] & 7));
  index_[1] = int32_t(256 + (((((((r[1] >> 2) & 0xF8) | (r[2] & 0x100)) >> 1) | (r[3] & 0x100)) >> 1) | (r[0] & 1)));
  // These 5 + 7 + 13 + 6 pixels exceed 16 bits, so the fields overlap and are mixed by XOR.
  index_[2] = int32_t(512 + (((((r[3] & 0x7C0) << 3) ^ (r[2] & 0x1FC0)) << 2) ^ (r[1] & 0x3FFE) ^ (r[0] & 0x3F)));
  for (int k = 0; k < 3; ++k) {
    m.push_input(logit(maps_[k].predict(states_[size_t(index_[k])], y)));
  }
}

}  // namespace zorvix
