// ModelSet: owns every model and runs them once per coded bit in the fixed
// order the format defines. It follows the block structure of the coded
// stream, asks the JPEG, match and image models, and then models the bit in one of three branches (JPEG data, image
// data, everything else), selecting the mixer's weight sets from small contexts.
//
// Every model offers set_contexts(), called at a byte boundary when it has
// per-byte work, and contribute(MixerInputs&), called for each bit it models;
// what the orchestration needs back (the JPEG scan, the match length, the
// image's row width, the order hits) it reads from named accessors.
//
// The order of one bit decides the archive bytes: each hashed context set
// steps its contexts in contribute() and draws from the shared generator
// (LaggedRandom) as it goes, so the order of the sets fixes which draws each
// one gets; the inputs' order fixes which weight meets which input. Per bit:
//   1. the main mixer trains on the bit just coded (its owner, the
//      BitPredictor, before model_bit());
//   2. at a byte boundary, the block tracker reads the coded bytes;
//   3. the constant input, then the JPEG model (no draws);
//   4. the match model: at a byte boundary set_contexts(), then contribute()
//      (no draws);
//   5. the 24-bit image model: at a byte boundary set_contexts(), then
//      contribute(), whose context set draws (inside an image only);
//   6. one branch: JPEG data or image data select weight sets only; every
//      other bit runs the general branch: the x86 model is built on the first
//      bit of code; at a byte boundary set_contexts() of the order, sparse,
//      distance, word, indirect and (in code) x86 models, in that order; then
//      contribute() of the order model (draws), sparse (draws: pairs, high
//      bits, gapped, classes, with match), bilevel (no draws), distance
//      (draws: distance, short 1-3), word (draws), indirect (draws) and, in
//      code, x86 (draws); then its weight sets.
#pragma once

#include <cstdint>
#include <memory>

#include "model/block_stream.h"
#include "image/image24_model.h"
#include "image/jpeg_model.h"
#include "model/model_resources.h"
#include "model/neural_mixer.h"
#include "models/bilevel_model.h"
#include "models/distance_model.h"
#include "models/exe_model.h"
#include "models/indirect_model.h"
#include "models/match_model.h"
#include "models/order_model.h"
#include "models/sparse_model.h"
#include "models/word_model.h"

namespace zorvix {

class ModelSet {
 public:
  // The main mixer the model set fills the inputs of, as the format builds
  // it: its inputs, its weight sets (the branches' groups end to end, the
  // largest branch's sum), the sets it chooses per bit and their first
  // weights.
  static constexpr int kMixerInputs = 800;
  static constexpr int kMixerWeightSets = 3088;
  // The general branch chooses one set from each of its seven groups, the
  // most any branch chooses (the JPEG branch three, the image branch four).
  static constexpr int kMixerSelections = 7;
  // 1/64 of the unit weight 8192: a fresh set gives the sum of its inputs'
  // logits over 64, about their mean for the some 60 inputs a general bit
  // pushes below level 4, so the first predictions follow the models' average
  // opinion until training sets the weights apart.
  static constexpr int kMixerInitialWeight = 128;
  // The main mixer, built by its owner (the BitPredictor) after the models.
  static std::unique_ptr<NeuralMixer> make_mixer(const ModelResources& res);
  // The most inputs a bit pushes below level 4 (the image model's also on a
  // general bit while the image's row width is not positive), and at 4 and above.
  static constexpr int kLowerLevelInputs =
      1 + JpegModel::kInputs + MatchModel::kInputs + Image24Model::kInputs + OrderModel::kInputs;
  static constexpr int kUpperLevelInputs = kLowerLevelInputs + SparseModel::kInputs + BilevelModel::kInputs +
                                           DistanceModel::kInputs + WordModel::kInputs + IndirectModel::kInputs +
                                           ExeModel::kInputs;
  static_assert(kUpperLevelInputs <= kMixerInputs);

  // Builds the models every bit uses at this level, in the order their
  // memory is taken; the x86 model waits for the first code block.
  explicit ModelSet(const ModelResources& res);
  ModelSet(const ModelSet&) = delete;
  ModelSet& operator=(const ModelSet&) = delete;

  // Runs every model for the coming bit, once the state has taken the bit
  // just coded: their inputs and weight-set choices go to m, which the main
  // mixer takes (m may be the mixer itself).
  void model_bit(MixerInputs& m);

  // The most inputs model_bit() pushes for one bit at this level.
  int max_inputs() const;
  BlockType block_type() const { return blocks_.type(); }
  int32_t block_remaining() const { return blocks_.remaining(); }
  // The models of level 4 and above, once built (for tests).
  const WordModel* word() const { return upper_ ? &upper_->word : nullptr; }
  const IndirectModel* indirect() const { return upper_ ? &upper_->indirect : nullptr; }
  const ExeModel* exe() const { return exe_.get(); }
  const DistanceModel* distance() const { return upper_ ? &upper_->distance : nullptr; }
  const BilevelModel* bilevel() const { return upper_ ? &upper_->bilevel : nullptr; }

 private:
  // The models the general branch adds at level 4 and above.
  struct UpperModels {
    explicit UpperModels(const ModelResources& res)
        : sparse(res), bilevel(res), distance(res), word(res), indirect(res) {}
    SparseModel sparse;
    BilevelModel bilevel;
    DistanceModel distance;
    WordModel word;
    IndirectModel indirect;
  };

  void general_branch(MixerInputs& m, int match_log);

  ModelResources res_;
  const CodingState& st_;
  BlockTracker blocks_;  // the block structure of the coded bytes
  int32_t image_phase_ = 0;
  OrderModel order_;
  JpegModel jpeg_;
  MatchModel match_;
  Image24Model image24_;
  std::unique_ptr<UpperModels> upper_;
  std::unique_ptr<ExeModel> exe_;
};

}  // namespace zorvix
