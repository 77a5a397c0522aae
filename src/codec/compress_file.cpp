#include "codec/compress_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "coding/block_decoder.h"
#include "model/model_resources.h"

namespace zorvix {

namespace {

// Progress is told this often, in bytes of a file.
constexpr int64_t kProgressStep = 16384;
// The program's check on its sink comes this often, in bytes of input.
constexpr int64_t kCheckStep = 65536;

}  // namespace

int64_t segment_limit(int level) { return level >= 9 ? int64_t(1) << 31 : int64_t(level_unit(level)) * 64; }

bool FileCompressor::prove(const uint8_t* segment, int64_t n, int64_t done) {
  // Each proof starts afresh: a stream that proved whole leaves the decoder
  // between blocks, as a new one is.
  BlockWriter writer(tally_, segment, n, done);
  ByteReader stream(writer);
  StreamChannel channel(stream);
  BlockDecoder decoder;
  int64_t i = 0;
  int input = -1, decoded = -1;
  for (; i < n; ++i) {
    input = segment[i];
    decoded = decoder.decode_block_byte(channel);
    if (input != decoded) break;
  }
  // The decoder must also have used up every byte the writer made.
  if (i == n && stream.get() < 0) return true;
  char text[96];
  std::snprintf(text, sizeof text, "Transform fails at %" PRId64 ", input=%d decoded=%d, skipping...\n", done + i,
                input, decoded);
  observer_.note(text);
  return false;
}

void FileCompressor::code_stream(BlockWriter& stream, int64_t index, int unshown) {
  uint8_t chunk[4096];
  for (size_t got; (got = stream.read(chunk, sizeof chunk)) > 0;) {
    for (size_t k = 0; k < got; ++k) {
      if (unshown > 0) {
        --unshown;
      } else {
        if (index % kProgressStep == 0 && index > 0) observer_.progress(index);
        if (index % kCheckStep == 0) observer_.check();
        ++index;
      }
      coder_.compress_byte(chunk[k]);
    }
  }
}

int64_t FileCompressor::archive_position() const {
  coder_.drain();  // coding may lag behind on another thread
  return coder_.bytes_written();
}

CodedFile FileCompressor::compress_file(InputReader& in, int32_t size, TrailerEntry& entry) {
  CodedFile coded;
  entry = TrailerEntry();
  entry.mode = in.mode();
  entry.mtime_ns = in.mtime_ns();
  checksum_.reset();
  const int64_t begin = archive_position();
  const int64_t limit = segment_limit(coder_.level());
  int64_t done = 0;
  bool ended = false;  // the input gave no more bytes
  for (int64_t remaining = size; remaining > 0;) {
    const int64_t n = remaining < limit ? remaining : limit;
    if (segment_.count() < n) {
      segment_.release();
      segment_.create(int32_t(n));
    }
    uint8_t* segment = segment_.data();
    // The segment is read once; every later pass reads it in memory.
    int64_t got = 0;
    while (!ended && got < n) {
      const size_t r = in.read(segment + got, size_t(n - got));
      if (r == 0) ended = true;
      got += int64_t(r);
    }
    if (got < n && !coded.short_why) {
      coded.short_why = in.failure() ? in.failure() : "file shrank while it was compressed";
    }
    std::memset(segment + got, 0, size_t(n - got));
    // A segment the input could not fill is stored as it reads, zeros and
    // all; so is one whose transforms do not undo exactly.
    const bool proved = got == n && prove(segment, n, done);
    BlockWriter stream(tally_, segment, n, done, !proved);
    code_stream(stream, done, proved ? 0 : kBlockHeaderBytes);
    checksum_.add(segment, size_t(n));
    remaining -= n;
    done += n;
  }
  // Bytes beyond the listed size are not stored: say so.
  coded.grew = !coded.short_why && in.grew();
  coded.changed = !coded.short_why && !coded.grew && in.changed();
  coded.archive_bytes = archive_position() - begin;
  entry.checksum = checksum_.value();
  if (coded.short_why) entry.flags |= kFileShort;
  if (coded.grew || coded.changed) entry.flags |= kFileChanged;
  return coded;
}

}  // namespace zorvix
