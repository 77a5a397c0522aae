// A parted archive coded and decoded on several threads in memory: the same
// bytes for every thread count, the program's calls one at a time, and
// every byte of a file in pieces written once. Short enough to run under
// ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "codec/parted_run.h"
#include "parted_memory.h"
#include "support/test_support.h"

namespace zorvix {
namespace {

using test::NamedBytes;

// Small parts, so that seven of them stay quick under ThreadSanitizer.
constexpr int64_t kPartSize = 8 << 10;

// Several parts of whole files, and a file in four pieces among them.
std::vector<NamedBytes> inputs() {
  std::string text;
  for (int i = 0; text.size() < 5000; ++i) text += "line " + std::to_string(i * 7919 % 1000) + " of the text\n";
  return {{"text", text},
          {"noise", test::random_bytes(4000, 3)},
          {"big", test::random_bytes(10000, 4) + text + std::string(10000, 'z')},
          {"small", "a small file"},
          {"empty", ""},
          {"tail", test::random_bytes(6000, 5)}};
}

// Counts calls that begin while another is under way. Each call yields
// for a while inside, so that an overlap has room to show.
class OneAtATime {
 public:
  class Call {
   public:
    explicit Call(OneAtATime& c) : c_(c) {
      if (c_.busy_.exchange(true)) c_.overlaps_.fetch_add(1);
      for (int i = 0; i < 100; ++i) std::this_thread::yield();
    }
    ~Call() { c_.busy_.store(false); }

   private:
    OneAtATime& c_;
  };
  int overlaps() const { return overlaps_.load(); }

 private:
  std::atomic<bool> busy_{false};
  std::atomic<int> overlaps_{0};
};

class CheckedFiles final : public test::StringFiles {
 public:
  using StringFiles::StringFiles;
  void planned(const PartedPlan& p) override {
    OneAtATime::Call c(calls);
    plan = p;
  }
  std::unique_ptr<InputReader> open(int32_t index, int64_t offset) override {
    OneAtATime::Call c(calls);
    return StringFiles::open(index, offset);
  }
  std::unique_ptr<PartStore> new_part(int32_t part) override {
    OneAtATime::Call c(calls);
    return StringFiles::new_part(part);
  }
  void file_begins(int32_t, int32_t, int32_t) override {
    OneAtATime::Call c(calls);
    ++begun;
  }
  void file_ends(int32_t, int32_t, int32_t, const CodedFile&) override {
    OneAtATime::Call c(calls);
    ++ended;
  }
  void run_progress(int64_t done, int64_t total) override {
    OneAtATime::Call c(calls);
    if (done < last_done || done > total) ++progress_wrong;
    last_done = done;
  }
  void check() override { OneAtATime::Call c(calls); }

  OneAtATime calls;
  PartedPlan plan;
  int begun = 0, ended = 0, progress_wrong = 0;
  int64_t last_done = 0;
};

class CheckedExtraction final : public test::KeepingObserver {
 public:
  void listed(const ArchiveListing& l) override {
    OneAtATime::Call c(calls);
    KeepingObserver::listed(l);
  }
  bool wanted(int32_t index) override {
    OneAtATime::Call c(calls);
    return KeepingObserver::wanted(index);
  }
  FileOutput* begin_file(int32_t index) override {
    OneAtATime::Call c(calls);
    return KeepingObserver::begin_file(index);
  }
  void run_progress(int64_t done, int64_t total) override {
    OneAtATime::Call c(calls);
    if (done < last_done || done > total) ++progress_wrong;
    last_done = done;
  }
  void judged(int32_t index, const FileVerdict& v) override {
    OneAtATime::Call c(calls);
    KeepingObserver::judged(index, v);
  }
  void not_reached(int32_t index, const std::string& why) override {
    OneAtATime::Call c(calls);
    KeepingObserver::not_reached(index, why);
  }
  void folders(const std::vector<ArchiveFolder>& f) override {
    OneAtATime::Call c(calls);
    KeepingObserver::folders(f);
  }

