#include "frontend/extract_file.h"

#include <cerrno>
#include <atomic>
#include <cinttypes>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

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

std::string opening(const char* verb, const std::string& path, int64_t size) {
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

// Where one file's decoded bytes go: a new file under a temporary name, a
// comparison with the file there, or nowhere (testing).
class FileExtractor::Output final : public FileOutput {
 public:
  Output(FileExtractor& owner, Decoded& d) : owner_(owner), d_(d) {}

  // Writing: creates the temporary file below t; false (errno set) if it
  // cannot be.
  bool create(Target&& t) {
    const bool held_below = t.dir == &t.owned;
    target_ = std::move(t);
    if (held_below) target_.dir = &target_.owned;
    out_ = std::make_unique<PendingFile>(*target_.dir, kTempPrefix);
    return out_->file() != nullptr;
  }
  void compare_with(FilePtr existing) {
    existing_ = std::move(existing);
    FileStamp stamp;
    if (keeps_modes() && stamp_file(existing_.get(), stamp)) d_.mode = int64_t(stamp.mode & 0777);
  }

  void write(const uint8_t* data, size_t n) override {
    switch (d_.outcome) {
      case Outcome::written:
        if (error_ == 0 && std::fwrite(data, 1, n, out_->file()) != n) error_ = errno ? errno : EIO;
        if (error_ != 0 && write_cannot_succeed(error_)) stop();
        break;
      case Outcome::compared:
        for (size_t k = 0; k < n; ++k, ++at_) {
          if (d_.differs) break;
          int file_byte = std::getc(existing_.get());
          if (file_byte == EOF) file_byte = -1;
          if (file_byte != data[k]) {
            d_.comparison = "differ at " + std::to_string(at_) + ": file=" + std::to_string(file_byte) +
                            " archive=" + std::to_string(data[k]);
            d_.differs = true;
          }
        }
        break;
      case Outcome::tested:
        break;
    }
  }

  // A piece of a parted archive's file, at its offset: written in place, or
  // compared with the bytes there; the pieces come from several threads.
  void write_at(int64_t offset, const uint8_t* data, size_t n) override {
    switch (d_.outcome) {
      case Outcome::written:
        if (error_ == 0 && !write_file_at(out_->file(), offset, data, n)) {
          int expected = 0;
          error_.compare_exchange_strong(expected, errno ? errno : EIO);
        }
        if (error_ != 0 && write_cannot_succeed(error_)) stop();
        break;
      case Outcome::compared: {
        std::vector<uint8_t> there(n);
        size_t same = 0;
        const bool read = read_file_at(existing_.get(), offset, there.data(), n);
        while (read && same < n && there[same] == data[same]) ++same;
        if (same == n) break;
        // The first difference of all, whichever thread meets it.
        std::lock_guard<std::mutex> hold(compare_lock_);
        const int64_t at = offset + int64_t(same);
        if (d_.differs && at >= first_difference_) break;
        first_difference_ = at;
        d_.differs = true;
        d_.comparison = read ? "differ at " + std::to_string(at) + ": file=" + std::to_string(there[same]) +
                                   " archive=" + std::to_string(data[same])
                             : "file is shorter, or differs near " + std::to_string(offset);
        break;
      }
      case Outcome::tested:
        break;
    }
  }

  void finish(bool whole) override {
    if (d_.outcome == Outcome::written) {
      if (error_ == 0 && !out_->close()) error_ = errno ? errno : EIO;
      if (error_ != 0) {
        if (write_cannot_succeed(error_)) stop();
        out_->discard();
        report_system_error(d_.path.c_str(), error_);
        end_file_line("not written", true);
        owner_.problems_.add(RunProblems::not_written, shown_name(d_.path));
        d_.failed = true;
      } else {
        d_.temp_name = out_->temp_name();
        d_.id = out_->id();
        // From here on the file's own folder need not stay open: an
        // interrupt finds the file from the target.
        d_.cleanup = out_->keep(owner_.root_, target_.walked_dir + d_.temp_name);
      }
    } else if (d_.outcome == Outcome::compared && whole && !d_.differs) {
      if (d_.in_pieces) {
        FileStamp stamp;
        d_.differs = !stamp_file(existing_.get(), stamp) || stamp.size != d_.size;
      } else {
        d_.differs = std::getc(existing_.get()) != EOF;
      }
      d_.comparison = d_.differs ? "file is longer" : "identical   ";
    }
    // What the line holds so far, notices included, for a line told later.
    // (A file in pieces ends on another thread than the one it began on.)
    if (!d_.in_pieces) d_.opening = file_line_so_far();
    finished_ = true;
    owner_.ended(d_, whole);
  }

  // Its last bytes are in: it may go, its judgement may still be to come.
  bool finished() const { return finished_; }

 private:
  // A write that cannot succeed: the file is removed, its line says so, and
  // the run ends.
  [[noreturn]] void stop() {
    out_->discard();
    report_system_error(d_.path.c_str(), error_);
    end_file_line("not written, extraction stopped", true);
    fatal_error(nullptr);
  }

  FileExtractor& owner_;
  Decoded& d_;
  Target target_;
  std::unique_ptr<PendingFile> out_;
  FilePtr existing_;
  int64_t at_ = 0;             // comparing: the file's bytes read so far
  std::atomic<int> error_{0};  // writing: the first write's failure
  std::mutex compare_lock_;    // comparing pieces: the first difference found
  int64_t first_difference_ = 0;
  bool finished_ = false;
};

FileExtractor::FileExtractor(const std::string& directory, ExtractAction action, std::vector<std::string> names,
                             RunProblems& problems)
    : action_(action),
      problems_(problems),
      directory_(directory),
      names_(std::move(names)),
      names_used_(names_.size(), false) {
  for (std::string& n : names_) {
    while (n.size() > 1 && n.back() == '/') n.pop_back();
  }
  if (directory_.empty() || !is_path_separator(directory_.back())) {
    lead_ = directory_;  // "" or a bare drive: names start in the current directory
  } else if (directory_.size() == 1) {
    root_text_ = directory_;  // the root itself
  } else {
    root_text_ = directory_.substr(0, directory_.size() - 1);
  }
}

FileExtractor::~FileExtractor() {
  outputs_.clear();
  for (auto& [index, d] : decoded_) remove_temporary(d);
}

void FileExtractor::listed(const ArchiveListing& listing) {
  listing_ = listing;
  run_before_.clear();
  run_total_ = 0;
  for (const ListedFile& f : listing_.files) {
    run_before_.push_back(run_total_);
    run_total_ += f.size;
  }
  for (const ListedFile& f : listing_.files) {
    if (f.link) links_listed_.insert(f.stored_name);
  }
  // Names that pick nothing are told before anything is decoded.
  for (size_t i = 0; i < listing_.files.size(); ++i) wanted(int32_t(i));
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_used_[i]) continue;
    print_problem("%s: not in the archive\n", shown_name(names_[i]).c_str());
    problems_.add(RunProblems::not_found, shown_name(names_[i]));
  }
}

