#include "frontend/extract_file.h"

#include <cinttypes>

#include "frontend/platform.h"
#include "frontend/run_report.h"
#include "frontend/stored_name.h"

namespace zorvix {

namespace {

// An output file being written. Unless it is released, it is closed and
// removed when it goes away: after a cut-short body, and when a fatal error
// (out of memory as the models are built) ends the run part way, so no
// partial file is left to look whole.
class PendingOutput {
 public:
  PendingOutput(std::FILE* f, const std::string& path) : f_(f), path_(path) {}
  ~PendingOutput() { discard(); }
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  std::FILE* get() const { return f_; }
  std::FILE* release() {
    std::FILE* f = f_;
    f_ = nullptr;
    return f;
  }
  void discard() {
    if (!f_) return;
    std::fclose(release());
    remove_file(path_);
  }

 private:
  std::FILE* f_;
  const std::string& path_;
};

}  // namespace

const char* FileExtractor::body_end() const {
  // Damage met once the coder had read past the body's end comes of the
  // bytes that are missing: the cut is the news.
  if (coder_.body_cut_short() || (decoder_.damaged() && coder_.reads_past_end() > 0)) {
    return "the archive is cut short";
  }
  if (decoder_.damaged()) return "the archive is damaged";
  return nullptr;
}

bool FileExtractor::discard(int32_t size) {
  for (int32_t i = 0; i < size; ++i) {
    show_progress(i);
    decoder_.decode_block_byte(coder_);
    if (body_end()) return false;
  }
  return true;
}

void FileExtractor::report_not_reached(const std::string& path, int32_t size) const {
  print("Skipping %s %" PRId64 " -> not extracted, %s\n", path.c_str(), int64_t(size), body_end());
}

void FileExtractor::report_written_past_end() const {
  for (const std::string& path : written_past_end_) {
    print("%s: written after the end of the archive was reached, its last bytes may be wrong\n", path.c_str());
  }
}

std::FILE* FileExtractor::create_output(const std::string& path) {
  // "x": a file that exists but could not be read is never overwritten.
  std::FILE* f = open_file(path, "wbx");
  if (f) return f;
  std::string prefix = path;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = prefix[i];
    if (c != '/' && c != '\\') continue;
    prefix.resize(i);
    if (create_directory(prefix)) print("Created directory %s\n", prefix.c_str());
    prefix = path;
  }
  return open_file(path, "wbx");
}

ExtractResult FileExtractor::compare(std::FILE* f, const std::string& path, int32_t size) {
  print("Comparing %s %" PRId64 " -> ", path.c_str(), int64_t(size));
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

ExtractResult FileExtractor::write(std::FILE* f, const std::string& path, int32_t size) {
  PendingOutput out(f, path);
  print("Extracting %s %" PRId64 " -> ", path.c_str(), int64_t(size));
  for (int32_t i = 0; i < size; ++i) {
    show_progress(i);
    int c = decoder_.decode_block_byte(coder_);
    if (const char* why = body_end()) {
      // The last bytes may already be wrong: leave no file that looks whole.
      out.discard();
      print("incomplete, %s, file removed\n", why);
      return ExtractResult::cut_short;
    }
    std::putc(c, out.get());
  }
  if (!close_file_checked(out.release())) {
    report_system_error(path.c_str());
    remove_file(path);
    print("not written, file removed\n");
    return ExtractResult::problem;
  }
  if (coder_.reads_past_end() > 0) written_past_end_.push_back(path);
  print("done        \n");
  return ExtractResult::ok;
}

ExtractResult FileExtractor::extract_file(const std::string& path, const char* stored_name,
                                          int32_t size) {
  if (!is_safe_stored_name(stored_name)) {
    // Still decoded, so the files after it come out right.
    print("Skipping %s %" PRId64 " -> ", path.c_str(), int64_t(size));
    if (!discard(size)) {
      print("not extracted, %s\n", body_end());
      return ExtractResult::cut_short;
    }
    print("not extracted, unsafe name (absolute, drive or ..)\n");
    return ExtractResult::problem;
  }
  if (FilePtr existing{open_file(path, "rb")}) return compare(existing.get(), path, size);
  std::FILE* out = create_output(path);
  if (out) return write(out, path, size);
  report_system_error(path.c_str());
  print("Skipping %s %" PRId64 " -> ", path.c_str(), int64_t(size));
  if (!discard(size)) {
    print("not extracted, %s\n", body_end());
    return ExtractResult::cut_short;
  }
  print("not extracted\n");
  return ExtractResult::problem;
}

}  // namespace zorvix
