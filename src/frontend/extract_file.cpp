#include "frontend/extract_file.h"

#include <cerrno>
#include <cinttypes>

#include "frontend/platform.h"
#include "frontend/run_report.h"
#include "frontend/stored_name.h"

namespace zorvix {

namespace {

// Extracted files are written under a name of this form in their own
// folder and get their real name only when whole.
constexpr const char* kTempPrefix = ".zorvix.tmp";

}  // namespace

FileExtractor::FileExtractor(ArchiveCoder& coder, BlockDecoder& decoder, const std::string& directory)
    : coder_(coder), decoder_(decoder), directory_(directory) {
  if (directory_.empty() || !is_path_separator(directory_.back())) {
    lead_ = directory_;  // "" or a bare drive: names start in the current directory
  } else if (directory_.size() == 1) {
    root_text_ = directory_;  // the root itself
  } else {
    root_text_ = directory_.substr(0, directory_.size() - 1);
  }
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
  print("Skipping %s %" PRId64 " -> not extracted, %s\n", shown_name(directory_ + stored_name).c_str(),
        int64_t(size), why ? why : body_end());
}

void FileExtractor::report_written_past_end() const {
  for (const std::string& path : written_past_end_) {
    print("%s: written after the end of the archive was reached, its last bytes may be wrong\n",
          shown_name(path).c_str());
  }
}

bool FileExtractor::body_ends_exactly() {
  if (end_checked_) return false;
  if (decoder_.at_block_end() && coder_.at_body_end()) return true;
  end_checked_ = true;
  return false;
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

FileExtractor::Walk FileExtractor::find_target(const std::string& path, const char* stored_name, Target& t) {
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
      if (error == ENOENT) {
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
  return Walk::found;
}

ExtractResult FileExtractor::compare(std::FILE* f, const std::string& path, int32_t size) {
  print("Comparing %s %" PRId64 " -> ", shown_name(path).c_str(), int64_t(size));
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
    if (!differ && file_byte != archive_byte) {
      print("differ at %d: file=%d archive=%d\n", i, file_byte, archive_byte);
      differ = true;
    }
  }
  if (differ) return ExtractResult::problem;
  if (std::getc(f) != EOF) {
    print("file is longer\n");
    return ExtractResult::problem;
  }
  print("identical   \n");
  return ExtractResult::ok;
}

ExtractResult FileExtractor::write(const Target& t, const std::string& path, int32_t size, bool ends_body) {
  // Written under a temporary name: an interrupt, a cut-short body or a
  // fatal error part way (out of memory as the models are built) removes
  // it, so no partial file is ever left under the real name.
  PendingFile out(*t.dir, kTempPrefix);
  if (!out.file()) {
    report_system_error(path.c_str());
    return skip(path, size, nullptr);
  }
  print("Extracting %s %" PRId64 " -> ", shown_name(path).c_str(), int64_t(size));
  begin_progress(size);
  for (int32_t i = 0; i < size; ++i) {
    show_progress(i);
    int c = decoder_.decode_block_byte(coder_);
    if (const char* why = body_end()) {
      out.discard();
      print("incomplete, %s, file removed\n", why);
      return ExtractResult::cut_short;
    }
    std::putc(c, out.file());
  }
  // The last file's bytes are only right if the body ends with them.
  if (ends_body && !body_ends_exactly()) {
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
  if (coder_.reads_past_end() > 0) written_past_end_.push_back(path);
  print("done        \n");
  return ExtractResult::ok;
}

ExtractResult FileExtractor::extract_file(const char* stored_name, int32_t size, bool ends_body) {
  const std::string path = directory_ + stored_name;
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
      return write(t, path, size, ends_body);
    case EntryKind::regular: {
      bool not_regular = false;
      if (FilePtr f{open_regular_below(*t.dir, t.name, not_regular)}) return compare(f.get(), path, size);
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
