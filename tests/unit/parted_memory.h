// Parted archives made and read in memory through the public API: inputs
// held as strings, the archive and its parts' stores in memory, and an
// extraction observer that keeps every file's bytes and judgement.
#pragma once

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/byte_stream.h"
#include "codec/zorvix.h"

namespace zorvix::test {

struct NamedBytes {
  std::string name;
  std::string bytes;
};

// A file's bytes from an offset on.
class StringInput final : public InputReader {
 public:
  StringInput(const std::string& bytes, int64_t offset) : bytes_(bytes), at_(size_t(offset)) {}
  size_t read(uint8_t* data, size_t n) override {
    const size_t k = at_ < bytes_.size() ? std::min(n, bytes_.size() - at_) : 0;
    std::memcpy(data, bytes_.data() + at_, k);
    at_ += k;
    return k;
  }
  uint32_t mode() const override { return 0640; }
  int64_t mtime_ns() const override { return 1700000000123456789; }
  const char* failure() const override { return nullptr; }
  bool grew() override { return false; }
  bool changed() override { return false; }

 private:
  const std::string& bytes_;
  size_t at_;
};

// The archive, appended to and written again over its start.
class StringArchive final : public ArchiveSink {
 public:
  bool write(const uint8_t* data, size_t n) override {
    bytes.append(reinterpret_cast<const char*>(data), n);
    return true;
  }
  bool write_at(int64_t offset, const uint8_t* data, size_t n) override {
    if (offset < 0 || size_t(offset) + n > bytes.size()) return false;
    std::memcpy(bytes.data() + offset, data, n);
    return true;
  }
  std::string bytes;
};

class StringPart final : public PartStore {
 public:
  ByteSink& sink() override { return sink_; }
  ByteSource& bytes() override {
    source_ = std::make_unique<MemorySource>(sink_.bytes());
    return *source_;
  }

 private:
  MemorySink sink_;
  std::unique_ptr<MemorySource> source_;
};

// Hands the files over from memory. Its calls come one at a time.
class StringFiles : public PartedCompressObserver {
 public:
  explicit StringFiles(const std::vector<NamedBytes>& files) : files_(files) {}
  std::unique_ptr<InputReader> open(int32_t index, int64_t offset) override {
    return std::make_unique<StringInput>(files_[size_t(index)].bytes, offset);
  }
  std::unique_ptr<PartStore> new_part(int32_t) override { return std::make_unique<StringPart>(); }

 private:
  const std::vector<NamedBytes>& files_;
};

inline std::vector<ArchiveInput> inputs_of(const std::vector<NamedBytes>& files) {
  std::vector<ArchiveInput> in;
  for (const NamedBytes& f : files) in.push_back({f.name, int64_t(f.bytes.size()), false});
  return in;
}

inline std::string compress_in_memory(const std::vector<NamedBytes>& files, int level, int64_t part_size,
                                      int threads = 1) {
  StringArchive archive;
  StringFiles observer(files);
  PartedSettings settings;
  settings.level = level;
  settings.part_size = part_size;
  settings.threads = threads;
  settings.memory_budget = int64_t(1) << 30;
  MemoryTally tally;
  compress_parted(inputs_of(files), {}, archive, settings, observer, tally);
  return archive.bytes;
}

// An archive in memory read at any offset.
class StringFile final : public RandomAccess {
 public:
  explicit StringFile(const std::string& bytes) : bytes_(bytes) {}
  int64_t length() override { return int64_t(bytes_.size()); }
  bool read_at(int64_t offset, uint8_t* data, size_t n) override {
    if (offset < 0 || uint64_t(offset) > bytes_.size() || n > bytes_.size() - size_t(offset)) return false;
    std::memcpy(data, bytes_.data() + offset, n);
    return true;
  }

 private:
  const std::string& bytes_;
};

// What an extraction gave of each file.
struct ExtractedFile {
  std::string bytes;
  bool begun = false;
  bool finished = false;
  std::optional<FileVerdict> verdict;
  std::optional<std::string> not_reached;
  int64_t unwritten = 0;  // of a file in pieces, bytes no piece wrote
};

// Keeps every file's bytes and judgement. A file's bytes come by write()
// or, in pieces, by write_at() from several threads at once: they go into
// a buffer of the listed size, and every byte written is counted, so that
// a byte written twice or not at all shows.
class KeepingObserver : public ExtractObserver {
 public:
  void listed(const ArchiveListing& l) override {
    listing = l;
    files.assign(l.files.size(), {});
    outputs_.clear();
    for (const ListedFile& f : l.files) outputs_.push_back(std::make_unique<Output>(size_t(f.size)));
  }
  FileOutput* begin_file(int32_t index) override {
    ExtractedFile& f = at(index);
    if (f.begun) problems.push_back("begun twice: " + std::to_string(index));
    f.begun = true;
    return outputs_[size_t(index)].get();
  }
  void judged(int32_t index, const FileVerdict& v) override {
    ExtractedFile& f = at(index);
    if (f.verdict) problems.push_back("judged twice: " + std::to_string(index));
    f.verdict = v;
    Output& out = *outputs_[size_t(index)];
    f.finished = out.finished;
    f.bytes = out.appended;
    if (out.pieces) {
      f.bytes = out.placed;
      for (uint8_t n : out.writes) {
        if (n > 1) problems.push_back("a byte written twice: " + std::to_string(index));
        f.unwritten += n == 0;
      }
    }
    if (out.overrun) problems.push_back("written past its size: " + std::to_string(index));
  }
  void not_reached(int32_t index, const std::string& why) override {
    ExtractedFile& f = at(index);
    if (f.not_reached) problems.push_back("not reached twice: " + std::to_string(index));
    f.not_reached = why;
  }

  ArchiveListing listing;
  std::vector<ExtractedFile> files;
  std::vector<std::string> problems;

 private:
  struct Output final : FileOutput {
    explicit Output(size_t size) : placed(size, '\0'), writes(size, 0) {}
    void write(const uint8_t* data, size_t n) override { appended.append(reinterpret_cast<const char*>(data), n); }
    void write_at(int64_t offset, const uint8_t* data, size_t n) override {
      pieces = true;
      if (offset < 0 || size_t(offset) + n > placed.size()) {
        overrun = true;
        return;
      }
      std::memcpy(placed.data() + offset, data, n);
      for (size_t k = 0; k < n; ++k) ++writes[size_t(offset) + k];
    }
    void finish(bool) override { finished = true; }

    std::string appended;
    std::string placed;
    std::vector<uint8_t> writes;
    std::atomic<bool> pieces{false};
    std::atomic<bool> overrun{false};
    bool finished = false;
  };

  ExtractedFile& at(int32_t index) {
    if (index < 0 || size_t(index) >= files.size()) {
      problems.push_back("no such file: " + std::to_string(index));
      static ExtractedFile nowhere;
      return nowhere;
    }
    return files[size_t(index)];
  }

  std::vector<std::unique_ptr<Output>> outputs_;
};

inline bool named(const ExtractedFile& f) {
  return f.verdict && (f.verdict->fate == Fate::name || f.verdict->fate == Fate::name_and_report);
}

}  // namespace zorvix::test
