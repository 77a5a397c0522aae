// ArchiveCoder: the byte channel between the per-file routines and the archive
// body. Level 0 stores bytes; levels 1-9 code each byte as eight binary
// decisions with a carry-less arithmetic coder driven by the BitPredictor.
#pragma once

#include <cstdint>
#include <cstdio>

#include "model/bit_predictor.h"

namespace zorvix {

enum class CoderMode { compress = 0, decompress = 1 };

class ArchiveCoder {
 public:
  // When decompressing at a level above 0 the first four body bytes are read
  // at once. With modelling off the predictor stays at 2048 (used by tests).
  ArchiveCoder(CoderMode mode, std::FILE* archive, int level, MemoryTally& tally,
               bool modelling = true);

  int code_bit(int bit);
  void compress_byte(int c);
  // Compressing: the next byte of temp_input (-1 at its end), never coded.
  // Decompressing: the next body byte (-1 past the end at level 0).
  int decompress_byte();
  void flush();

  void set_temp_input(std::FILE* f) { temp_input_ = f; }
  BitPredictor& predictor() { return predictor_; }
  int level() const { return level_; }
  CoderMode mode() const { return mode_; }

  // Reads that found the archive at its end. A well-formed coded body causes
  // exactly kExpectedReadsPastEnd of them; more means the body was cut short.
  int64_t reads_past_end() const { return reads_past_end_; }
  static constexpr int kExpectedReadsPastEnd = 3;
  bool body_cut_short() const {
    return reads_past_end_ > (level_ == 0 ? 0 : kExpectedReadsPastEnd);
  }
  // Once the last byte is decoded: true when the body was used exactly. A
  // coded body is then read exactly kExpectedReadsPastEnd bytes past its
  // end, and its code is the flush byte (the top byte of low) followed by
  // three 0xFF; a stored one is not read past its end; nothing follows
  // either. Past the end the coder is fed 0xFF, which decodes cheaply, so a
  // cut can show as too few reads past the end as well as too many; bytes
  // after the body show as too few.
  bool at_body_end();

  uint32_t low() const { return low_; }
  uint32_t high() const { return high_; }

 private:
  int read_archive_byte() {
    int c = std::getc(archive_);
    if (c == EOF) ++reads_past_end_;
    return c;
  }

  BitPredictor predictor_;
  CoderMode mode_;
  std::FILE* archive_;
  uint32_t low_ = 0;
  uint32_t high_ = 0xFFFFFFFF;
  uint32_t code_ = 0;
  std::FILE* temp_input_ = nullptr;
  int level_;
  bool modelling_;
  int64_t reads_past_end_ = 0;
};

}  // namespace zorvix
