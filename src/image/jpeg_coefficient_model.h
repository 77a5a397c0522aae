// JpegCoefficientModel: predicts the bits of a JPEG scan from the parser's
// decoder state, and pushes one input into the main mixer.
//
// 19 contexts, each hashed with the code bits so far (hc):
//   position in the MCU; same coefficient one MCU back and one MCU row up;
//   size sum three blocks back; coefficient with the MCU column (two scales);
//   the last one to three symbols with position or coefficient; size sum so
//   far; the previous coefficient byte; the last DC value; the last complete
//   code; the coefficient's horizontal and vertical frequency.
// Each context owns a 9-byte element of a RunHashTable (level_unit elements,
// 18 MiB at level 5) holding a tree of seven bit histories for three bits, so
// one lookup serves up to three bits of a code. 19 StateProbMaps feed a mixer
// of 20 inputs (sets chosen by coefficient and MCU position), refined by two
// RefineMaps (code bits; coefficient and code bits).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "base/tracked_array.h"
#include "image/jpeg_parser.h"
#include "model/neural_mixer.h"
#include "model/refine_map.h"
#include "model/run_hash_table.h"
#include "model/state_prob_map.h"

namespace zorvix {

class JpegCoefficientModel {
 public:
  static constexpr int kContexts = 19;

  JpegCoefficientModel(MemoryTally& tally, int32_t level_unit, const MixerKernels& kernels)
      : tally_(tally), level_unit_(level_unit), kernels_(kernels) {}

  // One prediction step after the parser has followed the bit just coded:
  // pushes one input into m and returns 1, or abandons the file through the
  // parser (nothing pushed) and returns its scan flag.
  int predict(JpegParser& parser, const CodingState& st, MixerInputs& m);

 private:
  // Built on the first prediction step, in this order.
  struct Tables {
    Tables(MemoryTally& tally, int32_t level_unit, const MixerKernels& kernels);
    RunHashTable<9> hash_table;
    TrackedArray<uint32_t> contexts;
    TrackedArray<uint8_t*> state_ptrs;  // byte positions in hash_table, not elements
    std::array<StateProbMap, kContexts> maps;
    NeuralMixer mixer;
    RefineMap refine_code;  // context: hc AND 1023
    RefineMap refine_coef;  // context: coef << 8 | (hc AND 255)
  };

  void compute_contexts(const JpegParser& parser, uint32_t hc, uint32_t coef, uint32_t comp, uint32_t zz);

  MemoryTally& tally_;
  int32_t level_unit_;
  const MixerKernels& kernels_;
  int32_t hb_count_ = 2;  // bits since the last lookups, 0..2
  std::unique_ptr<Tables> tables_;
};

}  // namespace zorvix
