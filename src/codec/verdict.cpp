/*
 * Collects what the reader learns of an archive's header, body and trailer, and turns it into one
 * judgement per file, the findings to report and the archive's overall status. The recording calls
 * just store their values. The questions work everything out afresh from the stored fields, so an
 * answer can change as evidence arrives. The header and trailer must therefore be recorded before
 * judge_now() is asked, and the body's end before judge_at_end().
 */
#include "codec/verdict.h"

namespace zorvix {

void Verdict::header_read(bool complete, uint64_t checksum) {
  header_complete_ = complete;
  header_checksum_ = checksum;
}

// A later call replaces the finding, the entries and the early flag together. With before_decoding
// false, judges_as_files_end() is false and files wait for the end.
void Verdict::trailer_found(TrailerFinding finding, const Trailer& trailer, bool before_decoding) {
  trailer_ = finding;
  trailer_read_ = trailer;
  trailer_early_ = before_decoding;
}

void Verdict::body_checksum(uint64_t value) {
  body_checksum_known_ = true;
  body_checksum_ = value;
}

void Verdict::body_ended(BodyFinding finding) { body_ = finding; }

// Without a whole trailer there is no checksum to hold the header against, so it counts as
// trusted: true means not disproved.
bool Verdict::header_trusted() const {
  return trailer_ != TrailerFinding::whole || trailer_read_.header_checksum == header_checksum_;
}

// Null when the list has no such entry, as a damaged or cut trailer may give fewer than the header
// names. The pointer goes into trailer_read_ and lasts until the next trailer_found().
const TrailerEntry* Verdict::entry_of(int32_t index) const {
  if (index < 0 || size_t(index) >= trailer_read_.entries.size()) return nullptr;
  return &trailer_read_.entries[size_t(index)];
}

bool Verdict::archive_whole() const {
  if (!header_complete_ || trailer_ != TrailerFinding::whole || !header_trusted() || gap_changed_) return false;
  // Stopped after the last file asked for, the body's end was not reached;
  // its bytes as stored may still have been checked.
  const bool body_known = body_checksum_known_ && body_checksum_ == trailer_read_.body_checksum;
  // An unknown body checksum passes here, but a known one that differs still fails the archive.
  if (stopped_early_) return !body_checksum_known_ || body_known;
  return body_ == BodyFinding::whole && body_known;
}

bool Verdict::without_checksums() const {
  return header_complete_ && trailer_ == TrailerFinding::absent && body_ == BodyFinding::whole && !stopped_early_;
}

std::string Verdict::why_body_broke() const {
  switch (body_) {
    case BodyFinding::cut_short:
      return "the archive is cut short";
    case BodyFinding::damaged:
      return "the archive is damaged";
    default:
      return "the archive is cut short or damaged";
  }
}

// The first cause that applies wins, in the order header, body, trailer: a cut body with a damaged
// trailer gives "the archive is cut short".
std::string Verdict::why_unverified() const {
  if (!header_complete_) return "the archive ends inside its header";
  if (!header_trusted()) return "the archive's header is damaged";
  switch (body_) {
    case BodyFinding::cut_short:
    case BodyFinding::damaged:
    case BodyFinding::cut_or_damaged:
      return why_body_broke();
    default:
      break;
  }
  switch (trailer_) {
    case TrailerFinding::cut:
      return "the archive is cut short";
    case TrailerFinding::damaged:
      return "the archive's trailer is damaged";
    case TrailerFinding::not_found:
      return "the archive is cut short or damaged";
    default:
      return "the archive is damaged";
  }
}

namespace {

// A file whose bytes match its entry: named, and reported when the archive
// flags it; its mode and time only when the whole trailer vouches for them.
FileVerdict named(const TrailerEntry& e, bool restore) {
  FileVerdict v;
  // The link flag is masked out, so an entry flagged only as a link gets Fate::name, with no
  // report.
  const uint32_t reported = e.flags & (kFileShort | kFileChanged);
  v.fate = reported ? Fate::name_and_report : Fate::name;
  v.flags = reported;
  v.link = (e.flags & kFileLink) != 0;
  v.restore = restore;
  v.mode = e.mode;
  v.mtime_ns = e.mtime_ns;
  return v;
}

FileVerdict kept(Failure failure, std::string why) {
  FileVerdict v;
  v.fate = Fate::keep_marked;
  v.failure = failure;
  v.why = std::move(why);
  return v;
}

}  // namespace

// No judgement means the caller must ask judge_at_end() later. Here the trailer is whole, so a
// missing entry counts as damage just as a differing checksum does.
Judgement Verdict::judge_now(int32_t index, uint64_t checksum) const {
  if (!judges_as_files_end()) return std::nullopt;
  const TrailerEntry* e = entry_of(index);
  if (e && e->checksum == checksum) return named(*e, true);
  return kept(Failure::damaged, "damaged");
}

FileVerdict Verdict::judge_at_end(int32_t index, uint64_t checksum, bool whole) const {
  // Tested first, since the checksum of a partly decoded file covers only the bytes it got.
  if (!whole) return kept(Failure::incomplete, "incomplete, " + why_body_broke());
  // With the header in doubt, the names and sizes themselves are.
  if (!header_trusted()) return kept(Failure::unverified, "unverified, " + why_unverified());
  const TrailerEntry* e = entry_of(index);
  // A 64-bit checksum that matches is the file's own, whatever else is
  // damaged.
  if (e && e->checksum == checksum) return named(*e, trailer_ == TrailerFinding::whole);
  // A whole trailer makes a mismatch or a missing entry proof of damage; with any other trailer
  // the file is merely unverified.
  if (trailer_ == TrailerFinding::whole) return kept(Failure::damaged, "damaged");
  // The default verdict names the file and restores no mode or time.
  if (without_checksums()) return FileVerdict();
  return kept(Failure::unverified, "unverified, " + why_unverified());
}

std::vector<std::string> Verdict::findings() const {
  std::vector<std::string> f;
  if (!header_complete_) {
    f.push_back("the archive ends inside its header");
    return f;
  }
  if (!header_trusted()) f.push_back("the header is damaged (it does not match its checksum)");
  switch (body_) {
    case BodyFinding::cut_short:
      f.push_back("the archive is cut short, its body ends early");
      break;
    case BodyFinding::damaged:
      f.push_back("the archive is damaged, its body does not end with its last file");
      break;
    case BodyFinding::cut_or_damaged:
      f.push_back("the archive is cut short or damaged, its body does not end with its last file");
      break;
    default:
      break;
  }
  switch (trailer_) {
    case TrailerFinding::whole:
      if (gap_changed_) f.push_back("the bytes between the body and the trailer are damaged");
      // A body that ended wrongly already has its line from the switch above, so a mismatch adds
      // no second one.
      if (body_ == BodyFinding::whole && body_checksum_known_ && body_checksum_ != trailer_read_.body_checksum) {
        f.push_back("the body is damaged (it does not match its checksum)");
      }
      break;
    case TrailerFinding::damaged:
      f.push_back("the trailer is damaged: each file is checked against its entry where that can still be read");
      break;
    case TrailerFinding::cut:
      f.push_back(
          "the archive is cut short inside its trailer: each file is checked against its entry where that is still "
          "there");
      break;
    case TrailerFinding::absent:
    case TrailerFinding::not_found:
    case TrailerFinding::not_looked_for:
      break;
  }
  if (trailer_ != TrailerFinding::whole && trailer_ != TrailerFinding::absent && !trailer_read_.entries.empty()) {
    f.push_back("modes and times are not restored: the trailer that holds them is not whole");
  }
  return f;
}

}  // namespace zorvix
