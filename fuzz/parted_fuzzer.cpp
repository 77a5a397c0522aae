// Fuzz target: a parted archive's bytes, extracted through the codec in
// memory: read at any offset, its parts decoded at once on two threads, when
// the input's length is even; as a stream, its parts in turn, when it is
// odd. Inputs where any header could name a level above 2 are left alone (a
// level-9 part would need 3.7 GB). Whatever the bytes, the run ends, refused
// or with a result; every call about a file names a file of the listing and
// comes once; no byte is written outside the file's listed size or twice;
// and a file named holds every byte of its listed size.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "base/byte_stream.h"
#include "base/fatal_error.h"
#include "codec/zorvix.h"
#include "fuzz_support.h"

namespace {

using namespace zorvix;
using zorvix::fuzz::check;

// Whether every "zorvix -" in the bytes is followed by a level of 0 to 2.
bool low_levels_only(const uint8_t* data, size_t size) {
  static const char kLine[] = "zorvix -";
  const size_t n = sizeof kLine - 1;
  for (size_t i = 0; i + n <= size; ++i) {
    if (std::memcmp(data + i, kLine, n) != 0) continue;
    if (i + n >= size || data[i + n] < '0' || data[i + n] > '2') return false;
  }
  return true;
}

class Bytes final : public RandomAccess {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int64_t length() override { return int64_t(size_); }
  bool read_at(int64_t offset, uint8_t* out, size_t n) override {
    if (offset < 0 || uint64_t(offset) > size_ || n > size_ - size_t(offset)) return false;
    std::memcpy(out, data_ + offset, n);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// A file's output: the bytes written, by write() or at offsets, with every
// range kept so that a byte written twice shows. Nothing is held but the
// ranges, whatever size the listing claims.
struct Output final : FileOutput {
  explicit Output(int64_t size) : size(size) {}
  void write(const uint8_t*, size_t n) override {
    place(appended_at, n);
    appended_at += int64_t(n);
  }
  void write_at(int64_t offset, const uint8_t*, size_t n) override { place(offset, n); }
  void finish(bool) override {}

  void place(int64_t offset, size_t n) {
    if (n == 0) return;
    std::lock_guard<std::mutex> hold(lock);
    check(offset >= 0 && int64_t(n) <= size - offset, "a byte written outside the file's listed size");
    const int64_t end = offset + int64_t(n);
    auto next = ranges.lower_bound(offset);
    check(next == ranges.end() || next->first >= end, "a byte written twice");
    check(next == ranges.begin() || std::prev(next)->second <= offset, "a byte written twice");
    ranges[offset] = end;
    written += int64_t(n);
  }

  const int64_t size;
  int64_t appended_at = 0;
  int64_t written = 0;
  std::map<int64_t, int64_t> ranges;
  std::mutex lock;
};

class Watcher final : public ExtractObserver {
 public:
  void listed(const ArchiveListing& l) override {
    check(outputs_.empty(), "listed twice");
    for (const ListedFile& f : l.files) outputs_.push_back(std::make_unique<Output>(f.size));
    seen_.assign(l.files.size(), 0);
  }
  FileOutput* begin_file(int32_t index) override {
    check(once(index, 1), "a file begun twice, or outside the listing");
    return outputs_[size_t(index)].get();
  }
  void judged(int32_t index, const FileVerdict& v) override {
    check(once(index, 2), "a file judged twice, or outside the listing");
    const Output& out = *outputs_[size_t(index)];
    if (v.fate == Fate::name || v.fate == Fate::name_and_report) {
      check(out.written == out.size, "a file named without every byte of its listed size");
    }
  }
  void not_reached(int32_t index, const std::string&) override {
    check(once(index, 4), "a file not reached twice, or outside the listing");
  }

 private:
  bool once(int32_t index, uint8_t what) {
    if (index < 0 || size_t(index) >= seen_.size() || (seen_[size_t(index)] & what)) return false;
    seen_[size_t(index)] |= what;
    return true;
  }

  std::vector<std::unique_ptr<Output>> outputs_;
  std::vector<uint8_t> seen_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!low_levels_only(data, size)) return 0;
  Bytes file(data, size);
  MemorySource stream(data, size);
  Watcher watcher;
  MemoryTally tally;
  ExtractSettings settings;
  settings.threads = 2;
  settings.memory_budget = int64_t(1) << 30;
  try {
    (void)extract_archive(stream, size % 2 == 0 ? &file : nullptr, watcher, tally, settings);
  } catch (const ArchiveRefused&) {
  } catch (const FatalError&) {
  }
  return 0;
}
