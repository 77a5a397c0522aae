#include "frontend/run_driver.h"

#include <atomic>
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
#include "base/text_buffer.h"
#include "base/tracked_array.h"
#include "codec/zorvix.h"
#include "frontend/command_line.h"
#include "frontend/extract_file.h"
#include "frontend/input_file.h"
#include "frontend/input_gathering.h"
#include "frontend/run_report.h"
#include "platform/file_stream.h"
#include "platform/platform.h"

namespace zorvix {

namespace {

// The local time of nanoseconds since 1970, to the second.
std::string time_text(int64_t ns) {
  std::time_t t = std::time_t(ns / 1000000000 - (ns % 1000000000 < 0 ? 1 : 0));
  char text[32] = "?";
  if (const std::tm* tm = std::localtime(&t)) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", tm);
  return text;
}

// The archive being read: its stream, read forward, and (a regular file)
// read at any offset too. A read that fails is a fatal error that names it.
class ArchiveFile final : public ByteSource, public RandomAccess {
 public:
  ArchiveFile(std::FILE* f, const std::string& name) : source_(f), name_(name) {}
  size_t read(uint8_t* data, size_t n) override {
    const size_t got = source_.read(data, n);
    if (got == 0 && source_.failed()) fatal_system_error(name_.c_str());
    return got;
  }
  int64_t length() override { return source_.length(); }
  bool read_at(int64_t offset, uint8_t* data, size_t n) override { return source_.read_at(offset, data, n); }
  RandomAccess* random() { return source_.regular() ? this : nullptr; }

 private:
  FileSource source_;
  std::string name_;
};

// What one gathered input is read through: a link's target text, or the
// file from an offset (whole_size, when known, tells whether it grew).
std::unique_ptr<InputReader> open_input(const InputGatherer& gathered, const std::string& path, int32_t index,
                                        int64_t offset = 0, int64_t whole_size = -1) {
  if (const InputGatherer::Link* link = gathered.link(size_t(index))) {
    return std::make_unique<LinkInput>(link->target, link->mtime_ns);
  }
  return std::make_unique<InputFile>(path, offset, whole_size);
}

// The end of a file's line in a compression run, and what it tells of a
// file that changed while it was read.
void end_compressed_line(const std::string& shown, int64_t size, const CodedFile& coded, RunProblems& problems) {
  char text[24];
  std::snprintf(text, sizeof text, "%-12" PRId64, coded.archive_bytes);
  end_file_line(text, false);
  if (coded.short_why) {
    print_problem("%s: %s, its missing bytes are stored as zeros\n", shown.c_str(), coded.short_why);
  }
  if (coded.grew) {
    print_problem("%s: file grew while it was compressed, only its first %" PRId64 " bytes are stored\n", shown.c_str(),
                  size);
  } else if (coded.changed) {
    print_problem("%s: file changed while it was read\n", shown.c_str());
  }
  if (coded.short_why || coded.grew || coded.changed) problems.add(RunProblems::changing, shown);
}

// What a compression run shows of each file, and where it stops when the
// archive can take no more.
class CompressLines final : public CompressObserver {
 public:
  CompressLines(const std::vector<std::string>& paths, const InputGatherer& gathered, const FileSink& sink,
                const std::string& archive_name, RunProblems& problems)
      : paths_(paths),
        gathered_(gathered),
        inputs_(gathered.inputs()),
        sink_(sink),
        archive_name_(archive_name),
        problems_(problems) {
    for (const ArchiveInput& in : inputs_) {
      before_.push_back(total_);
      total_ += in.size;
    }
  }

  std::unique_ptr<InputReader> open(int32_t index) override {
    return open_input(gathered_, paths_[size_t(index)], index);
  }
  void file_begins(int32_t index) override {
    shown_ = shown_name(paths_[size_t(index)]);
    begin_file_line(shown_ + " " + std::to_string(inputs_[size_t(index)].size) + " -> ");
    set_run_position(before_[size_t(index)], total_);
    begin_progress(inputs_[size_t(index)].size);
    show_progress(0);
  }
  void progress(int64_t done) override { show_progress(done); }
  void note(const std::string& text) override { add_to_file_line(text.c_str()); }
  void file_ends(int32_t index, const CodedFile& coded) override {
    end_compressed_line(shown_, inputs_[size_t(index)].size, coded, problems_);
  }
  // A write the archive cannot take (a full disk, a quota, a file-size
  // limit) ends the run at once, not after all the input is coded.
  void check() override {
    if (const int error = sink_.error()) fatal_system_error(archive_name_.c_str(), error);
  }

