#include "codec/parted_extract.h"

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "base/fatal_error.h"
#include "codec/archive_trailer.h"
#include "codec/parted_archive.h"
#include "codec/parted_run.h"

namespace zorvix {

namespace {

// The archive's directory and layout, and what the container says of
// itself: whether its index is whole and its length as the directory has it.
struct OpenedParted {
  PartedDirectory d;
  PartLayout layout;
  std::string directory_bytes;
  std::vector<int64_t> offsets;  // of each part
  int64_t parts_end = 0;
  // From a regular file: the parts that lie in it whole; the first one cut
  // short (if any) ends at cut_length.
  int32_t whole_parts = 0;
  int64_t cut_length = -1;
  bool container_whole = true;
  std::vector<std::string> findings;
};

OpenedParted open_parted(ByteSource& in, const uint8_t magic[8], RandomAccess* random) {
  OpenedParted a;
  const int64_t limit = random ? random->length() : kMostArchiveBytes;
  std::string why;
  if (!read_directory(in, magic, limit, a.d, a.layout, a.directory_bytes, why)) {
    throw ArchiveRefused{ArchiveRefused::directory_damaged, 0, why};
  }
  const int32_t parts = a.layout.parts();
  int64_t at = int64_t(a.directory_bytes.size());
  for (int64_t length : a.d.part_lengths) {
    a.offsets.push_back(at);
    // The lengths add up to at most kMostArchiveBytes (read_directory).
    at += length;
  }
  a.parts_end = at;
  a.whole_parts = parts;
  if (!random) return a;
  const int64_t length = random->length();
  const int64_t index_bytes = index_length(parts);
  if (length < a.parts_end + index_bytes) {
    a.container_whole = false;
    a.whole_parts = 0;
    while (a.whole_parts < parts &&
           a.offsets[size_t(a.whole_parts)] + a.d.part_lengths[size_t(a.whole_parts)] <= length) {
      ++a.whole_parts;
    }
    if (a.whole_parts < parts) {
      a.cut_length = std::max<int64_t>(0, length - a.offsets[size_t(a.whole_parts)]);
      a.findings.push_back("the archive is cut short: it ends inside part " + std::to_string(a.whole_parts + 1) +
                           " of " + std::to_string(parts));
    } else {
      a.findings.push_back("the archive is cut short: it ends inside its index");
    }
    return a;
  }
  std::string index(size_t(index_bytes), '\0');
  IndexState state = IndexState::damaged;
  if (random->read_at(a.parts_end, reinterpret_cast<uint8_t*>(index.data()), index.size())) {
    state = check_index(index, a.directory_bytes, a.d, int64_t(a.directory_bytes.size()));
  }
  if (state != IndexState::whole) {
    a.container_whole = false;
    a.findings.push_back(state == IndexState::absent ? "no index where its parts end" : "its index is damaged");
  }
  if (length > a.parts_end + index_bytes) {
    a.container_whole = false;
    a.findings.push_back(std::to_string(length - a.parts_end - index_bytes) + " bytes follow its index");
  }
  return a;
}

ArchiveListing listing_of(const OpenedParted& a, bool judged_at_once) {
  ArchiveListing l;
  l.level = a.d.level;
  l.parted = true;
  l.parts = a.layout.parts();
  l.part_size = a.d.part_size;
  l.judged_as_files_end = judged_at_once;
  l.trailer = ArchiveListing::Trailer::whole;
  l.folders = a.d.folders;
  for (const DirectoryFile& f : a.d.files) {
    ListedFile lf;
    lf.stored_name = f.stored_name;
    lf.size = f.size;
    lf.mode_known = true;
    lf.mode = f.mode;
    lf.mtime_ns = f.mtime_ns;
    lf.link = (f.flags & kFileLink) != 0;
    lf.part = f.first_part;
    lf.pieces = f.pieces;
    l.files.push_back(lf);
  }
  return l;
}

bool good(const FileVerdict& v) { return v.fate == Fate::name || v.fate == Fate::name_and_report; }

// A part, read from a shared regular file at any offset: every read goes
// through the lock, as the file's one position is shared by every part.
class SharedPart final : public ByteSource, public RandomAccess {
 public:
  SharedPart(RandomAccess& file, std::mutex& lock, int64_t offset, int64_t length)
      : file_(file), lock_(lock), offset_(offset), length_(length) {}
  size_t read(uint8_t* data, size_t n) override {
    const int64_t left = length_ - at_;
    if (left <= 0) return 0;
    if (int64_t(n) > left) n = size_t(left);
    if (!read_at(at_, data, n)) return 0;
    at_ += int64_t(n);
    return n;
  }
  int64_t length() override { return length_; }
  bool read_at(int64_t offset, uint8_t* data, size_t n) override {
    if (offset < 0 || offset + int64_t(n) > length_) return false;
    std::lock_guard<std::mutex> hold(lock_);
    return file_.read_at(offset_ + offset, data, n);
  }

