// JpegParser: follows baseline JPEG files in the coded bytes while they are
// coded. At byte boundaries it recognises the markers (start of image, APPn
// and COM segments, which it skips, DHT, SOF0, SOS, restarts, end of scan);
// when the first scan's data begins it builds the Huffman tables and the MCU
// layout, and from then on it Huffman-decodes the scan one bit at a time, in
// step with the arithmetic coder. It keeps the decoded coefficients as one
// byte each in a ring, which the coefficient model reads as context.
//
// The parser reads only the coded bytes, so compressor and extractor see the
// same states. Hostile data never stops the run: anything it cannot follow
// makes it give the file up (abandon) until the next start of image.
#pragma once

#include <cstdint>

#include "base/tracked_array.h"
#include "model/coding_state.h"

namespace zorvix {

class JpegParser {
 public:
  static constexpr int kMaxBlocks = 10;  // blocks per MCU
  static constexpr int kMaxDht = 8;      // DHT segments remembered per image
  static constexpr int32_t kCoefRing = 131072;

  explicit JpegParser(MemoryTally& tally);

  // Follows the bit just coded. True when the coefficient model must predict
  // the next bit; otherwise jpeg_model answers scan_flag().
  bool update(const CodingState& st);

  // Gives the current file up (jpeg_state 0) until the next start of image.
  void abandon() { jpeg_state_ = 0; }

  // 0 no JPEG, 1 start of image seen, 2 scan header seen.
  int32_t jpeg_state() const { return jpeg_state_; }
  int32_t scan_flag() const { return scan_flag_; }
  int32_t scan_start() const { return scan_start_; }

  // What the coefficient model reads.
  int32_t mcu_pos() const { return mcu_pos_; }
  int32_t mcu_size() const { return mcu_size_; }
  int32_t mcus_per_row() const { return mcus_per_row_; }
  int32_t mcu_column() const { return mcu_column_; }
  int32_t block_component(int32_t block) const { return block_component_[size_t(block)]; }
  uint32_t huff_code() const { return huff_code_; }
  int32_t huff_bits() const { return huff_bits_; }
  int32_t coef_count() const { return coef_count_; }
  // The coefficient byte n positions back in the ring.
  int coef_byte(int32_t n) const {
    return coef_bytes_[(uint32_t(coef_count_) - uint32_t(n)) & uint32_t(kCoefRing - 1)];
  }
  int32_t last_dc() const { return last_dc_; }
  int32_t size_sum() const { return size_sum_; }
  int32_t size_sum3() const { return size_sum3_; }
  int32_t rs1() const { return rs1_; }
  int32_t rs2() const { return rs2_; }
  int32_t rs3() const { return rs3_; }
  uint32_t code_hash() const { return code_hash_; }

 private:
  struct HuffEntry {
    int32_t min_code;
    int32_t max_code;
    int32_t value_index;
  };

  enum class Step { go_on, stop };

  Step recognise_markers(const CodingState& st);
  void start_image();
  Step start_scan(const CodingState& st);
  bool build_huffman_tables(const CodingState& st);
  bool build_mcu_layout(const CodingState& st);
  // False when the coefficient cannot be followed (abandon).
  bool decode_bit(const CodingState& st);
  bool complete_coefficient();
  void put_coef(int b) {
    coef_bytes_[uint32_t(coef_count_) & uint32_t(kCoefRing - 1)] = uint8_t(b);
    coef_count_ = int32_t(uint32_t(coef_count_) + 1);
  }

  int32_t jpeg_state_ = 0;
  int32_t scan_flag_ = 0;
  int32_t skip_count_ = 0;
  int32_t sof_pos_ = 0;
  int32_t sos_pos_ = 0;
  int32_t scan_start_ = 0;
  int32_t dht_count_ = 0;
  int32_t mcu_size_ = 0;
  int32_t mcus_per_row_ = 0;
  int32_t mcu_pos_ = 0;
  int32_t mcu_column_ = 0;
  uint32_t huff_code_ = 0;
  int32_t huff_bits_ = 0;
  int32_t huff_size_ = 0;
  int32_t rs_ = -1;
  int32_t last_dc_ = 0;
  int32_t coef_count_ = 0;
  int32_t size_sum_ = 0, size_sum1_ = 0, size_sum2_ = 0, size_sum3_ = 0;
  int32_t rs1_ = 0, rs2_ = 0, rs3_ = 0;
  uint32_t code_hash_ = 0;

  TrackedArray<int32_t> dht_pos_;          // positions of the 0xFF of DHT markers
  TrackedArray<HuffEntry> huff_table_;     // table t = 4 * class + id: entries 16t..16t+15
  TrackedArray<uint8_t> huff_values_;      // symbols of table t from 256t
  TrackedArray<int32_t> block_component_;  // scan component of each block of the MCU
  TrackedArray<int32_t> dc_pred_;          // DC prediction per scan component
  TrackedArray<uint8_t> coef_bytes_;       // one byte per coefficient, ring
  int32_t block_dc_table_[kMaxBlocks] = {};
  int32_t block_ac_table_[kMaxBlocks] = {};
};

}  // namespace zorvix
