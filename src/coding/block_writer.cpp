#include "coding/block_writer.h"

#include <cstring>

#include "coding/x86_transform.h"
#include "model/byte_order.h"

namespace zorvix {

namespace {

// How far the detector looks, in bytes, counted from where it reads.
// A baseline JPEG's frame header (SOF0) and first scan (SOS) follow its
// start of image within 64 KiB: what lies between (APPn segments, tables)
// is a few segments whose lengths are 16-bit numbers. Further on, the
// markers more likely belong to other data.
constexpr int32_t kJpegFrameReach = 65536;
// The scan follows the frame header within 4 KiB: between them lie only
// the Huffman and quantisation tables.
constexpr int32_t kJpegScanReach = 4096;
// Code calls its routines from near by: a CALL or JMP matches one seen
// within 4 KiB with the same target, and code ends 4 KiB past its last
// match.
constexpr int32_t kExeMatchReach = 4096;
// Matches in a row that make code: fewer turn up in data by chance.
constexpr int32_t kExeMatchesToStart = 4;
// A code block starts this many bytes before the top operand byte of its
// first matching call (the byte before its opcode). A match whose top byte
// lies no further in than that would start the block at the current
// block's first byte or before it; position 0 also marks a target not seen.
constexpr int32_t kExeLeadBytes = 5;

}  // namespace

BlockWriter::BlockWriter(MemoryTally& tally, const uint8_t* data, int64_t n, int64_t start, bool raw)
    : tally_(tally), data_(data), n_(n), start_(start), raw_(raw), chunk_(tally) {}

bool BlockWriter::begin_block() {
  // An empty block is not written: the next one starts where it would.
  while (end_ < n_) {
    begin_ = at_ = end_;
    type_ = next_;
    if (raw_) {
      end_ = n_;
    } else {
      const Detected d = detect_block(tally_, data_ + begin_, n_ - begin_, type_);
      end_ = begin_ + d.end;
      next_ = d.next;
    }
    if (end_ == begin_) continue;
    const uint32_t length = uint32_t(end_ - begin_);
    head_at_ = head_size_ = 0;
    write_block_header(type_, length, [this](int b) { head_[head_size_++] = uint8_t(b); });
    if (type_ == BlockType::exe) {
      const auto put = [this](int b) { head_[head_size_++] = uint8_t(b); };
      write_be32(length, put);
      write_be32(uint32_t(start_ + begin_), put);
      chunk_at_ = chunk_size_ = 0;
    }
    return true;
  }
  return false;
}

void BlockWriter::rewrite_chunk() {
  if (!chunk_.data()) chunk_.create(kX86ChunkBytes);
  const int64_t left = end_ - at_;
  chunk_size_ = int32_t(left < kX86ChunkBytes ? left : kX86ChunkBytes);
  chunk_at_ = 0;
  std::memcpy(chunk_.data(), data_ + at_, size_t(chunk_size_));
  encode_exe_chunk(chunk_.data(), chunk_size_, int32_t(at_ - begin_), int32_t(start_ + begin_));
}

size_t BlockWriter::read(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    size_t k = n - done;
    if (head_at_ < head_size_) {
      if (k > size_t(head_size_ - head_at_)) k = size_t(head_size_ - head_at_);
      std::memcpy(out + done, head_ + head_at_, k);
      head_at_ += int(k);
    } else if (at_ == end_) {
      if (!begin_block()) break;
      continue;
    } else if (type_ == BlockType::exe) {
      if (chunk_at_ == chunk_size_) rewrite_chunk();
      if (k > size_t(chunk_size_ - chunk_at_)) k = size_t(chunk_size_ - chunk_at_);
      std::memcpy(out + done, chunk_.data() + chunk_at_, k);
      chunk_at_ += int32_t(k);
      at_ += int64_t(k);
    } else {
      if (k > size_t(end_ - at_)) k = size_t(end_ - at_);
      std::memcpy(out + done, data_ + at_, k);
      at_ += int64_t(k);
    }
    done += k;
  }
  return done;
}

BlockWriter::Detected BlockWriter::detect_block(MemoryTally& tally, const uint8_t* data, int64_t n, BlockType type) {
  TrackedArray<int32_t> target(tally, 256);   // last position of a target low byte
  TrackedArray<int32_t> operand(tally, 256);  // last position of an operand low byte
  uint32_t c4 = 0;
  int32_t soi = 0, sof = 0, sos = 0;
  int32_t hits = 0, first_match = 0, last_match = 0;
  for (int32_t i = 0; i < n; ++i) {
    const int c = data[i];
    const int b4 = int(c4 >> 24);  // byte[i-4]
    c4 = c4 << 8 | uint32_t(c);

    if (i >= 3 && (c4 & 0xFFFFFFF0) == 0xFFD8FFE0) soi = i;
    if (soi != 0) {
      if (i - soi < kJpegFrameReach && b4 == 0xFF && (c4 & 0xFF0000FF) == 0xC0000008) sof = i;
      if (sof != 0 && sof > soi && i - soi < kJpegFrameReach && i - sof < kJpegScanReach && (c4 & 0xFFFF) == 0xFFDA) {
        sos = i;
        if (type != BlockType::jpeg) return {soi - 3, BlockType::jpeg};
      }
    }
    if (type == BlockType::jpeg && sos != 0 && i > sos && ((c4 >> 8) & 255) == 0xFF && c != 0 && (c & 0xF8) != 0xD0) {
      return {i + 1, BlockType::default_type};
    }
    if ((b4 == 0xE8 || b4 == 0xE9) && (c == 0x00 || c == 0xFF)) {
      const int b = int(c4 >> 24);
      const int k = (b + i) & 255;
      const int32_t t = target[size_t(k)];
      if (i - t < i - operand[size_t(b)] && i - t < kExeMatchReach && t > kExeLeadBytes) {
        ++hits;
        if (first_match == 0 || first_match > t) first_match = t;
        last_match = i;
      } else {
        hits = 0;
      }
      if (type != BlockType::exe && hits >= kExeMatchesToStart && first_match > kExeLeadBytes) {
        return {first_match - kExeLeadBytes, BlockType::exe};
      }
      target[size_t(k)] = i;
      operand[size_t(b)] = i;
    }
    if (type == BlockType::exe && i - last_match > kExeMatchReach) return {last_match, BlockType::default_type};
  }
  return {n, type};
}

}  // namespace zorvix
