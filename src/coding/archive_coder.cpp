/*
 * Codes a body byte by byte in either direction, with one predictor and one range shared by both.
 * At level 0 bytes pass straight through; above it each byte becomes eight calls of code_bit(), or
 * goes to a pipeline that carries on from the same predictor, range and writer. Because of that
 * sharing, a pipeline is drained before the range is used here or the mode changes. Compressing
 * ends with flush(), decompressing with body_end() once the last byte is decoded.
 */
#include "coding/archive_coder.h"

#include <chrono>
#include <utility>

#include "coding/compression_pipeline.h"
#include "coding/mode_watch.h"
#include "coding/processors.h"

namespace zorvix {

ArchiveCoder::ArchiveCoder(ByteSink& sink, int level, MemoryTally& tally, bool modelling, int threads)
    : ArchiveCoder(sink, level, tally, modelling, coder_threads(level, threads)) {}

ArchiveCoder::ArchiveCoder(ByteSink& sink, int level, MemoryTally& tally, bool modelling, CoderThreads threads)
    : predictor_(tally, level),
      mode_(Mode::compress),
      writer_(std::make_unique<ByteWriter>(sink)),
      level_(level),
      modelling_(modelling),
      threads_(std::move(threads)),
      body_left_(-1),
      tap_(nullptr) {
  if (level_ == 0 || !modelling_ || threads_.mode == ThreadMode::one_thread) return;
  threaded_ = true;
  check_at_ = 0;  // the mode begins with the first byte
  if (!threads_.switch_at.empty()) {
    watch_ = std::make_unique<ModeWatch>(threads_.mode, threads_.switch_at);
  } else if (threads_.watched) {
    watch_ = std::make_unique<ModeWatch>(threads_.mode);
  }
}

ArchiveCoder::ArchiveCoder(ByteReader& archive, int level, MemoryTally& tally, bool modelling, int64_t body_length,
                           ArchiveTap* tap)
    : predictor_(tally, level),
      mode_(Mode::decompress),
      reader_(&archive),
      level_(level),
      modelling_(modelling),
      body_left_(body_length),
      tap_(tap) {
  if (level_ > 0) {
    for (int i = 0; i < 4; ++i) {
      int c = read_archive_byte();
      code_ = (code_ << 8) + uint32_t(c < 0 ? kPastEndByte : c);
    }
  }
}

// Defined here because the header only forward-declares ModeWatch and CompressionPipeline, and
// unique_ptr needs the complete types to delete them.
ArchiveCoder::~ArchiveCoder() = default;

// Decompressing ignores the argument and derives the bit from code_. The split is taken before
// update(), so both directions use the same probability. From the full range at 2048, mid is
// 0x7FFFFFFF: a 1 keeps the lower half, a 0 the upper.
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
  if (threaded_) {
    threaded_byte(c);
    return;
  }
  for (int i = 7; i >= 0; --i) code_bit((c >> i) & 1);
}

void ArchiveCoder::threaded_byte(int c) {
  // Tested before the byte is coded, so a switch falls between bytes; a check_at_ of -1 never
  // matches.
  if (bytes_ == check_at_) check_mode();
  ++bytes_;
  if (pipeline_) {
    pipeline_->code_byte(c);
    return;
  }
  for (int i = 7; i >= 0; --i) code_bit((c >> i) & 1);
}

ArchiveCoder::Clocks ArchiveCoder::clocks() const {
  const int64_t wall =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
  int64_t work = ThreadClock::of_this_thread().ns();
  if (pipeline_ && work >= 0) {
    const int64_t coder = pipeline_->coder_cpu_ns();
    // The coder thread's spinning is subtracted, since waiting is not work; if either clock is
    // unknown, so is the sum.
    work = coder < 0 ? -1 : work + coder - pipeline_->spun_ns();
  }
  return Clocks{wall, work};
}

void ArchiveCoder::check_mode() {
  ThreadMode mode = watch_ ? watch_->mode() : threads_.mode;
  // Byte 0 has no window to measure yet. Later checks happen only when watch_ set check_at_, so it
  // is not null here.
  if (bytes_ > 0) {
    const Clocks now = clocks();
    const bool known = now.work >= 0 && window_start_.work >= 0;
    mode = watch_->next(now.wall - window_start_.wall, known ? now.work - window_start_.work : -1);
  }
  if (mode != running_ || bytes_ == 0) run_in(mode);
  // A new pipeline's counts start again: the window starts after it.
  window_start_ = clocks();
  check_at_ = watch_ ? watch_->next_check() : -1;
}

void ArchiveCoder::run_in(ThreadMode mode) {
  // The old pipeline must finish its bits first: whatever codes next continues from the range and
  // predictor it leaves.
  if (pipeline_) {
    pipeline_->drain();
    pipeline_.reset();
  }
  if (mode != ThreadMode::one_thread) {
    pipeline_ = std::make_unique<CompressionPipeline>(predictor_, range_, *writer_, mode, threads_.hand_over_delay);
  }
  running_ = mode;
}

const std::vector<int64_t>& ArchiveCoder::mode_switches() const {
  static const std::vector<int64_t> none;
  return watch_ ? watch_->switches() : none;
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
  // The highest bit comes first, as compress_byte() sends it; the 0 passed is a dummy.
  for (int i = 0; i < 8; ++i) c = c * 2 + code_bit(0);
  return c;
}

ArchiveCoder::BodyEnd ArchiveCoder::body_end() {
  // The check may consume bytes from the reader, so a second run could give another answer.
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
  // No read met the end, so the three FF bytes in code_ were really in the archive.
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
    // An archive ending early gives -1 here, which also counts as wrong.
    if (next() != kPastEndByte) return BodyEnd::wrong;
  }
  return BodyEnd::before_trailer;
}

bool ArchiveCoder::flush() {
  if (!writer_) return true;
  if (pipeline_) pipeline_->drain();
  // Taken after the drain, when low is final. One byte is enough: with low 0x12345678 it is 0x12,
  // which the decoder extends to 0x12FFFFFF. That is not below low, and not above high, whose top
  // byte is larger once settled bytes are shifted out.
  if (level_ > 0) writer_->put(int(range_.low >> 24));
  return writer_->flush();
}

}  // namespace zorvix
