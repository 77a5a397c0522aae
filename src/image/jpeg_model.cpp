/*
 * Lets the coefficient model predict when the parser asks for it; otherwise the parser's scan flag
 * is the answer.
 */
#include "image/jpeg_model.h"

namespace zorvix {

JpegModel::JpegModel(const ModelResources& res)
    : st_(res.state), parser_(res.tally), coefficients_(res.tally, res.level_unit(), res.kernels) {}

JpegModel::~JpegModel() = default;

void JpegModel::follow(MixerInputs& m) {
  in_scan_ = parser_.update(st_) ? coefficients_.predict(parser_, st_, m) : parser_.scan_flag();
}

}  // namespace zorvix
