/*
 * Feeds the codec bytes from a regular file or a link's target text. A failed open, seek or read
 * leaves no open file, so later reads give 0 bytes, grew() and changed() answer false, and
 * failure() tells why.
 */
#include "frontend/input_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zorvix {

InputFile::InputFile(const std::string& path, int64_t offset, int64_t whole_size)
    : path_(path), whole_size_(whole_size) {
  bool not_regular = false;
  file_.reset(open_regular_file(path, not_regular));
  if (!file_) {
    if (!not_regular) report_system_error(path.c_str());
    failure_ = not_regular ? "not a regular file now" : "cannot be opened now";
    return;
  }
  stamped_ = stamp_file(file_.get(), stamp_);
  // Drops whatever the failed call left, so mode() and mtime_ns() give the defaults.
  if (!stamped_) stamp_ = FileStamp();
  if (offset > 0 && !file_seek(file_.get(), offset)) {
    report_system_error(path.c_str());
    file_.reset();
    failure_ = "cannot be read now";
  }
}

size_t InputFile::read(uint8_t* data, size_t n) {
  if (!file_) return 0;
  const size_t got = std::fread(data, 1, n, file_.get());
  if (got < n && std::ferror(file_.get())) {
    report_system_error(path_.c_str());
    file_.reset();
    failure_ = "cannot be read now";
  }
  return got;
}

bool InputFile::grew() {
  if (!file_) return false;
  // This takes a byte from the stream, so it must follow the last read().
  if (whole_size_ < 0) return std::getc(file_.get()) != EOF;
  FileStamp now;
  return stamp_file(file_.get(), now) && now.size > whole_size_;
}

bool InputFile::changed() {
  if (!file_ || !stamped_) return false;
  FileStamp now;
  return !stamp_file(file_.get(), now) || now.size != stamp_.size || now.mtime_ns != stamp_.mtime_ns ||
         now.ctime_ns != stamp_.ctime_ns;
}

size_t LinkInput::read(uint8_t* data, size_t n) {
  // at_ never passes the target's size, so this cannot wrap: 10 bytes asked for 8 at a time give
  // 8, 2, then 0.
  const size_t got = std::min(n, target_.size() - at_);
  std::memcpy(data, target_.data() + at_, got);
  at_ += got;
  return got;
}

}  // namespace zorvix
