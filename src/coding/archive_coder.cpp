#include "coding/archive_coder.h"

#include "coding/compression_pipeline.h"
#include "coding/threading.h"

namespace zorvix {

ArchiveCoder::ArchiveCoder(ByteSink& sink, int level, MemoryTally& tally, bool modelling, int threads)
    : predictor_(tally, level),
      mode_(Mode::compress),
      writer_(std::make_unique<ByteWriter>(sink)),
      level_(level),
      modelling_(modelling),
      threads_(threads > 0 ? threads : compression_threads(level)),
      body_left_(-1),
      tap_(nullptr) {}

ArchiveCoder::ArchiveCoder(ByteReader& archive, int level, MemoryTally& tally, bool modelling, int64_t body_length,
                           ArchiveTap* tap)
    : predictor_(tally, level),
      mode_(Mode::decompress),
      reader_(&archive),
      level_(level),
      modelling_(modelling),
      threads_(1),
      body_left_(body_length),
      tap_(tap) {
  if (level_ > 0) {
    for (int i = 0; i < 4; ++i) {
      int c = read_archive_byte();
      code_ = (code_ << 8) + uint32_t(c < 0 ? kPastEndByte : c);
    }
  }
}

ArchiveCoder::~ArchiveCoder() = default;

int ArchiveCoder::code_bit(int bit) {
  const uint32_t mid = range_.split(predictor_.p());
  if (mode_ == Mode::decompress) bit = code_ <= mid;
  range_.narrow(bit, mid);
  if (modelling_) predictor_.update(bit);
  for (; range_.settled(); range_.shift()) {
    if (mode_ == Mode::compress) {
      writer_->put(int(range_.high >> 24));
    } else {
      int c = read_archive_byte();
      code_ = (code_ << 8) + uint32_t(c < 0 ? kPastEndByte : c);
    }
  }
  return bit;
}

void ArchiveCoder::compress_byte(int c) {
  if (level_ == 0) {
    writer_->put(c);
    return;
  }
  if (thread_mode(threads_) != ThreadMode::one_thread && modelling_) {
    if (!pipeline_)
      pipeline_ = std::make_unique<CompressionPipeline>(predictor_, range_, *writer_, thread_mode(threads_));
    pipeline_->code_byte(c);
    return;
  }
  for (int i = 7; i >= 0; --i) code_bit((c >> i) & 1);
}

bool ArchiveCoder::drain() {
  if (!writer_) return true;
  if (pipeline_) pipeline_->drain();
  return writer_->flush();
}

int ArchiveCoder::next_byte() {
  if (level_ == 0) {
    return read_archive_byte();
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
  // low, and the bytes after it read as kPastEndByte each: past the end of
  // the file, or as the bytes before a trailer.
  uint32_t final_code = range_.low >> 24;
  for (int i = 0; i < kExpectedReadsPastEnd; ++i) final_code = final_code << 8 | kPastEndByte;
  const bool flush_then_ff = code_ == final_code;
  if (level_ > 0 && !flush_then_ff) return BodyEnd::wrong;
  const bool open_ended = body_left_ < 0;
  if (level_ > 0 && open_ended && reads_past_end_ == 0) return BodyEnd::before_trailer;
  if (reads_past_end_ != (level_ == 0 ? 0 : kExpectedReadsPastEnd)) return BodyEnd::wrong;
  // Not counted as reads past the end: the body is over. The tap still
  // sees them, as every byte read from the archive.
  auto next = [this] {
    const int c = body_left_ == 0 ? -1 : reader_->get();
    if (tap_ && c >= 0) tap_->take(c);
    return c;
  };
  const int first = next();
  if (first < 0) return BodyEnd::exact;
  if (level_ > 0 || !open_ended || first != kPastEndByte) return BodyEnd::wrong;
  // A stored body is followed by as many FF bytes as a coded one is read past.
  for (int i = 1; i < kExpectedReadsPastEnd; ++i) {
    if (next() != kPastEndByte) return BodyEnd::wrong;
  }
  return BodyEnd::before_trailer;
}

bool ArchiveCoder::flush() {
  if (!writer_) return true;
  if (pipeline_) pipeline_->drain();
  if (level_ > 0) writer_->put(int(range_.low >> 24));
  return writer_->flush();
}

}  // namespace zorvix
