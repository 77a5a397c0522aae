#include "coding/x86_transform.h"

#include "coding/archive_coder.h"
#include "coding/block_decoder.h"
#include "model/byte_order.h"

namespace zorvix {

namespace {

bool is_branch(int c) { return c == 0xE8 || c == 0xE9; }
bool is_small(int c) { return c == 0x00 || c == 0xFF; }

}  // namespace

void encode_exe_chunk(uint8_t* s, int32_t len, int32_t off, int32_t start) {
  for (int32_t j = len - 1; j >= 4; --j) {
    if (is_branch(s[j - 4]) && is_small(s[j])) {
      uint32_t a = uint32_t(s[j - 3]) | uint32_t(s[j - 2]) << 8 | uint32_t(s[j - 1]) << 16 | uint32_t(s[j]) << 24;
      uint32_t t = uint32_t(wrap25(a + uint32_t(j + off) + uint32_t(start) + 1));
      s[j - 3] = uint8_t(t);
      s[j - 2] = uint8_t(t >> 8);
      s[j - 1] = uint8_t(t >> 16);
      s[j] = uint8_t(t >> 24);
    }
  }
}

template <class Channel>
int ExeDecoder::decode(Channel& in) {
  if (damaged_) return -1;  // nothing after a bad prefix can be trusted
  // A payload of n = 0 holds nothing: the next prefix follows at once.
  while (read_ == n_ && fill_ == 0) {
    // A cut body past its end decodes to prefixes for ever; stop there.
    if (in.body_cut_short()) return -1;
    read_ = 0;
    const auto next = [&in] { return in.next_byte(); };
    n_ = int32_t(read_be32(next));
    start_ = int32_t(read_be32(next));
    // A negative count would deliver from an empty window.
    if (n_ < 0) {
      damaged_ = true;
      return -1;
    }
  }
  if (read_ < n_) {
    while (fill_ < 5) {
      w_[4] = w_[3];
      w_[3] = w_[2];
      w_[2] = w_[1];
      w_[1] = w_[0];
      w_[0] = in.next_byte();
      ++fill_;
      ++read_;
      if (read_ == n_) break;
    }
  }
  if (fill_ == 5 && is_branch(w_[4]) && is_small(w_[0]) &&
      ((read_ - 5) >> kX86ChunkShift) == ((read_ - 1) >> kX86ChunkShift)) {
    uint32_t a = uint32_t(w_[0]) << 24 | uint32_t(w_[1]) << 16 | uint32_t(w_[2]) << 8 | uint32_t(w_[3]);
    uint32_t t = uint32_t(wrap25(a - uint32_t(start_) - uint32_t(read_)));
    w_[3] = int(t & 255);
    w_[2] = int((t >> 8) & 255);
    w_[1] = int((t >> 16) & 255);
    w_[0] = int(t >> 24);
  }
  --fill_;
  return w_[fill_];
}

// The two channels: the coder extracting, a segment's stream proving it.
template int ExeDecoder::decode(ArchiveCoder&);
template int ExeDecoder::decode(StreamChannel&);

}  // namespace zorvix