 private:
  RandomAccess& file_;
  std::mutex& lock_;
  int64_t offset_;
  int64_t length_;
  int64_t at_ = 0;
};

// A part read from a stream: its bytes and no more.
class StreamPart final : public ByteSource {
 public:
  StreamPart(ByteSource& stream, int64_t length) : stream_(stream), left_(length) {}
  size_t read(uint8_t* data, size_t n) override {
    if (left_ <= 0) return 0;
    if (int64_t(n) > left_) n = size_t(left_);
    const size_t got = stream_.read(data, n);
    left_ -= int64_t(got);
    if (got == 0) ended_early_ = true;
    return got;
  }
  // Reads what is left of the part; false if the stream ends first.
  bool skip_rest() {
    uint8_t chunk[65536];
    while (left_ > 0 && !ended_early_) read(chunk, sizeof chunk);
    return !ended_early_;
  }

 private:
  ByteSource& stream_;
  int64_t left_;
  bool ended_early_ = false;
};

// A part whose header is not what the directory lists for it.
struct PartMismatch {
  std::string why;
};

class PartedExtraction;

// What one part's plain extraction does with its files: the calls go to
// the program's observer as calls about whole files, through the run's lock.
class PartFiles final : public ExtractObserver {
 public:
  PartFiles(PartedExtraction& x, int32_t part);
  void listed(const ArchiveListing& l) override;
  bool wanted(int32_t index) override;
  FileOutput* begin_file(int32_t index) override;
  void progress(int64_t done) override;
  void judged(int32_t index, const FileVerdict& v) override;
  void not_reached(int32_t index, const std::string& why) override;
  // What the part's input added to the run's count so far.
  int64_t counted() const { return counted_; }

 private:
  class EntryOutput;
  const PartEntry& entry(int32_t index) const;

  PartedExtraction& x_;
  int32_t part_;
  std::vector<std::unique_ptr<EntryOutput>> outputs_;
  int64_t shown_ = 0;  // of the file under way, counted already
  int64_t counted_ = 0;
};

// The run: every file's state, and the calls into the program.
class PartedExtraction {
 public:
  PartedExtraction(OpenedParted& a, ExtractObserver& program, MemoryTally& tally, bool judged_at_once)
      : a_(a), program_(program), tally_(tally), files_(a.d.files.size()), part_failed_(size_t(a.layout.parts())) {
    program_.listed(listing_of(a, judged_at_once));
    for (size_t i = 0; i < files_.size(); ++i) {
      files_[i].wanted = program_.wanted(int32_t(i));
      files_[i].sums.resize(size_t(a.d.files[i].pieces));
    }
    for (int32_t p = 0; p < a.layout.parts(); ++p) {
      bool needed = false;
      for (size_t k = a.layout.begin(p); k < a.layout.end(p); ++k)
        needed |= files_[size_t(a.layout.entries[k].file)].wanted;
      if (needed) {
        needed_.push_back(p);
        for (size_t k = a.layout.begin(p); k < a.layout.end(p); ++k) total_ += a.layout.entries[k].size;
      }
    }
  }

