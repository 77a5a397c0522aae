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
#include "frontend/verdict.h"
#include "model/mixer_kernels.h"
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
  // Reports each name that picked nothing.
  void report_unused(RunProblems& problems) const {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (used_[i]) continue;
      print_problem("%s: not in the archive\n", shown_name(names_[i]).c_str());
      problems.add(RunProblems::not_found, shown_name(names_[i]));
    }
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
    return found.finding == TrailerFinding::whole && found.trailer.entries.size() == size_t(header.file_count)
               ? &found.trailer
               : nullptr;
  }
  // That trailer, when the body it bounds also lies after the header: then
  // each file is judged as it ends.
  const Trailer* trailer_before_decoding() const {
    return found.body_end >= header.length ? trailer_of_header() : nullptr;
  }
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
  RunProblems problems_;

 public:
  const RunProblems& problems() const { return problems_; }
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
      print_problem("%s: not found, skipping...\n", shown_name(in.path).c_str());
      problems_.add(RunProblems::left_out, shown_name(in.path));
      all_well = false;
    }
  }
  for (const std::string& skipped : gatherer.skipped()) problems_.add(RunProblems::left_out, skipped);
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
  // A write the archive cannot take (a full disk, a quota, a file-size
  // limit) ends the run at once, not after all the input is coded.
  compressor.check_writes_with([&] {
    if (const int error = archive_sink.error()) fatal_system_error(archive_name.c_str(), error);
  });
  for (int32_t i = 0; i < file_count; ++i) {
    if (!compressor.compress_file(names[size_t(i)], sizes[size_t(i)], trailer.entries[size_t(i)])) {
      problems_.add(RunProblems::changing, shown_name(names[size_t(i)]));
      all_well = false;
    }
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
    if (a.found.finding != TrailerFinding::whole) throw;
    print_problem("%s: the header is damaged, nothing extracted\n", shown.c_str());
    return false;
  }
  // A whole trailer vouches for the header it was written with, whatever it
  // lists: a header that differs is damaged.
  if (a.found.finding == TrailerFinding::whole && a.found.trailer.header_checksum != a.header_checksum) {
    print_problem("%s: the header is damaged (it does not match its checksum), nothing extracted\n", shown.c_str());
    return false;
  }
  return true;
}

namespace {

// How the body ended, from what the coder and the block decoder saw and
// whether a trailer still stands at the archive's end.
BodyFinding body_finding(ArchiveCoder& coder, const BlockDecoder& decoder, bool broke, bool trailer_at_end) {
  if (!broke && decoder.at_block_end() && coder.body_end() != ArchiveCoder::BodyEnd::wrong) return BodyFinding::whole;
  // With the trailer there, nothing was cut: what went wrong is damage.
  if (trailer_at_end) return BodyFinding::damaged;
  // Damage met once the coder had read past the body's end comes of the
  // bytes that are missing: the cut is the news.
  if (coder.body_cut_short()) return BodyFinding::cut_short;
  if (coder.reads_past_end() == 0 || decoder.damaged()) return BodyFinding::damaged;
  return BodyFinding::cut_or_damaged;
}

}  // namespace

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

  Verdict verdict;
  verdict.header_read(h.complete, a.header_checksum);
  // The trailer read from the end tells where the body ends, and judges
  // each file as it ends; without it (a pipe, an archive of an older build,
  // a damaged or cut trailer) every file waits for the end, and every byte
  // after the header is kept in view for the trailer found after the body.
  const Trailer* early = a.trailer_before_decoding();
  if (early) {
    verdict.trailer_found(TrailerFinding::whole, *early, true);
    if (!a.found.gap_ok) verdict.gap_changed();
  }
  ArchiveTail tail(early ? 0 : size_t(kTrailerGapBytes + trailer_length(h.file_count)));
  FileSource archive_source(a.file.get());
  ByteReader archive_reader(archive_source);
  ArchiveCoder coder(archive_reader, h.level, tally_, true, early ? a.found.body_end - h.length : -1, &tail);
  BlockDecoder decoder;
  FileExtractor extractor(coder, decoder, testing ? std::string() : extraction_directory(cl.args), action, verdict,
                          problems_);
  NameFilter filter(
      std::vector<std::string>(cl.args.begin() + (testing ? 1 : std::min<size_t>(2, cl.args.size())), cl.args.end()));

  // Every file in turn, until the body breaks off; the files after that
  // point are told once it is known why.
  int32_t reached = 0;
  bool broke = !h.complete;
  for (; reached < h.file_count && !broke; ++reached) {
    const int32_t i = reached;
    if (!filter.picks(names[size_t(i)])) {
      if (!extractor.drop_file(sizes[size_t(i)])) broke = true;
      continue;
    }
    if (!extractor.extract_file(names[size_t(i)], sizes[size_t(i)], i)) broke = true;
  }
  if (h.complete) {
    // The body's end, then the rest of the archive: the trailer.
    bool ended_exactly = false;
    if (!broke) {
      const ArchiveCoder::BodyEnd end = coder.body_end();
      if (end != ArchiveCoder::BodyEnd::wrong) tail.mark_body_end();
      ended_exactly = end == ArchiveCoder::BodyEnd::exact;
    }
    bool trailer_at_end = early != nullptr;
    if (early) {
      verdict.body_checksum(tail.checksum_before_held());
    } else {
      tail.read_to_end(archive_reader);
      if (std::ferror(a.file.get())) fatal_system_error(archive_name.c_str());
      TrailerSearch found = search_trailer(tail, h.file_count, ended_exactly);
      verdict.trailer_found(found.finding, found.trailer, false);
      if (!found.gap_ok) verdict.gap_changed();
      if (found.body_checksum_known) verdict.body_checksum(found.body_checksum);
      trailer_at_end = tail.mark() < 0 && found.finding != TrailerFinding::not_found;
    }
    verdict.body_ended(body_finding(coder, decoder, broke, trailer_at_end));
  }
  extractor.finish();
  const std::string why_not_reached = h.complete ? verdict.why_body_broke() : "the archive ends inside its header";
  for (int32_t i = reached; i < h.file_count; ++i) {
    if (filter.picks(names[size_t(i)]))
      extractor.report_not_reached(names[size_t(i)], sizes[size_t(i)], why_not_reached);
  }
  for (const std::string& f : verdict.findings()) print_problem("%s: %s\n", shown.c_str(), f.c_str());
  if (verdict.without_checksums()) {
    print(
        "%s: the archive has no checksums (made by an older zorvix, or cut just before them): files are named once "
        "its body's end checks out, with no modes or times\n",
        shown.c_str());
  }
  filter.report_unused(problems_);
  const bool archive_ok = verdict.archive_whole() || verdict.without_checksums();
  const bool all_well = archive_ok && problems_.count() == 0;
  if (testing) {
    const int32_t n = extractor.handled();
    if (all_well) {
      print("All %d file(s) ok\n", n);
    } else if (extractor.failed() > 0) {
      print_problem("%d of %d file(s) failed their check; the archive is not as it was made\n", extractor.failed(), n);
    } else if (!archive_ok) {
      print_problem("All %d file(s) ok, but the archive is not as it was made (see above)\n", n);
    } else if (extractor.flagged() > 0) {
      print_problem("All %d file(s) ok as they were archived, but %d of them came up short or changed then\n", n,
                    extractor.flagged());
    }
  }
  a.file.reset();
  print_run_report(tally_);
  return all_well;
}

