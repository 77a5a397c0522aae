#include "models/match_model.h"

#include "model/numeric_tables.h"

namespace zorvix {

MatchModel::MatchModel(const ModelContext& cx)
    : st_(cx.state), table_(cx.tally, cx.level_unit()), hash_mask_(uint32_t(cx.level_unit() - 1)),
      position_map_(cx.tally, 131072) {}

int MatchModel::predict(NeuralMixer& m) {
  const CodingState& st = st_;
  if (st.bit_index == 0) {
    hash_ = (hash_ * 7976 + uint32_t(st.back(1)) + 1) & hash_mask_;
    if (len_ > 0) {
      ++len_;
      ++ptr_;
    } else {
      ptr_ = table_[hash_];
      if (ptr_ != 0 && int32_t(st.byte_count - ptr_) < int32_t(st.history_mask + 1) &&
          st.back(1) == st.at(ptr_ - 1)) {
        int32_t n = 0;
        while (n < 65534 && st.at(st.byte_count - (n + 1)) == st.at(ptr_ - (n + 1))) ++n;
        len_ = n;
      }
    }
    table_[hash_] = st.byte_count;
    len_at_byte_ = len_;
    position_map_.set_row(st.byte_count);
  }
  if (len_ > 65534) len_ = 65534;
  int s = 0;
  if (len_ > 0) {
    int predicted = st.at(ptr_);
    if (st.back(1) == st.at(ptr_ - 1) && ((predicted + 256) >> (8 - st.bit_index)) == st.partial) {
      s = ((predicted >> (7 - st.bit_index)) & 1) ? 1 : -1;
    } else {
      len_ = 0;
    }
  }
  m.push_input(s * log_scaled(len_) * 4);
  m.push_input(s * (len_ < 32 ? len_ : 32) * 64);
  position_map_.contribute(m, st);
  return len_at_byte_;
}

}  // namespace zorvix