 private:
  const std::vector<std::string>& paths_;
  const InputGatherer& gathered_;
  const std::vector<ArchiveInput>& inputs_;
  const FileSink& sink_;
  const std::string& archive_name_;
  RunProblems& problems_;
  std::string shown_;
  std::vector<int64_t> before_;  // the bytes of the inputs before each
  int64_t total_ = 0;
};

// The archive a parted run writes: appended to through its stream, and its
// directory written again over its start at the end.
class ArchiveFileSink final : public ArchiveSink {
 public:
  explicit ArchiveFileSink(std::FILE* f) : file_(f), sink_(f) {}
  bool write(const uint8_t* data, size_t n) override { return sink_.write(data, n); }
  bool write_at(int64_t offset, const uint8_t* data, size_t n) override {
    return std::fflush(file_) == 0 && write_file_at(file_, offset, data, n);
  }
  int error() const { return sink_.error(); }

 private:
  std::FILE* file_;
  FileSink sink_;
};

// A part waiting for its turn to join the archive, in a temporary file
// beside it (removed when the part goes, or on an interrupt). The first
// write that fails in any part is kept for the run's check.
class PartFile final : public PartStore {
 public:
  PartFile(const std::string& archive_name, std::atomic<int>& first_error)
      : pending_(archive_name), sink_(pending_.file(), first_error) {
    if (!pending_.file()) fatal_system_error(archive_name.c_str());
  }
  ByteSink& sink() override { return sink_; }
  ByteSource& bytes() override {
    if (std::fflush(pending_.file()) != 0 || !file_seek(pending_.file(), 0)) source_.reset();
    source_ = std::make_unique<FileSource>(pending_.file());
    return *source_;
  }

 private:
  class Sink final : public ByteSink {
   public:
    Sink(std::FILE* f, std::atomic<int>& first_error) : sink_(f), first_error_(first_error) {}
    bool write(const uint8_t* data, size_t n) override {
      if (sink_.write(data, n)) return true;
      int expected = 0;
      first_error_.compare_exchange_strong(expected, sink_.error());
      return false;
    }

   private:
    FileSink sink_;
    std::atomic<int>& first_error_;
  };

  PendingArchive pending_;
  Sink sink_;
  std::unique_ptr<FileSource> source_;
};

// What a parted compression shows: how it runs, a line for each file or
// piece as its part codes it, and the one progress line of the run.
class PartedLines final : public PartedCompressObserver {
 public:
  PartedLines(const std::vector<std::string>& paths, const InputGatherer& gathered, const ArchiveFileSink& sink,
              const std::string& archive_name, RunProblems& problems)
      : paths_(paths),
        gathered_(gathered),
        inputs_(gathered.inputs()),
        sink_(sink),
        archive_name_(archive_name),
        problems_(problems) {}

  void planned(const PartedPlan& plan) override {
    print("%d part(s) of at most %" PRId64 " bytes, %d at a time\n", plan.parts, plan.part_size, plan.at_once);
    part_size_ = plan.part_size;
  }
  std::unique_ptr<InputReader> open(int32_t index, int64_t offset) override {
    // A file or a piece of one, read from its offset; the whole file's size
    // tells whether it grew, as a piece is followed by more bytes anyway.
    return open_input(gathered_, paths_[size_t(index)], index, offset, inputs_[size_t(index)].size);
  }
  std::unique_ptr<PartStore> new_part(int32_t) override {
    return std::make_unique<PartFile>(archive_name_, part_error_);
  }
  void file_begins(int32_t index, int32_t piece, int32_t pieces) override {
    std::string opening = shown_name(paths_[size_t(index)]);
    // A piece's line gives the piece's bytes: the part size, the last less.
    int64_t size = inputs_[size_t(index)].size;
    if (pieces > 1) {
      opening += " (piece " + std::to_string(piece) + " of " + std::to_string(pieces) + ")";
      const int64_t before = int64_t(piece - 1) * part_size_;
      size = size - before < part_size_ ? size - before : part_size_;
    }
    begin_file_line(opening + " " + std::to_string(size) + " -> ");
  }
  void note(const std::string& text) override { add_to_file_line(text.c_str()); }
  void file_ends(int32_t index, int32_t, int32_t, const CodedFile& coded) override {
    end_compressed_line(shown_name(paths_[size_t(index)]), inputs_[size_t(index)].size, coded, problems_);
  }
  void run_progress(int64_t done, int64_t total) override { show_run_progress(done, total); }
  void check() override {
    if (const int error = sink_.error()) fatal_system_error(archive_name_.c_str(), error);
    if (const int error = part_error_.load()) fatal_system_error(archive_name_.c_str(), error);
  }

