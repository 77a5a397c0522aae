#include "image/jpeg_model.h"

namespace zorvix {

JpegModel::JpegModel(const ModelContext& cx)
    : st_(cx.state), parser_(cx.tally), coefficients_(cx.tally, cx.level_unit(), cx.kernels) {}

JpegModel::~JpegModel() = default;

int JpegModel::predict(NeuralMixer& m) {
  if (!parser_.update(st_)) return parser_.scan_flag();
  return coefficients_.predict(parser_, st_, m);
}

}  // namespace zorvix