  const OpenedParted& archive() const { return a_; }
  const std::vector<int32_t>& needed() const { return needed_; }
  SharedRun& run() { return run_; }
  bool wanted(int32_t file) const { return files_[size_t(file)].wanted; }

  // Decodes part p from `bytes`, judging its files; a part that cannot be
  // read as its directory says is news about each of its files.
  void decode_part(int32_t p, ByteSource& bytes, RandomAccess* random) {
    PartFiles files(*this, p);
    std::string failed;
    ExtractResult r;
    try {
      r = extract_plain(bytes, random, files, tally_);
    } catch (const PartMismatch& m) {
      failed = m.why;
    } catch (const ArchiveRefused& refused) {
      failed = refused_text(refused);
    }
    std::lock_guard<std::mutex> hold(run_.lock());
    count(a_part_total(p) - files.counted());
    if (!failed.empty()) {
      fail_part(p, failed);
      return;
    }
    if (!r.archive_whole) parts_whole_ = false;
    if (!r.body_checked) body_checked_ = false;
    for (const std::string& f : r.findings) findings_[p].push_back(f);
  }

  // A part that cannot be decoded at all: its files are not reached.
  void fail_part(int32_t p, const std::string& why) {
    part_failed_[size_t(p)] = true;
    parts_whole_ = false;
    findings_[p].push_back(why);
    const std::string text = "part " + std::to_string(p + 1) + " " + why;
    for (size_t k = a_.layout.begin(p); k < a_.layout.end(p); ++k) entry_not_reached(a_.layout.entries[k], text);
  }
  // A part left undecoded on purpose (named extraction).
  void skipped() { body_checked_ = false; }

  // The calls of a part's files, made with the run's lock held.
  FileOutput* begin_entry(const PartEntry& e) {
    FileState& st = files_[size_t(e.file)];
    if (!st.begun) {
      st.begun = true;
      st.out = program_.begin_file(e.file);
    }
    return st.out;
  }
  void entry_finished(const PartEntry& e, bool whole) {
    FileState& st = files_[size_t(e.file)];
    if (e.pieces == 1) {
      st.out->finish(whole);
      return;
    }
    if (!whole) st.all_whole = false;
  }
  void entry_judged(const PartEntry& e, const FileVerdict& v) {
    const DirectoryFile& f = a_.d.files[size_t(e.file)];
    FileState& st = files_[size_t(e.file)];
    if (e.pieces == 1) {
      FileVerdict w = v;
      if (good(v) && (v.bytes != f.size || v.checksum != f.checksum)) {
        w.fate = Fate::keep_marked;
        w.failure = Failure::damaged;
        w.why = "damaged (not the file the directory lists)";
        disagrees(e.file, "holds a file that does not match the directory's checksum of it");
      }
      judge(e.file, w);
      return;
    }
    st.sums[size_t(e.piece - 1)] = v.checksum;
    st.bytes += v.bytes;
    if (!good(v) && !st.bad) {
      st.bad = true;
      st.bad_verdict = v;
      st.bad_verdict.why = v.why + " in piece " + std::to_string(e.piece) + " of " + std::to_string(e.pieces);
    }
    settle(e);
  }
  void entry_not_reached(const PartEntry& e, const std::string& why) {
    FileState& st = files_[size_t(e.file)];
    if (!st.wanted) return;
    if (e.pieces == 1) {
      program_.not_reached(e.file, why);
      return;
    }
    if (st.missing_why.empty()) {
      st.missing_why = "piece " + std::to_string(e.piece) + " of " + std::to_string(e.pieces) + " not decoded, " + why;
    }
    st.all_whole = false;
    settle(e);
  }
  // Counts decoded bytes into the run's progress.
  void count(int64_t bytes) {
    done_ += bytes;
    program_.run_progress(done_, total_);
  }

