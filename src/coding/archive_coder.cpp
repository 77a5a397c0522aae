#include "coding/archive_coder.h"

namespace zorvix {

ArchiveCoder::ArchiveCoder(CoderMode mode, std::FILE* archive, int level, MemoryTally& tally,
                           bool modelling)
    : predictor_(tally, level), mode_(mode), archive_(archive), level_(level),
      modelling_(modelling) {
  if (level_ > 0 && mode_ == CoderMode::decompress) {
    for (int i = 0; i < 4; ++i) {
      int c = read_archive_byte();
      code_ = (code_ << 8) + uint32_t(c == EOF ? 255 : c);
    }
  }
}

int ArchiveCoder::code_bit(int bit) {
  int32_t pr = predictor_.pr;
  uint32_t p = uint32_t(pr < 2048 ? pr + 1 : pr);
  uint32_t r = high_ - low_;
  uint32_t mid = low_ + (r >> 12) * p + (((r & 0xFFF) * p) >> 12);
  if (mode_ == CoderMode::decompress) bit = code_ <= mid;
  predictor_.state().last_bit = bit;
  if (bit) {
    high_ = mid;
  } else {
    low_ = mid + 1;
  }
  if (modelling_) predictor_.update();
  while (((low_ ^ high_) & 0xFF000000) == 0) {
    if (mode_ == CoderMode::compress) {
      std::putc(int(high_ >> 24), archive_);
    } else {
      int c = read_archive_byte();
      code_ = (code_ << 8) + uint32_t(c == EOF ? 255 : c);
    }
    low_ <<= 8;
    high_ = (high_ << 8) + 255;
  }
  return bit;
}

void ArchiveCoder::compress_byte(int c) {
  if (level_ == 0) {
    std::putc(c, archive_);
    return;
  }
  for (int i = 7; i >= 0; --i) code_bit((c >> i) & 1);
}

int ArchiveCoder::decompress_byte() {
  if (mode_ == CoderMode::compress) {
    int c = std::getc(temp_input_);
    return c == EOF ? -1 : c;
  }
  if (level_ == 0) {
    int c = read_archive_byte();
    return c == EOF ? -1 : c;
  }
  int c = 0;
  for (int i = 0; i < 8; ++i) c = c * 2 + code_bit(0);
  return c;
}

bool ArchiveCoder::at_body_end() {
  if (reads_past_end_ != (level_ == 0 ? 0 : kExpectedReadsPastEnd)) return false;
  // The last byte read before the end is the flush byte, the top byte of
  // low, and the three reads past the end gave 0xFF each.
  if (level_ > 0 && code_ != ((low_ & 0xFF000000) | 0x00FFFFFF)) return false;
  return std::getc(archive_) == EOF;
}

void ArchiveCoder::flush() {
  if (mode_ == CoderMode::compress && level_ > 0) std::putc(int(low_ >> 24), archive_);
}

}  // namespace zorvix
