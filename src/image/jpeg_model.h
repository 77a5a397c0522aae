// JPEG model: follows baseline JPEG files in the coded bytes, Huffman-decodes
// their first scan bit by bit (JpegParser), and predicts the scan's bits from
// coefficient contexts (JpegCoefficientModel). While a scan is followed it
// answers nonzero, and the orchestration models the bit as JPEG data.
#pragma once

#include "image/jpeg_coefficient_model.h"
#include "image/jpeg_parser.h"
#include "model/model_resources.h"
#include "model/mixer_inputs.h"

namespace zorvix {

class JpegModel {
 public:
  explicit JpegModel(const ModelResources& res);
  ~JpegModel();
  JpegModel(const JpegModel&) = delete;
  JpegModel& operator=(const JpegModel&) = delete;

  // Follows the bit just coded; pushes at most kInputs inputs, and only while
  // in_scan() holds. The parser does its byte-boundary work itself.
  static constexpr int kInputs = 1;
  void contribute(MixerInputs& m) {
    // Outside a JPEG the parser only looks for a start of image at byte
    // boundaries: the other bits need no call.
    if (st_.bit_index != 0 && parser_.jpeg_state() == 0) {
      in_scan_ = parser_.scan_flag();
      return;
    }
    follow(m);
  }

  // True while the next bit belongs to JPEG data being modelled; known once
  // contribute() has run.
  bool in_scan() const { return in_scan_ != 0; }

  const JpegParser& parser() const { return parser_; }

 private:
  void follow(MixerInputs& m);

  const CodingState& st_;
  JpegParser parser_;
  JpegCoefficientModel coefficients_;
  int32_t in_scan_ = 0;
};

}  // namespace zorvix
