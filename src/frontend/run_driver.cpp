#include "frontend/run_driver.h"

#include <cerrno>
#include <cinttypes>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>
#include <exception>
#include <new>
#include <string>

#include "base/fatal_error.h"
#include "base/tracked_array.h"
#include "coding/archive_coder.h"
#include "coding/block_decoder.h"
#include "frontend/archive_header.h"
#include "frontend/archive_trailer.h"
#include "frontend/checksum.h"
#include "frontend/command_line.h"
#include "frontend/compress_file.h"
#include "frontend/extract_file.h"
#include "frontend/input_gathering.h"
#include "platform/file_stream.h"
#include "platform/platform.h"
#include "frontend/run_report.h"
#include "frontend/text_buffer.h"
#include "model/notice.h"
#include "model/numeric_tables.h"

namespace zorvix {

namespace {

// The stored names a command line picks: each NAME is a file, or a folder
// whose files lie below it (a trailing "/" is ignored); names compare byte
// for byte, as stored. No names pick every file.
class NameFilter {
 public:
  explicit NameFilter(std::vector<std::string> names) : names_(std::move(names)), used_(names_.size(), false) {
    for (std::string& n : names_) {
      while (n.size() > 1 && n.back() == '/') n.pop_back();
    }
  }
  bool picks(const char* stored) {
    if (names_.empty()) return true;
    bool picked = false;
    const size_t len = std::strlen(stored);
    for (size_t i = 0; i < names_.size(); ++i) {
      const std::string& n = names_[i];
      if (len >= n.size() && std::memcmp(stored, n.data(), n.size()) == 0 &&
          (len == n.size() || stored[n.size()] == '/')) {
        used_[i] = true;
        picked = true;
      }
    }
    return picked;
  }
  // Reports each name that picked nothing; false if there was one.
  bool report_unused() const {
    bool all = true;
    for (size_t i = 0; i < names_.size(); ++i) {
      if (used_[i]) continue;
      print("%s: not in the archive\n", shown_name(names_[i]).c_str());
      all = false;
    }
    return all;
  }

