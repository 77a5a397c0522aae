// JPEG model: follows baseline JPEG files in the coded bytes, Huffman-decodes
// their first scan bit by bit, and predicts the scan's bits from coefficient
// contexts (see jpeg_parser.h and jpeg_coefficient_model.h).
#pragma once

#include "model/neural_mixer.h"
#include "models/model_context.h"

namespace zorvix {

class JpegModel {
 public:
  explicit JpegModel(const ModelContext& cx);
  ~JpegModel();
  // Nonzero while the bit belongs to JPEG data being modelled; then at most
  // one input has been pushed.
  int predict(NeuralMixer& m);
};

}  // namespace zorvix