  ExtractResult finish() {
    std::lock_guard<std::mutex> hold(run_.lock());
    program_.folders(a_.d.folders);
    ExtractResult r;
    r.archive_whole = a_.container_whole && parts_whole_;
    r.body_checked = body_checked_;
    r.findings = a_.findings;
    for (const auto& [p, texts] : findings_) {
      for (const std::string& t : texts) r.findings.push_back("part " + std::to_string(p + 1) + ": " + t);
    }
    for (const auto& [file, text] : disagreements_) r.findings.push_back(text);
    r.findings.insert(r.findings.end(), late_findings_.begin(), late_findings_.end());
    return r;
  }
  void add_finding(const std::string& text) {
    std::lock_guard<std::mutex> hold(run_.lock());
    parts_whole_ = false;
    late_findings_.push_back(text);
  }

 private:
  // A file and the pieces of it settled so far.
  struct FileState {
    bool wanted = false;
    bool begun = false;
    FileOutput* out = nullptr;
    int32_t settled = 0;
    bool all_whole = true;
    std::vector<uint64_t> sums;
    int64_t bytes = 0;
    bool bad = false;
    FileVerdict bad_verdict;
    std::string missing_why;
  };

  static std::string refused_text(const ArchiveRefused& r) {
    switch (r.why) {
      case ArchiveRefused::not_an_archive:
        return "is not a plain archive";
      case ArchiveRefused::header_corrupted:
        return "has its header corrupted at " + std::to_string(r.offset);
      default:
        return "has a damaged header";
    }
  }

  int64_t a_part_total(int32_t p) const {
    int64_t n = 0;
    for (size_t k = a_.layout.begin(p); k < a_.layout.end(p); ++k) n += a_.layout.entries[k].size;
    return n;
  }

  // The program's judgement of a file, with what the directory records.
  void judge(int32_t file, FileVerdict w) {
    const DirectoryFile& f = a_.d.files[size_t(file)];
    w.link = (f.flags & kFileLink) != 0;
    if (good(w)) {
      w.restore = true;
      w.mode = f.mode;
      w.mtime_ns = f.mtime_ns;
      w.flags = f.flags & (kFileShort | kFileChanged);
      w.fate = w.flags ? Fate::name_and_report : Fate::name;
    } else {
      w.restore = false;
    }
    program_.judged(file, w);
  }

  // A file its parts vouch for that the directory does not: the parts are
  // whole plain archives, but not the ones this directory was written with.
  // Kept by file, as the last piece of a file may be judged on any thread.
  void disagrees(int32_t file, const char* what) {
    parts_whole_ = false;
    disagreements_[file] = "part " + std::to_string(a_.d.files[size_t(file)].first_part + 1) + ": " + what;
  }

  // Once every piece of a file is judged or known lost: the file's end and
  // its judgement.
  void settle(const PartEntry& e) {
    FileState& st = files_[size_t(e.file)];
    if (++st.settled < e.pieces) return;
    if (!st.begun) {
      program_.not_reached(e.file, st.missing_why);
      return;
    }
    if (!st.out) return;
    st.out->finish(st.all_whole);
    const DirectoryFile& f = a_.d.files[size_t(e.file)];
    FileVerdict w;
    if (!st.missing_why.empty()) {
      w.fate = Fate::keep_marked;
      w.failure = Failure::incomplete;
      w.why = "incomplete, " + st.missing_why;
    } else if (st.bad) {
      w = st.bad_verdict;
    } else if (st.bytes != f.size || checksum_of_pieces(st.sums) != f.checksum) {
      w.fate = Fate::keep_marked;
      w.failure = Failure::damaged;
      w.why = "damaged (its pieces do not make the file the directory lists)";
      disagrees(e.file, "begins a file whose pieces do not match the directory's checksum of it");
    }
    w.checksum = checksum_of_pieces(st.sums);
    w.bytes = st.bytes;
    w.piece_size = a_.d.part_size;
    // Written piece by piece, by several threads: read back before it is named.
    w.waited = true;
    judge(e.file, w);
  }

