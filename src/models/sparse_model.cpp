/*
 * Builds contexts from selected bytes, bit fields and byte classes, and spreads them over five
 * hashed sets. set_contexts() fills and prefetches the sets at a byte boundary; contribute() adds
 * one late context and then runs them all. Only the class history is carried from byte to byte
 * here.
 */
#include "models/sparse_model.h"

namespace zorvix {

// The parity test comes first, so 'A' (0x41) is 1 but 'B' (0x42) is 0; the digit '1' falls through
// to 4. Results stay within 0..4 and so fit the three bits the class history gives each.
int byte_class(int b) {
  if ((b & 1) == 0) return 0;
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return 1;
  if (b >= 0x21 && b <= 0x7E && !(b >= '0' && b <= '9')) return 2;
  if ((b >= 0x09 && b <= 0x0D) || b == 0x20) return 3;
  return 4;
}

SparseModel::SparseModel(const ModelResources& res)
    : st_(res.state),
      random_(res.random),
      pairs_(res.tally, 16 * res.level_unit(), 14),
      gapped_(res.tally, 16 * res.level_unit(), 16),
      high_bits_(res.tally, 4 * res.level_unit(), 9),
      with_match_(res.tally, res.level_unit(), 8),
      classes_(res.tally, 4 * res.level_unit(), 9) {}

void SparseModel::set_contexts(int match_log) {
  const CodingState& st = st_;
  const uint32_t c4 = st.last4;
  auto b = [&st](int k) { return uint32_t(st.back(uint32_t(k))); };

  pairs_.set_context(c4 & 0x00FF00FF);
  pairs_.set_context(c4 & 0xFF0000FF);
  // The added constant lands above both bytes and marks the distances: values 1 and 2 give 0x20102
  // here and 0x40102 on the next line.
  pairs_.set_context((b(5) + 0x200) * 256 + b(1));
  pairs_.set_context((b(6) + 0x400) * 256 + b(1));
  pairs_.set_context((b(6) + 0x600) * 256 + b(3));
  pairs_.set_context((b(8) + 0x800) * 256 + b(4));
  for (int k = 1; k <= 8; ++k) pairs_.set_context(b(k) * 256 + b(k + 1));

  gapped_.set_context(c4 & 0x00FF00FF);
  gapped_.set_context(c4 & 0xFF0000FF);
  gapped_.set_context(c4 & 0x00FFFF00);
  gapped_.set_context(c4 & 0xFF00FF00);
  gapped_.set_context(b(5) * 256 + b(1));
  gapped_.set_context(b(6) * 256 + b(1));
  gapped_.set_context(b(6) * 256 + b(3));
  gapped_.set_context(b(8) * 256 + b(4));
  for (int k = 1; k <= 8; ++k) gapped_.set_context(b(k) * 256 + b(k + 2));

  high_bits_.set_context(c4 & 0x00F0F0F0);
  // The masks with cleared low bits leave room for the small addends, which keep equal bit
  // patterns from different masks apart.
  high_bits_.set_context((c4 & 0xF0F0F0F0) + 1);
  high_bits_.set_context((c4 & 0x00F8F8F8) + 2);
  high_bits_.set_context((c4 & 0xF8F8F8F8) + 3);
  high_bits_.set_context((c4 & 0x00E0E0E0) + 4);
  high_bits_.set_context((c4 & 0xE0E0E0E0) + 5);
  high_bits_.set_context((c4 & 0x00F0F0FF) + 6);
  high_bits_.set_context(uint32_t(match_log));

  for (int k = 1; k <= 8; ++k) with_match_.set_context(b(k) * 256 + uint32_t(match_log));

  // Three bits per byte, so the 32-bit history holds the last ten classes in full. Multiplying by
  // 256 below keeps eight of them, by 65536 five.
  class_history_ = (class_history_ << 3) | uint32_t(byte_class(st.back(1)));
  classes_.set_context(class_history_);
  classes_.set_context(class_history_ * 256 + b(1));
  classes_.set_context(class_history_ * 65536 + b(2) * 256 + b(3));
  // The shift pushes out the oldest byte, leaving the high nibbles of the last three to be merged
  // with the history.
  classes_.set_context(((c4 & 0xFFF0F0F0) << 8) | class_history_);
  pairs_.prefetch();
  gapped_.prefetch();
  high_bits_.prefetch();
  with_match_.prefetch();
  classes_.prefetch();
}

void SparseModel::contribute(MixerInputs& m, int order_hits) {
  const CodingState& st = st_;
  // The ninth context of this set; it must be in place before high_bits_ contributes, and it comes
  // too late for the prefetch in set_contexts().
  if (st.bit_index == 0) high_bits_.set_context(uint32_t(order_hits));
  pairs_.contribute(m, st, random_);
  high_bits_.contribute(m, st, random_);
  gapped_.contribute(m, st, random_);
  classes_.contribute(m, st, random_);
  with_match_.contribute(m, st, random_);
}

}  // namespace zorvix
