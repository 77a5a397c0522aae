/*
 * Finds uncompressed images in the coded bytes and predicts their samples from nearby ones. At a
 * byte boundary set_contexts runs the header checks, which set row_width_ and image_end_, and up
 * to that end turns the neighbours into map rows and hashes. contribute then feeds the mixer from
 * them, so it must follow set_contexts; past the end it clears the width instead.
 */
#include "image/image24_model.h"

#include "model/notice.h"
#include "model/numeric_tables.h"

namespace zorvix {

// The state and the random source are held by reference and must outlive the model. The final 8
// matches the eight set_context calls in compute_contexts.
Image24Model::Image24Model(const ModelResources& res)
    : st_(res.state),
      random_(res.random),
      average_(res.tally, 131072),
      gradient_(res.tally, 131072),
      row_extrap_(res.tally, 131072),
      column_extrap_(res.tally, 131072),
      gradient_ahead_(res.tally, 131072),
      activity_(res.tally, 262144),
      contexts_(res.tally, 4 * res.level_unit(), 8) {}

// The lowest byte lies k back and the others follow it, so k must be at least 4.
int32_t Image24Model::le32_back(int k) const {
  return int32_t(uint32_t(st_.back(k)) | uint32_t(st_.back(k - 1)) << 8 | uint32_t(st_.back(k - 2)) << 16 |
                 uint32_t(st_.back(k - 3)) << 24);
}

void Image24Model::detect_bmp() {
  const CodingState& st = st_;
  // Once the 54 header bytes are in, position k back is file offset 54 - k: 44 is the pixel data
  // offset, 40 the info header size and 24 the compression, where 0 means none.
  if (st.back(54) != 'B' || st.back(53) != 'M' || le32_back(44) != 54 || le32_back(40) != 40 || le32_back(24) != 0) {
    return;
  }
  int32_t width = le32_back(36);
  row_width_ = int32_t(uint32_t((width + 3) & ~3) * 3u);
  int32_t height = le32_back(32);
  if (row_width_ < 196608 && height < 65536) {
    image_end_ = int32_t(st.byte_count + uint32_t(row_width_) * uint32_t(height));
    notice("BMP %dx%d ", row_width_ / 3, height);
  } else {
    image_end_ = int32_t(st.byte_count);
  }
}

void Image24Model::detect_tiff() {
  const CodingState& st = st_;
  // Marks the position just after the four signature bytes, not the file's start.
  if (st.last4 == 0x49492A00) tiff_start_ = int32_t(st.byte_count);
  // Four bytes later the directory offset must read 8, since the parsing below relies on that
  // place; otherwise the candidate is dropped.
  if (st.byte_count - uint32_t(tiff_start_) == 4 && st.last4 != 0x08000000) {
    tiff_start_ = 0;
    return;
  }
  // Waiting for 200 more bytes brings 16 entries into the history: entry 15 starts 14 back and its
  // value ends 3 back.
  if (tiff_start_ == 0 || st.byte_count - uint32_t(tiff_start_) != 200) return;
  row_width_ = 0;
  int32_t width = 0, height = 0, compression = 0, samples = 0;
  int n = st.back(196) + 256 * st.back(195);
  // Entry j sits at file offset 10 + 12j, that is 194 - 12j positions back.
  for (int j = 0; j < 16 && j < n - 1; ++j) {
    int at = 194 - 12 * j;
    int tag = st.back(at) + 256 * st.back(at - 1);
    int type = st.back(at - 2) + 256 * st.back(at - 3);
    int32_t count = le32_back(at - 4);
    int32_t value = le32_back(at - 8);
    if ((type == 3 || type == 4) && count == 1) {
      if (tag == 256) width = value;
      if (tag == 257) height = value;
      if (tag == 259) compression = value;
      if (tag == 277) samples = value;
    }
  }
  if (width > 0 && height > 0 && int32_t(uint32_t(width) * uint32_t(height)) > 50 && compression == 1 &&
      (samples == 1 || samples == 3)) {
    image_end_ = int32_t(uint32_t(tiff_start_) + uint32_t(width) * uint32_t(height) * uint32_t(samples));
    row_width_ = int32_t(uint32_t(width) * uint32_t(samples));
  }
  // An image that would end within the bytes already read is not modelled.
  if (image_end_ > int32_t(st.byte_count)) {
    notice("TIFF %dx%dx%d ", width, height, samples);
  } else {
    row_width_ = 0;
    tiff_start_ = 0;
  }
}

void Image24Model::compute_contexts() {
  const CodingState& st = st_;
  const uint32_t w = uint32_t(row_width_);  // any value: history reads wrap
  const int32_t plane = int32_t(st.byte_count) % 3;
  // Three bytes back is the same colour plane in the previous pixel, and w back is the row above;
  // P1 and P2 are the two bytes just coded.
  const int32_t L = st.back(3), L2 = st.back(6), U = st.back(w), UL = st.back(w + 3), UR = st.back(w - 3),
                U2 = st.back(2 * w), P1 = st.back(1), P2 = st.back(2);
  const int32_t S = L + UR + U + UL;
  const int32_t mean = S >> 2;
  // Mean square less squared mean: 10, 10, 20, 20 give S = 60 and (1000 - 900) >> 2 = 25.
  const int32_t var = (L * L + UR * UR + U * U + UL * UL - S * S / 4) >> 2;
  const int32_t logvar = log_scaled(var);
  const uint32_t p = uint32_t(plane);
  // The leading number differs per context, so equal neighbour values in different roles hash
  // apart.
  contexts_.set_context(context_hash(1, uint32_t(L >> 2), uint32_t(U >> 2), p));
  contexts_.set_context(context_hash(2, uint32_t(L >> 2), uint32_t(P1 >> 2), p));
  contexts_.set_context(context_hash(3, uint32_t(L >> 2), uint32_t(P2 >> 2), p));
  contexts_.set_context(context_hash(4, uint32_t(U >> 2), uint32_t(P1 >> 2), p));
  contexts_.set_context(context_hash(5, uint32_t(U >> 2), uint32_t(P2 >> 2), p));
  contexts_.set_context(context_hash(6, uint32_t((L + U) >> 1), p));
  contexts_.set_context(context_hash(7, uint32_t((L + U) >> 3), uint32_t(P1 >> 5), uint32_t(P2 >> 5), p));
  contexts_.set_context(context_hash(8, uint32_t(mean), uint32_t(logvar >> 5), p));
  average_.set_row((L + U) >> 1);
  gradient_.set_row((L + U - UL) >> 1);
  row_extrap_.set_row((2 * L - L2) >> 1);
  column_extrap_.set_row((2 * U - U2) >> 1);
  gradient_ahead_.set_row((L + U - UR) >> 1);
  // mean >> 1 stays below 128, so the two parts never overlap: 3 and 7 give row 391.
  activity_.set_row((logvar >> 6) * 128 + (mean >> 1));
}

void Image24Model::set_contexts() {
  detect_bmp();
  detect_tiff();
  if (int32_t(st_.byte_count) <= image_end_) compute_contexts();
}

void Image24Model::contribute(MixerInputs& m) {
  const CodingState& st = st_;
  // The opposite of the test in set_contexts, so the maps are used only at bytes for which their
  // rows were set.
  if (int32_t(st.byte_count) > image_end_) {
    row_width_ = 0;
    return;
  }
  average_.contribute(m, st);
  gradient_.contribute(m, st);
  row_extrap_.contribute(m, st);
  column_extrap_.contribute(m, st);
  gradient_ahead_.contribute(m, st);
  activity_.contribute(m, st);
  contexts_.contribute(m, st, random_);
}

}  // namespace zorvix