  OneAtATime calls;
  int progress_wrong = 0;
  int64_t last_done = 0;
};

std::string compressed(const std::vector<NamedBytes>& files, int threads, int64_t memory, CheckedFiles& observer) {
  test::StringArchive archive;
  PartedSettings settings;
  settings.level = 1;
  settings.part_size = kPartSize;
  settings.threads = threads;
  settings.memory_budget = memory;
  MemoryTally tally;
  const CompressResult r = compress_parted(test::inputs_of(files), {}, archive, settings, observer, tally);
  EXPECT_EQ(r.archive_bytes, int64_t(archive.bytes.size()));
  EXPECT_TRUE(r.true_copies);
  return archive.bytes;
}

TEST(PartedThreads, SameBytesOnAnyThreadsAndCallsOneAtATime) {
  const std::vector<NamedBytes> files = inputs();
  const int64_t part_memory = coder_memory(1, kPartSize);
  struct Run {
    int threads;
    int64_t memory;
    int at_once;
    int threads_per_part;
  } runs[] = {
      {1, int64_t(1) << 30, 1, 1},
      {2, int64_t(1) << 30, 2, 1},
      {4, int64_t(1) << 30, 4, 1},
      // The memory for two parts at once: each gets a second thread.
      {4, 2 * part_memory, 2, 2},
  };
  std::string one;
  for (const Run& run : runs) {
    SCOPED_TRACE(std::to_string(run.threads) + " threads, " + std::to_string(run.memory) + " bytes");
    const int threads = run.threads;
    CheckedFiles observer(files);
    const std::string bytes = compressed(files, threads, run.memory, observer);
    EXPECT_EQ(observer.plan.parts, 7);
    EXPECT_EQ(observer.plan.at_once, run.at_once);
    EXPECT_EQ(observer.plan.threads_per_part, run.threads_per_part);
    EXPECT_EQ(observer.calls.overlaps(), 0);
    EXPECT_EQ(observer.begun, 9);  // five whole files and four pieces
    EXPECT_EQ(observer.ended, 9);
    // The run's count only grows, whichever part's thread tells it.
    EXPECT_EQ(observer.progress_wrong, 0);
    if (threads == 1) {
      one = bytes;
    } else {
      EXPECT_TRUE(bytes == one) << "the archive differs from the one coded on one thread";
    }
  }

  for (bool at_any_offset : {true, false}) {
    SCOPED_TRACE(at_any_offset ? "at any offset" : "as a stream");
    MemorySource in(one);
    test::StringFile file(one);
    CheckedExtraction seen;
    MemoryTally tally;
    ExtractSettings settings;
    settings.threads = 4;
    settings.memory_budget = int64_t(1) << 30;
    const ExtractResult r = extract_archive(in, at_any_offset ? &file : nullptr, seen, tally, settings);
    EXPECT_TRUE(r.archive_whole);
    EXPECT_TRUE(r.findings.empty());
    EXPECT_EQ(seen.calls.overlaps(), 0);
    EXPECT_EQ(seen.progress_wrong, 0);
    EXPECT_TRUE(seen.problems.empty()) << seen.problems.front();
    EXPECT_EQ(seen.listing.parts, 7);
    ASSERT_EQ(seen.files.size(), files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].name);
      const test::ExtractedFile& f = seen.files[i];
      ASSERT_TRUE(f.verdict.has_value());
      EXPECT_EQ(f.verdict->fate, Fate::name);
      EXPECT_TRUE(f.bytes == files[i].bytes);
      EXPECT_EQ(f.unwritten, 0);
      EXPECT_TRUE(f.finished);
      // A file in pieces is checked by its pieces' checksums.
      EXPECT_EQ(f.verdict->piece_size, files[i].name == "big" ? kPartSize : 0);
      FileChecksum sum(f.verdict->piece_size);
      sum.add(files[i].bytes.data(), files[i].bytes.size());
      EXPECT_EQ(f.verdict->checksum, sum.value());
    }
  }
}

// Raises a fatal error when a part's store is asked for.
class FailingFiles final : public test::StringFiles {
 public:
  FailingFiles(const std::vector<NamedBytes>& files, int32_t failing) : StringFiles(files), failing_(failing) {}
  std::unique_ptr<PartStore> new_part(int32_t part) override {
    if (part == failing_) fatal_error("no room for this part");
    return StringFiles::new_part(part);
  }

 private:
  int32_t failing_;
};

// Takes whole files only: a file in pieces ends the run.
class WholeFilesOnly final : public test::KeepingObserver {
 public:
  FileOutput* begin_file(int32_t index) override {
    KeepingObserver::begin_file(index);
    return &outputs_.emplace_back();
  }

 private:
  struct Appended final : FileOutput {
    void write(const uint8_t*, size_t) override {}
  };
  std::deque<Appended> outputs_;
};

// The first error of any thread ends the run and is raised on the calling
// one, whichever part it came from and however many run at once.
TEST(PartedThreads, TheFirstErrorOfAnyThreadEndsTheRun) {
  const std::vector<NamedBytes> files = inputs();
  for (int threads : {1, 2, 4}) {
    for (int32_t failing : {0, 3, 6}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, part " + std::to_string(failing) + " failing");
      test::StringArchive archive;
      FailingFiles observer(files, failing);
      PartedSettings settings;
      settings.level = 0;
      settings.part_size = kPartSize;
      settings.threads = threads;
      settings.memory_budget = int64_t(1) << 30;
      MemoryTally tally;
      try {
        compress_parted(test::inputs_of(files), {}, archive, settings, observer, tally);
        ADD_FAILURE() << "no error";
      } catch (const FatalError& e) {
        EXPECT_STREQ(e.message, "no room for this part");
      }
    }
  }
  const std::string bytes = test::compress_in_memory(files, 0, kPartSize);
  for (int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads extracting");
    MemorySource in(bytes);
    test::StringFile file(bytes);
    WholeFilesOnly seen;
    MemoryTally tally;
    ExtractSettings settings;
    settings.threads = threads;
    try {
      extract_archive(in, &file, seen, tally, settings);
      ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
      EXPECT_STREQ(e.message, "This output cannot take a file in pieces");
    }
  }
}

}  // namespace
}  // namespace zorvix
