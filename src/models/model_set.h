// ModelSet: owns every model and runs them once per coded bit in the fixed
// order the format defines. It follows the block structure of the coded
// stream, trains the main mixer, asks the JPEG, match and image models, and
// then models the bit in one of three branches (JPEG data, image data,
// everything else), selecting the mixer's weight sets from small contexts.
//
// General contexts: order 0-6, 8 and 14 in one HashedContextSet (9 contexts,
// 32 * level_unit bytes: 64 MiB at level 5), and order 7, 10 and 12 as run
// tables (level_unit bytes each).
#pragma once

#include <cstdint>
#include <memory>

#include "coding/block_format.h"
#include "model/hashed_context_set.h"
#include "model/neural_mixer.h"
#include "model/prefetch.h"
#include "model/run_hash_table.h"
#include "model/model_resources.h"

namespace zorvix {

class MatchModel;
class Image24Model;
class JpegModel;
class SparseModel;
class BilevelModel;
class DistanceModel;
class WordModel;
class IndirectModel;
class ExeModel;

// A run table and its current element: which byte followed a context, and how
// many times in a row.
class RunTable {
 public:
  RunTable(MemoryTally& tally, int32_t size_bytes);
  // At a byte boundary: the current element learns b, then the element for
  // hash h becomes current. The lookup may wait while other work is done, as
  // long as it comes before the next input.
  void learn(int b);
  void prefetch(uint32_t h) const { zorvix::prefetch(table_.bucket(h)); }
  void find(uint32_t h) { current_ = table_.lookup(h); }
  int input(const CodingState& st) const;

 private:
  RunHashTable<4> table_;
  uint8_t* current_;
};

class ModelSet {
 public:
  explicit ModelSet(const ModelResources& res);
  ~ModelSet();
  ModelSet(const ModelSet&) = delete;
  ModelSet& operator=(const ModelSet&) = delete;

  // The main mixer's probability that the next bit is 1.
  int run_models();

  NeuralMixer& mixer() { return mixer_; }
  BlockType block_type() const { return block_type_; }
  int32_t block_remaining() const { return block_remaining_; }
  // The models, once created (for tests).
  const WordModel* word() const { return word_.get(); }
  const IndirectModel* indirect() const { return indirect_.get(); }
  const ExeModel* exe() const { return exe_.get(); }
  const DistanceModel* distance() const { return distance_.get(); }
  const BilevelModel* bilevel() const { return bilevel_.get(); }

 private:
  void track_block();
  void general_branch(int match_log);
  template <class M>
  M& lazy(std::unique_ptr<M>& model);

  ModelResources res_;
  const CodingState& st_;
  int32_t block_remaining_ = 0;
  BlockType block_type_ = BlockType::default_type;
  uint32_t order_hash_[15] = {};
  int32_t image_phase_ = 0;
  HashedContextSet order_contexts_;
  RunTable run_table_7_;
  RunTable run_table_10_;
  RunTable run_table_12_;
  NeuralMixer mixer_;
  std::unique_ptr<JpegModel> jpeg_;
  std::unique_ptr<MatchModel> match_;
  std::unique_ptr<Image24Model> image24_;
  std::unique_ptr<SparseModel> sparse_;
  std::unique_ptr<BilevelModel> bilevel_;
  std::unique_ptr<DistanceModel> distance_;
  std::unique_ptr<WordModel> word_;
  std::unique_ptr<IndirectModel> indirect_;
  std::unique_ptr<ExeModel> exe_;
};

}  // namespace zorvix
