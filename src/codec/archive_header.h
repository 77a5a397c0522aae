// The archive's text header: "zorvix -L" CR LF, one line per file (size in
// decimal, TAB, stored name, CR LF), then the byte 0x1A. The body follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/text_buffer.h"
#include "base/tracked_array.h"
#include "codec/zorvix.h"

namespace zorvix {

// The first line is this, then the level's digit.
constexpr char kHeaderStart[] = "zorvix -";
constexpr size_t kHeaderStartLength = sizeof(kHeaderStart) - 1;

// The most bytes a header line may hold before its LF. A line is a size of at
// most 11 characters, a TAB, a stored name and a CR: a longer line is damage,
// and reading on would only fill memory.
constexpr int32_t kMaxHeaderLine = kMaxStoredName + 32;

// Reads header lines into one reusable buffer. While a copy is kept, every
// byte read is also appended to it, CRs, LFs and 0x1A included, so that the
// header is read once, forward, and an archive on a pipe reads as well as a
// file.
class HeaderLineReader {
 public:
  explicit HeaderLineReader(MemoryTally& tally) : line_(tally), copy_(tally) {}

  // Why the last read gave no line.
  enum class End { none, end_byte, end_of_stream, line_too_long, header_too_long };

  // The next line without CR (dropped anywhere) or LF, or null when the
  // stream ends, the byte 0x1A is met (it is consumed) before a LF, the line
  // runs past kMaxHeaderLine bytes, or the copy would pass 2 GiB; end() then
  // tells which.
  const char* read(ByteReader& in);
  End end() const { return end_; }
  // Where the line last read started, counted in bytes of the copy.
  int64_t line_start() const { return line_start_; }

  // Starts keeping a copy (an empty one).
  void keep_copy() {
    keeping_ = true;
    copied_ = 0;
  }
  // The bytes copied so far, followed by at least four zero bytes, which
  // bound every scan of the copy.
  char* copy();
  int64_t copied() const { return copied_; }

 private:
  // Appends c to the copy; false when it is full.
  bool keep(int c);

  TextBuffer line_;
  TrackedArray<char> copy_;
  bool keeping_ = false;
  int64_t copied_ = 0;
  int64_t line_start_ = 0;
  End end_ = End::none;
};

// The whole header: "zorvix -L" CR LF, a line per input (its size in
// decimal, TAB, its stored name, CR LF), 0x1A.
std::string header_bytes(int level, const std::vector<ArchiveInput>& inputs);

// What the pass over an existing archive's header finds.
struct HeaderSummary {
  int level = 5;
  int32_t file_count = 0;
  int64_t length = 0;     // bytes up to and including 0x1A: where the body starts
  bool complete = false;  // false when the archive ends before its 0x1A
};

// Reads the header in one forward pass, keeping its copy in the reader, and
// leaves the reader at the body. Raises ArchiveRefused: not_an_archive when
// the first line is missing or does not begin with "zorvix -",
// header_corrupted for a line that is too long.
HeaderSummary scan_header(ByteReader& archive, HeaderLineReader& reader);

// Raises ArchiveRefused: the header is corrupted at offset.
[[noreturn]] void header_corrupted(int64_t offset);

// Parses a header copy of `length` bytes followed by at least one zero byte:
// splits the names in place (each list line's CR becomes NUL) and fills
// names and sizes for file_count files. Returns -1 when every line was whole,
// otherwise the offset where the header is corrupted: a line without CR
// before the end (the offset of the NUL met) or a size that is not written
// as the format writes it, plain decimal 0..2^31-1 followed by the TAB (the
// offset of the size).
int64_t parse_file_list(char* header, int64_t length, int32_t file_count, TrackedArray<char*>& names,
                        TrackedArray<int32_t>& sizes);

}  // namespace zorvix