 private:
  const std::vector<std::string>& paths_;
  const InputGatherer& gathered_;
  const std::vector<ArchiveInput>& inputs_;
  const ArchiveFileSink& sink_;
  const std::string& archive_name_;
  RunProblems& problems_;
  std::atomic<int> part_error_{0};
  int64_t part_size_ = 0;
};

// One run. Returns true when every file was handled as asked; anything that
// ends the run raises a fatal error instead.
class RunDriver {
 public:
  explicit RunDriver(MemoryTally& tally) : tally_(tally) {}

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
  const RunProblems& problems() const { return problems_; }

 private:
  bool compress(const CommandLine& cl);
  bool extract(const CommandLine& cl, ExtractAction action);
  bool list(const CommandLine& cl);
  // Opens the archive for reading ("-": standard input); a fatal error that
  // says why when it cannot be. owner keeps what was opened.
  std::FILE* open_archive(const CommandLine& cl, FilePtr& owner);
  // Says why an archive cannot be read at all; false (the run failed).
  bool refused(const ArchiveRefused& r, const std::string& archive_name);

  MemoryTally& tally_;
  RunProblems problems_;
};

bool RunDriver::compress(const CommandLine& cl) {
  const std::string archive_name = cl.args[0] + ".zorvix";
  TextBuffer list(tally_);
  TextBuffer path_text(tally_);
  InputGatherer gatherer(list, path_text);
  bool all_well = true;
  bool parents_dropped = false;
  for (size_t i = 0; i < cl.args.size(); ++i) {
    InputPath in = normalise_input(cl.args[i]);
    // An argument such as ".." or "sub/.." would store names that start
    // with "../", which extraction refuses: store what lies below it.
    const bool parent = in.path.compare(in.stored_start, std::string::npos, "..") == 0;
    if (parent) in.stored_start += 3;
    const int warnings = gatherer.warnings();
    const int32_t added = gatherer.add_input_path(in.path, in.stored_start);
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
  const std::vector<ArchiveInput>& inputs = gatherer.inputs();
  if (inputs.empty() && gatherer.folders().empty()) fatal_error("Nothing to compress\n");
  // The full path of every file, in list order.
  std::vector<std::string> paths;
  for (const char* p = path_text.c_str(); *p;) {
    const char* end = std::strchr(p, '\n');
    paths.emplace_back(p, end);
    p = end + 1;
  }

  // The archive is written under a temporary name; check first that the
  // target could be replaced, as opening it for writing would.
  PathKind target = path_kind(archive_name);
  if (target == PathKind::directory) fatal_system_error(archive_name.c_str(), EISDIR);
  if (target != PathKind::missing) {
    FilePtr probe(std::fopen(archive_name.c_str(), "rb+"));
    if (!probe) fatal_system_error(archive_name.c_str());
  }
  PendingArchive pending(archive_name);
  if (!pending.file()) fatal_system_error(archive_name.c_str());
  if (target != PathKind::missing)
    print("%s is there: the new archive replaces it\n", shown_name(archive_name).c_str());
  // A file of 2 GiB or more fits only in a parted archive.
  bool parted = cl.parted;
  int64_t total = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    total += inputs[i].size;
    if (inputs[i].size > kLargestPlainFile && !parted) {
      print("%s is 2 GiB or larger, which only a parted archive holds: the archive is parted\n",
            shown_name(paths[i]).c_str());
      parted = true;
    }
  }
  print("Creating archive %s with %d file(s)...\n", shown_name(archive_name).c_str(), int(inputs.size()));
  CompressResult r;
  if (parted) {
    ArchiveFileSink sink(pending.file());
    PartedLines lines(paths, gatherer, sink, archive_name, problems_);
    PartedSettings settings;
    settings.level = cl.level;
    r = compress_parted(inputs, gatherer.folders(), sink, settings, lines, tally_);
  } else {
    if (parted_would_pay(cl.level, total)) {
      print("With -p this would be compressed in parts, on all %d CPUs at once\n", default_thread_budget());
    }
    FileSink sink(pending.file());
    CompressLines lines(paths, gatherer, sink, archive_name, problems_);
    CompressSettings settings;
    settings.level = cl.level;
    r = compress_archive(inputs, gatherer.folders(), sink, settings, lines, tally_);
  }
  if (!r.true_copies) all_well = false;
  if (std::fflush(pending.file()) != 0 || std::ferror(pending.file())) fatal_system_error(archive_name.c_str());
  print("%" PRId64 " -> %" PRId64 "\n", r.input_bytes, r.archive_bytes);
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

std::FILE* RunDriver::open_archive(const CommandLine& cl, FilePtr& owner) {
  const std::string& name = cl.args[0];
  if (name == "-") return standard_input();
  owner.reset(open_file(name, "rb"));
  if (!owner) {
    const int error = errno;
    report_system_error(name.c_str(), error);
    errno = error;
    explain_extension(cl);
    fatal_error(nullptr);
  }
  return owner.get();
}

bool RunDriver::refused(const ArchiveRefused& r, const std::string& archive_name) {
  const std::string shown = shown_name(archive_name);
  switch (r.why) {
    case ArchiveRefused::not_an_archive:
      print_problem("%s: not a %s file\n", shown.c_str(), "zorvix");
      fatal_error(nullptr);
    case ArchiveRefused::header_corrupted:
      print_problem("%s: header corrupted at %d\n", shown.c_str(), int(r.offset));
      fatal_error(nullptr);
    case ArchiveRefused::header_unreadable:
      print_problem("%s: the header is damaged, nothing extracted\n", shown.c_str());
      break;
    case ArchiveRefused::header_damaged:
      print_problem("%s: the header is damaged (it does not match its checksum), nothing extracted\n", shown.c_str());
      break;
    case ArchiveRefused::directory_damaged:
      print_problem("%s: a parted archive, but %s: nothing extracted\n", shown.c_str(), r.detail.c_str());
      break;
  }
  return false;
}

// Tells where extraction begins: "Extracting N file(s) from NAME -L".
class ExtractStart final : public ExtractObserver {
 public:
  ExtractStart(FileExtractor& files, const std::string& shown, bool testing)
      : files_(files), shown_(shown), testing_(testing) {}
  void listed(const ArchiveListing& l) override {
    if (testing_) {
      print("Testing %d file(s) in %s -%d\n", int(l.files.size()), shown_.c_str(), l.level);
    } else {
      print("Extracting %d file(s) from %s -%d\n", int(l.files.size()), shown_.c_str(), l.level);
    }
    files_.listed(l);
  }
  bool wanted(int32_t index) override { return files_.wanted(index); }
  FileOutput* begin_file(int32_t index) override { return files_.begin_file(index); }
  void progress(int64_t done) override { files_.progress(done); }
  void run_progress(int64_t done, int64_t total) override { files_.run_progress(done, total); }
  void judged(int32_t index, const FileVerdict& v) override { files_.judged(index, v); }
  void not_reached(int32_t index, const std::string& why) override { files_.not_reached(index, why); }
  void folders(const std::vector<ArchiveFolder>& folders) override { files_.folders(folders); }

 private:
  FileExtractor& files_;
  const std::string& shown_;
  bool testing_;
};

bool RunDriver::extract(const CommandLine& cl, ExtractAction action) {
  const std::string& archive_name = cl.args[0];
  const std::string shown = shown_name(archive_name);
  const bool testing = action == ExtractAction::test;
  FilePtr owner;
  ArchiveFile archive(open_archive(cl, owner), archive_name);
  FileExtractor files(
      testing ? std::string() : extraction_directory(cl.args), action,
      std::vector<std::string>(cl.args.begin() + (testing ? 1 : std::min<size_t>(2, cl.args.size())), cl.args.end()),
      problems_);
  ExtractStart start(files, shown, testing);
  ExtractResult r;
  try {
    r = extract_archive(archive, archive.random(), start, tally_);
  } catch (const ArchiveRefused& why) {
    return refused(why, archive_name);
  }
  files.finish(r.without_checksums);
  for (const std::string& finding : r.findings) print_problem("%s: %s\n", shown.c_str(), finding.c_str());
  if (r.without_checksums) {
    print(
        "%s: the archive has no checksums (made by an older zorvix, or cut just before them): files are named once "
        "its body's end checks out, with no modes or times\n",
        shown.c_str());
  }
  const bool archive_ok = r.archive_whole || r.without_checksums;
  const bool all_well = archive_ok && problems_.count() == 0;
  if (testing) {
    const int32_t n = files.handled();
    if (all_well && !r.body_checked) {
      print("All %d file(s) ok; decoding stopped after the last file asked for, so the body's end was not checked\n",
            n);
    } else if (all_well) {
      print("All %d file(s) ok\n", n);
    } else if (files.failed() > 0) {
      print_problem("%d of %d file(s) failed their check; the archive is not as it was made\n", files.failed(), n);
    } else if (!archive_ok) {
      print_problem("All %d file(s) ok, but the archive is not as it was made (see above)\n", n);
    } else if (files.flagged() > 0) {
      print_problem("All %d file(s) ok as they were archived, but %d of them came up short or changed then\n", n,
                    files.flagged());
    }
  }
  owner.reset();
  print_run_report(tally_);
  return all_well;
}

bool RunDriver::list(const CommandLine& cl) {
  const std::string& archive_name = cl.args[0];
  const std::string shown = shown_name(archive_name);
  FilePtr owner;
  ArchiveFile archive(open_archive(cl, owner), archive_name);
  ArchiveListing l;
  try {
    l = list_archive(archive, archive.random(), tally_);
  } catch (const ArchiveRefused& why) {
    return refused(why, archive_name);
  }
  print("%s: level %d, %d file(s)\n", shown.c_str(), l.level, int(l.files.size()));
  if (l.parted) print("%s: in %d part(s) of at most %" PRId64 " bytes\n", shown.c_str(), l.parts, l.part_size);
  FileExtractor picker(std::string(), ExtractAction::test, std::vector<std::string>(cl.args.begin() + 1, cl.args.end()),
                       problems_);
  picker.listed(l);  // says which names pick nothing
  int64_t total = 0;
  int32_t shown_files = 0;
  for (size_t i = 0; i < l.files.size(); ++i) {
    if (!picker.wanted(int32_t(i))) continue;
    const ListedFile& file = l.files[i];
    total += file.size;
    ++shown_files;
    if (file.mode_known) {
      // A link shows as one; its size is its target's text.
      print("%12" PRId64 "  %s  %s  %s\n", int64_t(file.size), file.link ? "lrwxrwxrwx" : mode_text(file.mode).c_str(),
            time_text(file.mtime_ns).c_str(), shown_name(file.stored_name).c_str());
    } else {
      print("%12" PRId64 "  %s\n", int64_t(file.size), shown_name(file.stored_name).c_str());
    }
  }
  int32_t shown_folders = 0;
  for (const ArchiveFolder& folder : l.folders) {
    if (!picker.picks(folder.stored_name)) continue;
    ++shown_folders;
    std::string mode = mode_text(folder.mode);
    mode[0] = 'd';
    print("%12s  %s  %s  %s/\n", "-", mode.c_str(), time_text(folder.mtime_ns).c_str(),
          shown_name(folder.stored_name).c_str());
  }
  if (shown_folders > 0) {
    print("%12" PRId64 "  %d file(s), %d folder(s)\n", total, shown_files, shown_folders);
  } else {
    print("%12" PRId64 "  %d file(s)\n", total, shown_files);
  }
  bool all_well = problems_.count() == 0;
  if (!l.header_complete) {
    print_problem("%s: the archive ends inside its header\n", shown.c_str());
    all_well = false;
  }
  if (l.trailer == ArchiveListing::Trailer::damaged) {
    print_problem("%s: the trailer is damaged: no modes or times are shown\n", shown.c_str());
    all_well = false;
  } else if (l.trailer == ArchiveListing::Trailer::misfit) {
    print_problem("%s: the trailer lists %" PRId64 " file(s), not %d: no modes or times are shown\n", shown.c_str(),
                  l.trailer_files, int(l.files.size()));
    all_well = false;
  }
  return all_well;
}

}  // namespace

int run_zorvix(int argc, char** argv) {
  MemoryTally tally;
  tally.add(static_table_bytes());  // the logit and log tables, built before main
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
    if (cl.action != Action::list && cl.action != Action::help) check_environment();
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
