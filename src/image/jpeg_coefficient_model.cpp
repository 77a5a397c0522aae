/*
 * Turns one step of the scan into one input for the main mixer. Each step has two halves: the
 * histories, and the small mixer used last time, learn the bit just coded, then new states are
 * read, mapped to probabilities, mixed and refined twice. Fresh hash lookups come only at the
 * start of a group of up to three bits; in between, saved pointers walk down the element found.
 * Those pointers and the bit counter live across calls, so predict() must run once per bit, after
 * the parser has moved.
 */
#include "image/jpeg_coefficient_model.h"

#include <utility>

#include "model/bit_history_table.h"
#include "model/numeric_tables.h"

namespace zorvix {

namespace {

// Row * 8 + column of each zigzag position, in the order DCT coefficients are
// coded.
constexpr uint8_t kZigzagNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

template <size_t... I>
std::array<StateProbMap, sizeof...(I)> make_maps(MemoryTally& tally, std::index_sequence<I...>) {
  // The index is discarded and only repeats the constructor call; the braces run the calls from
  // left to right, so the maps are built in a fixed order.
  return {{((void)I, StateProbMap(tally))...}};
}

}  // namespace

// The refine maps are as large as their contexts: 1024 for ten bits of hc, and 65536 for 256
// values of coef times eight bits of hc.
JpegCoefficientModel::Tables::Tables(MemoryTally& tally, int32_t level_unit, const MixerKernels& kernels)
    : hash_table(tally, level_unit),
      contexts(tally, kContexts),
      state_ptrs(tally, kContexts),
      maps(make_maps(tally, std::make_index_sequence<kContexts>())),
      mixer(tally, 32, 800, 4, 0, kernels),
      refine_code(tally, 1024),
      refine_coef(tally, 65536) {}

int JpegCoefficientModel::predict(JpegParser& parser, const CodingState& st, MixerInputs& m) {
  if (!tables_) tables_ = std::make_unique<Tables>(tally_, level_unit_, kernels_);
  Tables& t = *tables_;
  const int y = st.last_bit;

  // The histories used for the previous bit learn it.
  if (t.state_ptrs[kContexts - 1] != nullptr) {
    // The last pointer stands for all of them: it is null until the first round of lookups has set
    // every one.
    for (int i = 0; i < kContexts; ++i) *t.state_ptrs[size_t(i)] = next_state(*t.state_ptrs[size_t(i)], y);
  }
  // Must come before the new inputs are pushed, because learning uses those of the previous
  // prediction.
  t.mixer.update(y);

  const int32_t mcu_pos = parser.mcu_pos();
  const int32_t huff_bits = parser.huff_bits();
  const uint32_t huff_code = parser.huff_code();
  // The leading 1 marks the code's length, so 01 and 001 stay apart: three bits 101 give 8 | 5 =
  // 13. At 32 bits the shift would be undefined, so the mark is left out.
  const uint32_t hc = (huff_bits < 32 ? 1u << huff_bits : 0u) | huff_code;
  ++hb_count_;
  // A new code starts a new group at once. In a code of five bits the count runs 0, 1, 2, 0, 1;
  // its initial value of 2 makes the first step start a group too.
  if (hb_count_ > 2 || huff_bits == 0) hb_count_ = 0;
  // The parser keeps mcu_pos inside the MCU and components in 0..3; this
  // guard keeps the tables in range whatever happens.
  if (mcu_pos < 0 || mcu_pos >= 64 * JpegParser::kMaxBlocks) {
    parser.abandon();
    return parser.scan_flag();
  }
  const int32_t comp = parser.block_component(mcu_pos >> 6);
  const int32_t zz = mcu_pos & 63;
  // Component 2 at zigzag position 5 gives 133.
  const int32_t coef = comp * 64 + zz;
  if (coef < 0 || coef > 255) {
    parser.abandon();
    return parser.scan_flag();
  }

  if (hb_count_ == 0) compute_contexts(parser, hc, uint32_t(coef), uint32_t(comp), uint32_t(zz));

  // Each context's element holds a tree of states for three bits: state 0 for
  // the first, 1 or 4 for the second, then 2, 3, 5 or 6 for the third. Each
  // state is read right after its own lookup: a later lookup in the same
  // bucket moves elements under the earlier positions.
  t.mixer.push_input(128);
  const uint32_t last = huff_code & 1;
  for (int i = 0; i < kContexts; ++i) {
    uint8_t*& ptr = t.state_ptrs[size_t(i)];
    if (hb_count_ == 0) {
      // The seven states start after the element's first two bytes. With bits 1 and then 0, the
      // pointer moves from state 0 to 4 and then to 5.
      ptr = t.hash_table.lookup(t.contexts[size_t(i)]) + 2;
    } else if (hb_count_ == 1) {
      ptr += 1 + 3 * last;
    } else {
      ptr += 1 + last;
    }
    t.mixer.push_input(logit(t.maps[size_t(i)].predict(*ptr, y)));
  }

  t.mixer.select_weight_set(0, 1);
  t.mixer.select_weight_set(coef, 64);  // coef reaches 255: may fall in the next group
  t.mixer.select_weight_set(mcu_pos, 640);
  const int p1 = t.mixer.output(y);
  const int p2 = t.refine_code.refine(p1, hc & 1023, y);
  // With coef 133 and hc 13 the context is 133 * 256 + 13 = 34061. Codes of eight or more bits
  // lose their length mark here.
  const int p3 = t.refine_coef.refine(p2, uint32_t(coef) << 8 | (hc & 255), y);
  m.push_input(logit(p3));
  return 1;
}

void JpegCoefficientModel::compute_contexts(const JpegParser& parser, uint32_t hc, uint32_t coef, uint32_t comp,
                                            uint32_t zz) {
  const int32_t mcu_pos = parser.mcu_pos();
  const uint32_t mp = uint32_t(mcu_pos);
  // Sets the first block apart from the rest: position 20 gives 128 + 1 = 129, position 70 gives
  // 4. Shifted right by 4 again, these become 8 and 0.
  const uint32_t mpos = 128 * uint32_t(mcu_pos < 64) + uint32_t(mcu_pos >> 4);
  const int32_t mcu_size = parser.mcu_size();
  // One MCU row back in the ring. The product is unsigned so that it may wrap, and coef_byte()
  // masks the distance; rows longer than the ring therefore read a later coefficient.
  const uint32_t above = uint32_t(parser.coef_byte(int32_t(uint32_t(parser.mcus_per_row()) * uint32_t(mcu_size))));
  const uint32_t rs1 = uint32_t(parser.rs1()), rs2 = uint32_t(parser.rs2()), rs3 = uint32_t(parser.rs3());
  const uint32_t column = uint32_t(parser.mcu_column());
  const uint32_t code_hash = parser.code_hash();
  const int32_t size_sum3 = parser.size_sum3();
  uint32_t* cx = tables_->contexts.data();
  // The first argument numbers the context, so that equal values in two contexts hash differently.
  cx[0] = context_hash(1, hc, mp >> 2, zz < 3 ? zz : 3);
  cx[1] = context_hash(2, hc, mpos >> 4, uint32_t(parser.coef_byte(mcu_size)));
  cx[2] = context_hash(3, hc, mpos >> 4, above);
  cx[3] = context_hash(4, hc, uint32_t(log_scaled(size_sum3 & 0xFFFF)), coef);
  cx[4] = context_hash(5, hc, coef, column >> 3);
  cx[5] = context_hash(6, hc, coef, column >> 1);
  cx[6] = context_hash(7, hc, rs1, mpos);
  cx[7] = context_hash(8, hc, rs1, rs2);
  cx[8] = context_hash(9, hc, rs1, rs2, rs3);
  cx[9] = context_hash(10, hc, uint32_t(parser.size_sum() >> 4), mp);
  cx[10] = context_hash(11, hc, mpos, uint32_t(parser.coef_byte(1)));
  cx[11] = context_hash(12, hc, uint32_t(parser.last_dc()));
  cx[12] = context_hash(13, hc, rs1, coef);
  cx[13] = context_hash(14, hc, rs1, rs2, coef);
  cx[14] = context_hash(15, hc, uint32_t(mcu_pos >> 3), uint32_t(size_sum3 >> 3));
  cx[15] = context_hash(16, hc, code_hash);
  cx[16] = context_hash(17, hc, coef, code_hash);
  // The low three bits are the column and the rest the row: zigzag position 3 maps to 16, which is
  // column 0, row 2.
  cx[17] = context_hash(18, hc, uint32_t(kZigzagNatural[zz] & 7), comp);
  cx[18] = context_hash(19, hc, uint32_t(kZigzagNatural[zz] >> 3), comp);
}

}  // namespace zorvix