bool FileExtractor::wanted(int32_t index) { return picks(listing_.files[size_t(index)].stored_name); }

bool FileExtractor::picks(const std::string& stored) {
  if (names_.empty()) return true;
  bool picked = false;
  for (size_t i = 0; i < names_.size(); ++i) {
    const std::string& n = names_[i];
    if (stored.size() >= n.size() && stored.compare(0, n.size(), n) == 0 &&
        (stored.size() == n.size() || stored[n.size()] == '/')) {
      names_used_[i] = true;
      picked = true;
    }
  }
  return picked;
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

FileOutput* FileExtractor::skip(const std::string& path, int64_t size, const char* why, RunProblems::Kind kind) {
  print_problem("%s%s\n", opening("Skipping", path, size).c_str(),
                why ? (std::string("not extracted, ") + why).c_str() : "not extracted");
  problems_.add(kind, shown_name(path));
  return nullptr;
}

void FileExtractor::not_reached(int32_t index, const std::string& why) {
  const ListedFile& f = listing_.files[size_t(index)];
  const std::string path = directory_ + f.stored_name;
  print_problem("%snot extracted, %s\n", opening("Skipping", path, f.size).c_str(), why.c_str());
  problems_.add(RunProblems::not_reached, shown_name(path));
}

void FileExtractor::report_flags(const std::string& path, uint32_t flags) {
  if (flags & 1) {
    print_problem("%s: came up short when it was archived, its missing bytes are zeros\n", shown_name(path).c_str());
  }
  if (flags & 2) {
    print_problem("%s: changed while it was archived, it may not be a true copy\n", shown_name(path).c_str());
  }
  ++flagged_;
  problems_.add(RunProblems::flagged, shown_name(path));
}

FileOutput* FileExtractor::begin_file(int32_t index) {
  ++handled_;
  const ListedFile& f = listing_.files[size_t(index)];
  // Outputs whose bytes are all in go, with the folders they hold open.
  for (auto it = outputs_.begin(); it != outputs_.end();) {
    it = !it->second || it->second->finished() ? outputs_.erase(it) : std::next(it);
  }
  Decoded& d = decoded_[index];
  d = Decoded();
  d.stored_name = f.stored_name;
  d.path = directory_ + f.stored_name;
  d.size = f.size;
  d.in_pieces = f.pieces > 1;
  const char* name = f.stored_name.c_str();
  auto begin = [&](Outcome outcome, const char* verb) {
    d.outcome = outcome;
    d.opening = opening(verb, d.path, d.size);
    begin_file_line(d.opening);
    // A parted archive's parts are decoded at once: one line for the run.
    if (listing_.parted) return;
    set_run_position(run_before_[size_t(index)], run_total_);
    begin_progress(d.size);
    show_progress(0);
  };
  std::unique_ptr<Output>& output = outputs_[index];
  auto refuse = [&](const char* why, RunProblems::Kind kind) {
    decoded_.erase(index);
    outputs_.erase(index);
    return skip(directory_ + name, f.size, why, kind);
  };
  if (action_ == ExtractAction::test) {
    begin(Outcome::tested, "Testing");
    output = std::make_unique<Output>(*this, d);
    return output.get();
  }
  // Refused names are still decoded, so the files after them come out right.
  if (!is_safe_stored_name(name)) return refuse("unsafe name (absolute, drive or ..)", RunProblems::refused);
  // A name below another entry of the archive (a link, above all, made at
  // the end) would be written through it: refused.
  const std::string stored = f.stored_name;
  for (size_t sep = stored.find('/'); sep != std::string::npos; sep = stored.find('/', sep + 1)) {
    const std::string above = stored.substr(0, sep);
    if (links_listed_.count(above)) return refuse("its path runs through a link", RunProblems::refused);
    if (entries_begun_.count(above)) {
      return refuse("its path runs through another file of the archive", RunProblems::refused);
    }
  }
  entries_begun_.insert(stored);
  Target t;
  switch (find_target(d.path, name, t)) {
    case Walk::found:
      break;
    case Walk::through_link:
      return refuse("its path runs through a link", RunProblems::refused);
    case Walk::failed:
      report_system_error(d.path.c_str());
      return refuse(nullptr, RunProblems::not_written);
  }
  if (t.name.empty() || t.name == ".") {
    report_system_error(d.path.c_str(), EISDIR);
    return refuse(nullptr, RunProblems::not_written);
  }
  // Existing files are compared, never replaced, and only regular ones are
  // opened: a link could lead out of the target, a FIFO would wait for ever.
  switch (entry_kind(*t.dir, t.name)) {
    case EntryKind::missing: {
      d.outcome = Outcome::written;
      output = std::make_unique<Output>(*this, d);
      if (!output->create(std::move(t))) {
        report_system_error(d.path.c_str());
        return refuse(nullptr, RunProblems::not_written);
      }
      begin(Outcome::written, "Extracting");
      return output.get();
    }
    case EntryKind::regular: {
      bool not_regular = false;
      FilePtr existing{open_regular_below(*t.dir, t.name, not_regular)};
      if (existing) {
        begin(Outcome::compared, "Comparing");
        output = std::make_unique<Output>(*this, d);
        output->compare_with(std::move(existing));
        return output.get();
      }
      if (not_regular) return refuse("not a regular file", RunProblems::refused);
      report_system_error(d.path.c_str());
      return refuse(nullptr, RunProblems::not_written);
    }
    case EntryKind::link:
      return refuse("its path runs through a link", RunProblems::refused);
    case EntryKind::directory:
      report_system_error(d.path.c_str(), EISDIR);
      return refuse(nullptr, RunProblems::not_written);
    case EntryKind::other:
      return refuse("not a regular file", RunProblems::refused);
    case EntryKind::unknown:
      break;
  }
  report_system_error(d.path.c_str());
  return refuse(nullptr, RunProblems::not_written);
}

void FileExtractor::ended(Decoded& d, bool whole) {
  // Judged at once when the trailer was known before decoding: the line
  // waits for that. Otherwise a file decoded whole is told now, and judged
  // at the end; one the body broke off is told only then, with why.
  if (!whole || listing_.judged_as_files_end || d.failed) return;
  switch (d.outcome) {
    case Outcome::written:
      end_file_line(kDone, false);
      d.line_printed = true;
      break;
    case Outcome::compared:
      end_file_line(d.comparison, d.differs);
      if (d.differs) problems_.add(RunProblems::different, shown_name(d.path));
      d.line_printed = true;
      break;
    case Outcome::tested:
      break;
  }
}

bool FileExtractor::name_file(Decoded& d, const FileVerdict& v, bool marked, std::string& named_as) {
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
      FileChecksum sum(v.piece_size);
      uint8_t chunk[65536];
      int64_t n = 0;
      for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0; n += int64_t(got)) {
        sum.add(chunk, got);
      }
      if (std::ferror(f.get()) || n != v.bytes || sum.value() != v.checksum) {
        print_problem("%s: not named, its temporary file was changed by another while it waited\n", shown.c_str());
        return false;
      }
    }
    if (v.restore && !restore_mode_and_time(f.get(), v.mode, v.mtime_ns)) {
      report_system_error(d.path.c_str());
      print_problem("%s: not named, its mode and time could not be set\n", shown.c_str());
      f.reset();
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
  if (v.restore && !restore_read_only(*t.dir, name, v.mode)) report_system_error(d.path.c_str());
  return true;
}

