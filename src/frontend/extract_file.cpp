#include "frontend/extract_file.h"

#include <cerrno>
#include <cinttypes>

#include "base/fatal_error.h"
#include "frontend/stored_name.h"

namespace zorvix {

namespace {

// Extracted files are written under a name of this form in their own
// folder and get their real name only once judged.
constexpr const char* kTempPrefix = ".zorvix.tmp";

// The closing word of a file written whole, padded as the words of the
// format's lines are.
constexpr const char* kDone = "done        ";

// How many numbered marked names are tried before giving up.
constexpr int kMarkedNames = 1000;

// A failed write that no retry can mend: the run stops at once, rather
// than decode on into a disk that takes nothing.
bool write_cannot_succeed(int error) {
  switch (error) {
    case ENOSPC:
#if defined(EDQUOT)
    case EDQUOT:
#endif
    case EFBIG:
    case EROFS:
      return true;
    default:
      return false;
  }
}

std::string opening(const char* verb, const std::string& path, int32_t size) {
  return std::string(verb) + " " + shown_name(path) + " " + std::to_string(size) + " -> ";
}

RunProblems::Kind kind_of(Failure f) {
  switch (f) {
    case Failure::damaged:
      return RunProblems::damaged;
    case Failure::incomplete:
      return RunProblems::incomplete;
    default:
      return RunProblems::unverified;
  }
}

}  // namespace

FileExtractor::FileExtractor(ArchiveCoder& coder, BlockDecoder& decoder, const std::string& directory,
                             ExtractAction action, const Verdict& verdict, RunProblems& problems)
    : coder_(coder), decoder_(decoder), action_(action), verdict_(verdict), problems_(problems), directory_(directory) {
  if (directory_.empty() || !is_path_separator(directory_.back())) {
    lead_ = directory_;  // "" or a bare drive: names start in the current directory
  } else if (directory_.size() == 1) {
    root_text_ = directory_;  // the root itself
  } else {
    root_text_ = directory_.substr(0, directory_.size() - 1);
  }
}

FileExtractor::~FileExtractor() {
  for (Decoded& d : waiting_) remove_temporary(d);
}

void FileExtractor::remove_temporary(Decoded& d) {
  if (d.temp_name.empty()) return;
  Target t;
  if (find_target(d.path, d.stored_name.c_str(), t, false) == Walk::found) {
    FileId now;
    // Only the file written here: one put in its place is not ours to remove.
    if (entry_id(*t.dir, d.temp_name, now) && now == d.id && remove_below(*t.dir, d.temp_name)) {
      remove_interrupt_cleanup(d.cleanup);
      d.cleanup = nullptr;
      d.temp_name.clear();
      return;
    }
  }
  print_problem("%s: its temporary file %s could not be removed (its folder moved, or the file was replaced)\n",
                shown_name(d.path).c_str(), shown_name(d.temp_name).c_str());
  remove_interrupt_cleanup(d.cleanup);
  d.cleanup = nullptr;
  d.temp_name.clear();
}

bool FileExtractor::discard(int32_t size) {
  begin_progress(size);
  for (int32_t i = 0; i < size; ++i) {
    show_progress(i);
    decoder_.decode_block_byte(coder_);
    if (body_broke()) return false;
  }
  return true;
}

bool FileExtractor::drop_file(int32_t size) { return discard(size); }

bool FileExtractor::skip(const std::string& path, int32_t size, const char* why, RunProblems::Kind kind) {
  begin_file_line(opening("Skipping", path, size));
  const bool whole = discard(size);
  end_file_line(why ? std::string("not extracted, ") + why : "not extracted", true);
  problems_.add(kind, shown_name(path));
  return whole;
}

void FileExtractor::report_not_reached(const char* stored_name, int32_t size, const std::string& why) {
  const std::string path = directory_ + stored_name;
  print_problem("%snot extracted, %s\n", opening("Skipping", path, size).c_str(), why.c_str());
  problems_.add(RunProblems::not_reached, shown_name(path));
}

void FileExtractor::report_flags(const std::string& path, uint32_t flags) {
  if (flags & kFileShort) {
    print_problem("%s: came up short when it was archived, its missing bytes are zeros\n", shown_name(path).c_str());
  }
  if (flags & kFileChanged) {
    print_problem("%s: changed while it was archived, it may not be a true copy\n", shown_name(path).c_str());
  }
  ++flagged_;
  problems_.add(RunProblems::flagged, shown_name(path));
}

bool FileExtractor::name_file(Decoded& d, const Judgement& j, bool marked, std::string& named_as) {
  const std::string shown = shown_name(d.path);
  Target t;
  if (find_target(d.path, d.stored_name.c_str(), t, false) != Walk::found) {
    report_system_error(d.path.c_str());
    print_problem("%s: not named, its folder went away; its temporary file %s is left there\n", shown.c_str(),
                  shown_name(d.temp_name).c_str());
    return false;
  }
  {
    // The file written, and only that one: opened without following a link,
    // and the same file (device and index) as when it was created.
    bool replaced = false;
    FilePtr f(reopen_below(*t.dir, d.temp_name, d.id, replaced));
    if (!f) {
      if (replaced) {
        print_problem("%s: not named, its temporary file was replaced by another\n", shown.c_str());
      } else {
        report_system_error(d.path.c_str());
        print_problem("%s: not named, its temporary file cannot be read\n", shown.c_str());
      }
      return false;
    }
    // A file that waited is read back once more: its bytes must still be
    // the ones judged.
    if (d.waited && !marked) {
      Checksum sum;
      char chunk[65536];
      int64_t n = 0;
      for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0; n += int64_t(got)) {
        sum.add(chunk, got);
      }
      if (std::ferror(f.get()) || n != d.size || sum.value() != d.checksum) {
        print_problem("%s: not named, its temporary file was changed by another while it waited\n", shown.c_str());
        return false;
      }
    }
    if (j.restore && !restore_mode_and_time(f.get(), j.restore->mode, j.restore->mtime_ns)) {
      report_system_error(d.path.c_str());
      print_problem("%s: not named, its mode and time could not be set\n", shown.c_str());
      remove_temporary(d);
      return false;
    }
  }
  std::string name = t.name;
  for (int n = marked ? 1 : 0;; ++n) {
    if (n == 1) name = t.name + kMarkedSuffix;
    if (n > 1) name = t.name + kMarkedSuffix + "." + std::to_string(n);
    const RenameResult r = rename_no_replace(*t.dir, d.temp_name, name);
    if (r == RenameResult::done) break;
    if (r == RenameResult::failed || n == kMarkedNames) {
      report_system_error(d.path.c_str());
      print_problem("%s: not named; its temporary file %s is left there\n", shown.c_str(),
                    shown_name(d.temp_name).c_str());
      return false;
    }
    // Taken: never replaced. A checked file whose name another took
    // meanwhile is kept under the marked name instead.
    if (n == 0) print_problem("%s: another file took its name meanwhile\n", shown.c_str());
  }
  remove_interrupt_cleanup(d.cleanup);
  d.cleanup = nullptr;
  d.temp_name.clear();
  named_as = d.path.substr(0, d.path.size() - t.name.size()) + name;
  FileId now;
  if (!entry_id(*t.dir, name, now) || !(now == d.id)) {
    print_problem("%s: another file was put in its place as it was named\n", shown_name(named_as).c_str());
    problems_.add(RunProblems::not_written, shown_name(named_as));
    return false;
  }
  if (j.restore && !restore_read_only(*t.dir, name, j.restore->mode)) report_system_error(d.path.c_str());
  return true;
}

