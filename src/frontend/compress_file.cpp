#include "frontend/compress_file.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "coding/block_decoder.h"
#include "model/model_resources.h"
#include "platform/platform.h"
#include "frontend/run_report.h"

namespace zorvix {

namespace {

// True when the open file's size or times differ from `before`.
bool changed_since(std::FILE* f, const FileStamp& before) {
  FileStamp now;
  return !stamp_file(f, now) || now.size != before.size || now.mtime_ns != before.mtime_ns ||
         now.ctime_ns != before.ctime_ns;
}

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
  add_to_file_line(text);
  return false;
}

void FileCompressor::code_stream(BlockWriter& stream, int64_t index, int unshown) {
  uint8_t chunk[4096];
  for (size_t got; (got = stream.read(chunk, sizeof chunk)) > 0;) {
    for (size_t k = 0; k < got; ++k) {
      if (unshown > 0) {
        --unshown;
      } else {
        show_progress(index++);
        if ((index & 0xFFFF) == 0 && check_writes_) check_writes_();
      }
      coder_.compress_byte(chunk[k]);
    }
  }
}

int64_t FileCompressor::archive_position() const {
  coder_.drain();  // coding may lag behind on another thread
  return coder_.bytes_written();
}

bool FileCompressor::compress_file(const char* path, int32_t size, TrailerEntry& entry) {
  // Only a regular file is read: a FIFO put in its place since it was
  // gathered would wait for ever.
  bool not_regular = false;
  FilePtr f(open_regular_file(path, not_regular));
  const char* lost = nullptr;  // why bytes of the file are missing
  if (!f) {
    if (!not_regular) report_system_error(path);
    lost = not_regular ? "not a regular file now" : "cannot be opened now";
  }
  // Its size and times before and after reading tell whether it changed
  // meanwhile, as when it is rewritten in place.
  FileStamp before;
  const bool stamped = f && stamp_file(f.get(), before);
  entry = TrailerEntry();
  if (stamped) {
    entry.mode = before.mode;
    entry.mtime_ns = before.mtime_ns;
  }
  checksum_.reset();
  const int64_t begin = archive_position();
  const std::string shown = shown_name(path);
  begin_file_line(shown + " " + std::to_string(size) + " -> ");
  begin_progress(size);
  const int64_t limit = segment_limit(coder_.level());
  int64_t done = 0;
  for (int64_t remaining = size; remaining > 0;) {
    const int64_t n = remaining < limit ? remaining : limit;
    if (segment_.count() < n) {
      segment_.release();
      segment_.create(int32_t(n));
    }
    uint8_t* segment = segment_.data();
    // The segment is read once; every later pass reads it in memory.
    const size_t got = f ? std::fread(segment, 1, size_t(n), f.get()) : 0;
    if (f && int64_t(got) < n && std::ferror(f.get())) {
      report_system_error(path);
      f.reset();
      if (!lost) lost = "cannot be read now";
    } else if (f && int64_t(got) < n && !lost) {
      lost = "file shrank while it was compressed";
    }
    std::memset(segment + got, 0, size_t(n) - got);
    // A segment the file could not fill is stored as it reads, zeros and
    // all; so is one whose transforms do not undo exactly.
    const bool proved = int64_t(got) == n && prove(segment, n, done);
    BlockWriter stream(tally_, segment, n, done, !proved);
    code_stream(stream, done, proved ? 0 : kBlockHeaderBytes);
    checksum_.add(segment, size_t(n));
    remaining -= n;
    done += n;
  }
  // Bytes beyond the listed size are not stored: say so.
  const bool grew = f && !lost && std::getc(f.get()) != EOF;
  const bool changed = stamped && !lost && !grew && changed_since(f.get(), before);
  char coded[24];
  std::snprintf(coded, sizeof coded, "%-12" PRId64, archive_position() - begin);
  end_file_line(coded, false);
  if (lost) print_problem("%s: %s, its missing bytes are stored as zeros\n", shown.c_str(), lost);
  if (grew) {
    print_problem("%s: file grew while it was compressed, only its first %d bytes are stored\n", shown.c_str(), size);
  } else if (changed) {
    print_problem("%s: file changed while it was read\n", shown.c_str());
  }
  entry.checksum = checksum_.value();
  if (lost) entry.flags |= kFileShort;
  if (grew || changed) entry.flags |= kFileChanged;
  return !lost && !grew && !changed;
}

}  // namespace zorvix
