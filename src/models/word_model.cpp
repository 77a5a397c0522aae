/*
 * Hashes words, letters and line layout into contexts for text. At each byte boundary
 * set_contexts() first updates the word hashes and newline positions from the newest byte, then
 * derives all contexts from them, and contribute() uses these for the bits that follow.
 */
#include "models/word_model.h"

namespace zorvix {

// Built for 21 contexts though 20 are set per byte: the spare context's
// state map is part of the memory every run reports, so it stays.
WordModel::WordModel(const ModelResources& res)
    : st_(res.state), random_(res.random), words_(res.tally, 16 * res.level_unit(), 21) {}

void WordModel::set_contexts() {
  const CodingState& st = st_;
  uint32_t c = uint32_t(st.back(1));
  if (c >= 'A' && c <= 'Z') c += 32;
  uint32_t* w = word_hash_;
  // Bytes from 128 up count as letters, so words in multibyte encodings stay whole.
  if ((c >= 'a' && c <= 'z') || c >= 128) {
    // The factor is a multiple of 16, so each step moves older letters up at least four bits: the
    // 24-bit mask below sees the last six letters, the 20-bit mask five.
    letter_hash_ = letter_hash_ * 15952 + c;
    w[0] = w[0] * 8416 + c;
  } else if (w[0] != 0) {
    // Oldest first, so no hash is overwritten before it moves on. As w[0] is then zero, a run of
    // separators shifts the words only once.
    w[4] = w[3] * 19;
    w[3] = w[2] * 17;
    w[2] = w[1] * 13;
    w[1] = w[0] * 11;
    w[0] = 0;
  }
  if (c == 10) {
    prev_newline_ = last_newline_;
    last_newline_ = int32_t(st.byte_count - 1);
  }
  // With newlines at 10 and 20 and 24 bytes coded, the column is 4 and the byte above is at 14.
  int32_t column = int32_t(st.byte_count - uint32_t(last_newline_));
  if (column > 255) column = 255;
  const uint32_t col = uint32_t(column);
  const uint32_t above = uint32_t(st.at(uint32_t(prev_newline_) + col));
  auto b = [&st](int k) { return uint32_t(st.back(uint32_t(k))); };
  // Between words w[0] is 0, so this is just the last byte, in its original case.
  const uint32_t word_ctx = w[0] * 271 + b(1);

  words_.set_context(word_ctx);
  words_.set_context(w[0]);
  words_.set_context(word_ctx + w[1]);
  words_.set_context(w[0] + 31 * w[1]);
  words_.set_context(word_ctx + w[1] + 29 * w[2]);
  words_.set_context(letter_hash_ & 0xFFFFFF);
  words_.set_context(letter_hash_ & 0xFFFFF);
  words_.set_context(word_ctx + w[2]);
  words_.set_context(word_ctx + w[3]);
  words_.set_context(word_ctx + w[4]);
  words_.set_context(b(2) * 256 + b(4));
  words_.set_context(b(4) * 256 + b(3));
  words_.set_context(b(5) * 65536 + b(3) * 256 + b(1));
  words_.set_context(b(6) * 65536 + b(4) * 256 + b(2));
  words_.set_context(word_ctx + w[1] + w[3]);
  words_.set_context(word_ctx + w[2] + w[3]);
  words_.set_context(col * 65536 + b(1) * 256 + above);
  words_.set_context(b(1) * 256 + above);
  words_.set_context(col * 256 + b(1));
  words_.set_context(col);
  words_.prefetch();
}

void WordModel::contribute(MixerInputs& m) { words_.contribute(m, st_, random_); }

}  // namespace zorvix