void FileExtractor::carry_out(Decoded& d, const Judgement& j, bool at_end) {
  const std::string shown = shown_name(d.path);
  // A line not printed yet is told now, from its start.
  if (at_end && !d.line_printed) begin_file_line(d.opening);
  const bool good = j.fate == Fate::name || j.fate == Fate::name_and_report;
  if (!good) {
    ++failed_;
    problems_.add(kind_of(j.failure), shown);
  }
  switch (d.outcome) {
    case Outcome::written: {
      std::string named_as;
      if (!name_file(d, j, !good, named_as)) {
        // What is left there is no longer ours to remove on an interrupt.
        remove_interrupt_cleanup(d.cleanup);
        d.cleanup = nullptr;
        d.temp_name.clear();
        if (!d.line_printed) end_file_line("not written", true);
        if (good) problems_.add(RunProblems::not_written, shown);
        return;
      }
      if (good) {
        if (!d.line_printed) end_file_line(kDone, false);
        if (at_end) ++named_;
      } else {
        problems_.kept_as(shown_name(named_as));
        const std::string what = j.why + ", kept as " + shown_name(named_as);
        if (d.line_printed) {
          print_problem("%s: %s\n", shown.c_str(), what.c_str());
        } else {
          end_file_line(what, true);
        }
      }
      break;
    }
    case Outcome::compared:
      if (good) {
        if (!d.line_printed) {
          end_file_line(d.comparison, d.differs);
          if (d.differs) problems_.add(RunProblems::different, shown);
        }
      } else if (d.line_printed) {
        print_problem("%s: the archive's copy is %s\n", shown.c_str(), j.why.c_str());
      } else {
        // A difference is then the archive's fault, not the file's.
        end_file_line("the archive's copy is " + j.why, true);
      }
      break;
    case Outcome::tested:
      end_file_line(good ? "ok" : j.why, !good);
      break;
  }
  if (good && j.flags) report_flags(d.path, j.flags);
}

