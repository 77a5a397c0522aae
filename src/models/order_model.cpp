#include "models/order_model.h"

namespace zorvix {

OrderModel::OrderModel(const ModelResources& res)
    : st_(res.state),
      random_(res.random),
      contexts_(res.tally, 32 * res.level_unit(), 9),
      run_7_(res.tally, res.level_unit()),
      run_10_(res.tally, res.level_unit()),
      run_12_(res.tally, res.level_unit()) {}

void OrderModel::set_contexts() {
  // Every context of the byte is computed and its bucket fetched before the
  // first lookup, so the cache misses overlap.
  const uint32_t c1 = uint32_t(st_.back(1));
  uint32_t* h = order_hash_;
  for (int k = 14; k >= 1; --k) h[k] = h[k - 1] * 257 + c1 + 1;
  for (int k = 0; k <= 6; ++k) contexts_.set_context(h[k]);
  contexts_.set_context(h[8]);
  contexts_.set_context(h[14]);
  contexts_.prefetch();
  run_7_.learn(int(c1));
  run_10_.learn(int(c1));
  run_12_.learn(int(c1));
  run_7_.prefetch(h[7]);
  run_10_.prefetch(h[10]);
  run_12_.prefetch(h[12]);
}

void OrderModel::contribute(MixerInputs& m) {
  const CodingState& st = st_;
  order_hits_ = contexts_.contribute(m, st, random_);
  if (st.bit_index == 0) {
    // The run tables' lookups waited for the context set's, fetched first.
    const uint32_t* h = order_hash_;
    run_7_.find(h[7]);
    run_10_.find(h[10]);
    run_12_.find(h[12]);
  }
  m.push_input(run_7_.input(st));
  m.push_input(run_10_.input(st));
  m.push_input(run_12_.input(st));
}

}  // namespace zorvix
