// ArchiveCoder: the byte channel between the per-file routines and the archive
// body. Level 0 stores bytes; levels 1-9 code each byte as eight binary
// decisions with a carry-less arithmetic coder driven by the BitPredictor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "models/bit_predictor.h"

namespace zorvix {

enum class CoderMode { compress = 0, decompress = 1 };

class CompressionPipeline;

// Receives every byte the decoder reads from the archive, in order (the
// caller's check of the body as stored).
class ArchiveTap {
 public:
  virtual ~ArchiveTap() = default;
  virtual void take(int byte) = 0;
};

// The coder's range [low, high], narrowed by each bit. No carry: a byte
// leaves only once both ends agree on it.
struct CoderRange {
  uint32_t low = 0;
  uint32_t high = 0xFFFFFFFF;

  // The highest value that stands for a 1, under probability pr of a 1:
  // low + (high - low) * p / 4096 without overflow, p in 1..4095.
  uint32_t split(int32_t pr) const {
    const uint32_t p = uint32_t(pr < 2048 ? pr + 1 : pr);
    const uint32_t r = high - low;
    return low + (r >> 12) * p + (((r & 0xFFF) * p) >> 12);
  }
  void narrow(int bit, uint32_t mid) {
    if (bit) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  bool settled() const { return ((low ^ high) & 0xFF000000) == 0; }
  // Drops the settled top byte.
  void shift() {
    low <<= 8;
    high = (high << 8) + 255;
  }
  // Compressing: codes the bit and writes each byte it settles.
  void encode(int bit, int32_t pr, std::FILE* archive) {
    narrow(bit, split(pr));
    for (; settled(); shift()) std::putc(int(high >> 24), archive);
  }
};

class ArchiveCoder {
 public:
  // When decompressing at a level above 0 the first four body bytes are read
  // at once. With modelling off the predictor stays at 2048 (used by tests).
  // Compressing with more than one thread (0: as compression_threads says),
  // the models run ahead of the mixer, refinement and coder on another
  // thread; with three or more, the context sets' input passes run on that
  // thread too (CompressionPipeline's deferral). The archive bytes are the
  // same.
  // body_length, when not negative, is where the body ends, counted from the
  // stream's position: the coder reads no byte past it, as if the file ended
  // there (the trailer that follows the body is read by the caller).
  // tap, if given, receives each byte read from the archive.
  ArchiveCoder(CoderMode mode, std::FILE* archive, int level, MemoryTally& tally, bool modelling = true,
               int threads = 0, int64_t body_length = -1, ArchiveTap* tap = nullptr);
  ~ArchiveCoder();
  ArchiveCoder(const ArchiveCoder&) = delete;
  ArchiveCoder& operator=(const ArchiveCoder&) = delete;

  int code_bit(int bit);
  void compress_byte(int c);
  // Compressing: the next byte of temp_input (-1 at its end), never coded.
  // Decompressing: the next body byte (-1 past the end at level 0).
  int decompress_byte();
  void flush();
  // Compressing: returns once every byte given is coded and written (with
  // more than one thread, coding lags behind compress_byte()).
  void drain();

  void set_temp_input(std::FILE* f) { temp_input_ = f; }
  BitPredictor& predictor() { return predictor_; }
  int level() const { return level_; }

  // Reads that found the archive at its end. A well-formed coded body causes
  // exactly kExpectedReadsPastEnd of them; more means the body was cut short.
  int64_t reads_past_end() const { return reads_past_end_; }
  static constexpr int kExpectedReadsPastEnd = 3;
  bool body_cut_short() const { return reads_past_end_ > (level_ == 0 ? 0 : kExpectedReadsPastEnd); }
  // How the body ended, checked once the last byte is decoded.
  enum class BodyEnd {
    exact,           // the file (or the given body length) ends right after it
    before_trailer,  // three FF bytes follow it, consumed: a trailer may come next
    wrong,           // cut short, damaged, or followed by other bytes
  };
  // A coded body is read exactly kExpectedReadsPastEnd bytes past its end,
  // and its code is the flush byte (the top byte of low) followed by three
  // 0xFF; a stored one is not read past its end. Past the end the coder is
  // fed 0xFF, which decodes cheaply, so a cut can show as too few reads past
  // the end as well as too many; bytes after the body show as too few.
  // Without a body length the three reads past a coded body may instead
  // have met the FF bytes before a trailer; at level 0 those are read here.
  // The first call decides; later ones give the same answer.
  BodyEnd body_end();

  uint32_t low() const { return range_.low; }
  uint32_t high() const { return range_.high; }

 private:
  int read_archive_byte() {
    int c = EOF;
    if (body_left_ != 0) {
      c = std::getc(archive_);
      if (body_left_ > 0) --body_left_;
      if (tap_ && c != EOF) tap_->take(c);
    }
    if (c == EOF) ++reads_past_end_;
    return c;
  }
  BodyEnd check_body_end();

  BitPredictor predictor_;
  CoderMode mode_;
  std::FILE* archive_;
  CoderRange range_;
  uint32_t code_ = 0;
  std::FILE* temp_input_ = nullptr;
  int level_;
  bool modelling_;
  int threads_;
  int64_t reads_past_end_ = 0;
  int64_t body_left_;  // bytes the coder may still read; negative: up to the end of the file
  ArchiveTap* tap_;
  bool end_checked_ = false;
  BodyEnd end_ = BodyEnd::wrong;
  std::unique_ptr<CompressionPipeline> pipeline_;  // built on the first coded byte
};

}  // namespace zorvix
