#include "image/jpeg_model.h"

namespace zorvix {

JpegModel::JpegModel(const ModelContext&) {}
JpegModel::~JpegModel() = default;
int JpegModel::predict(NeuralMixer&) { return 0; }

}  // namespace zorvix
