#include "image/jpeg_model.h"

namespace zorvix {

JpegModel::JpegModel(const ModelResources& res)
    : st_(res.state), parser_(res.tally), coefficients_(res.tally, res.level_unit(), res.kernels) {}

JpegModel::~JpegModel() = default;

int JpegModel::predict(NeuralMixer& m) {
  if (!parser_.update(st_)) return parser_.scan_flag();
  return coefficients_.predict(parser_, st_, m);
}

}  // namespace zorvix