void FileExtractor::judged(int32_t index, const FileVerdict& v) {
  auto it = decoded_.find(index);
  if (it == decoded_.end()) return;
  Decoded& d = it->second;
  outputs_.erase(index);
  d.waited = v.waited;
  if (!d.failed) carry_out(d, v);
  decoded_.erase(it);
}

void FileExtractor::carry_out(Decoded& d, const FileVerdict& v) {
  const std::string shown = shown_name(d.path);
  // A line not printed yet is told now, from its start.
  if (!d.line_printed) begin_file_line(d.opening);
  const bool good = v.fate == Fate::name || v.fate == Fate::name_and_report;
  if (!good) {
    ++failed_;
    problems_.add(kind_of(v.failure), shown);
  }
  switch (d.outcome) {
    case Outcome::written: {
      if (good && v.link) {
        if (keep_link(d, v) && !d.line_printed) end_file_line(kDone, false);
        break;
      }
      std::string named_as;
      if (!name_file(d, v, !good, named_as)) {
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
        if (d.waited) ++named_;
      } else {
        problems_.kept_as(shown_name(named_as));
        const std::string what = v.why + ", kept as " + shown_name(named_as);
        if (d.line_printed) {
          print_problem("%s: %s\n", shown.c_str(), what.c_str());
        } else {
          end_file_line(what, true);
        }
      }
      break;
    }
    case Outcome::compared:
      if (good) compare_mode(d, v);
      if (good) {
        if (!d.line_printed) {
          end_file_line(d.comparison, d.differs);
          if (d.differs) problems_.add(RunProblems::different, shown);
        }
      } else if (d.line_printed) {
        print_problem("%s: the archive's copy is %s\n", shown.c_str(), v.why.c_str());
      } else {
        // A difference is then the archive's fault, not the file's.
        end_file_line("the archive's copy is " + v.why, true);
      }
      break;
    case Outcome::tested:
      end_file_line(good ? "ok" : v.why, !good);
      break;
  }
  if (good && v.flags) report_flags(d.path, v.flags);
}

