#include "models/model_set.h"

#include <cassert>
#include <cstddef>
#include <iterator>

#include "model/numeric_tables.h"

namespace zorvix {

namespace {

// The weight-set groups of each branch, in the order it selects from them.
// The first group of all three is shared: the JPEG and image branches take
// set 1 and 2 of it, the general branch its sets from 8 on.
constexpr int kJpegGroups[] = {8, 256, 256};
constexpr int kImageGroups[] = {8, 24, 32, 256};
constexpr int kGeneralGroups[] = {264, 256, 256, 256, 256, 256, 1536};

template <size_t N>
constexpr int sets_of(const int (&groups)[N]) {
  int sum = 0;
  for (int g : groups) sum += g;
  return sum;
}
static_assert(sets_of(kJpegGroups) <= ModelSet::kMixerWeightSets);
static_assert(sets_of(kImageGroups) <= ModelSet::kMixerWeightSets);
static_assert(sets_of(kGeneralGroups) <= ModelSet::kMixerWeightSets);
static_assert(std::size(kGeneralGroups) == ModelSet::kMixerSelections);
static_assert(std::size(kJpegGroups) <= ModelSet::kMixerSelections);
static_assert(std::size(kImageGroups) <= ModelSet::kMixerSelections);
// The inputs fill whole rows of 8: the mixer's capacity is its input count.
static_assert(ModelSet::kMixerInputs % 8 == 0);

}  // namespace

ModelSet::ModelSet(const ModelResources& res)
    : res_(res),
      st_(res.state),
      order_(res),
      jpeg_(res),
      match_(res),
      image24_(res),
      upper_(res.level >= 4 ? std::make_unique<UpperModels>(res) : nullptr) {}

std::unique_ptr<NeuralMixer> ModelSet::make_mixer(const ModelResources& res) {
  return std::make_unique<NeuralMixer>(res.tally, kMixerInputs, kMixerWeightSets, kMixerSelections, kMixerInitialWeight,
                                       res.kernels);
}

int ModelSet::max_inputs() const { return upper_ ? kMixerInputs : kLowerLevelInputs; }

void ModelSet::model_bit(MixerInputs& m) {
  const CodingState& st = st_;
  const bool byte_boundary = st.bit_index == 0;
  if (byte_boundary) blocks_.take(st.back(1));
  m.push_input(256);
  jpeg_.contribute(m);
  if (byte_boundary) match_.set_contexts();
  match_.contribute(m);
  const int match_log = log_scaled(match_.match_length());
  if (byte_boundary) image24_.set_contexts();
  image24_.contribute(m);
  const int width = image24_.row_width();
  const int c1 = st.back(1);
  if (jpeg_.in_scan()) {
    m.select_weight_set(1, kJpegGroups[0]);
    m.select_weight_set(st.partial, kJpegGroups[1]);
    m.select_weight_set(c1, kJpegGroups[2]);
  } else if (width > 0) {
    if (++image_phase_ == 24) image_phase_ = 0;
    m.select_weight_set(2, kImageGroups[0]);
    m.select_weight_set(image_phase_, kImageGroups[1]);
    m.select_weight_set((st.back(uint32_t(width)) + st.back(3)) >> 4, kImageGroups[2]);
    m.select_weight_set(st.partial, kImageGroups[3]);
  } else {
    general_branch(m, match_log);
  }
  assert(m.input_count() <= max_inputs());
}

void ModelSet::general_branch(MixerInputs& m, int match_log) {
  const CodingState& st = st_;
  const int c1 = st.back(1);
  const bool in_exe = blocks_.type() == BlockType::exe;
  UpperModels* upper = upper_.get();
  // The JPEG branch can give way in mid-byte, so this one may begin there: the x86
  // model is built on the first bit of code that reaches it, wherever it is.
  if (upper && in_exe && !exe_) exe_ = std::make_unique<ExeModel>(res_);
  if (st.bit_index == 0) {
    // Every model computes its contexts and fetches their buckets before
    // the first lookup, so the cache misses overlap.
    order_.set_contexts();
    if (upper) {
      upper->sparse.set_contexts(match_log);
      upper->distance.set_contexts();
      upper->word.set_contexts();
      upper->indirect.set_contexts(match_log);
      if (in_exe) exe_->set_contexts();
    }
  }
  order_.contribute(m);
  const int order_hits = order_.order_hits();
  if (upper) {
    upper->sparse.contribute(m, order_hits);
    upper->bilevel.contribute(m);
    upper->distance.contribute(m);
    upper->word.contribute(m);
    upper->indirect.contribute(m, order_hits);
    if (in_exe) exe_->contribute(m);
  }

  const int c2 = st.back(2), c3 = st.back(3), c4 = st.back(4);
  m.select_weight_set(c1 + 8, kGeneralGroups[0]);
  m.select_weight_set(st.partial, kGeneralGroups[1]);
  m.select_weight_set((order_hits > 2 ? order_hits - 2 : 0) + 8 * (c1 >> 5) + 64 * (c1 == c2) + 128 * in_exe,
                      kGeneralGroups[2]);
  m.select_weight_set(c2, kGeneralGroups[3]);
  m.select_weight_set(c3, kGeneralGroups[4]);
  m.select_weight_set(match_log, kGeneralGroups[5]);
  int position;
  const int b = st.bit_index;
  if (b == 0) {
    position = (c1 & 0xF0) + 4 * (c2 >> 6) + 2 * (c4 >> 7) + (c3 >> 7);
  } else {
    int t = st.partial << (8 - b);
    if (b == 1) t += c3 >> 1;
    position = (t & 0xC0) + 256 * (b < 5 ? b : 5) + 8 * (c2 >> 5) + (c1 >> 5);
  }
  m.select_weight_set(position, kGeneralGroups[6]);
}

}  // namespace zorvix