  OpenedParted& a_;
  ExtractObserver& program_;
  MemoryTally& tally_;
  SharedRun run_;
  std::vector<FileState> files_;
  std::vector<bool> part_failed_;
  std::vector<int32_t> needed_;
  std::map<int32_t, std::vector<std::string>> findings_;
  std::map<int32_t, std::string> disagreements_;
  std::vector<std::string> late_findings_;
  int64_t total_ = 0;
  int64_t done_ = 0;
  bool parts_whole_ = true;
  bool body_checked_ = true;
};

// Where an entry's decoded bytes go: straight to the file's output, or for
// a piece, to its place in the file.
class PartFiles::EntryOutput final : public FileOutput {
 public:
  EntryOutput(PartedExtraction& x, const PartEntry& e, FileOutput& out) : x_(x), e_(e), out_(out) {}
  void write(const uint8_t* data, size_t n) override {
    if (e_.pieces == 1) {
      out_.write(data, n);
    } else {
      out_.write_at(e_.offset + at_, data, n);
    }
    at_ += int64_t(n);
  }
  void finish(bool whole) override {
    std::lock_guard<std::mutex> hold(x_.run().lock());
    x_.entry_finished(e_, whole);
  }

 private:
  PartedExtraction& x_;
  const PartEntry& e_;
  FileOutput& out_;
  int64_t at_ = 0;
};

PartFiles::PartFiles(PartedExtraction& x, int32_t part) : x_(x), part_(part) {
  outputs_.resize(x.archive().layout.end(part) - x.archive().layout.begin(part));
}

const PartEntry& PartFiles::entry(int32_t index) const {
  return x_.archive().layout.entries[x_.archive().layout.begin(part_) + size_t(index)];
}

void PartFiles::listed(const ArchiveListing& l) {
  const OpenedParted& a = x_.archive();
  const size_t count = outputs_.size();
  if (l.level != a.d.level) throw PartMismatch{"is of level " + std::to_string(l.level) + ", not the directory's"};
  if (!l.header_complete) throw PartMismatch{"ends inside its header"};
  if (l.files.size() != count) throw PartMismatch{"does not hold the files the directory lists for it"};
  for (size_t k = 0; k < count; ++k) {
    const PartEntry& e = entry(int32_t(k));
    if (l.files[k].stored_name != entry_name(a.d, e) || l.files[k].size != e.size) {
      throw PartMismatch{"does not hold the files the directory lists for it"};
    }
  }
}

bool PartFiles::wanted(int32_t index) { return x_.wanted(entry(index).file); }

FileOutput* PartFiles::begin_file(int32_t index) {
  x_.run().check_stopped();
  shown_ = 0;
  std::lock_guard<std::mutex> hold(x_.run().lock());
  FileOutput* out = x_.begin_entry(entry(index));
  if (!out) return nullptr;
  outputs_[size_t(index)] = std::make_unique<EntryOutput>(x_, entry(index), *out);
  return outputs_[size_t(index)].get();
}

void PartFiles::progress(int64_t done) {
  x_.run().check_stopped();
  // Told for every file of the part, from 16 KiB on each time.
  if (done < shown_) shown_ = 0;
  const int64_t delta = done - shown_;
  shown_ = done;
  counted_ += delta;
  std::lock_guard<std::mutex> hold(x_.run().lock());
  x_.count(delta);
}

void PartFiles::judged(int32_t index, const FileVerdict& v) {
  std::lock_guard<std::mutex> hold(x_.run().lock());
  x_.entry_judged(entry(index), v);
}

void PartFiles::not_reached(int32_t index, const std::string& why) {
  std::lock_guard<std::mutex> hold(x_.run().lock());
  x_.entry_not_reached(entry(index), why);
}

// From a regular file: the parts asked for, decoded at once by as many
// threads as the budgets allow, each taking the next part not begun.
void decode_at_once(PartedExtraction& x, RandomAccess& file, const ExtractSettings& settings) {
  const OpenedParted& a = x.archive();
  if (x.needed().size() < size_t(a.layout.parts())) x.skipped();
  const int budget = thread_budget(settings.threads);
  const size_t count = x.needed().size();
  const int at_once = budget > 1 && count > 1 ? parts_at_once(budget, memory_budget(settings.memory_budget),
                                                              coder_memory(a.d.level, 0), int32_t(count))
                                              : 1;
  // One at a time, in order, so that the files are told in order.
  const std::vector<int32_t> parts = at_once > 1 ? largest_first(a.layout, x.needed()) : x.needed();
  std::mutex read_lock;
  std::atomic<size_t> next{0};
  auto work = [&] {
    try {
      for (size_t i; (i = next.fetch_add(1)) < parts.size() && !x.run().stopped();) {
        const int32_t p = parts[i];
        if (p > a.whole_parts || (p == a.whole_parts && a.cut_length <= 0)) {
          std::lock_guard<std::mutex> hold(x.run().lock());
          x.fail_part(p, "is missing: the archive is cut short before it");
          continue;
        }
        const int64_t length = p < a.whole_parts ? a.d.part_lengths[size_t(p)] : a.cut_length;
        SharedPart bytes(file, read_lock, a.offsets[size_t(p)], length);
        x.decode_part(p, bytes, &bytes);
      }
    } catch (const SharedRun::Stopped&) {
    } catch (...) {
      x.run().fail(std::current_exception());
    }
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < at_once; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  x.run().rethrow();
}

// From a stream: the parts in turn, the ones not asked for read past, then
// the index.
void decode_in_turn(PartedExtraction& x, ByteSource& stream) {
  const OpenedParted& a = x.archive();
  std::vector<bool> needed(size_t(a.layout.parts()), false);
  for (int32_t p : x.needed()) needed[size_t(p)] = true;
  if (x.needed().size() < needed.size()) x.skipped();
  int32_t cut_in = -1;
  for (int32_t p = 0; p < a.layout.parts(); ++p) {
    if (cut_in >= 0) {
      if (needed[size_t(p)]) {
        std::lock_guard<std::mutex> hold(x.run().lock());
        x.fail_part(p, "is missing: the archive is cut short before it");
      }
      continue;
    }
    StreamPart bytes(stream, a.d.part_lengths[size_t(p)]);
    if (needed[size_t(p)]) x.decode_part(p, bytes, nullptr);
    if (!bytes.skip_rest()) cut_in = p;
  }
  if (cut_in >= 0) {
    x.add_finding("the archive is cut short: it ends inside part " + std::to_string(cut_in + 1) + " of " +
                  std::to_string(a.layout.parts()));
    return;
  }
  const int64_t index_bytes = index_length(a.layout.parts());
  std::string index;
  uint8_t chunk[65536];
  for (size_t got;
       int64_t(index.size()) < index_bytes &&
       (got = stream.read(chunk, std::min<size_t>(sizeof chunk, size_t(index_bytes) - index.size()))) > 0;) {
    index.append(reinterpret_cast<const char*>(chunk), got);
  }
  if (int64_t(index.size()) < index_bytes) {
    x.add_finding("the archive is cut short: it ends inside its index");
    return;
  }
  const IndexState state = check_index(index, a.directory_bytes, a.d, int64_t(a.directory_bytes.size()));
  if (state != IndexState::whole) {
    x.add_finding(state == IndexState::absent ? "no index where its parts end" : "its index is damaged");
  }
  int64_t more = 0;
  for (size_t got; (got = stream.read(chunk, sizeof chunk)) > 0;) more += int64_t(got);
  if (more > 0) x.add_finding(std::to_string(more) + " bytes follow its index");
}

}  // namespace

void FileOutput::write_at(int64_t, const uint8_t*, size_t) { fatal_error("This output cannot take a file in pieces"); }

ArchiveListing list_parted(ByteSource& archive, const uint8_t magic[8], RandomAccess* random) {
  const OpenedParted a = open_parted(archive, magic, random);
  return listing_of(a, random != nullptr);
}

ExtractResult extract_parted(ByteSource& archive, const uint8_t magic[8], RandomAccess* random,
                             ExtractObserver& observer, MemoryTally& tally, const ExtractSettings& settings) {
  OpenedParted a = open_parted(archive, magic, random);
  PartedExtraction x(a, observer, tally, random != nullptr);
  if (random) {
    decode_at_once(x, *random, settings);
  } else {
    decode_in_turn(x, archive);
  }
  return x.finish();
}

}  // namespace zorvix
