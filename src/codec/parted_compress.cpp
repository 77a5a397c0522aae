// Compressing into a parted archive: the parts coded at once, each a plain
// archive written to a store of its own, and joined into the archive in
// order as they come in; the directory written again at the end with what
// the parts recorded of every file.
#include <condition_variable>
#include <thread>
#include <vector>

#include "base/fatal_error.h"
#include "codec/archive_trailer.h"
#include "codec/compress_file.h"
#include "codec/parted_archive.h"
#include "codec/parted_run.h"
#include "codec/zorvix.h"
#include "coding/threading.h"

namespace zorvix {

namespace {

constexpr size_t kCopyChunk = size_t(1) << 20;

// The bytes coded over the whole run, for its one progress figure: done
// is counted under the run's lock.
struct RunCount {
  int64_t done = 0;
  int64_t total = 0;
};

// One part's view of the program: its files are the part's entries, and
// every call goes through the run's lock.
class PartObserver final : public CompressObserver {
 public:
  PartObserver(PartedCompressObserver& program, SharedRun& run, const PartLayout& layout, int32_t part, RunCount& count)
      : program_(program), run_(run), layout_(layout), first_(layout.begin(part)), count_(count) {}

  std::unique_ptr<InputReader> open(int32_t index) override {
    const PartEntry& e = entry(index);
    std::lock_guard<std::mutex> hold(run_.lock());
    return program_.open(e.file, e.offset);
  }
  void file_begins(int32_t index) override {
    const PartEntry& e = entry(index);
    shown_ = 0;
    std::lock_guard<std::mutex> hold(run_.lock());
    program_.file_begins(e.file, e.piece, e.pieces);
  }
  void progress(int64_t done) override { count(done); }
  void note(const std::string& text) override {
    std::lock_guard<std::mutex> hold(run_.lock());
    program_.note(text);
  }
  void file_ends(int32_t index, const CodedFile& coded) override {
    const PartEntry& e = entry(index);
    count(e.size);
    std::lock_guard<std::mutex> hold(run_.lock());
    program_.file_ends(e.file, e.piece, e.pieces, coded);
  }
  void check() override {
    run_.check_stopped();
    std::lock_guard<std::mutex> hold(run_.lock());
    program_.check();
  }

 private:
  const PartEntry& entry(int32_t index) const { return layout_.entries[first_ + size_t(index)]; }
  // Adds what the file under way did since it was last told. The sum is
  // taken under the lock, so that the program is told it in order.
  void count(int64_t done) {
    run_.check_stopped();
    std::lock_guard<std::mutex> hold(run_.lock());
    count_.done += done - shown_;
    shown_ = done;
    program_.run_progress(count_.done, count_.total);
  }

  PartedCompressObserver& program_;
  SharedRun& run_;
  const PartLayout& layout_;
  size_t first_;
  RunCount& count_;
  int64_t shown_ = 0;  // of the file under way, counted already
};

// A part once coded: where it waits, and what its trailer recorded.
struct CodedPart {
  std::unique_ptr<PartStore> store;
  Trailer trailer;
  int64_t length = 0;
  bool true_copies = true;
  bool done = false;
};

// The threads that code the parts, each taking the next part not begun,
// and the parts they leave, in order, for the joining thread.
class PartCoders {
 public:
  PartCoders(const std::vector<ArchiveInput>& inputs, const PartedDirectory& d, const PartLayout& layout,
             const PartedPlan& plan, PartedCompressObserver& observer, MemoryTally& tally)
      : inputs_(inputs), d_(d), layout_(layout), observer_(observer), tally_(tally), parts_(size_t(layout.parts())) {
    for (const PartEntry& e : layout.entries) count_.total += e.size;
    // One at a time, in order, so that each part is joined as it ends.
    for (int32_t p = 0; p < layout.parts(); ++p) order_.push_back(p);
    if (plan.at_once > 1) order_ = largest_first(layout, order_);
    // Each coder thread its share of the run's threads, the parts first.
    for (int i = 0; i < plan.at_once; ++i) {
      const int share = d.level > 0 ? stream_share(plan.threads, plan.at_once, i) : 1;
      threads_.emplace_back([this, share] { work(share); });
    }
  }
  // Stops the coders, whatever they are doing, and waits for them.
  ~PartCoders() {
    run_.fail(nullptr);
    for (std::thread& t : threads_) t.join();
  }
  PartCoders(const PartCoders&) = delete;
  PartCoders& operator=(const PartCoders&) = delete;

