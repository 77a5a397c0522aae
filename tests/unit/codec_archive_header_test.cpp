// Reading archive headers back: their lines, the level and file count, the
// sizes just written, and the names and sizes of an archive's list.
#include "codec/archive_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_stream.h"

namespace zorvix {
namespace {

TEST(HeaderLineReader, DropsCrEndsAtLfAndGivesNoLineAtTheEndOr0x1A) {
  MemoryTally tally;
  HeaderLineReader reader(tally);
  const std::string bytes = "zorvix -3\r\na\rb\n" + std::string(40, 'x') +
                            "\nunfinished\x1A"
                            "after";
  ByteReader in(bytes.data(), bytes.size());
  EXPECT_STREQ(reader.read(in), "zorvix -3");
  EXPECT_STREQ(reader.read(in), "ab");
  EXPECT_STREQ(reader.read(in), std::string(40, 'x').c_str());
  EXPECT_EQ(reader.read(in), nullptr);
  EXPECT_EQ(in.get(), 'a');                // 0x1A was consumed
  EXPECT_STREQ(reader.read(in), nullptr);  // "fter" then the end of the stream
}

// A source that hands over one byte a read, as a pipe may.
class Trickle final : public ByteSource {
 public:
  explicit Trickle(const std::string& bytes) : bytes_(bytes) {}
  size_t read(uint8_t* data, size_t n) override {
    if (n == 0 || at_ == bytes_.size()) return 0;
    data[0] = uint8_t(bytes_[at_++]);
    return 1;
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

TEST(ScanHeader, ReadsTheHeaderOnceForwardAndKeepsItsCopy) {
  MemoryTally tally;
  HeaderLineReader reader(tally);
  struct Case {
    std::string header;
    int level;
    int32_t files;
    bool complete;
  } cases[] = {
      {"zorvix -7\r\n1\ta\r\n2\tb\r\n\x1A", 7, 2, true},
      {"zorvix -\r\n\x1A", 5, 0, true},
      {"zorvix -x\r\n1\ta\r\n\x1A", 5, 1, true},
      {"zorvix -3\r\n1\ta\r\n1\tb", 3, 1, false},  // ends inside its header
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    Trickle pipe(c.header + (c.complete ? "body" : ""));
    ByteReader in(pipe);
    HeaderSummary h = scan_header(in, reader);
    EXPECT_EQ(h.level, c.level);
    EXPECT_EQ(h.file_count, c.files);
    EXPECT_EQ(h.complete, c.complete);
    EXPECT_EQ(h.length, int64_t(c.header.size()));
    EXPECT_EQ(std::string(reader.copy(), size_t(h.length + 4)), c.header + std::string(4, '\0'));
    EXPECT_EQ(in.get(), c.complete ? 'b' : -1);  // the reader is at the body
  }
}

// A header line holds a size, a TAB and a name no longer than a stored name
// can be: a longer one is damage, found without reading on or filling memory.
TEST(ScanHeader, LineLongerThanAnyNameIsCorrupted) {
  const std::string name(kMaxHeaderLine - 3, 'n');
  constexpr int kRead = -1;
  struct Case {
    std::string header;
    int why;  // the refusal, or kRead: the header is read
    int64_t offset;
  } cases[] = {
      {"zorvix -0\r\n1\t" + name + "\r\n\x1A", kRead, 0},                               // at the bound
      {"zorvix -0\r\n12\t" + name + "\r\n\x1A", ArchiveRefused::header_corrupted, 11},  // one byte more
      {"zorvix -0\r\n" + std::string(kMaxHeaderLine + 1, '\r') + "\n\x1A", ArchiveRefused::header_corrupted, 11},
      {"zorvix -0" + std::string(kMaxHeaderLine, ' ') + "\r\n\x1A", ArchiveRefused::header_corrupted, 0},
      {"ZORVIX -0" + std::string(kMaxHeaderLine, ' ') + "\r\n\x1A", ArchiveRefused::not_an_archive, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    MemoryTally tally;
    HeaderLineReader reader(tally);
    ByteReader in(c.header.data(), c.header.size());
    int why = kRead;
    int64_t offset = 0;
    try {
      scan_header(in, reader);
    } catch (const ArchiveRefused& r) {
      why = r.why;
      offset = r.offset;
    }
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(offset, c.offset);
  }
}

// The header copy as extraction makes it: the bytes and four zeros.
struct Parsed {
  int64_t result;
  std::vector<std::string> names;
  std::vector<int32_t> sizes;
};

Parsed parse(const std::string& header, int32_t files) {
  MemoryTally tally;
  std::string copy = header + std::string(4, '\0');
  TrackedArray<char*> names(tally, files);
  TrackedArray<int32_t> sizes(tally, files);
  Parsed p;
  p.result = parse_file_list(copy.data(), int64_t(header.size()), files, names, sizes);
  if (p.result < 0) {
    for (int32_t i = 0; i < files; ++i) {
      p.names.emplace_back(names[size_t(i)]);
      p.sizes.push_back(sizes[size_t(i)]);
    }
  }
  return p;
}

TEST(ParseFileList, SplitsSizesAndNames) {
  Parsed p = parse("zorvix -5\r\n12\tdir/a b.txt\r\n0\te\r\n2147483647\tbig\r\n\x1A", 3);
  ASSERT_EQ(p.result, -1);
  EXPECT_EQ(p.names, (std::vector<std::string>{"dir/a b.txt", "e", "big"}));
  EXPECT_EQ(p.sizes, (std::vector<int32_t>{12, 0, 2147483647}));
}

TEST(ParseFileList, ReportsWhereTheHeaderIsCorrupted) {
  struct Case {
    std::string header;
    int32_t files;
    int64_t offset;
  } cases[] = {
      {"zorvix -0\r\n5\tname\n\x1A", 1, 19},           // no CR: the NUL after 0x1A
      {"zorvix -0\r\n5\ta\r\n\x1A", 2, 16},            // fewer lines than counted: no size
      {"zorvix -0\r\n5\ta\0b\r\n\x1A", 1, 14},         // a NUL inside a name
      {"zorvix -0\r\n-1\ta\r\n\x1A", 1, 11},           // negative size
      {"zorvix -0\r\n2147483648\ta\r\n\x1A", 1, 11},   // 2^31, one past the largest
      {"zorvix -0\r\n99999999999\ta\r\n\x1A", 1, 11},  // beyond 32 bits
      {"zorvix -0", 1, 11},                            // no line at all
      {"zorvix -0\r\n05\ta\r\n\x1A", 1, 11},           // a leading zero
      {"zorvix -0\r\n-0\ta\r\n\x1A", 1, 11},           // a sign, even on 0
      {"zorvix -0\r\n5x\ta\r\n\x1A", 1, 11},           // not only digits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(parse(c.header, c.files).result, c.offset);
  }
}

}  // namespace
}  // namespace zorvix