void FileExtractor::compare_mode(Decoded& d, const FileVerdict& v) {
  if (!v.restore || d.mode < 0 || d.differs || uint32_t(d.mode) == (v.mode & 0777)) return;
  const std::string what =
      "its mode is " + mode_text(uint32_t(d.mode)) + " where the archive's is " + mode_text(v.mode);
  if (d.line_printed) {
    print_problem("%s: identical bytes, but %s\n", shown_name(d.path).c_str(), what.c_str());
    problems_.add(RunProblems::different, shown_name(d.path));
    return;
  }
  d.comparison = "identical bytes, but " + what;
  d.differs = true;
}

bool FileExtractor::keep_link(Decoded& d, const FileVerdict& v) {
  const std::string shown = shown_name(d.path);
  Target t;
  bool replaced = false;
  FilePtr f;
  if (find_target(d.path, d.stored_name.c_str(), t, false) == Walk::found) {
    f.reset(reopen_below(*t.dir, d.temp_name, d.id, replaced));
  }
  std::string target;
  if (f) {
    uint8_t chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0;) {
      target.append(reinterpret_cast<const char*>(chunk), got);
    }
  }
  const bool right = f && !std::ferror(f.get()) && int64_t(target.size()) == v.bytes &&
                     checksum_of(target.data(), target.size()) == v.checksum;
  f.reset();
  if (!right) {
    print_problem("%s: the link not made, its temporary file %s\n", shown.c_str(),
                  replaced ? "was replaced by another" : "cannot be read back");
    problems_.add(RunProblems::not_written, shown);
    return false;
  }
  remove_temporary(d);
  links_.push_back({d.stored_name, d.path, target, v.mtime_ns});
  return true;
}

