#include "models/model_set.h"

#include "coding/block_format.h"
#include "image/image24_model.h"
#include "image/jpeg_model.h"
#include "model/numeric_tables.h"
#include "models/bilevel_model.h"
#include "models/distance_model.h"
#include "models/exe_model.h"
#include "models/indirect_model.h"
#include "models/match_model.h"
#include "models/sparse_model.h"
#include "models/word_model.h"

namespace zorvix {

RunTable::RunTable(MemoryTally& tally, int32_t size_bytes)
    : table_(tally, size_bytes / 4), current_(table_.lookup(0)) {}

void RunTable::learn(int b) {
  if (current_[2] != 0 && current_[3] == b) {
    if (current_[2] < 255) ++current_[2];
  } else {
    current_[2] = 1;
    current_[3] = uint8_t(b);
  }
}

int RunTable::input(const CodingState& st) const {
  int v = current_[3];
  if (((v + 256) >> (8 - st.bit_index)) != st.partial) return 0;
  int size = log_scaled(current_[2] + 1) * 8;
  return ((v >> (7 - st.bit_index)) & 1) ? size : -size;
}

ModelSet::ModelSet(const ModelResources& res)
    : res_(res), st_(res.state), order_contexts_(res.tally, 32 * res.level_unit(), 9),
      run_table_7_(res.tally, res.level_unit()), run_table_10_(res.tally, res.level_unit()),
      run_table_12_(res.tally, res.level_unit()), mixer_(res.tally, 800, 3088, 7, 128, res.kernels) {}

ModelSet::~ModelSet() = default;

template <class M>
M& ModelSet::lazy(std::unique_ptr<M>& model) {
  if (!model) model = std::make_unique<M>(res_);
  return *model;
}

void ModelSet::track_block() {
  // Counted in uint32_t: a damaged body can hold any length, and the count
  // must wrap rather than overflow.
  // Past a block's last byte the count goes on down through its successor's
  // header: -1 after the type byte, -kBlockHeaderBytes after the length.
  block_remaining_ = int32_t(uint32_t(block_remaining_) - 1);
  if (block_remaining_ == -1) {
    block_type_ = BlockType(st_.back(1));
  } else if (block_remaining_ == -kBlockHeaderBytes) {
    uint32_t k = 4;
    uint32_t length = read_be32([&] { return st_.back(k--); });
    if (block_type_ == BlockType::exe) length += kExePrefixBytes;
    block_remaining_ = int32_t(length);
  }
}

int ModelSet::run_models() {
  const CodingState& st = st_;
  if (st.bit_index == 0) track_block();
  mixer_.update(st.last_bit);
  mixer_.push_input(256);
  int in_jpeg = lazy(jpeg_).predict(mixer_);
  int match_len = lazy(match_).predict(mixer_);
  int match_log = log_scaled(match_len);
  int width = lazy(image24_).predict(mixer_);
  const int c1 = st.back(1);
  if (in_jpeg) {
    mixer_.select_weight_set(1, 8);
    mixer_.select_weight_set(st.partial, 256);
    mixer_.select_weight_set(c1, 256);
  } else if (width > 0) {
    if (++image_phase_ == 24) image_phase_ = 0;
    mixer_.select_weight_set(2, 8);
    mixer_.select_weight_set(image_phase_, 24);
    mixer_.select_weight_set((st.back(uint32_t(width)) + st.back(3)) >> 4, 32);
    mixer_.select_weight_set(st.partial, 256);
  } else {
    general_branch(match_log);
  }
  return mixer_.output(st.last_bit);
}

void ModelSet::general_branch(int match_log) {
  const CodingState& st = st_;
  const int c1 = st.back(1);
  const bool more_models = res_.level >= 4;
  const bool in_exe = block_type_ == BlockType::exe;
  if (st.bit_index == 0) {
    // Every context of the byte is computed and its bucket fetched before
    // the first lookup, so the cache misses overlap.
    uint32_t* h = order_hash_;
    for (int k = 14; k >= 1; --k) h[k] = h[k - 1] * 257 + uint32_t(c1) + 1;
    for (int k = 0; k <= 6; ++k) order_contexts_.set_context(h[k]);
    order_contexts_.set_context(h[8]);
    order_contexts_.set_context(h[14]);
    order_contexts_.prefetch();
    run_table_7_.learn(c1);
    run_table_10_.learn(c1);
    run_table_12_.learn(c1);
    run_table_7_.prefetch(h[7]);
    run_table_10_.prefetch(h[10]);
    run_table_12_.prefetch(h[12]);
    if (more_models) {
      lazy(sparse_).set_contexts(match_log);
      lazy(distance_).set_contexts();
      lazy(word_).set_contexts();
      lazy(indirect_).set_contexts(match_log);
      if (in_exe) lazy(exe_).set_contexts();
    }
  }
  const int order_hits = order_contexts_.contribute(mixer_, st, res_.random);
  if (st.bit_index == 0) {
    const uint32_t* h = order_hash_;
    run_table_7_.find(h[7]);
    run_table_10_.find(h[10]);
    run_table_12_.find(h[12]);
  }
  mixer_.push_input(run_table_7_.input(st));
  mixer_.push_input(run_table_10_.input(st));
  mixer_.push_input(run_table_12_.input(st));
  if (more_models) {
    lazy(sparse_).predict(mixer_, order_hits);
    lazy(bilevel_).predict(mixer_);
    lazy(distance_).predict(mixer_);
    lazy(word_).predict(mixer_);
    lazy(indirect_).predict(mixer_, order_hits);
    if (in_exe) lazy(exe_).predict(mixer_);
  }

  const int c2 = st.back(2), c3 = st.back(3), c4 = st.back(4);
  mixer_.select_weight_set(c1 + 8, 264);
  mixer_.select_weight_set(st.partial, 256);
  mixer_.select_weight_set((order_hits > 2 ? order_hits - 2 : 0) + 8 * (c1 >> 5) + 64 * (c1 == c2) +
                               128 * in_exe,
                           256);
  mixer_.select_weight_set(c2, 256);
  mixer_.select_weight_set(c3, 256);
  mixer_.select_weight_set(match_log, 256);
  int position;
  const int b = st.bit_index;
  if (b == 0) {
    position = (c1 & 0xF0) + 4 * (c2 >> 6) + 2 * (c4 >> 7) + (c3 >> 7);
  } else {
    int t = st.partial << (8 - b);
    if (b == 1) t += c3 >> 1;
    position = (t & 0xC0) + 256 * (b < 5 ? b : 5) + 8 * (c2 >> 5) + (c1 >> 5);
  }
  mixer_.select_weight_set(position, 1536);
}

}  // namespace zorvix
