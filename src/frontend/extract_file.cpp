#include "frontend/extract_file.h"

#include <cerrno>
#include <cinttypes>

#include "platform/platform.h"
#include "frontend/run_report.h"
#include "frontend/stored_name.h"

namespace zorvix {

namespace {

// Extracted files are written under a name of this form in their own
// folder and get their real name only when whole.
constexpr const char* kTempPrefix = ".zorvix.tmp";

}  // namespace

FileExtractor::FileExtractor(ArchiveCoder& coder, BlockDecoder& decoder, const std::string& directory,
                             ExtractAction action)
    : coder_(coder), decoder_(decoder), action_(action), directory_(directory) {
  if (directory_.empty() || !is_path_separator(directory_.back())) {
    lead_ = directory_;  // "" or a bare drive: names start in the current directory
  } else if (directory_.size() == 1) {
    root_text_ = directory_;  // the root itself
  } else {
    root_text_ = directory_.substr(0, directory_.size() - 1);
  }
}

FileExtractor::~FileExtractor() {
  for (const Waiting& w : waiting_) remove_waiting(w);
}

const char* FileExtractor::body_end() const {
  // Damage met once the coder had read past the body's end comes of the
  // bytes that are missing: the cut is the news.
  if (coder_.body_cut_short() || (decoder_.damaged() && coder_.reads_past_end() > 0)) {
    return "the archive is cut short";
  }
  if (decoder_.damaged()) return "the archive is damaged";
  // A body that does not end where its last file does: a cut whose missing
  // bytes decoded cheaply, or bytes added after it.
  if (end_checked_) return "the archive is cut short or damaged";
  return nullptr;
}

bool FileExtractor::discard(int32_t size) {
  begin_progress(size);
  for (int32_t i = 0; i < size; ++i) {
    show_progress(i);
    decoder_.decode_block_byte(coder_);
    if (body_end()) return false;
  }
  return true;
}

bool FileExtractor::drop_file(int32_t size) { return discard(size); }

ExtractResult FileExtractor::skip(const std::string& path, int32_t size, const char* why) {
  print("Skipping %s %" PRId64 " -> ", shown_name(path).c_str(), int64_t(size));
  if (!discard(size)) {
    print("not extracted, %s\n", body_end());
    return ExtractResult::cut_short;
  }
  if (why) {
    print("not extracted, %s\n", why);
  } else {
    print("not extracted\n");
  }
  return ExtractResult::problem;
}

void FileExtractor::report_not_reached(const char* stored_name, int32_t size, const char* why) const {
  print("Skipping %s %" PRId64 " -> not extracted, %s\n", shown_name(directory_ + stored_name).c_str(), int64_t(size),
        why ? why : body_end());
}

bool FileExtractor::body_ends_exactly() {
  if (end_checked_) return false;
  if (decoder_.at_block_end() && coder_.body_end() != ArchiveCoder::BodyEnd::wrong) return true;
  end_checked_ = true;
  return false;
}

const TrailerEntry* FileExtractor::entry_of(int32_t index, const Trailer* trailer) const {
  if (!trailer || index < 0 || size_t(index) >= trailer->entries.size()) return nullptr;
  return &trailer->entries[size_t(index)];
}

void FileExtractor::report_flags(const std::string& path, const TrailerEntry* entry) {
  if (!entry) return;
  if (entry->flags & kFileShort) {
    print("%s: came up short when it was archived, its missing bytes are zeros\n", shown_name(path).c_str());
  }
  if (entry->flags & kFileChanged) {
    print("%s: changed while it was archived, it may not be a true copy\n", shown_name(path).c_str());
  }
}

bool FileExtractor::name_file(const Directory& dir, const std::string& temp, const std::string& name,
                              const std::string& path, const TrailerEntry* entry) {
  if (entry && !restore_mode_and_time(dir, temp, entry->mode, entry->mtime_ns)) {
    report_system_error(path.c_str());
    remove_below(dir, temp);
    print("%s: its mode and time could not be set, file removed\n", shown_name(path).c_str());
    return false;
  }
  switch (rename_no_replace(dir, temp, name)) {
    case RenameResult::done:
      break;
    case RenameResult::name_taken:
      remove_below(dir, temp);
      print("%s: not written, another file took its name meanwhile, file removed\n", shown_name(path).c_str());
      return false;
    case RenameResult::failed:
      report_system_error(path.c_str());
      remove_below(dir, temp);
      print("%s: not written, file removed\n", shown_name(path).c_str());
      return false;
  }
  if (entry && !restore_read_only(dir, name, entry->mode)) report_system_error(path.c_str());
  return true;
}

void FileExtractor::remove_waiting(const Waiting& w) {
  if (!w.temp_name.empty()) {
    Target t;
    if (find_target(w.path, w.stored_name.c_str(), t, false) == Walk::found) remove_below(*t.dir, w.temp_name);
  }
  remove_interrupt_cleanup(w.cleanup);
}

FileExtractor::Waiting& FileExtractor::wait_for_end(const std::string& path, int32_t index, int32_t size,
                                                    uint64_t checksum) {
  Waiting& w = waiting_.emplace_back();
  w.path = path;
  w.index = index;
  w.size = size;
  w.checksum = checksum;
  return w;
}

void FileExtractor::print_waiting_tests() {
  if (waiting_.empty()) return;
  // The body ended early: nothing can be checked any more.
  finish(nullptr, false);
}

bool FileExtractor::finish(const Trailer* trailer, bool body_ok) {
  bool all_good = true;
  int32_t named = 0;
  for (Waiting& w : waiting_) {
    const TrailerEntry* entry = entry_of(w.index, trailer);
    const bool good = trailer ? entry && entry->checksum == w.checksum && body_ok : body_ok;
    const char* why = trailer && body_ok ? "damaged" : "the archive is cut short or damaged";
    const std::string shown = shown_name(w.path);
    if (!good) {
      all_good = false;
      ++failed_;
    }
    if (action_ == ExtractAction::test) {
      print("Testing %s %" PRId64 " -> %s\n", shown.c_str(), int64_t(w.size), good ? "ok" : why);
    } else if (w.compared) {
      if (!good)
        print("%s: the archive's copy is %s\n", shown.c_str(),
              trailer && body_ok ? "damaged" : "not checked, the archive is cut short or damaged");
    } else if (!good) {
      remove_waiting(w);
      print("%s: %s, file removed\n", shown.c_str(), why);
    } else {
      Target t;
      Walk walk = find_target(w.path, w.stored_name.c_str(), t, false);
      if (walk != Walk::found) {
        report_system_error(w.path.c_str());
        print("%s: not written, its folder went away\n", shown.c_str());
        all_good = false;
      } else if (name_file(*t.dir, w.temp_name, t.name, w.path, entry)) {
        ++named;
      } else {
        all_good = false;
      }
      remove_interrupt_cleanup(w.cleanup);
    }
    if (good && entry && entry->flags) {
      report_flags(w.path, entry);
      all_good = false;
    }
    w.temp_name.clear();
    w.cleanup = nullptr;
  }
  if (named > 0 && trailer) print("%d file(s) verified and named\n", named);
  waiting_.clear();
  return all_good;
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

ExtractResult FileExtractor::compare(std::FILE* f, const std::string& path, int32_t size, int32_t index) {
  print("Comparing %s %" PRId64 " -> ", shown_name(path).c_str(), int64_t(size));
  checksum_.reset();
  begin_progress(size);
  bool differ = false;
  for (int32_t i = 0; i < size; ++i) {
    show_progress(i);
    int file_byte = -1;
    if (!differ) {
      file_byte = std::getc(f);
      if (file_byte == EOF) file_byte = -1;
    }
    int archive_byte = decoder_.decode_block_byte(coder_);
    if (const char* why = body_end()) {
      print("incomplete, %s\n", why);
      return ExtractResult::cut_short;
    }
    checksum_.add(archive_byte);
    if (!differ && file_byte != archive_byte) {
      print("differ at %d: file=%d archive=%d\n", i, file_byte, archive_byte);
      differ = true;
    }
  }
  const uint64_t sum = checksum_.value();
  const TrailerEntry* entry = entry_of(index, trailer_);
  if (trailer_ && (!entry || entry->checksum != sum)) {
    // A difference found is then the archive's fault, not the file's.
    if (differ) {
      print("%s: the archive's copy is damaged\n", shown_name(path).c_str());
    } else {
      print("the archive's copy is damaged\n");
    }
    ++failed_;
    return ExtractResult::problem;
  }
  if (!trailer_) wait_for_end(path, index, size, sum).compared = true;
  if (differ) return ExtractResult::problem;
  if (std::getc(f) != EOF) {
    print("file is longer\n");
    return ExtractResult::problem;
  }
  print("identical   \n");
  if (entry && entry->flags) {
    report_flags(path, entry);
    return ExtractResult::problem;
  }
  return ExtractResult::ok;
}

ExtractResult FileExtractor::test(const std::string& path, int32_t size, int32_t index, bool ends_body) {
  checksum_.reset();
  begin_progress(size);
  // A file that proves incomplete is told after the ones still waiting,
  // which come before it in the list.
  auto incomplete = [&](const char* why) {
    print_waiting_tests();
    print("Testing %s %" PRId64 " -> incomplete, %s\n", shown_name(path).c_str(), int64_t(size), why);
    ++failed_;
    return ExtractResult::cut_short;
  };
  for (int32_t i = 0; i < size; ++i) {
    show_progress(i);
    const int c = decoder_.decode_block_byte(coder_);
    if (const char* why = body_end()) return incomplete(why);
    checksum_.add(c);
  }
  if (ends_body && !trailer_ && !body_ends_exactly()) return incomplete(body_end());
  const uint64_t sum = checksum_.value();
  if (!trailer_) {
    wait_for_end(path, index, size, sum);
    return ExtractResult::ok;
  }
  const TrailerEntry* entry = entry_of(index, trailer_);
  const bool good = entry && entry->checksum == sum;
  print("Testing %s %" PRId64 " -> %s\n", shown_name(path).c_str(), int64_t(size), good ? "ok" : "damaged");
  if (!good) {
    ++failed_;
    return ExtractResult::problem;
  }
  if (entry->flags) {
    report_flags(path, entry);
    return ExtractResult::problem;
  }
  return ExtractResult::ok;
}

ExtractResult FileExtractor::write(const Target& t, const std::string& path, const char* stored_name, int32_t size,
                                   int32_t index, bool ends_body) {
  // Written under a temporary name: an interrupt, a cut-short body or a
  // fatal error part way (out of memory as the models are built) removes
  // it, so no partial file is ever left under the real name.
  PendingFile out(*t.dir, kTempPrefix);
  if (!out.file()) {
    report_system_error(path.c_str());
    return skip(path, size, nullptr);
  }
  print("Extracting %s %" PRId64 " -> ", shown_name(path).c_str(), int64_t(size));
  checksum_.reset();
  begin_progress(size);
  for (int32_t i = 0; i < size; ++i) {
    show_progress(i);
    int c = decoder_.decode_block_byte(coder_);
    if (const char* why = body_end()) {
      out.discard();
      print("incomplete, %s, file removed\n", why);
      return ExtractResult::cut_short;
    }
    checksum_.add(c);
    std::putc(c, out.file());
  }
  // Without a checksum known now, the last file's bytes are only right if
  // the body ends with them.
  if (ends_body && !trailer_ && !body_ends_exactly()) {
    out.discard();
    print("incomplete, %s, file removed\n", body_end());
    return ExtractResult::cut_short;
  }
  if (!out.close()) {
    report_system_error(path.c_str());
    out.discard();
    print("not written, file removed\n");
    return ExtractResult::problem;
  }
  const uint64_t sum = checksum_.value();
  if (!trailer_) {
    // Named at the end, once the trailer is read or the body's end checks
    // out; meanwhile no directory of it is held open.
    Waiting& w = wait_for_end(path, index, size, sum);
    w.stored_name = stored_name;
    w.temp_name = out.temp_name();
    w.cleanup = out.keep(root_, t.walked_dir + w.temp_name);
    print("done        \n");
    return ExtractResult::ok;
  }
  const TrailerEntry* entry = entry_of(index, trailer_);
  if (!entry || entry->checksum != sum) {
    out.discard();
    print("damaged, file removed\n");
    ++failed_;
    return ExtractResult::problem;
  }
  if (!restore_mode_and_time(*t.dir, out.temp_name(), entry->mode, entry->mtime_ns)) {
    report_system_error(path.c_str());
    out.discard();
    print("not written, its mode and time could not be set, file removed\n");
    return ExtractResult::problem;
  }
  switch (out.commit(t.name)) {
    case RenameResult::done:
      break;
    case RenameResult::name_taken:
      out.discard();
      print("not written, another file took its name meanwhile, file removed\n");
      return ExtractResult::problem;
    case RenameResult::failed:
      report_system_error(path.c_str());
      out.discard();
      print("not written, file removed\n");
      return ExtractResult::problem;
  }
  if (!restore_read_only(*t.dir, t.name, entry->mode)) report_system_error(path.c_str());
  print("done        \n");
  if (entry->flags) {
    report_flags(path, entry);
    return ExtractResult::problem;
  }
  return ExtractResult::ok;
}

ExtractResult FileExtractor::extract_file(const char* stored_name, int32_t size, int32_t index, bool ends_body) {
  ++handled_;
  const std::string path = directory_ + stored_name;
  if (action_ == ExtractAction::test) return test(path, size, index, ends_body);
  // Refused names are still decoded, so the files after them come out right.
  if (!is_safe_stored_name(stored_name)) return skip(path, size, "unsafe name (absolute, drive or ..)");
  Target t;
  switch (find_target(path, stored_name, t)) {
    case Walk::found:
      break;
    case Walk::through_link:
      return skip(path, size, "its path runs through a link");
    case Walk::failed:
      report_system_error(path.c_str());
      return skip(path, size, nullptr);
  }
  if (t.name.empty() || t.name == ".") {
    report_system_error(path.c_str(), EISDIR);
    return skip(path, size, nullptr);
  }
  // Existing files are compared, never replaced, and only regular ones are
  // opened: a link could lead out of the target, a FIFO would wait for ever.
  switch (entry_kind(*t.dir, t.name)) {
    case EntryKind::missing:
      return write(t, path, stored_name, size, index, ends_body);
    case EntryKind::regular: {
      bool not_regular = false;
      if (FilePtr f{open_regular_below(*t.dir, t.name, not_regular)}) return compare(f.get(), path, size, index);
      if (not_regular) return skip(path, size, "not a regular file");
      report_system_error(path.c_str());
      return skip(path, size, nullptr);
    }
    case EntryKind::link:
      return skip(path, size, "its path runs through a link");
    case EntryKind::directory:
      report_system_error(path.c_str(), EISDIR);
      return skip(path, size, nullptr);
    case EntryKind::other:
      return skip(path, size, "not a regular file");
    case EntryKind::unknown:
      break;
  }
  report_system_error(path.c_str());
  return skip(path, size, nullptr);
}

}  // namespace zorvix
