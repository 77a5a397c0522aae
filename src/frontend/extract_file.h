// Moving one file out of the archive body: its bytes are decoded and written
// to a new file, or compared with the file that already exists.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "coding/archive_coder.h"
#include "coding/block_decoder.h"

namespace zorvix {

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
