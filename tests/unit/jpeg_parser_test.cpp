// The JPEG parser on hand-made streams and small real files: marker handling,
// the Huffman bit decoder and its coefficient bytes, and every way it gives a
// file up.
#include <gtest/gtest.h>

#include "jpeg_test_stream.h"

namespace zorvix::test {
namespace {

// The 15 run bytes and the closing byte of a 0xF0 symbol (16 zeros).
std::vector<int> sixteen_zeros() {
  std::vector<int> v;
  // The high nibble counts the zeros still to come, from 0xF0 down to 0x10. With the closing byte
  // this makes one byte per coefficient, so positions in a block stay aligned.
  for (int k = 15; k >= 1; --k) v.push_back(k << 4);
  v.push_back(0x0C);
  return v;
}

// An end-of-block code leaves the remaining positions of the 64 at zero.
std::vector<int> padded(std::vector<int> v) {
  v.resize(64, 0);
  return v;
}

TEST(JpegParser, DecodesHandMadeBlocks) {
  JpegFeeder f;
  f.feed(grey_header(16, 16));  // 2 x 2 MCUs of one block
  // Across these tests the state is 0 outside a JPEG, 1 after a recognised start whose scan header
  // was not accepted, and 2 while a scan is followed.
  EXPECT_EQ(f.parser().jpeg_state(), 2);

  // DC size 2, extra 11 (+3); run 3 then +1; -2 (size 2, extra 01); end of block.
  f.feed_bits("100 11  101 1  100 01  00");
  EXPECT_EQ(f.parser().mcu_size(), 64);
  EXPECT_EQ(f.parser().mcus_per_row(), 2);
  EXPECT_EQ(f.parser().last_dc(), 3);
  // The end-of-block code fills up the block, so the count advances by 64 although just six bytes
  // of it are nonzero.
  EXPECT_EQ(f.parser().coef_count(), 64);
  EXPECT_EQ(f.parser().mcu_column(), 1);
  // The DC byte is (3 + 1023) >> 3 = 128. A run byte holds the zeros left and the size: 0x31,
  // 0x21, 0x11. The byte closing a symbol holds the size above 12 plus the leading extra bits:
  // 0x1E for +1, 0x2D for -2.
  EXPECT_EQ(f.block(), padded({(3 + 1023) >> 3, 0x31, 0x21, 0x11, 0x1E, 0x2D}));
  // The last three symbols, newest first: end of block, then run 0 with size 2, then run 3 with
  // size 1.
  EXPECT_EQ(f.parser().rs1(), 0x00);
  EXPECT_EQ(f.parser().rs2(), 0x02);
  EXPECT_EQ(f.parser().rs3(), 0x31);

  // DC size 3, extra 000 (-7); 16 zeros; -1; end of block.
  f.feed_bits("101 000  110  01 0  00");
  // DC values are coded as differences: 3 - 7 = -4.
  EXPECT_EQ(f.parser().last_dc(), -4);
  // The row holds two MCUs, so the second one wraps the column to 0.
  EXPECT_EQ(f.parser().mcu_column(), 0);
  std::vector<int> expected = {(-4 + 1023) >> 3};
  for (int b : sixteen_zeros()) expected.push_back(b);
  expected.push_back(0x1C);
  EXPECT_EQ(f.block(), padded(expected));

  // A block filled to position 63 ends without an end-of-block code.
  f.feed_bits("00  110 110 110  1011 1011 1011  011 011 011");
  // The DC, three times 16 zeros, three groups of four and three single coefficients make 1 + 48 +
  // 12 + 3 = 64, so the block closes by being full.
  EXPECT_EQ(f.parser().mcu_pos(), 0);
  EXPECT_EQ(f.parser().coef_count(), 192);
  EXPECT_EQ(f.parser().last_dc(), -4);
  // The DC difference is 0, so the value stays at -4 and its byte is (-4 + 1023) >> 3 = 0x7F.
  expected = {0x7F};
  for (int i = 0; i < 3; ++i) {
    for (int b : sixteen_zeros()) expected.push_back(b);
  }
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {0x31, 0x21, 0x11, 0x1E});
  expected.insert(expected.end(), {0x1E, 0x1E, 0x1E});
  EXPECT_EQ(f.block(), expected);

