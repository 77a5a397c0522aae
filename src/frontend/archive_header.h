// The archive's text header: "zorvix -L" CR LF, one line per file (size in
// decimal, TAB, stored name, CR LF), then the byte 0x1A. The body follows.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frontend/text_buffer.h"
#include "frontend/tracked_array.h"

namespace zorvix {

constexpr int kEndOfHeader = 0x1A;

// Reads header lines into one reusable buffer.
class HeaderLineReader {
 public:
  explicit HeaderLineReader(MemoryTally& tally) : line_(tally) {}
  // The next line without CR (dropped anywhere) or LF, or null when the
  // stream ends or the byte 0x1A is met (it is consumed) before a LF.
  const char* read(std::FILE* in);

 private:
  TextBuffer line_;
};

// Writes the whole header in one formatted write. False on a write error.
bool write_header(std::FILE* archive, int level, const TextBuffer& list);

// Reads the sizes of the header just written to archive (and flushed) back
// into sizes[0..file_count), so that the body codes exactly what the header
// lists, and leaves the stream at its end for the body. A fatal error "The
// archive header could not be read back" if it holds fewer list lines.
void read_back_sizes(std::FILE* archive, HeaderLineReader& reader, int32_t file_count,
                     TrackedArray<int32_t>& sizes);

// What the first pass over an existing archive's header finds.
struct HeaderSummary {
  int level = 5;
  int32_t file_count = 0;
  int64_t length = 0;  // bytes up to and including 0x1A: where the body starts
};

// Checks the first line and counts the list lines, leaving the stream at the
// body. Prints "NAME: not a zorvix file" and raises a fatal error when the
// first line is missing or does not begin with "zorvix -".
HeaderSummary scan_header(std::FILE* archive, const char* archive_name, HeaderLineReader& reader);

// Parses a header copy of `length` bytes followed by at least one zero byte:
// splits the names in place (each list line's CR becomes NUL) and fills
// names and sizes for file_count files. Returns -1 when every line was whole,
// otherwise the offset where the header is corrupted: a line without CR
// before the end (the offset of the NUL met) or a size that is not a number
// 0..2^31-1 (the offset of the size).
int64_t parse_file_list(char* header, int64_t length, int32_t file_count,
                        TrackedArray<char*>& names, TrackedArray<int32_t>& sizes);

}  // namespace zorvix
