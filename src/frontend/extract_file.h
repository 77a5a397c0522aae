// Moving one file out of the archive body: its bytes are decoded and written
// to a new file, or compared with the file that already exists.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "coding/archive_coder.h"
#include "coding/block_decoder.h"
#include "frontend/platform.h"

namespace zorvix {

enum class ExtractResult {
  ok,         // written, or compared identical
  problem,    // refused, not written, or differing; reported
  cut_short,  // the body ended, or proved damaged, before the file did; reported
};

class FileExtractor {
 public:
  // Files go below `directory`, the target text as extraction prints it
  // (with its trailing "/", or empty, or a bare drive "D:"). That part is
  // the user's own and may run through links; the stored names below it are
  // walked without following any.
  FileExtractor(ArchiveCoder& coder, BlockDecoder& decoder, const std::string& directory);

  // Decodes `size` bytes for the file stored as stored_name and writes or
  // compares them. Stops early only when the body is cut short or proves
  // damaged. ends_body: no later file holds a byte, so the body must end
  // exactly with this file; a written file is kept only if it does.
  ExtractResult extract_file(const char* stored_name, int32_t size, bool ends_body = false);

  // For a file after the body ended: says that it was not extracted, and why.
  void report_not_reached(const char* stored_name, int32_t size, const char* why = nullptr) const;

  // Once the body proves cut short: names each file written whole after the
  // coder had already read past the body's end. A coded body is read a few
  // bytes ahead, so such a file may end in bytes decoded from no data.
  void report_written_past_end() const;

  // After the last file: true when the body was used exactly (the coder read
  // exactly as far past it as a whole body makes it, nothing follows it, no
  // block runs on). Says so when a file written before could not be told.
  bool body_ends_exactly();

 private:
  // The open directory that is to hold a file, and the file's name in it.
  struct Target {
    Directory owned;
    const Directory* dir = nullptr;
    std::string name;
  };
  enum class Walk { found, through_link, failed };

  // Why the body can give no more bytes: cut short, or damaged (the block
  // decoder met what no writer makes). Null while it can.
  const char* body_end() const;
  // Decodes and drops size bytes; false if the body ended.
  bool discard(int32_t size);
  // "Skipping PATH SIZE -> ", the bytes decoded and dropped, "not extracted"
  // and why (if why is not null).
  ExtractResult skip(const std::string& path, int32_t size, const char* why);
  ExtractResult compare(std::FILE* f, const std::string& path, int32_t size);
  ExtractResult write(const Target& t, const std::string& path, int32_t size, bool ends_body);
  // Opens the target directory, creating it if it is missing.
  bool open_root();
  // Walks stored_name's directories from the target, creating the missing
  // ones and never entering a link; errno tells why it failed.
  Walk find_target(const std::string& path, const char* stored_name, Target& t);

  ArchiveCoder& coder_;
  BlockDecoder& decoder_;
  std::string directory_;
  std::string root_text_;  // the target directory, "" for the current one
  std::string lead_;       // the part of directory_ walked as a stored name
  Directory root_;
  bool end_checked_ = false;  // the body end was checked and found wrong
  std::vector<std::string> written_past_end_;
};

}  // namespace zorvix