bool RunDriver::list(const CommandLine& cl) {
  const std::string& archive_name = cl.args[0];
  const std::string shown = shown_name(archive_name);
  OpenArchive a;
  TrackedArray<char*> names(tally_, 1);
  TrackedArray<int32_t> sizes(tally_, 1);
  if (!open_archive(archive_name, a, names, sizes)) return false;
  const HeaderSummary& h = a.header;
  const Trailer* t = a.trailer_of_header();
  print("%s: level %d, %d file(s)\n", shown.c_str(), h.level, h.file_count);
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
  filter.report_unused(problems_);
  bool all_well = problems_.count() == 0;
  if (!h.complete) {
    print_problem("%s: the archive ends inside its header\n", shown.c_str());
    all_well = false;
  }
  if (a.found.finding == TrailerFinding::damaged) {
    print_problem("%s: the trailer is damaged: no modes or times are shown\n", shown.c_str());
    all_well = false;
  } else if (a.found.finding == TrailerFinding::whole && !t) {
    print_problem("%s: the trailer lists %" PRId64 " file(s), not %d: no modes or times are shown\n", shown.c_str(),
                  int64_t(a.found.trailer.entries.size()), h.file_count);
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
  // Whether the run's main output is what standard output carries: the
  // listing or the usage text, whose loss fails the run.
  bool output_is_the_result = false;
  try {
    // An interrupt removes the half-written file, not only the process.
    install_interrupt_cleanup();
    // What the models notice in the data goes into the file's line.
    set_notice_sink([](const char* text) { add_to_file_line(text); });
    CommandLine cl = parse_command_line(argc, argv, pause);
    output_is_the_result = cl.action == Action::list || cl.action == Action::help;
    // The environment is checked before anything is begun: a misspelt
    // kernel set ends the run here, not after the archive was started.
    if (cl.action != Action::list && cl.action != Action::help) active_mixer_kernels();
    RunDriver driver(tally);
    status = driver.run(cl) ? kExitSuccess : kExitProblem;
    if (status == kExitProblem) driver.problems().print_summary();
  } catch (const FatalError& e) {
    print_fatal(e.message);
  } catch (const std::bad_alloc&) {
    print_fatal("Out of memory");
  } catch (const std::exception& e) {
    print_fatal(e.what());
  }
  if (pause) {
    print("\nClose this window or press ENTER to continue...\n");
    flush_output();
    read_console_char();
  }
  flush_output();
  // What could not be said is not success: the result itself lost fails the
  // run, lost messages leave it incomplete.
  if (output_lost() && output_is_the_result) {
    status = kExitFatal;
  } else if ((output_lost() || problems_lost()) && status == kExitSuccess) {
    status = kExitProblem;
  }
  return status;
}

}  // namespace zorvix
