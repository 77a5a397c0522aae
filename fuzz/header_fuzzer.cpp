// Fuzz target: the archive header of arbitrary bytes, read as extraction
// reads it. scan_header counts the list lines, parse_file_list splits a copy
// of the header; neither may read outside the copy, and every list that
// parses must come back the same when it is written out and read again.
#include <cstring>
#include <string>
#include <vector>

#include "base/fatal_error.h"
#include "codec/archive_header.h"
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

// Reads the header at the start of bytes as extraction does; false if it is
// not a zorvix header at all (the archive is refused).
bool read_list(const std::string& bytes, ParsedList& out) {
  const size_t file_size = bytes.size();
  MemoryTally tally;
  HeaderLineReader reader(tally);
  ByteReader in(bytes.data(), bytes.size());
  try {
    out.summary = scan_header(in, reader);
  } catch (const ArchiveRefused&) {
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
  check(bytes.compare(0, size_t(h.length), header.data(), size_t(h.length)) == 0,
        "header copy differs from the archive's first bytes");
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
  const std::string input(reinterpret_cast<const char*>(data), size);

  // Line reading alone: lines hold neither CR nor LF.
  {
    MemoryTally tally;
    HeaderLineReader reader(tally);
    ByteReader in(input.data(), input.size());
    for (const char* line; (line = reader.read(in));) {
      check(std::strpbrk(line, "\r\n") == nullptr, "line holds CR or LF");
    }
  }

  ParsedList first;
  const bool is_header = read_list(input, first);
  if (!is_header || !first.parsed) return 0;

  // Names that a writer could have produced (no line breaks, no 0x1A) must
  // survive writing the list out and reading it back.
  for (const std::string& n : first.names) {
    if (n.find_first_of("\r\n\x1A") != std::string::npos) return 0;
  }
  std::vector<ArchiveInput> list;
  for (size_t i = 0; i < first.names.size(); ++i) list.push_back({first.names[i], first.sizes[i]});
  const std::string out = header_bytes(first.summary.level, list);
  const size_t written = out.size();
  ParsedList second;
  check(read_list(out, second), "written header not recognised");
  check(second.parsed, "written header reads as corrupted");
  check(second.summary.level == first.summary.level, "level changed on rewrite");
  check(second.summary.length == int64_t(written), "written header length");
  check(second.names == first.names, "names changed on rewrite");
  check(second.sizes == first.sizes, "sizes changed on rewrite");
  return 0;
}
