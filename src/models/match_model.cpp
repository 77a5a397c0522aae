#include "models/match_model.h"

#include "model/numeric_tables.h"

namespace zorvix {

MatchModel::MatchModel(const ModelResources& res)
    : st_(res.state),
      table_(res.tally, res.level_unit()),
      hash_mask_(uint32_t(res.level_unit() - 1)),
      position_map_(res.tally, 131072) {}

// Two bits before a byte ends, the table entries of its four possible values
// are fetched; one bit before, the history where the two remaining entries
// point. A new match is looked up there at the next byte boundary.
void MatchModel::prefetch_candidates() const {
  const CodingState& st = st_;
  const int known = st.bit_index;  // 6 or 7 bits of the byte are known
  const int ways = known == 6 ? 4 : 2;
  const uint32_t first = uint32_t(st.partial - (1 << known)) << (8 - known);
  for (int k = 0; k < ways; ++k) {
    const uint32_t h = (hash_ * 7976 + first + uint32_t(k) + 1) & hash_mask_;
    if (known == 6) {
      zorvix::prefetch(&table_[h]);
    } else {
      zorvix::prefetch(st.history.data() + ((uint32_t(table_[h]) - 1) & st.history_mask));
    }
  }
}

void MatchModel::set_contexts() {
  const CodingState& st = st_;
  hash_ = (hash_ * 7976 + uint32_t(st.back(1)) + 1) & hash_mask_;
  if (len_ > 0) {
    ++len_;
    ++ptr_;
  } else {
    ptr_ = uint32_t(table_[hash_]);
    if (ptr_ != 0 && int32_t(st.byte_count - ptr_) < int32_t(st.history_mask + 1) && st.back(1) == st.at(ptr_ - 1)) {
      int32_t n = 0;
      while (n < 65534 && st.at(st.byte_count - uint32_t(n + 1)) == st.at(ptr_ - uint32_t(n + 1))) ++n;
      len_ = n;
    }
  }
  table_[hash_] = int32_t(st.byte_count);
  len_at_byte_ = len_;
  position_map_.set_row(int32_t(st.byte_count));
  // The next byte's row is known already; it was last used 256 bytes ago.
  position_map_.prefetch_row(int32_t(st.byte_count + 1));
}

void MatchModel::contribute(MixerInputs& m) {
  const CodingState& st = st_;
  if (len_ == 0 && st.bit_index >= 6) prefetch_candidates();
  if (len_ > 65534) len_ = 65534;
  int s = 0;
  if (len_ > 0) {
    int predicted = st.at(ptr_);
    if (st.back(1) == st.at(ptr_ - 1) && ((predicted + 256) >> (8 - st.bit_index)) == st.partial) {
      s = ((predicted >> (7 - st.bit_index)) & 1) * 2 - 1;
    } else {
      len_ = 0;
    }
  }
  m.push_input(s * log_scaled(len_) * 4);
  m.push_input(s * (len_ < 32 ? len_ : 32) * 64);
  position_map_.contribute(m, st);
}

}  // namespace zorvix
