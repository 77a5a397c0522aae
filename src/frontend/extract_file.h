// What becomes of each file the codec decodes: written to a new file under a
// temporary name, compared with the file that already exists, or only
// checked; then, by the verdict's judgement, named, or kept under its marked
// name. This is the codec's extraction observer for the command line. For a
// parted archive the codec calls it from several threads, one call at a
// time, while the files' outputs take their bytes at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "codec/zorvix.h"
#include "frontend/run_report.h"
#include "platform/platform.h"

namespace zorvix {

// What the extractor does with each file's bytes.
enum class ExtractAction { write, test };

// A file that failed its check or cannot be checked is kept under its own
// name followed by this (then ".2", ".3", ... when that name is taken).
constexpr char kMarkedSuffix[] = ".unverified";

class FileExtractor final : public ExtractObserver {
 public:
  // Files go below `directory`, the target text as extraction prints it
  // (with its trailing "/", or empty, or a bare drive "D:"). That part is
  // the user's own and may run through links; the stored names below it are
  // walked without following any. Testing writes and compares nothing.
  // `names` pick the files wanted (none: every file).
  FileExtractor(const std::string& directory, ExtractAction action, std::vector<std::string> names,
                RunProblems& problems);
  // Files still waiting for their names (a fatal error ended the run) are
  // removed; one that cannot be reached any more is said to be left.
  ~FileExtractor() override;
  FileExtractor(const FileExtractor&) = delete;
  FileExtractor& operator=(const FileExtractor&) = delete;

  // The codec's questions and news.
  void listed(const ArchiveListing& listing) override;
  bool wanted(int32_t index) override;
  // Whether the names given pick this stored name: a name picks itself and
  // what lies below it; no names pick everything.
  bool picks(const std::string& stored);
  FileOutput* begin_file(int32_t index) override;
  void progress(int64_t done) override { show_progress(done); }
  void run_progress(int64_t done, int64_t total) override {
    if (listing_.parted) show_run_progress(done, total);
  }
  void judged(int32_t index, const FileVerdict& verdict) override;
  void not_reached(int32_t index, const std::string& why) override;
  void folders(const std::vector<ArchiveFolder>& folders) override { folders_ = folders; }

  // After the run: makes the links (after every file, so that no file is
  // ever written through one), gives the folders this run made their modes
  // and times (deepest first, after what they hold, so that a read-only
  // folder still took its files), makes the empty ones, and says "N file(s)
  // verified and named" for the files named at the end. (Each name that
  // picks no file is told as soon as the list is read.)
  void finish(bool without_checksums);

  // Files handled (not dropped), files that failed their check or could not
  // be checked, and files the archive flags as short or changed when
  // archived.
  int32_t handled() const { return handled_; }
  int32_t failed() const { return failed_; }
  int32_t flagged() const { return flagged_; }

 private:
  class Output;
  // The open directory that is to hold a file, and the file's name in it.
  struct Target {
    Directory owned;
    const Directory* dir = nullptr;
    std::string name;
    std::string walked_dir;  // the directories walked from the root, each with its "/"
  };
  enum class Walk { found, through_link, failed };
  // What becomes of a file's bytes as they are decoded.
  enum class Outcome { written, compared, tested };
  // A file being decoded, or decoded and waiting for its judgement.
  struct Decoded {
    Outcome outcome = Outcome::written;
    std::string stored_name;
    std::string path;     // the target directory first
    std::string opening;  // its line's start, "Extracting PATH SIZE -> "
    int64_t size = 0;
    bool in_pieces = false;  // a parted archive's file in pieces, written at offsets
    // Written: the temporary file, its identity, its clean-up registration.
    std::string temp_name;
    FileId id;
    CleanupEntry* cleanup = nullptr;
    // Compared: how the existing file compared with the bytes decoded.
    std::string comparison;  // "identical   ", "differ at ...", "file is longer"
    bool differs = false;
    int64_t mode = -1;          // the existing file's permission bits, where files keep them
    bool line_printed = false;  // its line was printed as it ended, before its judgement
    bool waited = false;        // judged at the end of the run
    bool failed = false;        // no judgement can name it: not written, reported already
  };

  // "Skipping PATH SIZE -> not extracted[, why]": the codec drops its bytes.
  FileOutput* skip(const std::string& path, int64_t size, const char* why, RunProblems::Kind kind);
  // The output's end: the line for a file whose judgement waits.
  void ended(Decoded& d, bool whole);
  // Carries out the judgement of a decoded file and prints what it tells.
  void carry_out(Decoded& d, const FileVerdict& v);
  // Gives a checked file its name, or its marked name; false (reported) if
  // that fails. Checks first that the temporary file is still the one
  // written (and, for a file that waited, holds the bytes judged).
  bool name_file(Decoded& d, const FileVerdict& v, bool marked, std::string& named_as);
  // Compared: a file whose bytes are the archive's but whose mode is not is
  // told as differing.
  void compare_mode(Decoded& d, const FileVerdict& v);
  // A link judged right: its target's text, read back from its temporary
  // file (which goes), kept for finish() to make the link.
  bool keep_link(Decoded& d, const FileVerdict& v);
  // The folders of the archive: made when missing, and given their modes
  // and times where this run made them.
  void restore_folders();
  void make_links();
  // Says what the trailer records of a file made from a changing source.
  void report_flags(const std::string& path, uint32_t flags);
  void remove_temporary(Decoded& d);
  // Opens the target directory, creating it if it is missing.
  bool open_root();
  // Walks stored_name's directories from the target, creating the missing
  // ones (if create) and never entering a link; errno tells why it failed.
  Walk find_target(const std::string& path, const char* stored_name, Target& t, bool create = true);

  ExtractAction action_;
  RunProblems& problems_;
  std::string directory_;
  std::string root_text_;  // the target directory, "" for the current one
  std::string lead_;       // the part of directory_ walked as a stored name
  Directory root_;
  ArchiveListing listing_;
  std::vector<std::string> names_;  // the names that pick files
  std::vector<bool> names_used_;
  std::map<int32_t, Decoded> decoded_;  // by index, until judged
  // Links judged right, made at the end.
  struct PendingLink {
    std::string stored_name;
    std::string path;
    std::string target;
    int64_t mtime_ns = 0;
  };
  std::vector<PendingLink> links_;
  std::vector<ArchiveFolder> folders_;   // from a whole trailer
  std::set<std::string> made_folders_;   // walked paths of the folders this run made
  std::set<std::string> entries_begun_;  // the stored names met so far
  std::set<std::string> links_listed_;   // the stored names the listing says are links
  // The outputs of the files under way (several at once, each on its own
  // thread, in a parted archive), and of those whose judgement is to come.
  std::map<int32_t, std::unique_ptr<Output>> outputs_;
  // Each file's place in the run's bytes, for the progress of the whole run.
  std::vector<int64_t> run_before_;
  int64_t run_total_ = 0;
  int32_t handled_ = 0;
  int32_t failed_ = 0;
  int32_t flagged_ = 0;
  int32_t named_ = 0;  // named at the end of the run
};

}  // namespace zorvix
