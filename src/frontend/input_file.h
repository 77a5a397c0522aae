// An input file as the codec reads it: opened only when it is a regular
// file (a FIFO put in its place since it was gathered would wait for ever),
// its mode and times taken as it is opened and again after it was read, so
// that a file rewritten meanwhile is told.
#pragma once

#include <cstdint>
#include <string>

#include "codec/zorvix.h"
#include "platform/platform.h"

namespace zorvix {

class InputFile final : public InputReader {
 public:
  // Opens path; a file that cannot be opened gives no bytes, and says why.
  // A piece of a parted archive's file is read from `offset` on; its whole
  // size as gathered, `whole_size`, tells whether the file grew (-1: what
  // follows the bytes read does).
  explicit InputFile(const std::string& path, int64_t offset = 0, int64_t whole_size = -1);

  size_t read(uint8_t* data, size_t n) override;
  uint32_t mode() const override { return stamp_.mode; }
  int64_t mtime_ns() const override { return stamp_.mtime_ns; }
  const char* failure() const override { return failure_; }
  bool grew() override;
  bool changed() override;

 private:
  std::string path_;
  FilePtr file_;
  FileStamp stamp_;  // as it was opened
  bool stamped_ = false;
  int64_t whole_size_;
  const char* failure_ = nullptr;
};

// A link met in a folder, as the codec reads it: its target's text, and its
// own time (a link's mode is not kept: links have none of their own).
class LinkInput final : public InputReader {
 public:
  LinkInput(const std::string& target, int64_t mtime_ns) : target_(target), mtime_ns_(mtime_ns) {}
  size_t read(uint8_t* data, size_t n) override;
  uint32_t mode() const override { return 0777; }
  int64_t mtime_ns() const override { return mtime_ns_; }
  const char* failure() const override { return nullptr; }
  bool grew() override { return false; }
  bool changed() override { return false; }

 private:
  std::string target_;
  int64_t mtime_ns_;
  size_t at_ = 0;
};

}  // namespace zorvix
