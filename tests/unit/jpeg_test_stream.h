// Helpers for the JPEG model tests: a harness that codes bytes through a
// CodingState bit by bit and asks a JpegModel after each bit (as the
// orchestration does), and builders for small hand-made JPEG streams.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "coding/archive_coder.h"
#include "coding/block_decoder.h"
#include "coding/block_writer.h"
#include "image/jpeg_model.h"
#include "model/neural_mixer.h"
#include "model/notice.h"
#include "support/coding_harness.h"
#include "support/test_support.h"

namespace zorvix::test {

class JpegFeeder {
 public:
  explicit JpegFeeder(int level = 0)
      : state_(tally_, 1 << 16),
        random_(tally_),
        mixer_(tally_, 8, 1, 1, 0),
        model_(ModelResources{state_, random_, tally_, level, active_mixer_kernels()}) {}

  struct Bit {
    int result;  // what JpegModel::in_scan said after the bit
    int pushed;  // inputs it pushed
  };

  // Codes the bytes, most significant bit first; one entry per bit is kept.
  void feed(const std::string& bytes) {
    for (unsigned char c : bytes) {
      for (int i = 7; i >= 0; --i) feed_bit((c >> i) & 1);
    }
  }
  // Codes raw bits given as '0' and '1' (other characters are ignored); the
  // caller keeps 0xFF bytes out.
  void feed_bits(const std::string& bits) {
    for (char ch : bits) {
      if (ch == '0' || ch == '1') feed_bit(ch - '0');
    }
  }
  void feed_bit(int b) {
    state_.last_bit = b;
    state_.advance();
    mixer_.update(b);
    model_.contribute(mixer_);
    const int r = model_.in_scan();
    bits_.push_back(Bit{r, mixer_.input_count()});
  }

  const JpegParser& parser() const { return model_.parser(); }
  const MemoryTally& tally() const { return tally_; }
  const CodingState& state() const { return state_; }
  const std::vector<Bit>& bits() const { return bits_; }
  int predicted_bits() const {
    int n = 0;
    for (const Bit& b : bits_) n += b.pushed;
    return n;
  }
  // The coefficient bytes of the block k blocks back from the newest.
  std::vector<int> block(int k = 0) const {
    std::vector<int> v;
    for (int i = 64 * (k + 1); i > 64 * k; --i) v.push_back(parser().coef_byte(i));
    return v;
  }

 private:
  MemoryTally tally_;
  CodingState state_;
  LaggedRandom random_;
  NeuralMixer mixer_;
  JpegModel model_;
  std::vector<Bit> bits_;
};

// Marker segment: 0xFF, the code, the length (payload + 2), the payload.
inline std::string segment(int code, const std::string& payload) {
  size_t n = payload.size() + 2;
  return std::string{'\xFF', char(code), char(n >> 8), char(n & 255)} + payload;
}

inline std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int c : v) s.push_back(char(c));
  return s;
}

inline std::string soi_app0() {
  return bytes({0xFF, 0xD8}) + segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
}

struct FrameComponent {
  int id, sampling, quant;
};

inline std::string sof(int code, int width, int height, const std::vector<FrameComponent>& comps) {
  std::string p = bytes({8, height >> 8, height & 255, width >> 8, width & 255, int(comps.size())});
  for (const FrameComponent& c : comps) p += bytes({c.id, c.sampling, c.quant});
  return segment(code, p);
}

struct HuffTable {
  int class_id;             // class << 4 | id
  std::vector<int> counts;  // codes of each length 1..16
  std::vector<int> symbols;
};

inline std::string huff_table_bytes(const HuffTable& t) {
  std::string p = bytes({t.class_id});
  for (int l = 0; l < 16; ++l) p.push_back(char(l < int(t.counts.size()) ? t.counts[size_t(l)] : 0));
  for (int s : t.symbols) p.push_back(char(s));
  return p;
}

inline std::string dht(const std::vector<HuffTable>& tables) {
  std::string p;
  for (const HuffTable& t : tables) p += huff_table_bytes(t);
  return segment(0xC4, p);
}

// Scan header: selector and table byte (DC id << 4 | AC id) per component.
inline std::string sos(const std::vector<std::pair<int, int>>& comps) {
  std::string p = bytes({int(comps.size())});
  for (auto [sel, tables] : comps) p += bytes({sel, tables});
  return segment(0xDA, p + bytes({0, 63, 0}));
}

// Entropy-coded bytes from a string of '0' and '1' (other characters are
// ignored), padded with ones, with a zero stuffed after each 0xFF.
inline std::string scan_data(const std::string& bits) {
  std::string out;
  int acc = 0, n = 0;
  auto put = [&](int c) {
    out.push_back(char(c));
    if (c == 0xFF) out.push_back('\0');
  };
  for (char ch : bits) {
    if (ch != '0' && ch != '1') continue;
    acc = acc * 2 + (ch - '0');
    if (++n == 8) {
      put(acc);
      acc = n = 0;
    }
  }
  if (n > 0) put((acc << (8 - n)) | ((1 << (8 - n)) - 1));
  return out;
}

// Small tables for hand-made scans.
//   DC: 00 -> 0, 01 -> 1, 100 -> 2, 101 -> 3, 110 -> 12; 111... never ends.
//   AC: 00 -> EOB, 01 -> 0x01, 100 -> 0x02, 101 -> 0x31, 110 -> 0xF0 (16
//       zeros), 1110 -> 0xF1, 11110 -> 0x0B; 11111... never ends.
inline HuffTable test_dc_table(int id = 0) { return {id, {0, 2, 3}, {0, 1, 2, 3, 12}}; }
inline HuffTable test_ac_table(int id = 0) {
  return {0x10 | id, {0, 2, 3, 1, 1}, {0x00, 0x01, 0x02, 0x31, 0xF0, 0xF1, 0x0B}};
}

// Everything up to the scan data of a one-component baseline image.
inline std::string grey_header(int width = 16, int height = 8) {
  return soi_app0() + sof(0xC0, width, height, {{1, 0x11, 0}}) + dht({test_dc_table(), test_ac_table()}) +
         sos({{1, 0x00}});
}

inline std::string eoi() { return bytes({0xFF, 0xD9}); }

inline std::string fixture(const std::string& name) {
  return read_file(source_dir() / "tests" / "unit" / "data" / name);
}

// Collects the models' notices while it lives.
class NoticeCapture {
 public:
  NoticeCapture() {
    captured().clear();
    set_notice_sink([](const char* text) { captured() += text; });
  }
  ~NoticeCapture() { set_notice_sink(nullptr); }
  std::string text() const { return captured(); }

 private:
  static std::string& captured() {
    static std::string s;
    return s;
  }
};

// The round trip of support/coding_harness.h, with the models' notices
// collected into *printed.
inline std::string compress_files(const std::vector<std::string>& files, int level, std::string* printed) {
  NoticeCapture capture;
  std::string body = compress_files(files, level);
  if (printed) *printed = capture.text();
  return body;
}

inline std::vector<std::string> extract_files(const std::string& body, const std::vector<size_t>& sizes, int level,
                                              std::string* printed) {
  NoticeCapture capture;
  std::vector<std::string> files = extract_files(body, sizes, level);
  if (printed) *printed = capture.text();
  return files;
}

}  // namespace zorvix::test