void FileExtractor::finish() {
  named_ = 0;
  for (Decoded& d : waiting_) {
    d.waited = true;
    carry_out(d, verdict_.judge_at_end(d.index, d.checksum, d.whole), true);
  }
  if (named_ > 0 && !verdict_.without_checksums()) print("%d file(s) verified and named\n", named_);
  waiting_.clear();
}

bool FileExtractor::open_root() {
  if (root_.is_open()) return true;
  if (root_text_.empty()) {
    root_ = Directory::current();
    return true;
  }
  if (open_directory(root_text_, root_)) return true;
  if (errno != ENOENT) return false;
  // The target is the user's own path: create it as a path, links and all.
  for (size_t i = 1; i < directory_.size(); ++i) {
    if (!is_path_separator(directory_[i])) continue;
    const std::string prefix = directory_.substr(0, i);
    if (create_directory(prefix)) print("Created directory %s\n", shown_name(prefix).c_str());
  }
  return open_directory(root_text_, root_);
}

FileExtractor::Walk FileExtractor::find_target(const std::string& path, const char* stored_name, Target& t,
                                               bool create) {
  if (!open_root()) return Walk::failed;
  const std::string walked = lead_ + stored_name;
  const size_t shown_from = path.size() - walked.size();  // where walked starts in path
  t.dir = &root_;
  size_t begin = 0;
  for (size_t sep = 0; sep < walked.size(); ++sep) {
    if (!is_path_separator(walked[sep])) continue;
    const std::string part = walked.substr(begin, sep - begin);
    begin = sep + 1;
    if (part.empty() || part == ".") continue;
    Directory next;
    if (!open_subdirectory(*t.dir, part, next)) {
      int error = errno;
      if (error == ENOENT && create) {
        // Made here, or by someone else meanwhile (EEXIST): open it again,
        // still without following a link.
        const bool made = make_subdirectory(*t.dir, part);
        if (made) print("Created directory %s\n", shown_name(path.substr(0, shown_from + sep)).c_str());
        if (!made && errno != EEXIST) return Walk::failed;
        if (open_subdirectory(*t.dir, part, next)) {
          t.owned = std::move(next);
          t.dir = &t.owned;
          continue;
        }
        error = errno;
      }
      if (entry_kind(*t.dir, part) == EntryKind::link) return Walk::through_link;
      errno = error;
      return Walk::failed;
    }
    t.owned = std::move(next);
    t.dir = &t.owned;
  }
  t.name = walked.substr(begin);
  t.walked_dir = walked.substr(0, begin);
  return Walk::found;
}

bool FileExtractor::compare(std::FILE* f, Decoded& d) {
  d.outcome = Outcome::compared;
  d.opening = opening("Comparing", d.path, d.size);
  begin_file_line(d.opening);
  checksum_.reset();
  begin_progress(d.size);
  for (int32_t i = 0; i < d.size; ++i) {
    show_progress(i);
    int file_byte = -1;
    if (!d.differs) {
      file_byte = std::getc(f);
      if (file_byte == EOF) file_byte = -1;
    }
    const int archive_byte = decoder_.decode_block_byte(coder_);
    if (body_broke()) {
      d.whole = false;
      break;
    }
    checksum_.add(archive_byte);
    if (!d.differs && file_byte != archive_byte) {
      d.comparison = "differ at " + std::to_string(i) + ": file=" + std::to_string(file_byte) +
                     " archive=" + std::to_string(archive_byte);
      d.differs = true;
    }
  }
  d.checksum = checksum_.value();
  if (d.whole && !d.differs) {
    d.differs = std::getc(f) != EOF;
    d.comparison = d.differs ? "file is longer" : "identical   ";
  }
  if (!d.whole) {
    waiting_.push_back(std::move(d));
    return false;
  }
  const Judgement j = verdict_.judge_now(d.index, d.checksum);
  if (j.fate != Fate::wait) {
    carry_out(d, j, false);
    return true;
  }
  // Told now as it compared; the archive's copy is judged at the end.
  end_file_line(d.comparison, d.differs);
  if (d.differs) problems_.add(RunProblems::different, shown_name(d.path));
  d.line_printed = true;
  waiting_.push_back(std::move(d));
  return true;
}

bool FileExtractor::test(Decoded& d) {
  d.outcome = Outcome::tested;
  d.opening = opening("Testing", d.path, d.size);
  begin_file_line(d.opening);
  checksum_.reset();
  begin_progress(d.size);
  for (int32_t i = 0; i < d.size; ++i) {
    show_progress(i);
    const int c = decoder_.decode_block_byte(coder_);
    if (body_broke()) {
      d.whole = false;
      break;
    }
    checksum_.add(c);
  }
  d.checksum = checksum_.value();
  const Judgement j = d.whole ? verdict_.judge_now(d.index, d.checksum) : Judgement();
  if (j.fate != Fate::wait) {
    carry_out(d, j, false);
    return true;
  }
  const bool whole = d.whole;
  waiting_.push_back(std::move(d));
  return whole;
}

