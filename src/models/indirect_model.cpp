/*
 * Keeps a short history of followers for each byte and byte pair, and uses the histories of the
 * newest byte and pair as contexts. At a byte boundary set_contexts() must run before
 * contribute(), which adds the order-hit row.
 */
#include "models/indirect_model.h"

namespace zorvix {

IndirectModel::IndirectModel(const ModelResources& res)
    : st_(res.state),
      random_(res.random),
      followers_(res.tally, 8 * res.level_unit(), 5),
      match_map_(res.tally, 131072),
      hits_map_(res.tally, 131072),
      follow_1_(res.tally, 256),
      follow_2_(res.tally, 65536) {}

void IndirectModel::set_contexts(int match_log) {
  const CodingState& st = st_;
  const uint32_t c1 = uint32_t(st.back(1)), c2 = uint32_t(st.back(2)), c3 = uint32_t(st.back(3));
  // Learning comes before the lookups below: when c1 equals c2, follow_1_[c1] is this very entry.
  follow_1_[c2] = (follow_1_[c2] << 8) | c1;
  uint16_t& f2 = follow_2_[c3 * 256 + c2];
  f2 = uint16_t(((f2 & 0xFF) << 8) | c1);
  const uint32_t pair = c2 * 256 + c1;
  // The shift drops the oldest of the four followers, so f holds c1 and three followers.
  const uint32_t f = (follow_1_[c1] << 8) | c1;
  const uint32_t g = (uint32_t(follow_2_[pair]) << 16) | pair;
  followers_.set_context(f & 0xFFFF);
  followers_.set_context(f & 0xFFFFFF);
  followers_.set_context(f);
  followers_.set_context(g & 0xFFFFFF);
  followers_.set_context(g);
  match_map_.set_row(match_log);
  followers_.prefetch();
}

void IndirectModel::contribute(MixerInputs& m, int order_hits) {
  const CodingState& st = st_;
  // Set here and not in set_contexts(), because the hits are known only after the order model has
  // contributed.
  if (st.bit_index == 0) hits_map_.set_row(order_hits);
  followers_.contribute(m, st, random_);
  match_map_.contribute(m, st);
  hits_map_.contribute(m, st);
}

}  // namespace zorvix