void FileExtractor::make_links() {
  for (const PendingLink& l : links_) {
    const std::string shown = shown_name(l.path);
    Target t;
    const Walk walk = find_target(l.path, l.stored_name.c_str(), t);
    if (walk == Walk::found && make_link_below(*t.dir, t.name, l.target, l.mtime_ns)) continue;
    if (walk == Walk::through_link) {
      print_problem("%s: the link not made, its path runs through a link (it leads to %s)\n", shown.c_str(),
                    shown_name(l.target).c_str());
    } else {
      report_system_error(l.path.c_str());
      print_problem("%s: the link not made (it leads to %s)\n", shown.c_str(), shown_name(l.target).c_str());
    }
    problems_.add(RunProblems::not_written, shown);
  }
  links_.clear();
}

void FileExtractor::restore_folders() {
  if (action_ == ExtractAction::test) return;
  // The folders asked for (all, without names), keeping the parents first.
  std::vector<ArchiveFolder> asked;
  for (const ArchiveFolder& f : folders_) {
    if (picks(f.stored_name) && is_safe_stored_name(f.stored_name.c_str())) asked.push_back(f);
  }
  folders_ = asked;
  // Every one there, empty ones made.
  for (const ArchiveFolder& f : folders_) {
    const std::string path = directory_ + f.stored_name;
    Target t;
    if (find_target(path + "/", (f.stored_name + "/").c_str(), t) != Walk::found) {
      report_system_error(path.c_str());
      print_problem("%s: the folder not made\n", shown_name(path).c_str());
      problems_.add(RunProblems::not_written, shown_name(path));
    }
  }
  // Then the modes and times of those this run made, deepest first, so that
  // a folder that takes no more writes has taken what it holds.
  for (auto f = folders_.rbegin(); f != folders_.rend(); ++f) {
    if (!made_folders_.count(lead_ + f->stored_name)) continue;
    const std::string path = directory_ + f->stored_name;
    Target t;
    if (find_target(path + "/", (f->stored_name + "/").c_str(), t, false) != Walk::found ||
        !restore_directory(*t.dir, f->mode, f->mtime_ns)) {
      report_system_error(path.c_str());
      print_problem("%s: its mode and time could not be set\n", shown_name(path).c_str());
      problems_.add(RunProblems::not_written, shown_name(path));
    }
  }
}

void FileExtractor::finish(bool without_checksums) {
  make_links();
  restore_folders();
  if (named_ > 0 && !without_checksums) print("%d file(s) verified and named\n", named_);
}

// Opens the target directory on first use and creates it if it is missing. Later calls return at
// once.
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
    // Each separator after the first character ends a prefix to create: "/a/b/" gives "/a", then
    // "/a/b". A failed creation, as of a prefix that exists, is passed over; the final open
    // decides.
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
        if (made) {
          print("Created directory %s\n", shown_name(path.substr(0, shown_from + sep)).c_str());
          made_folders_.insert(walked.substr(0, sep));
        }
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

}  // namespace zorvix