  // Waits for the part to be coded; raises the first error of any coder.
  CodedPart& wait_for(int32_t part) {
    std::unique_lock<std::mutex> hold(done_lock_);
    done_.wait(hold, [&] { return parts_[size_t(part)].done || run_.stopped(); });
    if (!parts_[size_t(part)].done) {
      hold.unlock();
      for (std::thread& t : threads_) t.join();
      threads_.clear();
      run_.rethrow();
      fatal_error("A part could not be coded");
    }
    return parts_[size_t(part)];
  }
  // The lock around the program's calls, for the joining thread's own.
  std::mutex& lock() { return run_.lock(); }

 private:
  void work(int threads) {
    try {
      for (;;) {
        const int32_t next = next_.fetch_add(1);
        if (next >= layout_.parts() || run_.stopped()) return;
        const int32_t part = order_[size_t(next)];
        code(part, threads);
      }
    } catch (const SharedRun::Stopped&) {
    } catch (...) {
      run_.fail(std::current_exception());
    }
    // The joining thread tests stopped() holding done_lock_: taken here, it
    // is either waiting already, and woken, or yet to test and sees it.
    { std::lock_guard<std::mutex> hold(done_lock_); }
    done_.notify_all();
  }

  void code(int32_t part, int threads) {
    std::vector<ArchiveInput> files;
    for (size_t k = layout_.begin(part); k < layout_.end(part); ++k) {
      const PartEntry& e = layout_.entries[k];
      files.push_back({entry_name(d_, e), e.size, inputs_[size_t(e.file)].link});
    }
    CodedPart& c = parts_[size_t(part)];
    {
      std::lock_guard<std::mutex> hold(run_.lock());
      c.store = observer_.new_part(part);
    }
    PartObserver lines(observer_, run_, layout_, part, count_);
    CompressSettings settings;
    settings.level = d_.level;
    settings.threads = threads;
    const CompressResult r = compress_plain(files, {}, c.store->sink(), settings, lines, tally_, c.trailer);
    c.length = r.archive_bytes;
    c.true_copies = r.true_copies;
    {
      std::lock_guard<std::mutex> hold(done_lock_);
      c.done = true;
    }
    done_.notify_all();
  }

