// Moving one file between the file system and the archive body. Compression
// cuts a file into segments, writes each segment's block stream to a
// temporary file, proves that it decodes back to the segment and only then
// codes it; extraction decodes a file's bytes and writes them to a new file,
// or compares them with the file that already exists.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "coding/archive_coder.h"
#include "coding/block_decoder.h"
#include "coding/block_writer.h"

namespace zorvix {

// Bytes of a file handled as one segment: 64 * level_unit, and at level 9
// 2^31, more than any file the program accepts (so it needs 64 bits).
int64_t segment_limit(int level);

// Shows the byte index i every 16384 bytes, overwriting itself in place.
void show_progress(int64_t i);

class FileCompressor {
 public:
  // The decoder serves only the proofs; archive is the stream coder writes.
  FileCompressor(ArchiveCoder& coder, BlockDecoder& decoder, MemoryTally& tally, std::FILE* archive)
      : coder_(coder), decoder_(decoder), writer_(tally), archive_(archive) {}

  // Codes exactly `size` bytes for the file, whatever happens to it: bytes it
  // no longer has (it shrank, or cannot be opened now) are coded as zeros,
  // bytes beyond the size (it grew) are left out; either is reported, and
  // the result is then false.
  bool compress_file(const char* path, int32_t size);

 private:
  // Codes a segment as one plain block of the file's bytes from p, zeros
  // where the file has none. Returns false if it had to pad.
  bool code_raw_segment(std::FILE* f, int64_t p, int64_t done, int64_t n);

  ArchiveCoder& coder_;
  BlockDecoder& decoder_;
  BlockWriter writer_;
  std::FILE* archive_;
};

enum class ExtractResult {
  ok,         // written, or compared identical
  problem,    // refused, not written, or differing; reported
  cut_short,  // the body ended, or proved damaged, before the file did; reported
};

class FileExtractor {
 public:
  FileExtractor(ArchiveCoder& coder, BlockDecoder& decoder) : coder_(coder), decoder_(decoder) {}

  // Decodes `size` bytes for the file stored as stored_name, whose output
  // path is path, and writes or compares them. Stops early only when the
  // body is cut short or proves damaged.
  ExtractResult extract_file(const std::string& path, const char* stored_name, int32_t size);

  // For a file after the body ended: says that it was not extracted, and why.
  void report_not_reached(const std::string& path, int32_t size) const;

  // Once the body proves cut short: names each file written whole after the
  // coder had already read past the body's end. A coded body is read a few
  // bytes ahead, so such a file may end in bytes decoded from no data.
  void report_written_past_end() const;

 private:
  // Why the body can give no more bytes: cut short, or damaged (the block
  // decoder met what no writer makes). Null while it can.
  const char* body_end() const;
  // Decodes and drops size bytes; false if the body ended.
  bool discard(int32_t size);
  ExtractResult compare(std::FILE* f, const std::string& path, int32_t size);
  ExtractResult write(std::FILE* f, const std::string& path, int32_t size);
  std::FILE* create_output(const std::string& path);

  ArchiveCoder& coder_;
  BlockDecoder& decoder_;
  std::vector<std::string> written_past_end_;
};

}  // namespace zorvix
