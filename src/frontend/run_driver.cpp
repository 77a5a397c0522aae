#include "frontend/run_driver.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "coding/archive_coder.h"
#include "coding/block_decoder.h"
#include "frontend/archive_header.h"
#include "frontend/command_line.h"
#include "frontend/fatal_error.h"
#include "frontend/compress_file.h"
#include "frontend/extract_file.h"
#include "frontend/input_gathering.h"
#include "frontend/platform.h"
#include "frontend/run_report.h"
#include "frontend/stored_name.h"
#include "frontend/text_buffer.h"
#include "frontend/tracked_array.h"
#include "model/numeric_tables.h"

namespace zorvix {

namespace {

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
      case Action::extract:
        return extract(cl);
      case Action::test:
        return test(cl);
      case Action::list:
        return list(cl);
      case Action::compress:
        break;
    }
    return compress(cl);
  }

 private:
  bool compress(const CommandLine& cl);
  bool extract(const CommandLine& cl);
  bool test(const CommandLine& cl);
  bool list(const CommandLine& cl);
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
  if (!write_header(archive, level, list)) check_writes(archive, archive_name);
  print("Creating archive %s with %d file(s)...\n", shown_name(archive_name).c_str(), file_count);

  // Code exactly the sizes the header holds: read them back from it.
  TrackedArray<char*> names(tally_, 1);
  TrackedArray<int32_t> sizes(tally_, 1);
  names.resize(file_count);
  sizes.resize(file_count);
  check_writes(archive, archive_name);
  read_back_sizes(archive, reader_, file_count, sizes);
  char* path = paths.data();
  for (int32_t i = 0; i < file_count; ++i) {
    names[size_t(i)] = path;
    path = std::strchr(path, '\n');
    *path++ = '\0';
  }

  int64_t total = 0;
  for (int32_t i = 0; i < file_count; ++i) total += sizes[size_t(i)];
  ArchiveCoder coder(CoderMode::compress, archive, level, tally_);
  BlockDecoder decoder;
  FileCompressor compressor(coder, decoder, tally_, archive);
  for (int32_t i = 0; i < file_count; ++i) {
    if (!compressor.compress_file(names[size_t(i)], sizes[size_t(i)])) all_well = false;
    check_writes(archive, archive_name);
  }
  coder.flush();
  check_writes(archive, archive_name);
  const int64_t length = file_tell(archive);
  if (length < 0) fatal_system_error(archive_name.c_str());
  print("%" PRId64 " -> %" PRId64 "\n", total, length);
  if (!pending.commit()) fatal_system_error(archive_name.c_str());
  print_run_report(tally_);
  return all_well;
}

bool RunDriver::extract(const CommandLine& cl) {
  const std::string& archive_name = cl.args[0];
  // Read forward only, so that the archive may be a pipe.
  FilePtr archive(open_file(archive_name, "rb"));
  if (!archive) fatal_system_error(archive_name.c_str());
  const HeaderSummary h = scan_header(archive.get(), archive_name.c_str(), reader_);
  print("Extracting %d file(s) from %s -%d\n", h.file_count, shown_name(archive_name).c_str(), h.level);

  TrackedArray<char*> names(tally_, 1);
  TrackedArray<int32_t> sizes(tally_, 1);
  names.resize(h.file_count);
  sizes.resize(h.file_count);
  const int64_t corrupted = parse_file_list(reader_.copy(), h.length, h.file_count, names, sizes);
  if (corrupted >= 0) header_corrupted(archive_name.c_str(), corrupted);

  ArchiveCoder coder(CoderMode::decompress, archive.get(), h.level, tally_);
  BlockDecoder decoder;
  FileExtractor extractor(coder, decoder, extraction_directory(cl.args));
  bool all_well = true;
  // Cut before its 0x1A, the list may lack files and the body is gone.
  bool cut_short = !h.complete;
  if (cut_short) {
    print("%s: the archive ends inside its header\n", shown_name(archive_name).c_str());
    all_well = false;
  }
  // The body must end exactly with the last file that holds a byte.
  int32_t last_coded = -1;
  for (int32_t i = 0; i < h.file_count; ++i) {
    if (sizes[size_t(i)] > 0) last_coded = i;
  }
  for (int32_t i = 0; i < h.file_count; ++i) {
    if (cut_short) {
      extractor.report_not_reached(names[size_t(i)], sizes[size_t(i)],
                                   h.complete ? nullptr : "the archive is cut short");
      all_well = false;
      continue;
    }
    ExtractResult r = extractor.extract_file(names[size_t(i)], sizes[size_t(i)], i == last_coded);
    if (r != ExtractResult::ok) all_well = false;
    if (r == ExtractResult::cut_short) cut_short = true;
  }
  if (h.complete && !cut_short && !extractor.body_ends_exactly()) {
    print("%s: the archive is cut short or damaged, its body does not end with its last file\n",
          shown_name(archive_name).c_str());
    cut_short = true;
    all_well = false;
  }
  if (cut_short) extractor.report_written_past_end();
  archive.reset();
  print_run_report(tally_);
  return all_well;
}

bool RunDriver::test(const CommandLine&) {
  print("not built yet\n");
  return false;
}

bool RunDriver::list(const CommandLine&) {
  print("not built yet\n");
  return false;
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
