// ArchiveCoder: the byte channel between the per-file routines and the archive
// body. Level 0 stores bytes; levels 1-9 code each byte as eight binary
// decisions with a carry-less arithmetic coder driven by the BitPredictor.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/byte_stream.h"
#include "coding/threading.h"
#include "models/bit_predictor.h"

namespace zorvix {

class CompressionPipeline;
class ModeWatch;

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
  void encode(int bit, int32_t pr, ByteWriter& archive) {
    narrow(bit, split(pr));
    for (; settled(); shift()) archive.put(int(high >> 24));
  }
};

class ArchiveCoder {
 public:
  // Compressing into sink. With modelling off the predictor stays at 2048
  // (used by tests). threads: as coder_threads() says. Across threads the
  // models run ahead of the mixer, refinement and coder on another thread
  // (CompressionPipeline), in the deferral with the context sets' input
  // passes there too; watched, the coder switches between its mode and one
  // thread as ModeWatch says, at batch boundaries. The archive bytes are
  // the same.
  ArchiveCoder(ByteSink& sink, int level, MemoryTally& tally, bool modelling = true, int threads = 0);
  ArchiveCoder(ByteSink& sink, int level, MemoryTally& tally, bool modelling, CoderThreads threads);
  // Decompressing what archive reads from the body's first byte on; at a
  // level above 0 the first four body bytes are read at once. body_length,
  // when not negative, is where the body ends: the coder reads no byte past
  // it, as if the archive ended there. What the reader holds after the body
  // (a trailer) is the caller's to read. tap, if given, receives each byte
  // read from the archive.
  ArchiveCoder(ByteReader& archive, int level, MemoryTally& tally, bool modelling = true, int64_t body_length = -1,
               ArchiveTap* tap = nullptr);
  ~ArchiveCoder();
  ArchiveCoder(const ArchiveCoder&) = delete;
  ArchiveCoder& operator=(const ArchiveCoder&) = delete;

  int code_bit(int bit);
  void compress_byte(int c);
  // Decompressing: the next byte of the body, decoded (-1 past the end at
  // level 0). With body_cut_short(), the block decoders' channel.
  int next_byte();
  // Compressing: writes the flush byte and hands every byte to the sink.
  // False once a write to the sink failed.
  bool flush();
  // Compressing: returns once every byte given is coded and handed to the
  // sink (with more than one thread, coding lags behind compress_byte()).
  // False once a write to the sink failed.
  bool drain();
  // Compressing: the body's bytes so far, as of the last drain() or flush().
  int64_t bytes_written() const { return writer_->count(); }

  BitPredictor& predictor() { return predictor_; }
  int level() const { return level_; }
  // Compressing: the mode the coder runs in now, and the batches (of 16
  // bits from the body's start) before which it switched.
  ThreadMode running_mode() const { return running_; }
  const std::vector<int64_t>& mode_switches() const;

  // Each read past the end of the archive counts as this byte.
  static constexpr int kPastEndByte = 0xFF;
  // A coded body is read exactly this many bytes past its last byte, the
  // flush byte: the decoder reads the four bytes of its code at once and
  // then one for each byte the encoder settled, and the flush adds one.
  static constexpr int kExpectedReadsPastEnd = int(sizeof(uint32_t)) - 1;
  // Reads that found the archive at its end. A well-formed coded body causes
  // exactly kExpectedReadsPastEnd of them; more means the body was cut short.
  int64_t reads_past_end() const { return reads_past_end_; }
  bool body_cut_short() const { return reads_past_end_ > (level_ == 0 ? 0 : kExpectedReadsPastEnd); }
  // How the body ended, checked once the last byte is decoded.
  enum class BodyEnd {
    exact,           // the file (or the given body length) ends right after it
    before_trailer,  // three FF bytes follow it, consumed: a trailer may come next
    wrong,           // cut short, damaged, or followed by other bytes
  };
  // A coded body is read exactly kExpectedReadsPastEnd bytes past its end,
  // and its code is the flush byte (the top byte of low) followed by that
  // many kPastEndByte; a stored one is not read past its end. Past the end
  // the coder is fed kPastEndByte, which decodes cheaply, so a cut can show
  // as too few reads past the end as well as too many; bytes after the body
  // show as too few.
  // Without a body length the three reads past a coded body may instead
  // have met the FF bytes before a trailer; at level 0 those are read here.
  // The first call decides; later ones give the same answer.
  BodyEnd body_end();

  uint32_t low() const { return range_.low; }
  uint32_t high() const { return range_.high; }

 private:
  int read_archive_byte() {
    int c = -1;
    if (body_left_ != 0) {
      c = reader_->get();
      if (body_left_ > 0) --body_left_;
      if (tap_ && c >= 0) tap_->take(c);
    }
    if (c < 0) ++reads_past_end_;
    return c;
  }
  BodyEnd check_body_end();
  // compress_byte() across threads, or watched.
  void threaded_byte(int c);
  // At the start, and where the watch looks: the mode to go on in.
  void check_mode();
  void run_in(ThreadMode mode);
  // Wall time, and the work of the coder's threads (ns, -1: unknown).
  struct Clocks {
    int64_t wall;
    int64_t work;
  };
  Clocks clocks() const;

  BitPredictor predictor_;
  enum class Mode { compress, decompress };
  Mode mode_;
  ByteReader* reader_ = nullptr;        // decompressing
  std::unique_ptr<ByteWriter> writer_;  // compressing
  CoderRange range_;
  uint32_t code_ = 0;
  int level_;
  bool modelling_;
  CoderThreads threads_;
  ThreadMode running_ = ThreadMode::one_thread;
  bool threaded_ = false;             // compress_byte() goes through threaded_byte()
  int64_t bytes_ = 0;                 // through threaded_byte()
  int64_t check_at_ = -1;             // the byte before which check_mode() runs
  std::unique_ptr<ModeWatch> watch_;  // watched, or switching at set batches
  Clocks window_start_{0, 0};
  int64_t reads_past_end_ = 0;
  int64_t body_left_;  // bytes the coder may still read; negative: up to the end of the file
  ArchiveTap* tap_;
  bool end_checked_ = false;
  BodyEnd end_ = BodyEnd::wrong;
  // Built on the first coded byte; it writes through writer_, so it goes first.
  std::unique_ptr<CompressionPipeline> pipeline_;
};

}  // namespace zorvix
