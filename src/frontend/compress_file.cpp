#include "frontend/compress_file.h"

#include <cinttypes>

#include "model/block_format.h"
#include "platform/file_stream.h"
#include "platform/platform.h"
#include "frontend/run_report.h"
#include "model/model_resources.h"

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

bool FileCompressor::code_raw_segment(std::FILE* f, int64_t p, int64_t done, int64_t n) {
  write_block_header(BlockType::default_type, uint32_t(n), [this](int b) { coder_.compress_byte(b); });
  if (f && !file_seek(f, p)) f = nullptr;
  bool whole = true;
  for (int64_t k = 0; k < n; ++k) {
    show_progress(done + k);
    int c = f ? std::getc(f) : EOF;
    if (c == EOF) {
      c = 0;
      whole = false;
    }
    checksum_.add(c);
    coder_.compress_byte(c);
  }
  return whole;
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
  bool changed = false;
  const int64_t begin = archive_position();
  const std::string shown = shown_name(path);
  print("%s %" PRId64 " -> ", shown.c_str(), int64_t(size));
  begin_progress(size);
  const int64_t limit = segment_limit(coder_.level());
  int64_t done = 0;
  for (int64_t remaining = size; remaining > 0;) {
    const int64_t n = remaining < limit ? remaining : limit;
    const int64_t p = f ? file_tell(f.get()) : -1;
    if (f && p < 0) {
      report_system_error(path);
      f.reset();
      lost = "cannot be read now";
    }
    if (!f) {
      code_raw_segment(nullptr, 0, done, n);
    } else {
      FilePtr tmp(create_temp_file());
      if (!tmp) fatal_system_error("tmpfile");
      const bool complete = writer_.write_blocks(f.get(), tmp.get(), n);
      if (!file_seek(tmp.get(), 0)) fatal_system_error("tmpfile");
      // A failed seek of the input fails the proof; the raw segment then
      // finds the file unreadable too.
      const bool rewound = file_seek(f.get(), p);
      FileSource tmp_source(tmp.get());
      ByteReader tmp_reader(tmp_source);
      coder_.set_temp_input(&tmp_reader);
      bool proved = false;
      // The proof's bytes are the segment's as extraction yields them: they
      // count only if the proof holds.
      Checksum proved_sum = checksum_;
      if (complete && rewound) {
        int64_t i = 0;
        int input = -1, decoded = -1;
        for (; i < n; ++i) {
          input = std::getc(f.get());
          if (input == EOF) input = -1;
          decoded = decoder_.decode_block_byte(coder_);
          if (input != decoded) break;
          proved_sum.add(decoded);
        }
        proved = i == n && tmp_reader.get() < 0;
        // A file rewritten while it is read fails the proof: that is told
        // once, at the end, not as a fault of the transform.
        if (!proved && stamped && !changed) changed = changed_since(f.get(), before);
        if (!proved && !changed) {
          print("Transform fails at %" PRId64 ", input=%d decoded=%d, skipping...\n", done + i, input, decoded);
        }
      }
      if (proved) checksum_ = proved_sum;
      if (proved && !file_seek(tmp.get(), 0)) fatal_system_error("tmpfile");
      if (proved) {
        int64_t index = done;
        FileSource stream_source(tmp.get());
        ByteReader stream(stream_source);
        for (int c; (c = stream.get()) >= 0;) {
          show_progress(index++);
          coder_.compress_byte(c);
        }
      } else {
        // A failed proof may have left the decoder inside a block; extraction
        // meets this segment as one whole plain block, so start afresh too.
        decoder_ = BlockDecoder();
        if (!code_raw_segment(f.get(), p, done, n) && !lost) lost = "file shrank while it was compressed";
      }
      coder_.set_temp_input(nullptr);
    }
    remaining -= n;
    done += n;
  }
  // Bytes beyond the listed size are not stored: say so.
  const bool grew = f && !lost && std::getc(f.get()) != EOF;
  if (stamped && !changed && !lost && !grew) changed = changed_since(f.get(), before);
  print("%-12" PRId64 "\n", archive_position() - begin);
  if (lost) print("%s: %s, its missing bytes are stored as zeros\n", shown.c_str(), lost);
  if (grew) {
    print("%s: file grew while it was compressed, only its first %d bytes are stored\n", shown.c_str(), size);
  } else if (changed) {
    print("%s: file changed while it was read\n", shown.c_str());
  }
  entry.checksum = checksum_.value();
  if (lost) entry.flags |= kFileShort;
  if (grew || changed) entry.flags |= kFileChanged;
  return !lost && !grew && !changed;
}

}  // namespace zorvix
