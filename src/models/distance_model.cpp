/*
 * Turns the last byte and pair, and the distances to their previous occurrences, into contexts for
 * four hashed sets. set_contexts works once per byte and also records the current position;
 * contribute then runs for each bit, always in the same set order, because inputs meet mixer
 * weights by position.
 */
#include "models/distance_model.h"

#include "model/numeric_tables.h"

namespace zorvix {

// log_scaled reads only 16 bits, so larger distances drop 8 or 16 low bits and add back 16 * 8 =
// 128 or 256. For d = 65536 that is log_scaled(256), about 128, plus 128.
int distance_log_bucket(uint32_t d) {
  if (d >= (1u << 24)) return log_scaled(int32_t(d >> 16)) + 256;
  if (d >= 65536) return log_scaled(int32_t(d >> 8)) + 128;
  return log_scaled(int32_t(d));
}

DistanceModel::DistanceModel(const ModelResources& res)
    : st_(res.state),
      random_(res.random),
      distance_(res.tally, 32768, 2),
      short1_(res.tally, 16384, 4),
      short2_(res.tally, 65536, 3),
      short3_(res.tally, 32768, 3),
      last_pos_1_(res.tally, 256),
      last_pos_2_(res.tally, 65536) {}

void DistanceModel::set_contexts() {
  const CodingState& st = st_;
  const uint32_t b = uint32_t(st.back(1));
  const uint32_t c2 = uint32_t(st.back(2));
  const uint32_t pair = c2 * 256 + b;
  int32_t d1 = int32_t(st.byte_count - uint32_t(last_pos_1_[b]));
  // The cap keeps d1 / 4 within 0..63, clear of the byte value in the context below.
  if (d1 > 255) d1 = 255;
  const uint32_t d2 = st.byte_count - uint32_t(last_pos_2_[pair]);
  const int bucket = distance_log_bucket(d2);

  distance_.set_context(b * 256 + uint32_t(d1 / 4));
  // A quarter of the bucket is at most 127, so it cannot run into the pair above it.
  distance_.set_context(pair * 512 + uint32_t(bucket >> 2));
  short1_.set_context(pair);
  short1_.set_context(c2 * 16384);
  short1_.set_context(b);
  short1_.set_context((st.byte_count & 1) + 0x2000);
  short2_.set_context(pair * 2);
  short2_.set_context(c2 * 4);
  short2_.set_context(b * 8);
  short3_.set_context(pair * 16);
  short3_.set_context(c2 * 32);
  short3_.set_context(b * 64);

  // Stored only after both distances are taken; any earlier and they would be 0.
  last_pos_1_[b] = int32_t(st.byte_count);
  last_pos_2_[pair] = int32_t(st.byte_count);
  distance_.prefetch();
  short1_.prefetch();
  short2_.prefetch();
  short3_.prefetch();
}

void DistanceModel::contribute(MixerInputs& m) {
  const CodingState& st = st_;
  distance_.contribute(m, st, random_);
  short1_.contribute(m, st, random_);
  short2_.contribute(m, st, random_);
  short3_.contribute(m, st, random_);
}

}  // namespace zorvix
