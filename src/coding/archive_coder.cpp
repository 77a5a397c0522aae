#include "coding/archive_coder.h"

#include "coding/compression_pipeline.h"
#include "coding/threading.h"

namespace zorvix {

ArchiveCoder::ArchiveCoder(CoderMode mode, std::FILE* archive, int level, MemoryTally& tally, bool modelling,
                           int threads, int64_t body_length, ArchiveTap* tap)
    : predictor_(tally, level),
      mode_(mode),
      archive_(archive),
      level_(level),
      modelling_(modelling),
      threads_(threads > 0 ? threads : compression_threads(level)),
      body_left_(body_length),
      tap_(tap) {
  if (level_ > 0 && mode_ == CoderMode::decompress) {
    for (int i = 0; i < 4; ++i) {
      int c = read_archive_byte();
      code_ = (code_ << 8) + uint32_t(c == EOF ? 255 : c);
    }
  }
}

ArchiveCoder::~ArchiveCoder() = default;

int ArchiveCoder::code_bit(int bit) {
  const uint32_t mid = range_.split(predictor_.pr);
  if (mode_ == CoderMode::decompress) bit = code_ <= mid;
  predictor_.state().last_bit = bit;
  range_.narrow(bit, mid);
  if (modelling_) predictor_.update();
  for (; range_.settled(); range_.shift()) {
    if (mode_ == CoderMode::compress) {
      std::putc(int(range_.high >> 24), archive_);
    } else {
      int c = read_archive_byte();
      code_ = (code_ << 8) + uint32_t(c == EOF ? 255 : c);
    }
  }
  return bit;
}

void ArchiveCoder::compress_byte(int c) {
  if (level_ == 0) {
    std::putc(c, archive_);
    return;
  }
  if (thread_mode(threads_) != ThreadMode::one_thread && modelling_) {
    if (!pipeline_)
      pipeline_ = std::make_unique<CompressionPipeline>(predictor_, range_, archive_, thread_mode(threads_));
    pipeline_->code_byte(c);
    return;
  }
  for (int i = 7; i >= 0; --i) code_bit((c >> i) & 1);
}

void ArchiveCoder::drain() {
  if (pipeline_) pipeline_->drain();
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

ArchiveCoder::BodyEnd ArchiveCoder::body_end() {
  if (!end_checked_) {
    end_ = check_body_end();
    end_checked_ = true;
  }
  return end_;
}

ArchiveCoder::BodyEnd ArchiveCoder::check_body_end() {
  // The last byte read before the end is the flush byte, the top byte of
  // low, and the three bytes after it read as 0xFF each: past the end of the
  // file, or as the bytes before a trailer.
  const bool flush_then_ff = code_ == ((range_.low & 0xFF000000) | 0x00FFFFFF);
  if (level_ > 0 && !flush_then_ff) return BodyEnd::wrong;
  const bool open_ended = body_left_ < 0;
  if (level_ > 0 && open_ended && reads_past_end_ == 0) return BodyEnd::before_trailer;
  if (reads_past_end_ != (level_ == 0 ? 0 : kExpectedReadsPastEnd)) return BodyEnd::wrong;
  // Not counted as reads past the end: the body is over.
  auto next = [this] { return body_left_ == 0 ? EOF : std::getc(archive_); };
  const int first = next();
  if (first == EOF) return BodyEnd::exact;
  if (level_ > 0 || !open_ended || first != 0xFF) return BodyEnd::wrong;
  // A stored body is followed by as many FF bytes as a coded one is read past.
  for (int i = 1; i < kExpectedReadsPastEnd; ++i) {
    if (next() != 0xFF) return BodyEnd::wrong;
  }
  return BodyEnd::before_trailer;
}

void ArchiveCoder::flush() {
  drain();
  if (mode_ == CoderMode::compress && level_ > 0) std::putc(int(range_.low >> 24), archive_);
}

}  // namespace zorvix
