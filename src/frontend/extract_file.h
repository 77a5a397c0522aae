// Moving one file out of the archive body: its bytes are decoded and written
// to a new file, compared with the file that already exists, or only
// checked. A written file gets its name only once its bytes are known good:
// at once when the trailer's checksum is known before decoding, otherwise at
// the end, when the trailer has been read or the body's end has checked out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "coding/archive_coder.h"
#include "coding/block_decoder.h"
#include "frontend/archive_trailer.h"
#include "frontend/checksum.h"
#include "platform/platform.h"

namespace zorvix {

enum class ExtractResult {
  ok,         // written, compared identical, or checked
  problem,    // refused, not written, differing or damaged; reported
  cut_short,  // the body ended, or proved damaged, before the file did; reported
};

// What the extractor does with each file's bytes.
enum class ExtractAction { write, test };

class FileExtractor {
 public:
  // Files go below `directory`, the target text as extraction prints it
  // (with its trailing "/", or empty, or a bare drive "D:"). That part is
  // the user's own and may run through links; the stored names below it are
  // walked without following any. Testing writes and compares nothing.
  FileExtractor(ArchiveCoder& coder, BlockDecoder& decoder, const std::string& directory,
                ExtractAction action = ExtractAction::write);
  // Files still waiting for their names are removed.
  ~FileExtractor();
  FileExtractor(const FileExtractor&) = delete;
  FileExtractor& operator=(const FileExtractor&) = delete;

  // The trailer, when it is known before decoding: each file is then checked
  // as it ends and named at once. Without it every file waits for finish().
  void use_trailer(const Trailer* trailer) { trailer_ = trailer; }

  // Decodes `size` bytes for the file stored as stored_name, the index-th of
  // the list, and writes, compares or checks them. Stops early only when the
  // body is cut short or proves damaged. ends_body: no later file holds a
  // byte, so the body must end exactly with this file.
  ExtractResult extract_file(const char* stored_name, int32_t size, int32_t index, bool ends_body = false);
  ExtractResult extract_file(const char* stored_name, int32_t size, bool ends_body = false) {
    return extract_file(stored_name, size, -1, ends_body);
  }
  // Decodes and drops a file that was not asked for, saying nothing; false
  // if the body ended first.
  bool drop_file(int32_t size);

  // For a file after the body ended: says that it was not extracted, and why.
  void report_not_reached(const char* stored_name, int32_t size, const char* why = nullptr) const;

  // After the last file: true when the body was used exactly (the coder read
  // exactly as far past it as a whole body makes it, nothing but the FF bytes
  // before a trailer follows it, no block runs on).
  bool body_ends_exactly();
  // After body_ends_exactly(): true when the coder stopped at the FF bytes
  // before a trailer, which the caller reads next.
  bool trailer_follows() const { return coder_.body_end() == ArchiveCoder::BodyEnd::before_trailer; }

  // Ends the run's files: the waiting ones are named if their bytes are
  // good, by `trailer` (null when there is none to use) or, without one, by
  // `body_ok`; the rest are removed, each reported on a line of its own.
  // Testing, each file's line is printed here if it could not be before.
  // Returns false if any file failed.
  bool finish(const Trailer* trailer, bool body_ok);

  // Files handled (not dropped) and files that failed a check.
  int32_t handled() const { return handled_; }
  int32_t failed() const { return failed_; }

 private:
  // The open directory that is to hold a file, and the file's name in it.
  struct Target {
    Directory owned;
    const Directory* dir = nullptr;
    std::string name;
    std::string walked_dir;  // the directories walked from the root, each with its "/"
  };
  enum class Walk { found, through_link, failed };
  // A file decoded whole, waiting for the end to be named (or, when
  // comparing or testing, to be judged).
  struct Waiting {
    std::string stored_name;
    std::string path;       // as shown
    std::string temp_name;  // empty when nothing was written
    int32_t index = -1;
    int32_t size = 0;
    uint64_t checksum = 0;
    bool compared = false;  // compared with a file that exists: only judged
    CleanupEntry* cleanup = nullptr;
  };

  // Why the body can give no more bytes: cut short, or damaged (the block
  // decoder met what no writer makes). Null while it can.
  const char* body_end() const;
  // Decodes and drops size bytes; false if the body ended.
  bool discard(int32_t size);
  // "Skipping PATH SIZE -> ", the bytes decoded and dropped, "not extracted"
  // and why (if why is not null).
  ExtractResult skip(const std::string& path, int32_t size, const char* why);
  ExtractResult compare(std::FILE* f, const std::string& path, int32_t size, int32_t index);
  ExtractResult write(const Target& t, const std::string& path, const char* stored_name, int32_t size, int32_t index,
                      bool ends_body);
  ExtractResult test(const std::string& path, int32_t size, int32_t index, bool ends_body);
  // The trailer's entry for the index-th file, or null.
  const TrailerEntry* entry_of(int32_t index, const Trailer* trailer) const;
  // Gives a whole, checked file below t its stored mode and time and its
  // name; false (reported) if that fails.
  bool name_file(const Directory& dir, const std::string& temp, const std::string& name, const std::string& path,
                 const TrailerEntry* entry);
  // Says what the trailer records of a file made from a changing source.
  void report_flags(const std::string& path, const TrailerEntry* entry);
  // Opens the target directory, creating it if it is missing.
  bool open_root();
  // Walks stored_name's directories from the target, creating the missing
  // ones (if create) and never entering a link; errno tells why it failed.
  Walk find_target(const std::string& path, const char* stored_name, Target& t, bool create = true);
  void remove_waiting(const Waiting& w);
  // A file decoded whole whose judgement waits for the end.
  Waiting& wait_for_end(const std::string& path, int32_t index, int32_t size, uint64_t checksum);
  // Testing: judges and prints the files still waiting, when the body
  // proves to end before the file being tested does.
  void print_waiting_tests();

  ArchiveCoder& coder_;
  BlockDecoder& decoder_;
  ExtractAction action_;
  const Trailer* trailer_ = nullptr;
  std::string directory_;
  std::string root_text_;  // the target directory, "" for the current one
  std::string lead_;       // the part of directory_ walked as a stored name
  Directory root_;
  bool end_checked_ = false;  // the body end was checked and found wrong
  std::vector<Waiting> waiting_;
  Checksum checksum_;
  int32_t handled_ = 0;
  int32_t failed_ = 0;
};

}  // namespace zorvix
