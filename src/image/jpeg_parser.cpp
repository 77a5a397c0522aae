/*
 * Works as a state machine driven by update(), once per bit. While headers pass, only the
 * positions of their segments are noted; at the first bit of scan data they are read back from the
 * history to build the tables and the layout. After that, bits gather in huff_code_ until a symbol
 * and its extra bits are complete, and the coefficient goes into the ring. The ring's count and
 * the MCU position stay equal modulo 64, which the DC step checks. Failures come back as false or
 * stop, and the file is given up.
 */
#include "image/jpeg_parser.h"

#include "model/notice.h"
#include "model/numeric_tables.h"

namespace zorvix {

namespace {

// Position arithmetic wraps like the 32-bit byte count it is taken from.
int32_t add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

}  // namespace

JpegParser::JpegParser(MemoryTally& tally)
    : dht_pos_(tally, kMaxDht),
      huff_table_(tally, 128),
      huff_values_(tally, 2048),
      block_component_(tally, kMaxBlocks),
      dc_pred_(tally, 4),
      coef_bytes_(tally, kCoefRing) {}

bool JpegParser::update(const CodingState& st) {
  if (st.bit_index == 0) {
    // Taken only at byte boundaries and before this byte's markers are looked at, so the answer
    // stays the same for a whole byte even if the file is abandoned within it.
    scan_flag_ = jpeg_state_ == 2;
    if (skip_count_ > 0 && --skip_count_ > 0) return false;
    if (recognise_markers(st) == Step::stop) return false;
  } else {
    if (jpeg_state_ == 0 || skip_count_ > 0) return false;
    // At bit index 0 the last bit still belongs to the header; at index 1 it is the first bit of
    // scan data, which is decoded below once the tables exist.
    if (int32_t(st.byte_count) == scan_start_ && st.bit_index == 1 && start_scan(st) == Step::stop) {
      return false;
    }
  }
  // The bit is decoded unless its byte follows a 0xFF: that drops the stuffed
  // zero after a 0xFF data byte and the code byte of a restart marker.
  if (mcu_size_ != 0 && (st.bit_index == 0 ? st.back(2) : st.back(1)) != 0xFF) {
    if (!decode_bit(st)) {
      abandon();
      return false;
    }
  }
  return jpeg_state_ != 0 && scan_start_ != 0;
}

JpegParser::Step JpegParser::recognise_markers(const CodingState& st) {
  const int b1 = st.back(1), b2 = st.back(2), b3 = st.back(3), b4 = st.back(4);
  if (jpeg_state_ == 0) {
    // Start of image followed at once by an APPn marker.
    if (b4 != 0xFF || b3 != 0xD8 || b2 != 0xFF || (b1 & 0xF0) != 0xE0) return Step::stop;
    start_image();
  } else if (scan_start_ != 0) {
    // Any marker other than a restart ends the scan (0xFF 0x00 is a stuffed data byte).
    if (b2 == 0xFF && b1 != 0 && (b1 & 0xF8) != 0xD0) {
      jpeg_state_ = 0;
      return Step::stop;
    }
  }
  // APPn and COM segments are skipped whole, with the next marker's type and
  // length bytes: they may hold a thumbnail JPEG with markers of its own.
  if (scan_start_ == 0 && skip_count_ == 0 && b4 == 0xFF && ((b3 & 0xF0) == 0xE0 || b3 == 0xFE)) {
    // The length counts its own two bytes. A length of 16 leaves 14 bytes of the segment plus 4 of
    // the next marker, 18 in all, and the count reaches zero just when that marker can be
    // examined.
    skip_count_ = 256 * b2 + b1 + 2;
  }
  if (st.back(5) == 0xFF && b4 == 0xDA) {
    const int32_t length = 256 * b3 + b2, components = b1;
    // The length must agree with the component count: 3 components need 12, and the data then
    // starts 14 bytes after the 0xFF.
    if (length == 2 * components + 6 && components >= 1 && components <= 4) {
      sos_pos_ = add(int32_t(st.byte_count), -5);
      scan_start_ = add(sos_pos_, length + 2);
      jpeg_state_ = 2;
    }
  }
  if (b4 == 0xFF && b3 == 0xC4 && dht_count_ < kMaxDht) {
    // Only the position is kept, since the tables themselves are not coded yet.
    dht_pos_[size_t(dht_count_++)] = add(int32_t(st.byte_count), -4);
  }
  if (b4 == 0xFF && b3 == 0xC0) sof_pos_ = add(int32_t(st.byte_count), -4);
  if (b2 == 0xFF && (b1 & 0xF8) == 0xD0) {
    // A restart begins a fresh MCU with zero predictions. The ring's count is left alone, so a
    // restart in the middle of a block fails at the next DC coefficient.
    mcu_pos_ = huff_size_ = huff_bits_ = 0;
    huff_code_ = 0;
    rs_ = -1;
    for (int c = 0; c < 4; ++c) dc_pred_[size_t(c)] = 0;
  }
  return Step::go_on;
}

void JpegParser::start_image() {
  // An entry with max_code 0 matches no code, so using a table that was never defined fails after
  // 16 bits.
  for (int i = 0; i < 128; ++i) huff_table_[size_t(i)] = HuffEntry{0, 0, 0};
  for (int c = 0; c < 4; ++c) dc_pred_[size_t(c)] = 0;
  jpeg_state_ = 1;
  sof_pos_ = sos_pos_ = scan_start_ = dht_count_ = mcu_size_ = mcu_pos_ = coef_count_ = 0;
  huff_code_ = 0;
  huff_bits_ = huff_size_ = skip_count_ = 0;
  rs_ = -1;
}

JpegParser::Step JpegParser::start_scan(const CodingState& st) {
  if (dht_count_ == 0 || !build_huffman_tables(st)) {
    abandon();
    return Step::stop;
  }
  huff_code_ = 0;
  huff_bits_ = huff_size_ = 0;
  rs_ = -1;
  // Without a baseline frame header (progressive, lossless, arithmetic coding)
  // the scan is followed idly: predicted, but not decoded.
  if (sof_pos_ == 0) return Step::stop;
  if (!build_mcu_layout(st)) {
    abandon();
    return Step::stop;
  }
  return Step::go_on;
}

bool JpegParser::build_huffman_tables(const CodingState& st) {
  for (int32_t i = 0; i < dht_count_; ++i) {
    const int32_t d = dht_pos_[size_t(i)];
    const int32_t end = add(d, 2 + 256 * st.at(uint32_t(add(d, 2))) + st.at(uint32_t(add(d, 3))));
    int32_t p = add(d, 4);
    // One segment may hold several tables. The whole segment must already be coded and its end
    // near; if the loop stops early for any reason, p differs from end and the build fails.
    for (int n = 0; n < 9 && p < end && end < int32_t(st.byte_count) && end < add(p, 2100); ++n) {
      const int cls = st.at(uint32_t(p)) >> 4, id = st.at(uint32_t(p)) & 15;
      if (cls >= 2 || id >= 4) break;
      const int t = 4 * cls + id;
      // All 256 symbol slots are copied, whatever the table's symbol count.
      for (int k = 0; k < 256; ++k) {
        huff_values_[size_t(256 * t + k)] = uint8_t(st.at(uint32_t(add(p, 17 + k))));
      }
      // Codes of one length are consecutive, and max_code is one past the last. Counts 0, 1, 5 for
      // lengths 1 to 3 give the ranges 0..0, 0..1 and 2..7, and the next length starts at 14.
      int32_t code = 0, index = 256 * t;
      for (int l = 1; l <= 16; ++l) {
        const int32_t count = st.at(uint32_t(add(p, l)));
        huff_table_[size_t(16 * t + l - 1)] = HuffEntry{code, code + count, index};
        index += count;
        code = (code + count) * 2;
      }
      if (index < 0 || index > 2047) return false;
      // Passes the class and id byte, the 16 counts and the symbols: 12 symbols advance p by 29.
      p = add(p, 17 + index - 256 * t);
    }
    if (p != end) return false;
  }
  return true;
}

bool JpegParser::build_mcu_layout(const CodingState& st) {
  const uint32_t sos = uint32_t(sos_pos_), sof = uint32_t(sof_pos_);
  const int scan_components = st.at(sos + 4), frame_components = st.at(sof + 9);
  if (scan_components > 4 || frame_components > 4 || scan_components == 0) return false;
  int blocks = 0, h_max = 0;
  for (int i = 0; i < scan_components; ++i) {
    const int selector = st.at(sos + 5 + 2 * uint32_t(i));
    const int tables = st.at(sos + 6 + 2 * uint32_t(i));
    for (int j = 0; j < frame_components; ++j) {
      if (st.at(sof + 10 + 3 * uint32_t(j)) != selector) continue;
      const int sampling = st.at(sof + 11 + 3 * uint32_t(j));
      const int h = sampling >> 4, v = sampling & 15;
      if (h > h_max) h_max = h;
      // Checked before the loop writes, so the block arrays cannot overrun. Samplings 2x2, 1x1 and
      // 1x1 give 4 + 1 + 1 = 6 blocks and an MCU of 384 coefficients.
      if (h * v < 1 || blocks + h * v > kMaxBlocks) return false;
      for (int k = 0; k < h * v; ++k) {
        block_dc_table_[blocks] = tables >> 4;
        block_ac_table_[blocks] = tables & 15;
        if (block_dc_table_[blocks] >= 4 || block_ac_table_[blocks] >= 4) return false;
        block_component_[size_t(blocks)] = i;
        ++blocks;
      }
    }
  }
  if (h_max < 1 || h_max > 10) return false;
  const int32_t width = 256 * st.at(sof + 7) + st.at(sof + 8);
  const int32_t height = 256 * st.at(sof + 5) + st.at(sof + 6);
  notice("JPEG %dx%d ", width, height);
  // Rounds up to whole MCUs: width 100 with h_max 2 gives 99 / 16 + 1 = 7.
  mcus_per_row_ = (width - 1) / (8 * h_max) + 1;
  if (mcus_per_row_ <= 0) return false;
  // A nonzero size is what makes update() decode, so it is set only after the checks have passed.
  mcu_size_ = 64 * blocks;
  mcu_column_ = 0;
  return true;
}

bool JpegParser::decode_bit(const CodingState& st) {
  if (huff_bits_ > 32) return false;
  huff_code_ = 2 * huff_code_ + uint32_t(st.last_bit);
  ++huff_bits_;
  // A negative rs_ means the symbol is still unknown; afterwards the extra bits are appended to
  // the same huff_code_.
  if (rs_ < 0) {
    if (huff_bits_ < 1 || huff_bits_ > 16 || mcu_pos_ < 0 || (mcu_pos_ >> 6) >= kMaxBlocks) {
      return false;
    }
    const int block = mcu_pos_ >> 6;
    const bool dc = (mcu_pos_ & 63) == 0;
    const int32_t id = dc ? block_dc_table_[block] : block_ac_table_[block];
    if (id < 0 || id > 3) return false;
    const int t = dc ? id : 4 + id;
    const HuffEntry& e = huff_table_[size_t(16 * t + huff_bits_ - 1)];
    if (e.min_code > e.max_code || e.value_index >= 2048) return false;
    if (huff_code_ >= uint32_t(e.max_code)) return true;  // the code goes on
    if (huff_code_ < uint32_t(e.min_code)) return false;
    // With the range 2..7 at length 3 and its first symbol in slot 1, code 100 selects slot 1 + 4
    // - 2 = 3.
    const int64_t k = int64_t(e.value_index) + int64_t(huff_code_) - int64_t(e.min_code);
    if (k < 0 || k > 2047) return false;
    rs_ = huff_values_[size_t(k)];
    huff_size_ = huff_bits_;
  }
  // The low four bits of the symbol count its extra bits: size 5 after a 3-bit code completes at
  // bit 8, and size 0 completes at once.
  if ((rs_ & 15) + huff_size_ != huff_bits_) return true;  // extra bits to come
  return complete_coefficient();
}

bool JpegParser::complete_coefficient() {
  code_hash_ = context_hash(huff_code_, uint32_t(huff_bits_));
  rs3_ = rs2_;
  rs2_ = rs1_;
  rs1_ = rs_;
  if ((mcu_pos_ & 63) == 0) {
    if (rs_ >= 12) return false;
    ++mcu_pos_;
    int32_t diff = int32_t(huff_code_ & ((1u << rs_) - 1));
    // A leading 0 bit means a negative value: size 3 with bits 010 gives 2 + 1 - 8 = -5, while 101
    // stays 5.
    if (rs_ > 0 && (diff >> (rs_ - 1)) == 0) diff += 1 - (1 << rs_);
    const int block = mcu_pos_ >> 6;
    if (block >= kMaxBlocks) return false;
    const int32_t comp = block_component_[size_t(block)];
    if (comp < 0 || comp > 3) return false;
    dc_pred_[size_t(comp)] = add(dc_pred_[size_t(comp)], diff);
    last_dc_ = dc_pred_[size_t(comp)];
    if ((coef_count_ & 63) != 0) return false;
    // Maps DC values from -1023 to 1024 onto 0..255; 0 becomes 127.
    put_coef(add(last_dc_, 1023) >> 3);
    // Oldest first, so that no sum is overwritten before it moves on. size_sum_ then restarts with
    // the DC size, and the AC sizes of the block are added to it.
    size_sum3_ = size_sum2_;
    size_sum2_ = size_sum1_;
    size_sum1_ = size_sum_;
    size_sum_ = rs_;
  } else if (rs_ == 0) {  // end of block
    // Rounds up to the next block: position 5 becomes 64. The ring is padded with zeros to match.
    mcu_pos_ = (mcu_pos_ + 63) & ~63;
    if (mcu_pos_ < 0 || mcu_pos_ > mcu_size_ || mcu_pos_ > 640) return false;
    while ((coef_count_ & 63) != 0) put_coef(0);
  } else {
    const int run = rs_ >> 4, size = rs_ & 15;
    if (size > 10 || ((mcu_pos_ + run) >> 6) != (mcu_pos_ >> 6)) return false;
    mcu_pos_ += run + 1;
    // Each skipped zero stores its distance to the coming coefficient and that one's size: run 3
    // and size 2 store 0x32, 0x22, 0x12.
    for (int k = run; k >= 1; --k) put_coef(k << 4 | size);
    // Keeps the top two extra bits, which hold the sign and the next bit: for size 5 and bits
    // 10110, 22 * 4 >> 5 = 2.
    const int top_extra_bits = size != 0 ? int(((huff_code_ << 2) >> size) & 3) : 0;
    put_coef(size << 4 | 0x0C | top_extra_bits);
    size_sum_ += size;
  }
  if (mcu_pos_ < 0 || mcu_pos_ > mcu_size_) return false;
  if (mcu_pos_ == mcu_size_) {
    mcu_pos_ = 0;
    if (++mcu_column_ >= mcus_per_row_) mcu_column_ = 0;
  }
  // Cleared last, since the steps above still use the code. A bit count of zero also tells the
  // coefficient model to start new lookups.
  huff_code_ = 0;
  huff_bits_ = huff_size_ = 0;
  rs_ = -1;
  return true;
}

}  // namespace zorvix