  f.feed_bits("00 00");
  EXPECT_EQ(f.parser().size_sum3(), 5);  // the first block: 2 + 1 + 2
  // block() gives the newest finished block and block(1) the one before it.
  EXPECT_EQ(f.block(), padded({0x7F}));
  EXPECT_EQ(f.block(1), expected);

  // The four blocks took 16 + 14 + 32 + 4 = 66 bits. Six more make nine whole bytes, so the marker
  // that follows starts on a byte boundary.
  f.feed_bits("111111");  // padding ones, then the end of image
  f.feed(eoi());
  EXPECT_EQ(f.parser().jpeg_state(), 0);
  EXPECT_EQ(f.parser().coef_count(), 256);
}

// Both streams code the same two MCUs of +3. Without a restart the second adds to the first and
// gives 6; after the restart marker the prediction begins again at 0 and gives 3. The coefficient
// count and the column go on as if no marker had come.
TEST(JpegParser, RestartResetsPredictionButNotPosition) {
  const std::string mcu = "100 11  00";  // DC +3, end of block
  JpegFeeder plain, restarted;
  plain.feed(grey_header(16, 8) + scan_data(mcu + mcu));
  restarted.feed(grey_header(16, 8) + scan_data(mcu) + bytes({0xFF, 0xD0}) + scan_data(mcu));
  EXPECT_EQ(plain.parser().last_dc(), 6);
  EXPECT_EQ(restarted.parser().last_dc(), 3);
  for (const JpegFeeder* f : {&plain, &restarted}) {
    EXPECT_EQ(f->parser().jpeg_state(), 2);
    EXPECT_EQ(f->parser().coef_count(), 128);
    EXPECT_EQ(f->parser().mcu_column(), 0);
  }
}

TEST(JpegParser, FixturesDecodeToTheEndOfTheirScan) {
  struct Case {
    const char* file;
    // The block count is blocks per MCU times MCUs across times MCUs down. With 4:2:0 an MCU
    // covers 16x16 pixels with 6 blocks, so 64x48 pixels take 4 x 3 MCUs and 72 blocks.
    int mcu_size, mcus_per_row, blocks;
  };
  const Case cases[] = {
      {"jpeg_444.jpg", 192, 8, 3 * 8 * 6},
      {"jpeg_420_restart.jpg", 384, 4, 6 * 4 * 3},
      {"jpeg_422_optimized.jpg", 256, 4, 4 * 4 * 6},
      {"jpeg_grey.jpg", 64, 8, 8 * 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string jpeg = fixture(c.file);
    JpegFeeder f;
    NoticeCapture capture;
    // The last two bytes, the end-of-image marker, are held back so that the decoder can be
    // examined at the end of the scan, before the marker resets the state.
    f.feed(jpeg.substr(0, jpeg.size() - 2));
    EXPECT_EQ(capture.text(), "JPEG 64x48 ");
    EXPECT_EQ(f.parser().jpeg_state(), 2);
    EXPECT_EQ(f.parser().mcu_size(), c.mcu_size);
    EXPECT_EQ(f.parser().mcus_per_row(), c.mcus_per_row);
    EXPECT_EQ(f.parser().coef_count(), 64 * c.blocks);
    // Position and column both at 0, with the exact coefficient count, show that the decoder ended
    // on a full row of MCUs and did not lose step on the way.
    EXPECT_EQ(f.parser().mcu_pos(), 0);
    EXPECT_EQ(f.parser().mcu_column(), 0);
    f.feed(jpeg.substr(jpeg.size() - 2));
    EXPECT_EQ(f.parser().jpeg_state(), 0);
  }
}

// Bits that carry a prediction, and bits reported as JPEG data: from the byte
// boundary after the fifth byte of the scan header up to the first marker
// after it (and the byte after that marker, without a prediction).
TEST(JpegParser, PredictsExactlyTheFirstScan) {
  for (const char* file : {"jpeg_444.jpg", "jpeg_420_restart.jpg", "jpeg_progressive.jpg"}) {
    SCOPED_TRACE(file);
    // After the first JPEG come noise and a JPEG without its first 20 bytes, and so without its
    // start of image. Neither may bring the prediction back.
    const std::string jpeg = fixture(file) + random_bytes(50, 1) + fixture("jpeg_grey.jpg").substr(20);
    const size_t header = jpeg.find("\xFF\xDA");
    size_t marker = header + 5;
    // Looks for the first 0xFF that is a real marker: one followed by 0 is a stuffed data byte,
    // and 0xD0 to 0xD7 are restarts inside the scan.
    while (!(uint8_t(jpeg[marker]) == 0xFF && jpeg[marker + 1] != 0 && (uint8_t(jpeg[marker + 1]) & 0xF8) != 0xD0)) {
      ++marker;
    }
    const bool idle = std::string(file) == "jpeg_progressive.jpg";
    // The length field has its high byte first and counts itself but not the two marker bytes,
    // hence the 2 added to reach the first byte of scan data.
    const size_t scan_start = header + 2 + (uint8_t(jpeg[header + 2]) << 8 | uint8_t(jpeg[header + 3]));
    JpegFeeder f;
    NoticeCapture capture;
    f.feed(jpeg);
    EXPECT_EQ(capture.text(), idle ? "" : "JPEG 64x48 ");
    for (size_t j = 0; j < f.bits().size(); ++j) {
      const size_t coded = j + 1;  // bits coded when the call was made
      // Predictions begin once five header bytes are coded: the marker, the length and the
      // component count. They stop when both bytes of the ending marker are coded; the nonzero
      // result lasts one byte longer.
      const bool in_scan = coded >= 8 * (header + 5) && coded < 8 * (marker + 2);
      // An idly followed scan has one gap: the call made after the first bit of its data pushes
      // nothing.
      const bool scan_start_call = idle && coded == 8 * scan_start + 1;
      ASSERT_EQ(f.bits()[j].pushed, in_scan && !scan_start_call ? 1 : 0) << "bit " << j;
      ASSERT_EQ(f.bits()[j].result != 0, coded >= 8 * (header + 5) && coded < 8 * (marker + 3)) << "bit " << j;
    }
  }
}

TEST(JpegParser, OneTableSegmentOrSeveralDecodeAlike) {
  const std::string frame = soi_app0() + sof(0xC0, 16, 16, {{1, 0x11, 0}});
  // Uses the same class and id as the proper DC table, which comes last in the separate segments.
  // The two headers decode alike only if the later definition replaces this one.
  const HuffTable wrong_dc = {0x00, {1}, {5}};
  const std::string one = frame + dht({test_dc_table(), test_ac_table(), test_dc_table(1), test_ac_table(1)});
  const std::string separate = frame + dht({wrong_dc}) + dht({test_ac_table()}) + dht({test_dc_table(1)}) +
                               dht({test_ac_table(1)}) + dht({test_dc_table()});
  const std::string scan = sos({{1, 0x00}}) + scan_data("100 11 101 1 100 01 00  101 000 110 01 0 00");
  auto decode = [&](const std::string& header) {
    JpegFeeder f;
    f.feed(header + scan);
    std::vector<std::vector<int>> states;
    // Collects the last 256 coefficient bytes, oldest first, so that a difference anywhere in the
    // two blocks shows up.
    for (int i = 0; i < 256; ++i) states.push_back({f.parser().coef_byte(256 - i)});
    states.push_back({f.parser().last_dc(), f.parser().coef_count(), f.parser().rs1(), f.parser().mcu_pos(),
                      f.parser().huff_bits(), f.parser().jpeg_state()});
    return states;
  };
  EXPECT_EQ(decode(one), decode(separate));
  // Equality alone would also hold if both variants had given the file up; the expected DC of 3 -
  // 7 shows that the scan was decoded.
  EXPECT_EQ(decode(one).back()[0], -4);
}

TEST(JpegParser, SegmentsThatHideMarkersAreSkipped) {
  // A thumbnail JPEG inside APP1 and a fake table marker inside a comment
  // must not be seen.
  const std::string thumbnail = grey_header(8, 8) + scan_data("100 11 00") + eoi();
  // The real image is 16 pixels wide and the thumbnail 8, so the printed size tells which of them
  // the parser followed.
  const std::string body = sof(0xC0, 16, 8, {{1, 0x11, 0}}) + dht({test_dc_table(), test_ac_table()}) +
                           sos({{1, 0x00}}) + scan_data("101 000 00 00 00");
  const std::string jpeg = soi_app0() + segment(0xE1, "Exif" + bytes({0, 0}) + thumbnail) +
                           segment(0xFE, bytes({0xFF, 0xC4, 0x00, 0x03, 0x77})) + body;
  JpegFeeder f;
  NoticeCapture capture;
  f.feed(jpeg);
  EXPECT_EQ(capture.text(), "JPEG 16x8 ");
  EXPECT_EQ(f.parser().jpeg_state(), 2);
  EXPECT_EQ(f.parser().coef_count(), 128);
  EXPECT_EQ(f.parser().last_dc(), -7);
}

TEST(JpegParser, UnrecognisedStartsAndScanHeadersAreIgnored) {
  const std::string rest = sof(0xC0, 16, 8, {{1, 0x11, 0}}) + dht({test_dc_table(), test_ac_table()});
  const std::string scan = scan_data("00 00 00 00");
  struct Case {
    const char* name;
    std::string stream;
    int state;
  };
  // The length of a scan header must be 2n + 6 for n components. The first bad header has one
  // component but length 9 where 8 is due. The other two satisfy the formula, with 6 for none and
  // 16 for five, and fail on the component count itself.
  const Case cases[] = {
      {"start of image without APPn", bytes({0xFF, 0xD8}) + rest + sos({{1, 0x00}}) + scan, 0},
      {"scan header length not 2n + 6", soi_app0() + rest + bytes({0xFF, 0xDA, 0, 9, 1, 1, 0, 0, 63, 0, 0}) + scan, 1},
      {"scan header of no component", soi_app0() + rest + bytes({0xFF, 0xDA, 0, 6, 0, 0, 63, 0}) + scan, 1},
      {"scan header of five components", soi_app0() + rest + sos({{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}) + scan, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegFeeder f;
    f.feed(c.stream);
    EXPECT_EQ(f.parser().jpeg_state(), c.state);
    EXPECT_EQ(f.parser().scan_start(), 0);
    EXPECT_EQ(f.predicted_bits(), 0);
  }
}

TEST(JpegParser, ProgressiveScanIsFollowedIdly) {
  const std::string header =
      soi_app0() + sof(0xC2, 16, 8, {{1, 0x11, 0}}) + dht({test_dc_table(), test_ac_table()}) + sos({{1, 0x00}});
  JpegFeeder f;
  NoticeCapture capture;
  f.feed(header + scan_data("100 11 00 100 11 00"));
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(f.parser().jpeg_state(), 2);
  // No MCU layout is set up and no coefficient is decoded for a progressive frame, yet the state
  // is 2 and the last bit still carries a push.
  EXPECT_EQ(f.parser().mcu_size(), 0);
  EXPECT_EQ(f.parser().coef_count(), 0);
  EXPECT_EQ(f.bits().back().pushed, 1);
}

// Table segment of one DC and one AC table holding n_dc and n_ac symbols
// (codes of lengths 9 to 16, enough to fill the segment).
std::string big_tables(int n_dc, int n_ac) {
  auto table = [](int class_id, int n) {
    // The symbol vector takes its size from n here, before the loop below counts n down.
    HuffTable t{class_id, std::vector<int>(16, 0), std::vector<int>(size_t(n), 1)};
    // A count is a single byte, so no length gets more than 255 codes. For 1500 symbols, lengths
    // 16 to 12 take 255 each and length 11 takes the remaining 225.
    for (int l = 15; l >= 0 && n > 0; --l) {
      t.counts[size_t(l)] = n < 255 ? n : 255;
      n -= t.counts[size_t(l)];
    }
    return t;
  };
  // Each table takes 17 bytes, for its id and 16 counts, plus its symbols. With 1500 and 565
  // symbols that is 1517 + 582 = 2099 bytes, not counting the length field.
  return dht({table(0x00, n_dc), table(0x10, n_ac)});
}

TEST(JpegParser, ScanStartGivesUpOnBadTablesAndLayouts) {
  const std::string frame = sof(0xC0, 16, 8, {{1, 0x11, 0}});
  const std::string tables = dht({test_dc_table(), test_ac_table()});
  const std::string scan = sos({{1, 0x00}});
  std::string unfinished = tables;
  // Index 3 is the low byte of the length, after the two marker bytes and the high byte.
  unfinished[3] = char(uint8_t(unfinished[3]) + 100);  // the segment claims 100 bytes more
  // The counts announce 2 + 3 = 5 codes but four symbols follow. The first byte of the AC table is
  // taken as the fifth, and from there the tables no longer end where the segment does.
  std::string short_symbols = dht({{0x00, {0, 2, 3}, {0, 1, 2, 3}}, test_ac_table()});
  std::vector<HuffTable> nine(8, test_dc_table()), ten(9, test_dc_table());
  nine.push_back(test_ac_table());
  ten.push_back(test_ac_table());
  // The two tables differ by one symbol, 255 against 256, so the accepted and the refused case lie
  // directly on either side of the limit.
  const HuffTable ends_at_2047 = {0x13, {0, 0, 0, 0, 0, 0, 0, 255}, std::vector<int>(255, 0)};
  const HuffTable ends_at_2048 = {0x13, {0, 0, 0, 0, 0, 0, 0, 255, 1}, std::vector<int>(256, 0)};
  struct Case {
    const char* name;
    std::string header;
    bool kept;
  };
  // Most refusals are paired with the nearest layout still accepted. A sampling byte gives width
  // times height in blocks: 0x22, 0x22 and 0x21 make 4 + 4 + 2 = 10 per MCU, while 0x31 as the
  // third makes 11.
  const Case cases[] = {
      {"valid", frame + tables + scan, true},
      {"no table segment", frame + scan, false},
      {"table class 2", frame + dht({{0x20, {0, 1}, {0}}}) + tables + scan, false},
      {"table id 4", frame + dht({{0x04, {0, 1}, {0}}}) + tables + scan, false},
      {"nine tables in a segment", frame + dht(nine) + scan, true},
      {"ten tables in a segment", frame + dht(ten) + scan, false},
      {"segment of 2099 bytes", frame + big_tables(1500, 565) + scan, true},
      {"segment of 2100 bytes", frame + big_tables(1500, 566) + scan, false},
      {"segment not complete", frame + unfinished + scan, false},
      {"segment not ending with its last table", frame + short_symbols + scan, false},
      {"symbols up to index 2047", frame + tables + dht({ends_at_2047}) + scan, true},
      {"symbols past index 2047", frame + tables + dht({ends_at_2048}) + scan, false},
      {"five frame components",
       sof(0xC0, 16, 8, {{1, 0x11, 0}, {2, 0x11, 0}, {3, 0x11, 0}, {4, 0x11, 0}, {5, 0x11, 0}}) + tables + scan, false},
      {"vertical sampling 0", sof(0xC0, 16, 8, {{1, 0x10, 0}}) + tables + scan, false},
      {"ten blocks per MCU",
       sof(0xC0, 16, 8, {{1, 0x22, 0}, {2, 0x22, 0}, {3, 0x21, 0}}) + tables + sos({{1, 0}, {2, 0}, {3, 0}}), true},
      {"eleven blocks per MCU",
       sof(0xC0, 16, 8, {{1, 0x22, 0}, {2, 0x22, 0}, {3, 0x31, 0}}) + tables + sos({{1, 0}, {2, 0}, {3, 0}}), false},
      {"DC table id 4", frame + tables + sos({{1, 0x40}}), false},
      {"AC table id 4", frame + tables + sos({{1, 0x04}}), false},
      {"scan component not in the frame", frame + tables + sos({{7, 0x00}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegFeeder f;
    NoticeCapture capture;
    // Zero bits decode as DC size 0 and end of block over and over, so in the accepted cases the
    // scan data itself gives no reason to stop.
    f.feed(soi_app0() + c.header + scan_data("00000000"));
    const std::string printed = capture.text();
    EXPECT_EQ(f.parser().jpeg_state(), c.kept ? 2 : 0);
    EXPECT_EQ(f.parser().mcu_size() != 0, c.kept);
    EXPECT_EQ(printed, c.kept ? "JPEG 16x8 " : "");
    if (!c.kept) {
      EXPECT_EQ(f.bits().back().pushed, 0);
    }
  }
}

TEST(JpegParser, DecoderGivesUpOnCodesItCannotFollow) {
  struct Case {
    const char* name;
    std::string good_bytes;  // scan bytes, then bits, that keep the file followed
    std::string good_bits;
    std::string bad;  // the next bit, which ends it
  };
  // Each row stops one bit short of the failure. A DC of size 12, for instance, has 11 of its
  // extra bits in good_bits and is refused when the twelfth completes it. This pins down the exact
  // bit at which the parser lets go.
  const Case cases[] = {
      // Sixteen ones, as stuffed bytes; the zeros after 0xFF are not decoded.
      {"code longer than 16 bits", bytes({0xFF, 0, 0xFF, 0}), "", "1"},
      {"DC size category 12", "", "110 00000000000", "0"},
      {"AC size above 10", "", "00 11110 0000000000", "0"},
      {"run leaving its block", "", "00 110 110 110 1110", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegFeeder f;
    f.feed(grey_header() + c.good_bytes);
    f.feed_bits(c.good_bits);
    EXPECT_EQ(f.parser().jpeg_state(), 2);
    EXPECT_EQ(f.bits().back().pushed, 1);
    f.feed_bits(c.bad);
    EXPECT_EQ(f.parser().jpeg_state(), 0);
    EXPECT_EQ(f.bits().back().pushed, 0);
    EXPECT_NE(f.bits().back().result, 0);  // the scan flag of the byte boundary
  }
  // The same run two blocks of 16 zeros earlier stays in its block.
  JpegFeeder f;
  f.feed(grey_header());
  f.feed_bits("00 110 110 1110 0");
  EXPECT_EQ(f.parser().jpeg_state(), 2);
  // The DC and two runs of 16 zeros reach position 33, and the last symbol covers 16 more, 49 in
  // all. After three such runs it would end at 65, past the block's 64.
  EXPECT_EQ(f.parser().mcu_pos(), 49);
}

TEST(JpegParser, RestartInsideABlockGivesUpAtTheNextDc) {
  JpegFeeder f;
  // DC +3, then +1, -2, +1 and no end of block.
  f.feed(grey_header() + scan_data("100 11  01 1  100 01  01 1") + bytes({0xFF, 0xD0}));
  EXPECT_EQ(f.parser().jpeg_state(), 2);
  // The DC and three coefficients are counted, but the block is left unfilled. The restart sets
  // the position to 0 all the same, so the count is no longer a multiple of 64.
  EXPECT_EQ(f.parser().coef_count(), 4);
  EXPECT_EQ(f.parser().mcu_pos(), 0);
  // These two bits are a complete DC code of size 0. The misalignment left by the restart is
  // noticed when this code is decoded, not at the marker.
  f.feed_bits("00");
  EXPECT_EQ(f.parser().jpeg_state(), 0);
}

TEST(JpegParser, FollowsEachJpegOfAStreamOnce) {
  const std::string jpeg = fixture("jpeg_grey.jpg");
  // A second scan header after the end of image is not followed; the next
  // start of image is.
  const std::string stray_scan = sos({{1, 0x00}}) + random_bytes(40, 7);
  JpegFeeder f;
  NoticeCapture capture;
  f.feed(random_bytes(100, 3) + jpeg + stray_scan);
  // Taken after the stray scan, while the second feed holds the JPEG without one. The total can be
  // exactly twice this number only if the stray scan carried no predictions.
  const int first = f.predicted_bits();
  f.feed(jpeg + "trailing text");
  EXPECT_EQ(capture.text(), "JPEG 64x48 JPEG 64x48 ");
  EXPECT_EQ(f.predicted_bits(), 2 * first);
  EXPECT_EQ(f.parser().jpeg_state(), 0);
}

}  // namespace
}  // namespace zorvix::test