  const std::vector<ArchiveInput>& inputs_;
  const PartedDirectory& d_;
  const PartLayout& layout_;
  PartedCompressObserver& observer_;
  MemoryTally& tally_;
  SharedRun run_;
  RunCount count_;
  std::vector<CodedPart> parts_;
  std::vector<int32_t> order_;  // the parts in the order they are begun
  std::atomic<int32_t> next_{0};
  std::mutex done_lock_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
};

void write_or_fail(ByteSink& sink, const std::string& bytes) {
  if (!sink.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) {
    fatal_error("The archive could not be written");
  }
}

// Appends a coded part's bytes to the archive; its length must be the one
// its coding told.
void join(CodedPart& c, ArchiveSink& archive, PartedCompressObserver& observer, std::mutex& lock) {
  std::vector<uint8_t> chunk(kCopyChunk);
  ByteSource& in = c.store->bytes();
  int64_t copied = 0;
  for (size_t got; (got = in.read(chunk.data(), chunk.size())) > 0; copied += int64_t(got)) {
    if (!archive.write(chunk.data(), got)) {
      std::lock_guard<std::mutex> hold(lock);
      observer.check();
      fatal_error("The archive could not be written");
    }
  }
  if (copied != c.length) fatal_error("A part's temporary file could not be read back whole");
  c.store.reset();
}

// What the directory records of a file, from the trailer entries of its
// pieces (one for a whole file).
void record(DirectoryFile& f, const std::vector<const TrailerEntry*>& pieces, bool link) {
  const TrailerEntry& first = *pieces.front();
  f.mode = first.mode;
  f.mtime_ns = first.mtime_ns;
  f.flags = link ? kFileLink : 0;
  std::vector<uint64_t> sums;
  for (const TrailerEntry* e : pieces) {
    f.flags |= e->flags & (kFileShort | kFileChanged);
    // Pieces read at different times of a file that changed in between.
    if (e->mtime_ns != first.mtime_ns) f.flags |= kFileChanged;
    sums.push_back(e->checksum);
  }
  f.checksum = pieces.size() == 1 ? first.checksum : checksum_of_pieces(sums);
}

}  // namespace

bool parted_would_pay(int level, int64_t total_bytes) {
  return thread_budget(0) > 1 && total_bytes >= 4 * part_size_setting(0, level, total_bytes);
}

CompressResult compress_parted(const std::vector<ArchiveInput>& inputs, const std::vector<ArchiveFolder>& folders,
                               ArchiveSink& archive, const PartedSettings& settings, PartedCompressObserver& observer,
                               MemoryTally& tally) {
  int64_t total = 0;
  for (const ArchiveInput& in : inputs) total += in.size;
  PartedDirectory d;
  d.level = settings.level;
  d.part_size = part_size_setting(settings.part_size, settings.level, total);
  d.folders = folders;
  for (const ArchiveInput& in : inputs) {
    DirectoryFile f;
    f.stored_name = in.stored_name;
    f.size = in.size;
    d.files.push_back(f);
  }
  for (const DirectoryFile& f : d.files) {
    if (pieces_of(f.size, d.part_size) > kMaxParts) fatal_error("Too many parts: the part size is too small");
  }
  const PartLayout layout = plan_parts(d.files, d.part_size);
  if (layout.parts() > kMaxParts) fatal_error("Too many parts: the part size is too small");
  for (const PartEntry& e : layout.entries) {
    if (int64_t(entry_name(d, e).size()) > kMaxStoredName) fatal_error("A name is too long to be stored in pieces");
  }
  d.part_lengths.assign(size_t(layout.parts()), 0);

  // The directory's place, kept by a placeholder as long as it will be.
  const std::string placeholder = encode_directory(d);
  write_or_fail(archive, placeholder);

  PartedPlan plan;
  plan.parts = layout.parts();
  plan.part_size = d.part_size;
  int64_t largest = 0;
  for (const PartEntry& e : layout.entries) largest = e.size > largest ? e.size : largest;
  const int threads = thread_budget(settings.threads);
  plan.threads = threads;
  // The tables are reckoned only when more than one part could run at once.
  if (threads > 1 && plan.parts > 1) plan.part_memory = coder_memory(d.level, largest);
  plan.at_once = parts_at_once(threads, memory_budget(settings.memory_budget), plan.part_memory, plan.parts);
  // A part gets the second thread of the two-thread mode only from threads
  // left over once every part running has one.
  plan.threads_per_part = d.level > 0 ? stream_share(threads, plan.at_once, 0) : 1;
  observer.planned(plan);

  CompressResult result;
  result.input_bytes = total;
  std::vector<int64_t> offsets;
  std::vector<const TrailerEntry*> entry_of(layout.entries.size());
  std::vector<Trailer> trailers(size_t(layout.parts()));
  int64_t at = int64_t(placeholder.size());
  {
    PartCoders coders(inputs, d, layout, plan, observer, tally);
    for (int32_t p = 0; p < layout.parts(); ++p) {
      CodedPart& c = coders.wait_for(p);
      join(c, archive, observer, coders.lock());
      offsets.push_back(at);
      d.part_lengths[size_t(p)] = c.length;
      at += c.length;
      if (!c.true_copies) result.true_copies = false;
      trailers[size_t(p)] = std::move(c.trailer);
    }
  }
  for (int32_t p = 0; p < layout.parts(); ++p) {
    for (size_t k = layout.begin(p); k < layout.end(p); ++k) {
      entry_of[k] = &trailers[size_t(p)].entries[k - layout.begin(p)];
    }
  }
  for (size_t k = 0; k < layout.entries.size();) {
    const int32_t file = layout.entries[k].file;
    std::vector<const TrailerEntry*> pieces;
    for (; k < layout.entries.size() && layout.entries[k].file == file; ++k) pieces.push_back(entry_of[k]);
    record(d.files[size_t(file)], pieces, inputs[size_t(file)].link);
  }

  const std::string directory = encode_directory(d);
  if (directory.size() != placeholder.size()) fatal_error("The directory changed its length");
  const std::string index = encode_index(directory, directory_checksum(directory), offsets, d.part_lengths);
  write_or_fail(archive, index);
  if (!archive.write_at(0, reinterpret_cast<const uint8_t*>(directory.data()), directory.size())) {
    observer.check();
    fatal_error("The archive could not be written");
  }
  result.archive_bytes = at + int64_t(index.size());
  return result;
}

}  // namespace zorvix
