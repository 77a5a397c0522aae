// 24-bit image model: recognises an uncompressed BMP (54-byte header) or a
// little-endian TIFF header in the coded bytes and, up to the image's end,
// predicts each pixel byte from its neighbours in the same colour plane.
// Inputs: 6 DirectProbMaps (averages, gradients, extrapolations, activity)
// and 8 hashed contexts of neighbour values; 54 in all. Table: 4 * level_unit
// bytes (8 MiB at level 5).
#pragma once

#include <cstdint>

#include "model/direct_prob_map.h"
#include "model/hashed_context_set.h"
#include "model/model_resources.h"
#include "model/mixer_inputs.h"

namespace zorvix {

class Image24Model {
 public:
  explicit Image24Model(const ModelResources& res);

  // At a byte boundary: looks for an image header and, inside an image,
  // computes the pixel's contexts.
  void set_contexts();
  // Inputs contribute() pushes inside an image (none outside): one per map,
  // then those of the 8 contexts.
  static constexpr int kInputs = 6 + 8 * HashedContextSet::kInputsPerContext;
  void contribute(MixerInputs& m);

  // The row width in bytes while inside an image, else 0; known once
  // contribute() has run.
  int row_width() const { return row_width_; }

 private:
  void detect_bmp();
  void detect_tiff();
  int32_t le32_back(int k) const;
  void compute_contexts();

  const CodingState& st_;
  LaggedRandom& random_;
  int32_t row_width_ = 0;
  int32_t image_end_ = 0;
  int32_t tiff_start_ = 0;
  DirectProbMap average_;         // (L + U) / 2
  DirectProbMap gradient_;        // (L + U - UL) / 2
  DirectProbMap row_extrap_;      // (2L - L2) / 2
  DirectProbMap column_extrap_;   // (2U - U2) / 2
  DirectProbMap gradient_ahead_;  // (L + U - UR) / 2
  DirectProbMap activity_;        // coarse variance and mean
  HashedContextSet contexts_;
};

}  // namespace zorvix
