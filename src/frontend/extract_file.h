// Moving one file out of the archive body: its bytes are decoded and written
// to a new file, compared with the file that already exists, or only
// checked. What becomes of a written file (named, or kept under a marked
// name) is the verdict's to say, at the file's end when it can already, or
// at the end of the run; this file carries it out.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "coding/archive_coder.h"
#include "coding/block_decoder.h"
#include "frontend/archive_trailer.h"
#include "frontend/checksum.h"
#include "frontend/run_report.h"
#include "frontend/verdict.h"
#include "platform/platform.h"

namespace zorvix {

// What the extractor does with each file's bytes.
enum class ExtractAction { write, test };

// A file that failed its check or cannot be checked is kept under its own
// name followed by this (then ".2", ".3", ... when that name is taken).
constexpr char kMarkedSuffix[] = ".unverified";

class FileExtractor {
 public:
  // Files go below `directory`, the target text as extraction prints it
  // (with its trailing "/", or empty, or a bare drive "D:"). That part is
  // the user's own and may run through links; the stored names below it are
  // walked without following any. Testing writes and compares nothing.
  FileExtractor(ArchiveCoder& coder, BlockDecoder& decoder, const std::string& directory, ExtractAction action,
                const Verdict& verdict, RunProblems& problems);
  // Files still waiting for their names (a fatal error ended the run) are
  // removed; one that cannot be reached any more is said to be left.
  ~FileExtractor();
  FileExtractor(const FileExtractor&) = delete;
  FileExtractor& operator=(const FileExtractor&) = delete;

  // Decodes `size` bytes for the index-th file of the list, stored as
  // stored_name, and writes, compares or checks them. False when the body
  // broke off inside the file: nothing after it can be decoded.
  bool extract_file(const char* stored_name, int32_t size, int32_t index);
  // Decodes and drops a file that was not asked for, saying nothing; false
  // when the body broke off inside it.
  bool drop_file(int32_t size);
  // For a file after the body broke off: says that it was not extracted,
  // and why.
  void report_not_reached(const char* stored_name, int32_t size, const std::string& why);

  // Whether the body broke off: the coder ran out of archive, or the block
  // stream held what no writer makes.
  bool body_broke() const { return coder_.body_cut_short() || decoder_.damaged(); }

  // Once the verdict holds every piece of evidence: judges each file still
  // waiting, names it or keeps it under its marked name, and prints its line.
  void finish();

  // Files handled (not dropped), and files that failed their check or could
  // not be checked.
  int32_t handled() const { return handled_; }
  int32_t failed() const { return failed_; }
  // Files that the archive records as short or changed when archived.
  int32_t flagged() const { return flagged_; }

 private:
  // The open directory that is to hold a file, and the file's name in it.
  struct Target {
    Directory owned;
    const Directory* dir = nullptr;
    std::string name;
    std::string walked_dir;  // the directories walked from the root, each with its "/"
  };
  enum class Walk { found, through_link, failed };
  // What became of a file's bytes as they were decoded.
  enum class Outcome { written, compared, tested };
  // A file decoded (whole or not) whose judgement may still wait for the end.
  struct Decoded {
    Outcome outcome = Outcome::written;
    std::string stored_name;
    std::string path;     // the target directory first
    std::string opening;  // its line's start, "Extracting PATH SIZE -> "
    int32_t index = -1;
    int32_t size = 0;
    uint64_t checksum = 0;
    bool whole = true;  // every byte decoded
    // Written: the temporary file, its identity, its clean-up registration.
    std::string temp_name;
    FileId id;
    CleanupEntry* cleanup = nullptr;
    // Compared: how the existing file compared with the bytes decoded.
    std::string comparison;  // "identical", "differ at ...", "file is longer"
    bool differs = false;
    bool line_printed = false;  // its line was printed as it ended, before its judgement
    bool waited = false;        // judged at the end of the run
  };

  // Decodes and drops size bytes; false if the body broke off.
  bool discard(int32_t size);
  // "Skipping PATH SIZE -> not extracted[, why]", the bytes decoded and
  // dropped. False if the body broke off meanwhile.
  bool skip(const std::string& path, int32_t size, const char* why, RunProblems::Kind kind);
  bool compare(std::FILE* f, Decoded& d);
  bool write(const Target& t, Decoded& d);
  bool test(Decoded& d);
  // Carries out the judgement of a decoded file and prints what it tells.
  // at_end: judged at the end of the run, after its line was printed.
  void carry_out(Decoded& d, const Judgement& j, bool at_end);
  // Gives a checked file its name, or its marked name; false (reported) if
  // that fails. Checks first that the temporary file is still the one
  // written and holds the bytes judged.
  bool name_file(Decoded& d, const Judgement& j, bool marked, std::string& named_as);
  // Says what the trailer records of a file made from a changing source.
  void report_flags(const std::string& path, uint32_t flags);
  void remove_temporary(Decoded& d);
  // Opens the target directory, creating it if it is missing.
  bool open_root();
  // Walks stored_name's directories from the target, creating the missing
  // ones (if create) and never entering a link; errno tells why it failed.
  Walk find_target(const std::string& path, const char* stored_name, Target& t, bool create = true);

  ArchiveCoder& coder_;
  BlockDecoder& decoder_;
  ExtractAction action_;
  const Verdict& verdict_;
  RunProblems& problems_;
  std::string directory_;
  std::string root_text_;  // the target directory, "" for the current one
  std::string lead_;       // the part of directory_ walked as a stored name
  Directory root_;
  std::vector<Decoded> waiting_;
  Checksum checksum_;
  int32_t handled_ = 0;
  int32_t failed_ = 0;
  int32_t flagged_ = 0;
  int32_t named_ = 0;  // named at the end of the run
};

}  // namespace zorvix
