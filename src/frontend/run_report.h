// What a run shows as it goes and at its end: each file's line, the progress
// while a file is worked on, the summary of what went wrong, and the closing
// line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/tracked_array.h"

namespace zorvix {

// A file's line, such as "Extracting out/a 3000 -> done": begun with its
// opening when the file's work starts, and printed whole, once, when its end
// says how it went: on standard output when it went well, on standard error
// when it reports a problem, so that a log of standard output never holds
// half a line and standard error holds every problem. Notices of the models
// ("JPEG 64x48 ") that come meanwhile join the line after its opening. Each
// thread has a line of its own, so that the parts of a parted run, coded at
// once, each tell their own files.
void begin_file_line(const std::string& opening);
// Appends text to this thread's line under way.
void add_to_file_line(const char* text);
// The line under way so far: its opening and the notices after it.
std::string file_line_so_far();
// Prints the line under way with its closing text ("done        ", "ok",
// "differ at ...").
void end_file_line(const std::string& closing, bool problem);

// A fatal error's message (null: its reason was told already) on standard
// error: the end of the line under way, when a file's line is, so that the
// line says which file the run ended in.
void print_fatal(const char* message);

// The size of the file whose bytes show_progress counts next, for the share
// done and the time left; -1 when it is not known.
void begin_progress(int64_t total);

// Called before each byte of a file is handled, with its index (0 starts a
// file). On a terminal it shows, a few times a second, the line under way
// with the share done, the rate and the time left, overwritten in place and
// blanked before the next line. Elsewhere, for scripts that read it, it
// shows the index every 16384 bytes, each count overwriting the one before
// in place, and the file's line when it comes overwrites the last.
void show_progress(int64_t i);

// Where the file whose bytes show_progress counts next lies in the whole
// run: the bytes of the files before it, and of all of them. A run of many
// files then shows on a terminal how far the whole run is too.
void set_run_position(int64_t before, int64_t total);

// The one progress line of a run whose files are worked on at once (the
// parts of a parted archive): the run's bytes done so far and their total,
// as the share done, the rate and the time left, a few times a second on a
// terminal; elsewhere the count every MiB. Safe from any thread.
void show_run_progress(int64_t done, int64_t total);

// "-rw-r--r--" for the permission bits.
std::string mode_text(uint32_t mode);

// The line that ends a run that did not fail: elapsed time and peak memory.
void print_run_report(const MemoryTally& tally);

// What went wrong with the files of a run, by kind, for the summary that
// closes a run ending with status 1.
class RunProblems {
 public:
  enum Kind {
    left_out,     // compressing: not found, unreadable, or a name that would not extract
    refused,      // an unsafe name, a path through a link, not a regular file
    damaged,      // failed its check
    unverified,   // could not be checked in an archive known to be damaged
    incomplete,   // the body broke off inside it
    not_reached,  // the body broke off before it
    different,    // compared with an existing file that differs
    not_written,  // a system error kept it from being written
    flagged,      // came up short or changed while it was archived
    changing,     // compressing: it shrank, grew or changed while it was read
    not_found,    // a name given to pick files that matches none
    kKinds
  };

  void add(Kind kind, const std::string& shown_name);
  int64_t count() const { return total_; }
  // Files kept under a marked name.
  void kept_as(const std::string& marked) { kept_.push_back(marked); }
  // On standard error: how many files of each kind, where the ones kept
  // under a marked name are, and the first few names.
  void print_summary() const;

 private:
  int64_t counts_[kKinds] = {};
  int64_t total_ = 0;
  std::vector<std::string> first_;  // the first few names, in the order met
  std::vector<std::string> kept_;
};

}  // namespace zorvix