 private:
  std::vector<std::string> names_;
  std::vector<bool> used_;
};

// "-rw-r--r--" for the permission bits.
std::string mode_text(uint32_t mode) {
  std::string s = "-";
  for (int shift = 6; shift >= 0; shift -= 3) {
    s += (mode >> shift) & 4 ? 'r' : '-';
    s += (mode >> shift) & 2 ? 'w' : '-';
    s += (mode >> shift) & 1 ? 'x' : '-';
  }
  return s;
}

// The local time of nanoseconds since 1970, to the second.
std::string time_text(int64_t ns) {
  std::time_t t = std::time_t(ns / 1000000000 - (ns % 1000000000 < 0 ? 1 : 0));
  char text[32] = "?";
  if (const std::tm* tm = std::localtime(&t)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", tm);
  return text;
}

// The checksum of the body as the decoder reads it from a stream. A coded
// body is read three bytes past its end, into the FF bytes before a
// trailer: the last three bytes are held back until more come.
class BodyChecksum : public ArchiveTap {
 public:
  explicit BodyChecksum(int level) : hold_(level == 0 ? 0 : kHeld) {}
  void take(int byte) override {
    if (held_count_ < hold_) {
      held_[held_count_++] = byte;
      return;
    }
    if (hold_ == 0) {
      sum_.add(byte);
      return;
    }
    sum_.add(held_[0]);
    for (int i = 1; i < kHeld; ++i) held_[i - 1] = held_[i];
    held_[kHeld - 1] = byte;
  }
  // The checksum of every byte taken but the held ones.
  uint64_t value() { return sum_.value(); }

 private:
  Checksum sum_;
  int hold_;
  static constexpr int kHeld = ArchiveCoder::kExpectedReadsPastEnd;
  int held_[kHeld] = {};
  int held_count_ = 0;
};

// An archive opened for reading, its trailer looked for at its end when it
// is a regular file, and its header read and parsed.
struct OpenArchive {
  FilePtr file;
  FoundTrailer found;
  HeaderSummary header;
  uint64_t header_checksum = 0;

  // The trailer found from the end, when it is whole and lists this
  // header's files.
  const Trailer* trailer_of_header() const {
    return found.state == TrailerState::valid && found.trailer.entries.size() == size_t(header.file_count)
               ? &found.trailer
               : nullptr;
  }
  // That trailer, when the body it bounds also lies after the header: what
  // extraction checks each file with.
  const Trailer* usable_trailer() const { return found.body_end >= header.length ? trailer_of_header() : nullptr; }
};

// One run. Returns true when every file was handled as asked; anything that
// ends the run raises a fatal error instead.
class RunDriver {
 public:
  explicit RunDriver(MemoryTally& tally) : tally_(tally), reader_(tally) {}

  bool run(const CommandLine& cl) {
    switch (cl.action) {
      case Action::help:
        print_usage();
        return true;
      case Action::test:
        return extract(cl, ExtractAction::test);
      case Action::list:
        return list(cl);
      case Action::extract:
        return extract(cl, ExtractAction::write);
      case Action::compress:
        break;
    }
    return compress(cl);
  }

 private:
  bool compress(const CommandLine& cl);
  bool extract(const CommandLine& cl, ExtractAction action);
  bool list(const CommandLine& cl);
  // Opens the archive, reads its trailer (a regular file) and its header;
  // the names and sizes are filled. False when the header proves damaged
  // against a trailer that is whole: nothing may then be extracted.
  bool open_archive(const std::string& name, OpenArchive& a, TrackedArray<char*>& names, TrackedArray<int32_t>& sizes,
                    const CommandLine* cl = nullptr);
  // The archive written so far must have reached the file system.
  static void check_writes(std::FILE* archive, const std::string& name) {
    if (std::fflush(archive) != 0 || std::ferror(archive)) fatal_system_error(name.c_str());
  }

  MemoryTally& tally_;
  HeaderLineReader reader_;
};

bool RunDriver::compress(const CommandLine& cl) {
  const int level = cl.level;
  const std::string archive_name = cl.args[0] + ".zorvix";
  TextBuffer list(tally_);
  TextBuffer paths(tally_);
  InputGatherer gatherer(list, paths);
  bool all_well = true;
  int32_t file_count = 0;
  bool parents_dropped = false;
  for (size_t i = 0; i < cl.args.size(); ++i) {
    InputPath in = normalise_input(cl.args[i]);
    // An argument such as ".." or "sub/.." would store names that start
    // with "../", which extraction refuses: store what lies below it.
    const bool parent = in.path.compare(in.stored_start, std::string::npos, "..") == 0;
    if (parent) in.stored_start += 3;
    const int warnings = gatherer.warnings();
    const int32_t added = gatherer.add_input_path(in.path, in.stored_start);
    file_count += added;
    if (parent && added > 0 && !parents_dropped) {
      print("Leading ../ parts are left out of the stored names\n");
      parents_dropped = true;
    }
    // A first argument of several may be a mere archive name.
    if (added == 0 && (i > 0 || cl.args.size() == 1) && gatherer.warnings() == warnings) {
      print("%s: not found, skipping...\n", shown_name(in.path).c_str());
      all_well = false;
    }
  }
  if (gatherer.warnings() > 0) all_well = false;
  if (file_count < 1) fatal_error("Nothing to compress\n");

  // The archive is written under a temporary name; check first that the
  // target could be replaced, as opening it for writing would.
  PathKind target = path_kind(archive_name);
  if (target == PathKind::directory) fatal_system_error(archive_name.c_str(), EISDIR);
  if (target != PathKind::missing) {
    FilePtr probe(std::fopen(archive_name.c_str(), "rb+"));
    if (!probe) fatal_system_error(archive_name.c_str());
  }
  PendingArchive pending(archive_name);
  std::FILE* archive = pending.file();
  if (!archive) fatal_system_error(archive_name.c_str());
  const std::string header = header_bytes(level, list);
  if (!write_header(archive, header)) check_writes(archive, archive_name);
  print("Creating archive %s with %d file(s)...\n", shown_name(archive_name).c_str(), file_count);

  // Code exactly the sizes the header holds: the numbers its lines were
  // written from.
  TrackedArray<char*> names(tally_, 1);
  TrackedArray<int32_t> sizes(tally_, 1);
  names.resize(file_count);
  sizes.resize(file_count);
  char* path = paths.data();
  for (int32_t i = 0; i < file_count; ++i) {
    sizes[size_t(i)] = gatherer.sizes()[size_t(i)];
    names[size_t(i)] = path;
    path = std::strchr(path, '\n');
    *path++ = '\0';
  }

  int64_t total = 0;
  for (int32_t i = 0; i < file_count; ++i) total += sizes[size_t(i)];
  Trailer trailer;
  trailer.entries.resize(size_t(file_count));
  trailer.header_checksum = checksum_of(header.data(), header.size());
  // The body's checksum is taken as the coder writes it.
  FileSink archive_sink(archive);
  ChecksumSink body_sum;
  TappedSink body(archive_sink, body_sum);
  ArchiveCoder coder(body, level, tally_);
  FileCompressor compressor(coder, tally_);
  for (int32_t i = 0; i < file_count; ++i) {
    if (!compressor.compress_file(names[size_t(i)], sizes[size_t(i)], trailer.entries[size_t(i)])) all_well = false;
    check_writes(archive, archive_name);
  }
  coder.flush();
  check_writes(archive, archive_name);
  trailer.body_checksum = body_sum.value();
  // The FF bytes that every reader of the body meets past its end anyway,
  // then the trailer.
  const std::string after_body = std::string(size_t(kTrailerGapBytes), char(kTrailerGapByte)) + encode_trailer(trailer);
  if (std::fwrite(after_body.data(), 1, after_body.size(), archive) != after_body.size()) {
    check_writes(archive, archive_name);
  }
  check_writes(archive, archive_name);
  const int64_t length = file_tell(archive);
  if (length < 0) fatal_system_error(archive_name.c_str());
  print("%" PRId64 " -> %" PRId64 "\n", total, length);
  if (!pending.commit()) fatal_system_error(archive_name.c_str());
  print_run_report(tally_);
  return all_well;
}

// A name ending in ".zorvix" given to compress into extracts instead; when
// no such archive exists, says how to create one of that name.
void explain_extension(const CommandLine& cl) {
  if (!cl.by_extension || cl.args.size() < 2 || errno != ENOENT) return;
  const std::string& name = cl.args[0];
  std::string command = "zorvix -" + std::to_string(cl.level) + " " + name.substr(0, name.size() - 7);
  for (size_t i = 1; i < cl.args.size(); ++i) command += " " + cl.args[i];
  print("A name that ends in .zorvix is an archive to extract; to create %s, leave the extension out: %s\n",
        shown_name(name).c_str(), shown_name(command).c_str());
}

bool RunDriver::open_archive(const std::string& name, OpenArchive& a, TrackedArray<char*>& names,
                             TrackedArray<int32_t>& sizes, const CommandLine* cl) {
  // Read forward only, so that the archive may be a pipe; a regular file's
  // trailer is read first, from its end.
  a.file.reset(open_file(name, "rb"));
  if (!a.file) {
    const int error = errno;
    report_system_error(name.c_str(), error);
    errno = error;
    if (cl) explain_extension(*cl);
    fatal_error(nullptr);
  }
  const int64_t length = regular_stream_length(a.file.get());
  if (length >= 0) {
    a.found = find_trailer(a.file.get(), length);
    if (!file_seek(a.file.get(), 0)) fatal_system_error(name.c_str());
  }
  const std::string shown = shown_name(name);
  try {
    a.header = scan_header(a.file.get(), name.c_str(), reader_);
    names.resize(a.header.file_count);
    sizes.resize(a.header.file_count);
    // Before the parse, which splits the copy's lines in place.
    a.header_checksum = checksum_of(reader_.copy(), size_t(a.header.length));
    const int64_t corrupted = parse_file_list(reader_.copy(), a.header.length, a.header.file_count, names, sizes);
    if (corrupted >= 0) header_corrupted(name.c_str(), corrupted);
  } catch (const FatalError&) {
    // A header that cannot be read, in an archive whose trailer is whole,
    // is a damaged zorvix archive rather than some other file.
    if (a.found.state != TrailerState::valid) throw;
    print("%s: the header is damaged, nothing extracted\n", shown.c_str());
    return false;
  }
  if (const Trailer* t = a.trailer_of_header(); t && t->header_checksum != a.header_checksum) {
    print("%s: the header is damaged (it does not match its checksum), nothing extracted\n", shown.c_str());
    return false;
  }
  return true;
}

bool RunDriver::extract(const CommandLine& cl, ExtractAction action) {
  const std::string& archive_name = cl.args[0];
  const std::string shown = shown_name(archive_name);
  const bool testing = action == ExtractAction::test;
  OpenArchive a;
  TrackedArray<char*> names(tally_, 1);
  TrackedArray<int32_t> sizes(tally_, 1);
  if (!open_archive(archive_name, a, names, sizes, &cl)) return false;
  const HeaderSummary& h = a.header;
  if (testing) {
    print("Testing %d file(s) in %s -%d\n", h.file_count, shown.c_str(), h.level);
  } else {
    print("Extracting %d file(s) from %s -%d\n", h.file_count, shown.c_str(), h.level);
  }
  bool all_well = true;

  // The trailer read from the end tells where the body ends, and checks
  // each file as it ends; without it (a pipe, an archive of an older build,
  // a damaged trailer) every file waits for the end.
  const Trailer* known = a.usable_trailer();
  int64_t body_length = -1;
  if (known) {
    body_length = a.found.body_end - h.length;
    if (!a.found.gap_ok) {
      print("%s: the bytes between the body and the trailer are damaged\n", shown.c_str());
      all_well = false;
    }
    // The body's own bytes, read once before they are decoded.
    uint64_t sum = 0;
    const bool body_checked =
        checksum_of_range(a.file.get(), h.length, a.found.body_end, sum) && sum == known->body_checksum;
    if (!file_seek(a.file.get(), h.length)) fatal_system_error(archive_name.c_str());
    if (!body_checked) {
      print("%s: the body is damaged (it does not match its checksum)\n", shown.c_str());
      all_well = false;
    }
  } else if (a.found.state != TrailerState::absent) {
    print("%s: the trailer is damaged and not used: files are named only once the body's end checks out\n",
          shown.c_str());
    all_well = false;
  }

  NameFilter filter(
      std::vector<std::string>(cl.args.begin() + (testing ? 1 : std::min<size_t>(2, cl.args.size())), cl.args.end()));
  BodyChecksum body_sum(h.level);
  FileSource archive_source(a.file.get());
  ByteReader archive_reader(archive_source);
  ArchiveCoder coder(archive_reader, h.level, tally_, true, body_length, known ? nullptr : &body_sum);
  BlockDecoder decoder;
  FileExtractor extractor(coder, decoder, testing ? std::string() : extraction_directory(cl.args), action);
  extractor.use_trailer(known);
  // Cut before its 0x1A, the list may lack files and the body is gone.
  bool cut_short = !h.complete;
  if (cut_short) {
    print("%s: the archive ends inside its header\n", shown.c_str());
    all_well = false;
  }
  // The body must end exactly with the last file that holds a byte.
  int32_t last_coded = -1;
  for (int32_t i = 0; i < h.file_count; ++i) {
    if (sizes[size_t(i)] > 0) last_coded = i;
  }
  for (int32_t i = 0; i < h.file_count; ++i) {
    const bool picked = filter.picks(names[size_t(i)]);
    if (cut_short) {
      if (picked) {
        extractor.report_not_reached(names[size_t(i)], sizes[size_t(i)],
                                     h.complete ? nullptr : "the archive is cut short");
        all_well = false;
      }
      continue;
    }
    if (!picked) {
      if (!extractor.drop_file(sizes[size_t(i)])) cut_short = true;
      continue;
    }
    ExtractResult r = extractor.extract_file(names[size_t(i)], sizes[size_t(i)], i, i == last_coded);
    if (r != ExtractResult::ok) all_well = false;
    if (r == ExtractResult::cut_short) cut_short = true;
  }
  bool body_ok = h.complete && !cut_short;
  if (body_ok && !extractor.body_ends_exactly()) {
    print("%s: the archive is cut short or damaged, its body does not end with its last file\n", shown.c_str());
    body_ok = false;
  }
  // Read past the body, from a stream: the trailer, if the FF bytes before
  // one were there.
  Trailer read_after;
  const Trailer* trailer = known;
  if (!known && body_ok && extractor.trailer_follows()) {
    const TrailerState state = read_trailer_forward(archive_reader, h.file_count, read_after);
    if (state == TrailerState::absent) {
      print("%s: the archive is damaged, its body does not end with its last file\n", shown.c_str());
      body_ok = false;
    } else if (state == TrailerState::damaged) {
      if (a.found.state == TrailerState::absent) {
        print("%s: the trailer is damaged and not used: files are named only once the body's end checks out\n",
              shown.c_str());
      }
      all_well = false;
    } else if (a.found.state == TrailerState::absent) {
      // A trailer found only now (a pipe): it checks the header and the
      // body as stored too.
      if (read_after.header_checksum != a.header_checksum) {
        print("%s: the header is damaged (it does not match its checksum)\n", shown.c_str());
        body_ok = false;
        all_well = false;
      } else {
        trailer = &read_after;
        if (body_sum.value() != read_after.body_checksum) {
          print("%s: the body is damaged (it does not match its checksum)\n", shown.c_str());
          all_well = false;
        }
      }
    }
  }
  if (!body_ok) all_well = false;
  if (!extractor.finish(trailer, body_ok)) all_well = false;
  if (!filter.report_unused()) all_well = false;
  if (testing) {
    const int32_t n = extractor.handled();
    // Only an archive known to have none: not one whose trailer is damaged
    // or, from a stream, was never reached.
    if (!trailer && h.complete && a.found.state == TrailerState::absent && body_ok && !extractor.trailer_follows()) {
      print("%s: the archive has no checksums (made by an older zorvix): only its body's end was checked\n",
            shown.c_str());
    }
    if (all_well) {
      print("All %d file(s) ok\n", n);
    } else if (extractor.failed() == 0) {
      print("All %d file(s) ok, but the archive is not as it was made (see above)\n", n);
    } else {
      print("%d of %d file(s) failed their check; the archive is not as it was made\n", extractor.failed(), n);
    }
  }
  a.file.reset();
  print_run_report(tally_);
  return all_well;
}

bool RunDriver::list(const CommandLine& cl) {
  const std::string& archive_name = cl.args[0];
  OpenArchive a;
  TrackedArray<char*> names(tally_, 1);
  TrackedArray<int32_t> sizes(tally_, 1);
  if (!open_archive(archive_name, a, names, sizes)) return false;
  const HeaderSummary& h = a.header;
  const Trailer* t = a.trailer_of_header();
  print("%s: level %d, %d file(s)\n", shown_name(archive_name).c_str(), h.level, h.file_count);
  NameFilter filter(std::vector<std::string>(cl.args.begin() + 1, cl.args.end()));
  int64_t total = 0;
  int32_t shown_files = 0;
  for (int32_t i = 0; i < h.file_count; ++i) {
    if (!filter.picks(names[size_t(i)])) continue;
    const int64_t size = sizes[size_t(i)];
    total += size;
    ++shown_files;
    if (t) {
      const TrailerEntry& e = t->entries[size_t(i)];
      print("%12" PRId64 "  %s  %s  %s\n", size, mode_text(e.mode).c_str(), time_text(e.mtime_ns).c_str(),
            shown_name(names[size_t(i)]).c_str());
    } else {
      print("%12" PRId64 "  %s\n", size, shown_name(names[size_t(i)]).c_str());
    }
  }
  print("%12" PRId64 "  %d file(s)\n", total, shown_files);
  bool all_well = filter.report_unused();
  if (!h.complete) {
    print("%s: the archive ends inside its header\n", shown_name(archive_name).c_str());
    all_well = false;
  }
  if (a.found.state == TrailerState::damaged) {
    print("%s: the trailer is damaged\n", shown_name(archive_name).c_str());
    all_well = false;
  }
  return all_well;
}

}  // namespace

int run_zorvix(int argc, char** argv) {
  MemoryTally tally;
  tally.add(kNumericTableBytes);  // the logit and log tables, built before main
  bool pause = false;
  int status = kExitFatal;
  try {
    // An interrupt removes the half-written file, not only the process.
    install_interrupt_cleanup();
    // What the models notice in the data goes into the file's line.
    set_notice_sink([](const char* text) { print("%s", text); });
    CommandLine cl = parse_command_line(argc, argv, pause);
    RunDriver driver(tally);
    status = driver.run(cl) ? kExitSuccess : kExitProblem;
  } catch (const FatalError& e) {
    if (e.message) print("%s\n", e.message);
  } catch (const std::bad_alloc&) {
    print("Out of memory\n");
  } catch (const std::exception& e) {
    print("%s\n", e.what());
  }
  if (pause) {
    print("\nClose this window or press ENTER to continue...\n");
    flush_output();
    read_console_char();
  }
  flush_output();
  return status;
}

}  // namespace zorvix
