// Fuzz target: the archive header of arbitrary bytes, read as extraction
// reads it. scan_header counts the list lines, parse_file_list splits a copy
// of the header; neither may read outside the copy, and every list that
// parses must come back the same when it is written out and read again.
#include <cstring>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "frontend/archive_header.h"
#include "fuzz_support.h"

namespace {

using namespace zorvix;
using zorvix::fuzz::check;

struct ParsedList {
  HeaderSummary summary;
  bool parsed = false;  // the list was whole
  int64_t corrupted = -1;
  std::vector<std::string> names;
  std::vector<int32_t> sizes;
};

// Reads the header at the start of f as extraction does; false if it is not
// a zorvix header at all (a fatal error).
bool read_list(std::FILE* f, size_t file_size, ParsedList& out) {
  MemoryTally tally;
  HeaderLineReader reader(tally);
  try {
    out.summary = scan_header(f, "fuzz", reader);
  } catch (const FatalError&) {
    return false;
  }
  const HeaderSummary& h = out.summary;
  check(h.level >= 0 && h.level <= 9, "level outside 0..9");
  check(h.length >= 0 && uint64_t(h.length) <= file_size, "header longer than the input");
  check(h.file_count >= 0 && h.file_count <= h.length, "more list lines than header bytes");

  // The copy is exactly as large as extraction makes it, so a sanitizer
  // sees any read beyond it.
  TextBuffer header(tally);
  header.resize(int32_t(h.length + 4));
  std::memcpy(header.data(), reader.copy(), size_t(h.length + 4));
  check(std::memcmp(header.data() + h.length, "\0\0\0\0", 4) == 0, "header copy without its zero bytes");
  std::rewind(f);
  {
    std::string direct(size_t(h.length), '\0');
    check(std::fread(direct.data(), 1, direct.size(), f) == direct.size() &&
              std::memcmp(direct.data(), header.data(), direct.size()) == 0,
          "header copy differs from the archive's first bytes");
  }
  TrackedArray<char*> names(tally, 1);
  TrackedArray<int32_t> sizes(tally, 1);
  names.resize(h.file_count);
  sizes.resize(h.file_count);
  out.corrupted = parse_file_list(header.data(), h.length, h.file_count, names, sizes);
  check(out.corrupted >= -1 && out.corrupted < h.length + 4, "corruption offset outside the header");
  out.parsed = out.corrupted < 0;
  if (!out.parsed) return true;
  const char* begin = header.data();
  const char* end = begin + h.length + 4;
  for (int32_t i = 0; i < h.file_count; ++i) {
    const char* name = names[size_t(i)];
    check(name >= begin && name < end, "name outside the header copy");
    const void* nul = std::memchr(name, 0, size_t(end - name));
    check(nul != nullptr, "name without an end inside the header copy");
    check(sizes[size_t(i)] >= 0, "negative size accepted");
    out.names.emplace_back(name);
    out.sizes.push_back(sizes[size_t(i)]);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  zorvix::fuzz::silence_standard_output();
  std::FILE* f = zorvix::fuzz::stream_over(data, size);

  // Line reading alone: lines hold neither CR nor LF.
  {
    MemoryTally tally;
    HeaderLineReader reader(tally);
    for (const char* line; (line = reader.read(f));) {
      check(std::strpbrk(line, "\r\n") == nullptr, "line holds CR or LF");
    }
    std::rewind(f);
  }

  ParsedList first;
  const bool is_header = read_list(f, size, first);
  std::fclose(f);
  if (!is_header || !first.parsed) return 0;

  // Names that a writer could have produced (no line breaks, no 0x1A) must
  // survive writing the list out and reading it back.
  for (const std::string& n : first.names) {
    if (n.find_first_of("\r\n\x1A") != std::string::npos) return 0;
  }
  MemoryTally tally;
  TextBuffer list(tally);
  for (size_t i = 0; i < first.names.size(); ++i) {
    list.append(std::to_string(first.sizes[i]).c_str());
    list.append("\t");
    list.append(first.names[i].c_str());
    list.append("\r\n");
  }
  std::FILE* out = std::tmpfile();
  check(out != nullptr, "tmpfile");
  check(write_header(out, header_bytes(first.summary.level, list)), "header write");
  const size_t written = size_t(std::ftell(out));
  std::rewind(out);
  ParsedList second;
  check(read_list(out, written, second), "written header not recognised");
  std::fclose(out);
  check(second.parsed, "written header reads as corrupted");
  check(second.summary.level == first.summary.level, "level changed on rewrite");
  check(second.summary.length == int64_t(written), "written header length");
  check(second.names == first.names, "names changed on rewrite");
  check(second.sizes == first.sizes, "sizes changed on rewrite");
  return 0;
}