bool FileExtractor::write(const Target& t, Decoded& d) {
  // Written under a temporary name: an interrupt, a fatal error part way
  // (out of memory as the models are built) or a file judged bad leaves
  // nothing under the real name.
  PendingFile out(*t.dir, kTempPrefix);
  if (!out.file()) {
    report_system_error(d.path.c_str());
    return skip(d.path, d.size, nullptr, RunProblems::not_written);
  }
  d.opening = opening("Extracting", d.path, d.size);
  begin_file_line(d.opening);
  checksum_.reset();
  begin_progress(d.size);
  int write_error = 0;
  for (int32_t i = 0; i < d.size; ++i) {
    show_progress(i);
    const int c = decoder_.decode_block_byte(coder_);
    if (body_broke()) {
      d.whole = false;
      break;
    }
    checksum_.add(c);
    if (write_error == 0 && std::putc(c, out.file()) == EOF) write_error = errno ? errno : EIO;
    if (write_error != 0 && write_cannot_succeed(write_error)) break;
  }
  if (write_error == 0 && !out.close()) write_error = errno ? errno : EIO;
  if (write_error != 0) {
    out.discard();
    report_system_error(d.path.c_str(), write_error);
    if (write_cannot_succeed(write_error)) {
      end_file_line("not written, extraction stopped", true);
      fatal_error(nullptr);
    }
    end_file_line("not written", true);
    problems_.add(RunProblems::not_written, shown_name(d.path));
    return d.whole;
  }
  d.checksum = checksum_.value();
  d.temp_name = out.temp_name();
  d.id = out.id();
  // From here on the file's own folder need not stay open: an interrupt
  // finds the file from the target.
  d.cleanup = out.keep(root_, t.walked_dir + d.temp_name);
  const Judgement j = d.whole ? verdict_.judge_now(d.index, d.checksum) : Judgement();
  if (j.fate != Fate::wait) {
    carry_out(d, j, false);
    return true;
  }
  if (d.whole) {
    // Named at the end, once the rest of the evidence is in.
    end_file_line(kDone, false);
    d.line_printed = true;
  }
  const bool whole = d.whole;
  waiting_.push_back(std::move(d));
  return whole;
}

bool FileExtractor::extract_file(const char* stored_name, int32_t size, int32_t index) {
  ++handled_;
  Decoded d;
  d.stored_name = stored_name;
  d.path = directory_ + stored_name;
  d.index = index;
  d.size = size;
  if (action_ == ExtractAction::test) return test(d);
  // Refused names are still decoded, so the files after them come out right.
  if (!is_safe_stored_name(stored_name)) {
    return skip(d.path, size, "unsafe name (absolute, drive or ..)", RunProblems::refused);
  }
  Target t;
  switch (find_target(d.path, stored_name, t)) {
    case Walk::found:
      break;
    case Walk::through_link:
      return skip(d.path, size, "its path runs through a link", RunProblems::refused);
    case Walk::failed:
      report_system_error(d.path.c_str());
      return skip(d.path, size, nullptr, RunProblems::not_written);
  }
  if (t.name.empty() || t.name == ".") {
    report_system_error(d.path.c_str(), EISDIR);
    return skip(d.path, size, nullptr, RunProblems::not_written);
  }
  // Existing files are compared, never replaced, and only regular ones are
  // opened: a link could lead out of the target, a FIFO would wait for ever.
  switch (entry_kind(*t.dir, t.name)) {
    case EntryKind::missing:
      return write(t, d);
    case EntryKind::regular: {
      bool not_regular = false;
      if (FilePtr f{open_regular_below(*t.dir, t.name, not_regular)}) return compare(f.get(), d);
      if (not_regular) return skip(d.path, size, "not a regular file", RunProblems::refused);
      report_system_error(d.path.c_str());
      return skip(d.path, size, nullptr, RunProblems::not_written);
    }
    case EntryKind::link:
      return skip(d.path, size, "its path runs through a link", RunProblems::refused);
    case EntryKind::directory:
      report_system_error(d.path.c_str(), EISDIR);
      return skip(d.path, size, nullptr, RunProblems::not_written);
    case EntryKind::other:
      return skip(d.path, size, "not a regular file", RunProblems::refused);
    case EntryKind::unknown:
      break;
  }
  report_system_error(d.path.c_str());
  return skip(d.path, size, nullptr, RunProblems::not_written);
}

}  // namespace zorvix
