// The trailer's bytes, and what the bytes read after a body tell of it:
// whole, cut, damaged or absent, and the entries still readable.
#include "codec/archive_trailer.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/checksum.h"

namespace zorvix {
namespace {

Trailer three_entries() {
  Trailer t;
  for (uint64_t i = 1; i <= 3; ++i) {
    TrailerEntry e;
    e.checksum = 0x1111111111111111ull * i;
    e.mode = 0640;
    e.mtime_ns = int64_t(i) * 1000000000;
    t.entries.push_back(e);
  }
  t.header_checksum = 77;
  t.body_checksum = 88;
  return t;
}

// The tail's reserved word must be 0: a trailer that holds another value
// there is damaged even when its own checksum holds.
TEST(ArchiveTrailer, ReservedWordMustBeZero) {
  std::string bytes = encode_trailer(three_entries());
  Trailer out;
  ASSERT_EQ(decode_trailer(bytes, out), TrailerState::valid);
  const size_t reserved = bytes.size() - 32 + 12;
  bytes[reserved] = 1;
  const uint64_t sum = checksum_of(bytes.data(), bytes.size() - 8);
  for (int i = 0; i < 8; ++i) bytes[bytes.size() - 8 + size_t(i)] = char((sum >> (8 * i)) & 255);
  EXPECT_EQ(decode_trailer(bytes, out), TrailerState::damaged);
}

// Feeds the body bytes, the FF bytes and what follows them to a tail, the
// way extraction does.
struct Fed {
  ArchiveTail tail;
  explicit Fed(size_t hold) : tail(hold) {}
  void take(const std::string& s) {
    for (char c : s) tail.take(uint8_t(c));
  }
};

TEST(ArchiveTrailer, WhatTheBytesAfterTheBodyTell) {
  const Trailer t = three_entries();
  const std::string trailer = encode_trailer(t);
  const std::string body = "the body's bytes, as stored";
  const std::string gap = "\xFF\xFF\xFF";
  const size_t hold = gap.size() + trailer.size();
  struct Case {
    const char* what;
    std::string after;  // the bytes after the FF bytes
    bool marked;        // the body ended before its FF bytes (else: it broke off)
    TrailerFinding finding;
    size_t entries;
  } cases[] = {
      {"whole", trailer, true, TrailerFinding::whole, 3},
      {"cut inside the entries", trailer.substr(0, 16 + 24 + 10), true, TrailerFinding::cut, 1},
      {"cut at its tail", trailer.substr(0, trailer.size() - 20), true, TrailerFinding::cut, 3},
      {"cut to its FF bytes", "", true, TrailerFinding::cut, 0},
      {"more bytes after it", trailer + "x", true, TrailerFinding::damaged, 3},
      {"not a trailer", std::string(trailer.size(), 'j'), true, TrailerFinding::damaged, 3},
      {"found by its tail", trailer, false, TrailerFinding::whole, 3},
      {"no tail at the end", trailer.substr(0, trailer.size() - 1), false, TrailerFinding::not_found, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fed f(hold);
    f.take(body + gap);
    if (c.marked) f.tail.mark_body_end(gap.size());
    f.take(c.after);
    const TrailerSearch s = search_trailer(f.tail, 3, false);
    EXPECT_EQ(s.finding, c.finding);
    EXPECT_EQ(s.trailer.entries.size(), c.entries);
    if (c.entries > 0 && c.finding != TrailerFinding::damaged) {
      EXPECT_EQ(s.trailer.entries[0].checksum, t.entries[0].checksum);
    }
    // A whole trailer gives the body's checksum: every byte before the FF bytes.
    EXPECT_EQ(s.body_checksum_known, c.finding == TrailerFinding::whole);
    if (s.body_checksum_known) {
      EXPECT_EQ(s.body_checksum, checksum_of(body.data(), body.size()));
    }
  }
  // A body that ended with the archive has no trailer at all.
  Fed f(hold);
  f.take(body);
  f.tail.mark_body_end(0);
  EXPECT_EQ(search_trailer(f.tail, 3, true).finding, TrailerFinding::absent);
}

}  // namespace
}  // namespace zorvix
