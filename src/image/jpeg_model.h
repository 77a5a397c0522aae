// JPEG model: follows baseline JPEG files in the coded bytes, Huffman-decodes
// their first scan bit by bit (JpegParser), and predicts the scan's bits from
// coefficient contexts (JpegCoefficientModel). While a scan is followed it
// answers nonzero, and the orchestration models the bit as JPEG data.
#pragma once

#include "image/jpeg_coefficient_model.h"
#include "image/jpeg_parser.h"
#include "model/neural_mixer.h"
#include "model/model_resources.h"

namespace zorvix {

class JpegModel {
 public:
  explicit JpegModel(const ModelResources& res);
  ~JpegModel();
  JpegModel(const JpegModel&) = delete;
  JpegModel& operator=(const JpegModel&) = delete;

  // Nonzero while the bit belongs to JPEG data being modelled; then at most
  // one input has been pushed.
  int predict(NeuralMixer& m);

  const JpegParser& parser() const { return parser_; }

 private:
  const CodingState& st_;
  JpegParser parser_;
  JpegCoefficientModel coefficients_;
};

}  // namespace zorvix
