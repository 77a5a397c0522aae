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
    const std::string& first = cl.args[0];
    if (has_archive_extension(first) || cl.extract_flag) return extract(cl);
    return compress(cl);
  }

 private:
  bool compress(const CommandLine& cl);
  bool extract(const CommandLine& cl);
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
  for (size_t i = 0; i < cl.args.size(); ++i) {
    InputPath in = normalise_input(cl.args[i]);
    const int warnings = gatherer.warnings();
    const int32_t added = gatherer.add_input_path(in.path, in.stored_start);
    file_count += added;
    // A first argument of several may be a mere archive name.
    if (added == 0 && (i > 0 || cl.args.size() == 1) && gatherer.warnings() == warnings) {
      print("%s: not found, skipping...\n", in.path.c_str());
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
  print("Creating archive %s with %d file(s)...\n", archive_name.c_str(), file_count);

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
  print("%" PRId64 " -> %" PRId64 "\n", total, file_tell(archive));
  if (!pending.commit()) fatal_system_error(archive_name.c_str());
  print_run_report(tally_);
  return all_well;
}

bool RunDriver::extract(const CommandLine& cl) {
  const std::string& archive_name = cl.args[0];
  FilePtr archive(open_file(archive_name, "rb"));
  if (!archive) fatal_system_error(archive_name.c_str());
  const HeaderSummary h = scan_header(archive.get(), archive_name.c_str(), reader_);
  print("Extracting %d file(s) from %s -%d\n", h.file_count, archive_name.c_str(), h.level);

  // A copy of the whole header, 0x1A included, with four zero bytes after it.
  TextBuffer header(tally_);
  if (h.length > INT32_MAX - 4) {
    print("%s: header corrupted at %" PRId64 "\n", archive_name.c_str(), h.length);
    fatal_error(nullptr);
  }
  header.resize(int32_t(h.length + 4));
  std::memset(header.data() + h.length, 0, 4);
  std::rewind(archive.get());
  if (std::fread(header.data(), 1, size_t(h.length), archive.get()) != size_t(h.length)) {
    fatal_system_error(archive_name.c_str());
  }
  TrackedArray<char*> names(tally_, 1);
  TrackedArray<int32_t> sizes(tally_, 1);
  names.resize(h.file_count);
  sizes.resize(h.file_count);
  const int64_t corrupted = parse_file_list(header.data(), h.length, h.file_count, names, sizes);
  if (corrupted >= 0) {
    print("%s: header corrupted at %d\n", archive_name.c_str(), int(corrupted));
    fatal_error(nullptr);
  }

  ArchiveCoder coder(CoderMode::decompress, archive.get(), h.level, tally_);
  BlockDecoder decoder;
  FileExtractor extractor(coder, decoder);
  const std::string directory = extraction_directory(cl.args);
  bool all_well = true;
  bool cut_short = false;
  for (int32_t i = 0; i < h.file_count; ++i) {
    const std::string path = directory + names[size_t(i)];
    if (cut_short) {
      extractor.report_not_reached(path, sizes[size_t(i)]);
      continue;
    }
    ExtractResult r = extractor.extract_file(path, names[size_t(i)], sizes[size_t(i)]);
    if (r != ExtractResult::ok) all_well = false;
    if (r == ExtractResult::cut_short) {
      cut_short = true;
      extractor.report_written_past_end();
    }
  }
  archive.reset();
  print_run_report(tally_);
  return all_well;
}

}  // namespace

int run_zorvix(int argc, char** argv) {
  MemoryTally tally;
  tally.add(kNumericTableBytes);  // the logit and log tables, built before main
  bool pause = false;
  int status = kExitFatal;
  try {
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
