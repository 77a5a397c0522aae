#include <cinttypes>

#include "frontend/file_codec.h"
#include "frontend/platform.h"
#include "frontend/stored_name.h"

namespace zorvix {

namespace {

const char kCutShort[] = "incomplete, the archive is cut short";

}  // namespace

bool FileExtractor::discard(int32_t size) {
  for (int32_t i = 0; i < size; ++i) {
    show_progress(i);
    decoder_.decode_block_byte(coder_);
    if (coder_.body_cut_short()) return false;
  }
  return true;
}

void FileExtractor::report_not_reached(const std::string& path, int32_t size) {
  print("Skipping %s %" PRId64 " -> not extracted, the archive is cut short\n", path.c_str(),
        int64_t(size));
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
    if (coder_.body_cut_short()) {
      print("%s\n", kCutShort);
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
  print("Extracting %s %" PRId64 " -> ", path.c_str(), int64_t(size));
  for (int32_t i = 0; i < size; ++i) {
    show_progress(i);
    int c = decoder_.decode_block_byte(coder_);
    if (coder_.body_cut_short()) {
      // The last bytes may already be wrong: leave no file that looks whole.
      std::fclose(f);
      remove_file(path);
      print("%s, file removed\n", kCutShort);
      return ExtractResult::cut_short;
    }
    std::putc(c, f);
  }
  if (!close_file_checked(f)) {
    report_system_error(path.c_str());
    remove_file(path);
    print("not written, file removed\n");
    return ExtractResult::problem;
  }
  print("done        \n");
  return ExtractResult::ok;
}

ExtractResult FileExtractor::extract_file(const std::string& path, const char* stored_name,
                                          int32_t size) {
  if (!is_safe_stored_name(stored_name)) {
    // Still decoded, so the files after it come out right.
    print("Skipping %s %" PRId64 " -> ", path.c_str(), int64_t(size));
    if (!discard(size)) {
      print("not extracted, the archive is cut short\n");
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
    print("not extracted, the archive is cut short\n");
    return ExtractResult::cut_short;
  }
  print("not extracted\n");
  return ExtractResult::problem;
}

}  // namespace zorvix
