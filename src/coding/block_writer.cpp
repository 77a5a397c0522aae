/*
 * Cuts a segment into typed blocks with two passes over each: detect_block reads ahead until the
 * type changes, then write_blocks seeks back and copies or transforms the bytes just measured. The
 * length has to be known first because the header goes out before the payload. The two methods are
 * linked through the input's stream position, so each step must leave it exactly at a block
 * boundary.
 */
#include "coding/block_writer.h"

#include "coding/x86_transform.h"

namespace zorvix {

namespace {

// Positions in a segment of a file below 2 GiB fit a long everywhere.
bool seek_to(std::FILE* in, int64_t position) { return std::fseek(in, long(position), SEEK_SET) == 0; }

// If a read fails here, EOF is written as a 0xFF byte, so the payload keeps the length its header
// gave.
void copy_bytes(int64_t n, std::FILE* in, std::FILE* out) {
  for (int64_t i = 0; i < n; ++i) std::putc(std::getc(in), out);
}

}  // namespace

bool BlockWriter::write_blocks(std::FILE* in, std::FILE* out, int64_t n) {
  // An input whose position cannot be told or set is one that ended early:
  // the proof then fails and the segment is stored as it reads.
  int64_t begin = std::ftell(in);
  if (begin < 0) return false;
  BlockType type = BlockType::default_type;
  while (n > 0) {
    const std::optional<BlockType> next = detect_block(in, n, type);
    int64_t end = std::ftell(in);
    if (end < 0 || !seek_to(in, begin)) return false;
    int64_t len = end - begin;
    // A type change at the block's first byte gives len 0: nothing is written, and the loop goes
    // round with the new type and the same n.
    if (len > 0) {
      write_block_header(type, uint32_t(len), [out](int b) { std::putc(b, out); });
      if (type == BlockType::exe) {
        encode_exe(in, out, int32_t(len), int32_t(begin), tally_);
      } else {
        copy_bytes(len, in, out);
      }
    }
    if (!next) return false;
    begin = end;
    type = *next;
    n -= len;
  }
  return true;
}

std::optional<BlockType> BlockWriter::detect_block(std::FILE* in, int64_t n, BlockType type) {
  const int64_t start = std::ftell(in);
  if (start < 0) return std::nullopt;
  TrackedArray<int32_t> target(tally_, 256);   // last position of a target low byte
  TrackedArray<int32_t> operand(tally_, 256);  // last position of an operand low byte
  uint32_t c4 = 0;
  int32_t soi = 0, sof = 0, sos = 0;
  int32_t hits = 0, first_match = 0, last_match = 0;
  for (int32_t i = 0; i < n; ++i) {
    int c = std::getc(in);
    if (c == EOF) return std::nullopt;
    const int b4 = int(c4 >> 24);  // byte[i-4]
    c4 = c4 << 8 | uint32_t(c);

    // soi is the index of the marker's fourth byte, hence the - 3 when seeking back to its start;
    // 0 can mean "none seen" because i is at least 3 here.
    if (i >= 3 && (c4 & 0xFFFFFFF0) == 0xFFD8FFE0) soi = i;
    if (soi != 0) {
      if (i - soi < 65536 && b4 == 0xFF && (c4 & 0xFF0000FF) == 0xC0000008) sof = i;
      if (sof != 0 && sof > soi && i - soi < 65536 && i - sof < 4096 && (c4 & 0xFFFF) == 0xFFDA) {
        sos = i;
        if (type != BlockType::jpeg) {
          if (!seek_to(in, start + soi - 3)) return std::nullopt;
          return BlockType::jpeg;
        }
      }
    }
    // In scan data FF is followed by 00 (stuffing) or D0..D7 (a restart marker). Any other byte
    // ends the block, which keeps both bytes of that pair.
    if (type == BlockType::jpeg && sos != 0 && i > sos && ((c4 >> 8) & 255) == 0xFF && c != 0 && (c & 0xF8) != 0xD0) {
      return BlockType::default_type;
    }
    if ((b4 == 0xE8 || b4 == 0xE9) && (c == 0x00 || c == 0xFF)) {
      const int b = int(c4 >> 24);
      const int k = (b + i) & 255;
      const int32_t t = target[size_t(k)];
      // Calls to one address share k while their operands differ. With i = 104 and b = 16, k is
      // 120; a second call at i = 134 with b = 242 gives 376 & 255 = 120 again, so t = 104, a hit
      // unless operand byte 242 was seen as recently. Requiring t > 5 keeps the later first_match
      // - 5 above zero.
      if (i - t < i - operand[size_t(b)] && i - t < 4096 && t > 5) {
        ++hits;
        if (first_match == 0 || first_match > t) first_match = t;
        last_match = i;
      } else {
        hits = 0;
      }
      // first_match indexes the last operand byte, so the opcode is at first_match - 4 and the
      // block starts one byte before it.
      if (type != BlockType::exe && hits >= 4 && first_match > 5) {
        if (!seek_to(in, start + first_match - 5)) return std::nullopt;
        return BlockType::exe;
      }
      target[size_t(k)] = i;
      operand[size_t(b)] = i;
    }
    if (type == BlockType::exe && i - last_match > 4096) {
      if (!seek_to(in, start + last_match)) return std::nullopt;
      return BlockType::default_type;
    }
  }
  return type;
}

}  // namespace zorvix
