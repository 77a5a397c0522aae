// The verdict: every piece of evidence about an archive being read, and the
// one place that decides, from it, what becomes of each file and what the
// run's status is. Nothing else decides whether a file gets its name.
//
// The rules (doc/reliability.md gives them in words):
//   1. A file whose bytes match its trailer entry's checksum is right,
//      whatever else is damaged: it is named. The entry may come from a
//      whole trailer or be read out of a damaged or cut one.
//   2. In an archive without any trailer whose header and body end check out
//      (an older build's, or one cut exactly before its checksums), files
//      are named as the format allows.
//   3. Any other file decoded whole, in an archive known to be damaged or
//      cut, failed its check or cannot be checked: it is kept under its name
//      plus a marking suffix, and reported.
//   4. A file whose decoding the body's end broke off is kept likewise, with
//      the bytes it got, and reported incomplete.
//   5. With a whole trailer known before decoding (a regular file, read
//      from its end), each file is judged as it ends; otherwise (a stream,
//      or a trailer that is not whole) every file waits until the end.
//   6. A header proven damaged by a whole trailer refuses the archive before
//      anything is decoded.
//   7. The run's status is 0 only when the archive is whole (or has no
//      checksums and checks out), and every file was named without a report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/archive_trailer.h"
#include "codec/zorvix.h"

namespace zorvix {

// How the body ended.
enum class BodyFinding {
  not_checked,     // decoding did not reach the end yet, or stopped early on purpose
  whole,           // exactly where a whole body ends
  cut_short,       // the archive ends before the body does
  damaged,         // the block stream or the body's end is wrong, and the archive is not cut
  cut_or_damaged,  // ended wrongly, and nothing tells which
};

// A judgement (zorvix.h's FileVerdict: named, named and reported, or kept
// under the marked name), or none yet: the file waits, unnamed, for the end.
using Judgement = std::optional<FileVerdict>;

class Verdict {
 public:
  // The evidence, as it is learned.
  // The header: whether it ended with its 0x1A, and its checksum.
  void header_read(bool complete, uint64_t checksum);
  // A trailer read from the end of a regular file before decoding (any
  // finding), or one read after the body (forward, or by its tail from the
  // archive's last bytes). `trailer` holds the entries that could be read at
  // all, from a whole trailer or out of a damaged or cut one, in list order,
  // and, when whole, the header and body checksums.
  void trailer_found(TrailerFinding finding, const Trailer& trailer, bool before_decoding);
  // The three bytes between the body and the trailer are not FF FF FF.
  void gap_changed() { gap_changed_ = true; }
  // The body's bytes as stored, checksummed as they were read.
  void body_checksum(uint64_t value);
  void body_ended(BodyFinding finding);
  // Decoding stopped after the last file asked for: the body's end cannot
  // be checked, and is not held against the archive.
  void stopped_early() { stopped_early_ = true; }

  // Questions.
  // True when the trailer is whole and fits the header before anything is
  // decoded: each file is judged as it ends, and the body's length is known.
  bool judges_as_files_end() const { return trailer_early_ && trailer_ == TrailerFinding::whole && header_trusted(); }
  // False when the header is proven damaged: nothing may be extracted.
  bool header_trusted() const;
  // The index-th file's judgement, its bytes decoded whole with the given
  // checksum: final when judges_as_files_end(), else none.
  Judgement judge_now(int32_t index, uint64_t checksum) const;
  // The index-th file's judgement at the end of the run (whole: all its
  // bytes were decoded).
  FileVerdict judge_at_end(int32_t index, uint64_t checksum, bool whole) const;
  // Why a file's bytes could not all be decoded, from the body's finding.
  std::string why_body_broke() const;

  // Whether the archive proved whole: every check it offers held.
  bool archive_whole() const;
  // Whether it has no checksums at all and its header and body end check
  // out: as much as the format can show.
  bool without_checksums() const;
  // The findings about the archive to report, each one line without the
  // archive's name (empty for an archive that proved whole).
  std::vector<std::string> findings() const;
  // Whether modes and times are known (a whole trailer).
  bool modes_known() const { return trailer_ == TrailerFinding::whole; }
  // The folders a whole trailer records; none otherwise.
  std::vector<ArchiveFolder> folders() const {
    return trailer_ == TrailerFinding::whole && header_trusted() ? trailer_read_.folders : std::vector<ArchiveFolder>();
  }

 private:
  const TrailerEntry* entry_of(int32_t index) const;
  // Why a file that cannot be checked is kept marked ("the archive is cut
  // short", ...).
  std::string why_unverified() const;

  bool trailer_early_ = false;  // the trailer was found before decoding
  bool header_complete_ = false;
  uint64_t header_checksum_ = 0;
  TrailerFinding trailer_ = TrailerFinding::not_looked_for;
  Trailer trailer_read_;  // the entries that could be read; when whole, its checksums
  bool gap_changed_ = false;
  bool body_checksum_known_ = false;
  uint64_t body_checksum_ = 0;
  BodyFinding body_ = BodyFinding::not_checked;
  bool stopped_early_ = false;
};

}  // namespace zorvix
