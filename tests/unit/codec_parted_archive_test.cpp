// The parted archive's own bytes: the plan that puts files into parts, the
// layout a reader accepts, the directory and the index, the checksum of a
// file in pieces, and the byte counts of the settings.
#include "codec/parted_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/parted_run.h"
#include "support/test_support.h"

namespace zorvix {
namespace {

// Builds unplanned records named f0, f1 and so on, with only name and size set. `plan_parts` fills
// in `first_part` and `pieces` later, so a test must plan the files before it reads those fields.
std::vector<DirectoryFile> files_of(const std::vector<int64_t>& sizes) {
  std::vector<DirectoryFile> files;
  for (size_t i = 0; i < sizes.size(); ++i) {
    DirectoryFile f;
    f.stored_name = std::to_string(i);
    f.stored_name.insert(f.stored_name.begin(), 'f');
    f.size = sizes[i];
    files.push_back(f);
  }
  return files;
}

// A part's entries as "file.piece/pieces@offset+size" joined by spaces, and
// the parts by " | ".
std::string shown(const PartLayout& layout) {
  std::string s;
  // `begin(p)` and `end(p)` bound part p's run in the one flat list of entries, so a part is a
  // slice of that list and holds no list of its own.
  for (int32_t p = 0; p < layout.parts(); ++p) {
    if (p > 0) s += " | ";
    for (size_t k = layout.begin(p); k < layout.end(p); ++k) {
      const PartEntry& e = layout.entries[k];
      if (k > layout.begin(p)) s += " ";
      s += std::to_string(e.file) + "." + std::to_string(e.piece) + "/" + std::to_string(e.pieces) + "@" +
           std::to_string(e.offset) + "+" + std::to_string(e.size);
    }
  }
  return s;
}

// Sizes are summed in file order. With 600, 400 and 1 the first two fill 1000 exactly and the 1
// opens part 1. A file of 2005 is cut into 1000, 1000 and 5, and the room left beside the last
// piece is not used: the 10 that follows opens part 4.
TEST(PartPlan, WholeFilesGreedilyAndLargerOnesInPieces) {
  const int64_t S = 1000;
  struct Case {
    const char* what;
    std::vector<int64_t> sizes;
    const char* layout;
    std::vector<int32_t> first_parts;
  } cases[] = {
      {"no files", {}, "", {}},
      {"files up to the part size share a part", {600, 400, 1}, "0.1/1@0+600 1.1/1@0+400 | 2.1/1@0+1", {0, 0, 1}},
      {"a file of exactly the part size stays whole", {S, 1}, "0.1/1@0+1000 | 1.1/1@0+1", {0, 1}},
      {"one byte over is two pieces", {S + 1}, "0.1/2@0+1000 | 0.2/2@1000+1", {0}},
      {"pieces on a boundary", {3 * S}, "0.1/3@0+1000 | 0.2/3@1000+1000 | 0.3/3@2000+1000", {0}},
      {"a whole file after pieces opens its own part",
       {5, 2 * S + 5, 10},
       "0.1/1@0+5 | 1.1/3@0+1000 | 1.2/3@1000+1000 | 1.3/3@2000+5 | 2.1/1@0+10",
       {0, 1, 4}},
      {"empty files join the part under way", {S, 0, 0}, "0.1/1@0+1000 1.1/1@0+0 2.1/1@0+0", {0, 0, 0}},
      {"only empty files", {0, 0}, "0.1/1@0+0 1.1/1@0+0", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs files of its own, because `plan_parts` writes the first part and the piece
    // count into them.
    std::vector<DirectoryFile> files = files_of(c.sizes);
    const PartLayout layout = plan_parts(files, S);
    EXPECT_EQ(shown(layout), c.layout);
    // `first` carries a closing bound after the last part, equal to the number of entries. It must
    // exist even with no files, where `back()` on an empty vector would be undefined.
    ASSERT_EQ(layout.first.back(), layout.entries.size());
    for (size_t i = 0; i < files.size(); ++i) {
      EXPECT_EQ(files[i].first_part, c.first_parts[i]) << "file " << i;
      EXPECT_EQ(files[i].pieces, pieces_of(files[i].size, S)) << "file " << i;
    }
    // What the writer plans, the reader accepts as the same layout.
    PartedDirectory d;
    d.part_size = S;
    d.files = files;
    // No part has been written, so each length is just 1. What the layout check needs from them
    // here is how many parts there are.
    d.part_lengths.assign(size_t(layout.parts()), 1);
    PartLayout read;
    std::string why;
    ASSERT_TRUE(layout_of(d, read, why)) << why;
    EXPECT_EQ(shown(read), c.layout);
    // The strings could agree while the bounds differ, for example by an extra empty slice, so the
    // bounds are compared as well.
    EXPECT_EQ(read.first, layout.first);
  }
}

// Parts run at once are begun largest first, ties in order, so that a large
// part begun last does not hold up the run; a subset keeps to its members.
TEST(PartPlan, LargestFirst) {
  // 10 and 400 make 410, and adding 600 would pass 1000, so 600 gets a part to itself. The parts
  // then hold 5, 1000, 1000, 5, 410 and 600 bytes.
  std::vector<DirectoryFile> files = files_of({5, 2000 + 5, 10, 400, 600});
  const PartLayout layout = plan_parts(files, 1000);  // 5 | 1000 | 1000 | 5 | 10 400 | 600
  // By size that is 1000 (part 1), 1000 (2), 600 (5), 410 (4), 5 (0) and 5 (3). The equal pairs 1,
  // 2 and 0, 3 keep their order.
  EXPECT_EQ(largest_first(layout, {0, 1, 2, 3, 4, 5}), (std::vector<int32_t>{1, 2, 5, 4, 0, 3}));
  EXPECT_EQ(largest_first(layout, {0, 3, 4}), (std::vector<int32_t>{4, 0, 3}));
  EXPECT_TRUE(largest_first(layout, {}).empty());
}

// A directory of files planned at the smallest part size: f0 600 and f1 300
// in part 0, f2 in pieces (parts 1-3), f3 10 in part 4.
PartedDirectory planned_directory() {
  PartedDirectory d;
  d.level = 1;
  // 1024 is the least part size a reader takes (1023 is refused further down). Here 600 + 300 =
  // 900 fits one part, and 2500 splits into 1024, 1024 and 452.
  d.part_size = 1024;
  d.files = files_of({600, 300, 2500, 10});
  const PartLayout layout = plan_parts(d.files, d.part_size);
  // The lengths 100 to 104 all differ, so a length read from the wrong part shows up in a
  // comparison.
  for (int32_t p = 0; p < layout.parts(); ++p) d.part_lengths.push_back(100 + p);
  return d;
}

// Each case changes one thing in a directory that is otherwise good, and the reason must match
// too, so a refusal for some other cause does not pass. The size cases sit just over a bound: 3073
// is 3 * 1024 + 1 and needs a fourth piece, and 600 + 425 = 1025 is one byte more than a part may
// hold.
TEST(PartLayout, RefusesTilingsNoWriterMakes) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*edit)(PartedDirectory&);
    const char* why;  // empty: accepted
  } cases[] = {
      {"as planned", [](PartedDirectory&) {}, ""},
      {"each whole file in a part of its own",
       [](PartedDirectory& d) {
         // The files now start at parts 0, 1, 2 and 5, with f2 taking 2 to 4, so a sixth length is
         // needed. A reader accepts this although the planner would have put f0 and f1 together:
         // parts must be in order and within the size, not as full as possible.
         d.files[1].first_part = 1;
         d.files[2].first_part = 2;
         d.files[3].first_part = 5;
         d.part_lengths.push_back(1);
       },
       ""},
      {"a whole file given pieces", [](PartedDirectory& d) { d.files[0].pieces = 2; }, "pieces do not fit its size"},
      {"too few pieces for the size", [](PartedDirectory& d) { d.files[2].pieces = 2; }, "pieces do not fit its size"},
      {"a size that needs more pieces", [](PartedDirectory& d) { d.files[2].size = 3073; },
       "pieces do not fit its size"},
      {"a part over the part size", [](PartedDirectory& d) { d.files[1].size = 425; },
       "a part holds more than the part size"},
      {"a file before the part under way",
       [](PartedDirectory& d) {
         // The two files swap parts, so the first file no longer starts at part 0 and the second
         // steps back behind it.
         d.files[0].first_part = 1;
         d.files[1].first_part = 0;
       },
       "not in their parts' order"},
      {"a part skipped", [](PartedDirectory& d) { d.files[1].first_part = 2; }, "not in their parts' order"},
      {"a whole file joining a part of pieces", [](PartedDirectory& d) { d.files[3].first_part = 3; },
       "not in their parts' order"},
      {"a part missing at the end", [](PartedDirectory& d) { d.part_lengths.pop_back(); }, "not in their parts' order"},
      {"a part missing under the pieces", [](PartedDirectory& d) { d.part_lengths.resize(3); },
       "pieces are not where its parts are"},
      {"an extra part", [](PartedDirectory& d) { d.part_lengths.push_back(1); }, "the parts do not match the files"},
      {"pieces starting a part late", [](PartedDirectory& d) { d.files[2].first_part = 2; },
       "pieces are not where its parts are"},
      {"pieces starting in the part of whole files", [](PartedDirectory& d) { d.files[2].first_part = 0; },
       "pieces are not where its parts are"},
      {"files but no parts", [](PartedDirectory& d) { d.part_lengths.clear(); }, "not in their parts' order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for every case, since the edit changes it in place.
    PartedDirectory d = planned_directory();
    c.edit(d);
    PartLayout layout;
    std::string why;
    const bool ok = layout_of(d, layout, why);
    if (!*c.why) {
      EXPECT_TRUE(ok) << why;
      EXPECT_EQ(layout.parts(), int32_t(d.part_lengths.size()));
    } else {
      EXPECT_FALSE(ok);
      // Only a piece of the message is looked for, so the text around it may change without
      // breaking the test.
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

// ---------------------------------------------------------------- directory

PartedDirectory full_directory() {
  PartedDirectory d = planned_directory();
  d.level = 7;
  // The name has a folder, a space and letters outside ASCII, so its length in bytes is larger
  // than its count of characters. The offsets worked out below use the byte length.
  d.files[0].stored_name = "top/ünïcode name.txt";
  d.files[0].mode = 0755;
  // A negative time, before 1970, must keep its sign through the 8-byte field.
  d.files[0].mtime_ns = -1234567890123;
  // All eight bytes differ, so a swapped byte order cannot go unnoticed.
  d.files[0].checksum = 0x0123456789ABCDEFull;
  // Together with the 4 on the next file this uses each of the three flag bits a reader accepts; 8
  // is refused as unknown below.
  d.files[1].flags = 1 | 2;
  d.files[2].flags = 4;
  d.files[2].checksum = ~0ull;
  // The refusal test relies on "empty/inner" being last and 11 bytes long when it finds the last
  // folder's record.
  d.folders = {{"top", 0700, 42}, {"empty/inner", 0755, int64_t(1) << 62}};
  return d;
}

// Everything `read_directory` hands back. The parsed fields are worth reading only when `ok` is
// true; otherwise `why` holds the reason.
struct ReadBack {
  bool ok = false;
  PartedDirectory d;
  PartLayout layout;
  std::string bytes;
  std::string why;
};

// The first 8 bytes go in separately and the stream starts after them, as for a caller that has
// already read the magic to tell the format. The input must have at least 8 bytes, or the
// subtraction wraps around. `limit` is the archive's size as far as the reader knows, and lengths
// are checked against it.
ReadBack read_back(const std::string& bytes, int64_t limit = int64_t(1) << 40) {
  ReadBack r;
  MemorySource in(bytes.data() + 8, bytes.size() - 8);
  r.ok = read_directory(in, reinterpret_cast<const uint8_t*>(bytes.data()), limit, r.d, r.layout, r.bytes, r.why);
  return r;
}

// Overwrites in place, lowest byte first: 0x0102 in two bytes becomes 02 01. The string must
// already reach `at + bytes`, and bits above the field's width are dropped.
void put_le(std::string& s, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + size_t(i)] = char((v >> (8 * i)) & 255);
}

// The directory's checksum made again over its edited bytes.
std::string resealed(std::string s) {
  // The last 8 bytes are the checksum of all that comes before them. Without this step every
  // edited directory would fail on its checksum and never reach the check a case is about.
  put_le(s, s.size() - 8, checksum_of(s.data(), s.size() - 8), 8);
  return s;
}

TEST(PartedDirectory, ReadsBackWhatWasWritten) {
  const PartedDirectory d = full_directory();
  const std::string bytes = encode_directory(d);
  ASSERT_EQ(bytes.substr(0, 8), "zorvixP1");
  // The bytes added after the directory must not be taken: `r.bytes` has to end exactly where the
  // directory does, since the first part follows at once.
  ReadBack r = read_back(bytes + "the first part's bytes");
  ASSERT_TRUE(r.ok) << r.why;
  EXPECT_EQ(r.bytes, bytes);
  EXPECT_EQ(directory_checksum(bytes), checksum_of(bytes.data(), bytes.size() - 8));
  EXPECT_EQ(r.d.level, 7);
  EXPECT_EQ(r.d.part_size, 1024);
  EXPECT_EQ(r.d.part_lengths, d.part_lengths);
  ASSERT_EQ(r.d.files.size(), d.files.size());
  for (size_t i = 0; i < d.files.size(); ++i) {
    const DirectoryFile &a = d.files[i], &b = r.d.files[i];
    EXPECT_EQ(b.stored_name, a.stored_name);
    EXPECT_EQ(b.size, a.size);
    EXPECT_EQ(b.mode, a.mode);
    EXPECT_EQ(b.mtime_ns, a.mtime_ns);
    EXPECT_EQ(b.checksum, a.checksum);
    EXPECT_EQ(b.flags, a.flags);
    EXPECT_EQ(b.first_part, a.first_part);
    EXPECT_EQ(b.pieces, a.pieces);
  }
  ASSERT_EQ(r.d.folders.size(), 2u);
  EXPECT_EQ(r.d.folders[1].stored_name, "empty/inner");
  EXPECT_EQ(r.d.folders[1].mode, 0755u);
  EXPECT_EQ(r.d.folders[1].mtime_ns, int64_t(1) << 62);
  EXPECT_EQ(r.layout.parts(), 5);
  // Its length depends on the names and counts alone: the placeholder is
  // as long as the directory written at the end.
  PartedDirectory other = d;
  // These three edits change values in fields of fixed width and leave names and counts alone.
  other.files[0].checksum = 1;
  other.files[3].size = 99;
  other.part_lengths[0] = int64_t(1) << 40;
  EXPECT_EQ(encode_directory(other).size(), bytes.size());
  // No files, no parts, no folders: the smallest directory.
  ReadBack empty = read_back(encode_directory(PartedDirectory{0, 1024, {}, {}, {}}));
  ASSERT_TRUE(empty.ok) << empty.why;
  EXPECT_EQ(empty.layout.parts(), 0);
  // 8 bytes of magic and 4 of length, then 28 of fixed fields (version, level, part size and three
  // counts), then 8 of checksum: 48 in all.
  EXPECT_EQ(empty.bytes.size(), size_t(12 + 28 + 8));
}

// Trying each byte's lowest and highest bit covers the magic, the length and the checksum itself
// as well as the records. A changed length may make the reader want more bytes than there are, and
// that too must end in a refusal with a reason.
TEST(PartedDirectory, AFlippedByteAnywhereFailsIt) {
  const std::string bytes = encode_directory(full_directory());
  for (size_t at = 0; at < bytes.size(); ++at) {
    for (int bit : {0, 7}) {
      std::string damaged = bytes;
      damaged[at] = char(damaged[at] ^ (1 << bit));
      const ReadBack r = read_back(damaged);
      EXPECT_FALSE(r.ok) << "byte " << at << " bit " << bit;
      EXPECT_FALSE(r.why.empty());
    }
  }
}

// Offsets in the directory's bytes: its length, then the body's fields.
constexpr size_t kLength = 8, kVersion = 12, kLevel = 16, kPartSize = 20, kParts = 28, kFiles = 32, kFolders = 36,
                 kFirstPartLength = 40;

TEST(PartedDirectory, RefusesWhatNoWriterWrites) {
  const PartedDirectory d = full_directory();
  const std::string good = encode_directory(d);
  // The first file's record: after the five part lengths.
  const size_t name_length = kFirstPartLength + 5 * 8;
  // A record starts with a 4-byte name length, here at 40 + 5 * 8 = 80, so the name's bytes start
  // at 84.
  const size_t name = name_length + 4;
  const size_t after_name = name + d.files[0].stored_name.size();
  // After the name come the size (8 bytes), the mode (4), two more 8-byte fields, the flags (4)
  // and the first part (4). A change to the record's layout has to be followed here, or the edits
  // land in other fields.
  const size_t mode = after_name + 8, flags = after_name + 8 + 4 + 8 + 8, first_part = flags + 4;
  struct Case {
    const char* what;
    std::string bytes;
    int64_t limit;
    const char* why;
  };
  // Sets one field and seals the result, so the field's own check has to do the refusing.
  auto edited = [&](size_t at, uint64_t v, int n) {
    std::string s = good;
    put_le(s, at, v, n);
    return resealed(s);
  };
  const int64_t big = int64_t(1) << 40;
  // Bounds are tried on the edge where possible: a limit equal to the directory's size is accepted
  // and one byte less is not, a body length of 27 is one short of the 28 fixed bytes, and first
  // part 5 is one past parts 0 to 4.
  std::vector<Case> cases = {
      {"a length past the archive's", good, int64_t(good.size()) - 1, "length is not a directory's"},
      {"a length of the whole archive", good, int64_t(good.size()), ""},
      {"a length too short for the counts", edited(kLength, 27, 4), big, "length is not a directory's"},
      {"a length of 4 GiB", edited(kLength, 0xFFFFFFFF, 4), int64_t(good.size()) + 1000, "length is not a directory's"},
      {"a length past the bytes there", edited(kLength, good.size(), 4), big, "ends inside its directory"},
      {"cut inside its length", good.substr(0, 10), big, "ends inside its directory"},
      {"cut before its checksum", good.substr(0, good.size() - 1), big, "ends inside its directory"},
      {"another version", edited(kVersion, 2, 4), big, "version 2"},
      {"level 10", edited(kLevel, 10, 4), big, "counts are out of bounds"},
      {"a part size below the smallest", edited(kPartSize, 1023, 8), big, "counts are out of bounds"},
      {"a part size above the largest", edited(kPartSize, uint64_t(kLargestPartSize) + 1, 8), big,
       "counts are out of bounds"},
      {"more parts than the bytes hold", edited(kParts, 1u << 20, 4), big, "counts are out of bounds"},
      {"more parts than any archive has", edited(kParts, (1u << 20) + 1, 4), big, "counts are out of bounds"},
      {"more files than the bytes hold", edited(kFiles, 1u << 28, 4), big, "counts are out of bounds"},
      {"4G folders", edited(kFolders, 0xFFFFFFFF, 4), big, "counts are out of bounds"},
      {"one file more", edited(kFiles, 5, 4), big, "records do not fit"},
      {"one folder fewer", edited(kFolders, 1, 4), big, "records do not fit"},
      {"a part as long as the archive", edited(kFirstPartLength, uint64_t(big), 8), big, "records do not fit"},
      {"a name past the body", edited(name_length, 1 << 16, 4), big, "records do not fit"},
      {"a name past the longest", edited(name_length, uint64_t(kMaxStoredName) + 1, 4), big, "records do not fit"},
      {"an empty name", edited(name_length, 0, 4), big, "records do not fit"},
      {"a name with a line break", edited(name + 3, '\n', 1), big, "records do not fit"},
      {"a name with the header's end byte", edited(name + 3, 0x1A, 1), big, "records do not fit"},
      {"a name with a NUL", edited(name, 0, 1), big, "records do not fit"},
      {"a mode past 07777", edited(mode, 010000, 4), big, "records do not fit"},
      {"an unknown flag", edited(flags, 8, 4), big, "records do not fit"},
      {"a first part past the parts", edited(first_part, 5, 4), big, "records do not fit"},
      {"pieces in another layout", edited(first_part, 1, 4), big, "does not hold together"},
  };
  {
    // Parts each within a stream's bounds whose offsets would pass them.
    std::string s = good;
    // Two lengths of 3 * 2^60 add up to 6 * 2^60. The case uses `kMostArchiveBytes` as its limit
    // because under `big` the first length alone would be refused, and the sum would never be
    // tested.
    put_le(s, kFirstPartLength, uint64_t(3) << 60, 8);
    put_le(s, kFirstPartLength + 8, uint64_t(3) << 60, 8);
    cases.push_back({"parts' lengths adding up past any archive's", resealed(s), kMostArchiveBytes,
                     "lengths add up past any archive's"});
  }
  {
    // A byte more at the body's end, its length grown to take it.
    std::string s = good.substr(0, good.size() - 8) + "x" + good.substr(good.size() - 8);
    // The length word counts the body only, which is the whole less 20 bytes: 8 of magic, 4 of the
    // length itself and 8 of checksum. One is added for the "x".
    put_le(s, kLength, good.size() - 20 + 1, 4);
    cases.push_back({"a byte after the last record", resealed(s), big, "records do not fit"});
  }
  {
    // An empty folder name: the last folder's length word set to 0, and its
    // name's bytes left for the next field.
    std::string s = good;
    // Counted back from the end: the 8-byte checksum, then the last folder's record of 27 bytes,
    // which is its length word (4), name (11), mode (4) and time (8).
    const size_t last_folder = good.size() - 8 - (4 + 11 + 4 + 8);
    put_le(s, last_folder, 0, 4);
    cases.push_back({"an empty folder name", resealed(s), big, "records do not fit"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The bytes and the limit vary separately, so the same good directory can be read as part of
    // archives of different sizes.
    const ReadBack r = read_back(c.bytes, c.limit);
    if (!*c.why) {
      EXPECT_TRUE(r.ok) << r.why;
      continue;
    }
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.why.find(c.why), std::string::npos) << r.why;
  }
}

// ------------------------------------------------------------------- index

TEST(PartedIndex, WholeOnlyWhenItAgreesWithTheDirectory) {
  const PartedDirectory d = planned_directory();
  const std::string dir = encode_directory(d);
  const int64_t start = int64_t(dir.size());
  std::vector<int64_t> offsets;
  // Parts lie end to end from the directory's end, so with lengths 100 to 104 the offsets are
  // start, then start plus 100, 201, 303 and 406.
  for (int64_t at = start; int64_t length : d.part_lengths) {
    offsets.push_back(at);
    at += length;
  }
  const uint64_t sum = directory_checksum(dir);
  const std::string good = encode_index(dir, sum, offsets, d.part_lengths);
  // An index's length follows from its number of parts alone, so a reader can work out where it
  // begins from the count in its tail.
  ASSERT_EQ(int64_t(good.size()), index_length(5));
  EXPECT_EQ(good.substr(0, 8), "zorvixPX");
  EXPECT_EQ(good.substr(good.size() - 8), "zorvixPE");
  // Leaves the checksum as it was, unlike `sealed`, so these cases show damage that nobody has
  // covered up.
  auto flipped = [&](size_t at) {
    std::string s = good;
    s[at] = char(s[at] ^ 1);
    return s;
  };
  // The index edited at one place and its checksum made again over it.
  auto sealed = [&](size_t at, uint64_t v, int n) {
    std::string s = good;
    put_le(s, at, v, n);
    // The checksum runs over the directory's bytes and then the index up to its last 16, which are
    // the checksum and the end magic. An edit must lie before those 16 bytes to be covered. This
    // `sum` hides the outer one, which is the directory's checksum.
    Checksum sum;
    sum.add(dir.data(), dir.size());
    sum.add(s.data(), s.size() - 16);
    put_le(s, s.size() - 16, sum.value(), 8);
    return s;
  };
  std::vector<int64_t> shifted = offsets, longer = d.part_lengths;
  // `encode_index` seals these wrong values properly, so the checksum holds and only a comparison
  // with the directory can find them.
  shifted[2] += 1;
  // The last part is lengthened because no later offset could contradict it; the directory's own
  // lengths have to.
  longer[4] += 1;
  std::vector<int64_t> overlapping = offsets;
  // Part 1 would then start at start + 50, inside part 0, which runs to start + 100.
  overlapping[1] -= 50;
  struct Case {
    const char* what;
    std::string index;
    std::string directory;
    // `absent` is expected when the end magic is missing. Once that magic is there, anything else
    // wrong makes the index `damaged`. The case that writes 'z' over the 'z' already there must
    // stay `whole`, which shows that `sealed` makes the same checksum as `encode_index`.
    IndexState state;
  } cases[] = {
      {"as written", good, dir, IndexState::whole},
      {"nothing", "", dir, IndexState::absent},
      {"no tail magic", flipped(good.size() - 1), dir, IndexState::absent},
      {"only its tail", good.substr(good.size() - 24), dir, IndexState::damaged},
      {"a byte short at its start", good.substr(1), dir, IndexState::damaged},
      {"its magic", flipped(0), dir, IndexState::damaged},
      {"an offset", flipped(8), dir, IndexState::damaged},
      {"a length", flipped(16), dir, IndexState::damaged},
      {"its count", flipped(good.size() - 24), dir, IndexState::damaged},
      {"its reserved word", flipped(good.size() - 20), dir, IndexState::damaged},
      {"its checksum", flipped(good.size() - 16), dir, IndexState::damaged},
      {"its count, sealed", sealed(good.size() - 24, 4, 4), dir, IndexState::damaged},
      {"its reserved word, sealed", sealed(good.size() - 20, 1, 4), dir, IndexState::damaged},
      {"its magic, sealed", sealed(7, 'Y', 1), dir, IndexState::damaged},
      {"nothing changed, sealed", sealed(0, 'z', 1), dir, IndexState::whole},
      {"another directory's", good, encode_directory(full_directory()), IndexState::damaged},
      {"offsets that disagree, sealed", encode_index(dir, sum, shifted, d.part_lengths), dir, IndexState::damaged},
      {"offsets that overlap, sealed", encode_index(dir, sum, overlapping, d.part_lengths), dir, IndexState::damaged},
      {"lengths that disagree, sealed", encode_index(dir, sum, offsets, longer), dir, IndexState::damaged},
      {"another directory checksum, sealed", encode_index(dir, sum + 1, offsets, d.part_lengths), dir,
       IndexState::damaged},
      {"a part fewer, sealed",
       encode_index(dir, sum, std::vector<int64_t>(offsets.begin(), offsets.end() - 1), d.part_lengths), dir,
       IndexState::damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PartedDirectory as_read = d;
    // The parsed directory must belong to the bytes handed over with it, or the case would fail
    // for a mismatch of the test's own making.
    if (c.directory != dir) as_read = full_directory();
    EXPECT_EQ(check_index(c.index, c.directory, as_read, int64_t(c.directory.size())), c.state);
  }
  // The parts start right after the directory: any other start disagrees.
  EXPECT_EQ(check_index(good, dir, d, start + 1), IndexState::damaged);
}

// ------------------------------------------------------------ file checksum

uint64_t file_checksum(const std::string& bytes, int64_t piece_size, size_t step) {
  FileChecksum sum(piece_size);
  // The last slice may be shorter than `step`. `step` must not be 0, or the loop would not end.
  // Empty input adds nothing and gives the checksum of no bytes.
  for (size_t at = 0; at < bytes.size(); at += step) sum.add(bytes.data() + at, std::min(step, bytes.size() - at));
  return sum.value();
}

TEST(FileChecksum, WholeFilesAndFilesInPieces) {
  const std::string data = test::random_bytes(10000, 7);
  // Piece size 0: the plain checksum, however the bytes come.
  for (size_t n : {size_t(0), size_t(1), size_t(4095), size_t(4096), size_t(10000)}) {
    const std::string s = data.substr(0, n);
    for (size_t step : {size_t(1), size_t(333), size_t(20000)}) {
      EXPECT_EQ(file_checksum(s, 0, step), checksum_of(s.data(), s.size())) << n << " by " << step;
    }
  }
  // In pieces: the checksum of the pieces' checksums, on and off the
  // pieces' boundaries, whatever the steps the bytes come in.
  const int64_t piece = 1024;
  // Every size is more than one piece: 1025 leaves a second piece of one byte, 2048 ends on a
  // boundary, and 10000 makes nine full pieces and one of 784.
  for (size_t n : {size_t(1025), size_t(2048), size_t(2049), size_t(3000), size_t(10000)}) {
    const std::string s = data.substr(0, n);
    std::vector<uint64_t> sums;
    for (size_t at = 0; at < n; at += size_t(piece)) {
      const size_t k = std::min(size_t(piece), n - at);
      sums.push_back(checksum_of(s.data() + at, k));
    }
    const uint64_t want = checksum_of_pieces(sums);
    // Steps of 1024 match the pieces, 1500 crosses a boundary in the middle of a step, and 20000
    // brings all pieces in one call, so `FileChecksum` has to split what it is given.
    for (size_t step : {size_t(1), size_t(100), size_t(1024), size_t(1500), size_t(20000)}) {
      EXPECT_EQ(file_checksum(s, piece, step), want) << n << " by " << step;
    }
    // The two forms give different values, so whoever checks a file must use the piece size it was
    // written with.
    EXPECT_NE(want, checksum_of(s.data(), s.size()));
  }
  // The pieces' checksums are taken as 8 bytes each, little-endian.
  std::string le;
  // The first value becomes the bytes 08 07 06 05 04 03 02 01, and its digits all differ so that
  // big-endian order would give another checksum.
  for (uint64_t v : {0x0102030405060708ull, 42ull}) {
    for (int i = 0; i < 8; ++i) le += char((v >> (8 * i)) & 255);
  }
  EXPECT_EQ(checksum_of_pieces({0x0102030405060708ull, 42ull}), checksum_of(le.data(), le.size()));
}

// ------------------------------------------------------------ the part size

// The rule's part size, from the level and the total alone: one part below
// two floors, then as many of at least the floor as the input holds, then
// 4, 8 or 16 within the soft ceiling, then 16 or more of the hard ceiling.
// Every archive written with the default size depends on these numbers.
TEST(PartSizeRule, FloorsCountsAndCeilings) {
  constexpr int64_t MiB = int64_t(1) << 20;
  struct Case {
    int level;
    int64_t total, size;
  } cases[] = {
      {1, 0, 8 * MiB},
      {1, 10 * MiB, 10 * MiB},            // one part, above the floor
      {1, 20 * MiB, 10 * MiB},            // two of at least the floor
      {1, 100000000, 25000000},           // four
      {1, 157881257, 19735158},           // eight, rounded up
      {1, 10 * 1024 * MiB, 128 * MiB},    // past sixteen: the hard ceiling
      {3, 40 * MiB, (40 * MiB + 2) / 3},  // three of at least 12 MiB
      {5, 30000000, 30000000},            // under two floors of 16 MiB
      {5, 75416489, 18854123},            // four
      {5, 1024 * MiB, 64 * MiB},          // sixteen
      {9, 64 * 1024 * MiB, 512 * MiB},    //
      {0, 3 * 1024 * MiB, 192 * MiB},     // storing: sixteen within 256 MiB
      {0, int64_t(1) << 40, 1024 * MiB},  //
  };
  // A traced case: at level 1, 157881257 bytes in eight parts is 19735157.125 each, rounded up to
  // 19735158 so that eight parts are enough. 10 GiB in sixteen would be 640 MiB each, over the 128
  // MiB ceiling, so it takes 80 parts of 128 MiB.
  for (const Case& c : cases) {
    EXPECT_EQ(rule_part_size(c.level, c.total), c.size) << "level " << c.level << ", " << c.total << " bytes";
    // A reader refuses a larger part size, so a default above this bound would give archives that
    // cannot be read back.
    EXPECT_LE(c.size, kLargestPartSize);
  }
}

// ------------------------------------------------------------- byte counts

TEST(ByteCount, DigitsAndAPowerOf1024) {
  // The largest value tried that is accepted is 2^62, written as 4294967296g (2^32 * 2^30). One
  // more unit is refused although it would still fit in 64 signed bits. Signs, spaces, fractions
  // and longer suffixes are refused too.
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0", true, 0},
      {"1024", true, 1024},
      {"512k", true, 512 << 10},
      {"512K", true, 512 << 10},
      {"3m", true, 3 << 20},
      {"2G", true, int64_t(2) << 30},
      {"4294967296g", true, int64_t(1) << 62},
      {"4294967297g", false, 0},
      {"1125899906842624", true, int64_t(1) << 50},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"K", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1KB", false, 0},
      {"1T", false, 0},
      {"1.5M", false, 0},
      {"0x10", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A value no accepted text gives, so the second check below can tell that a refused text left
    // the variable untouched.
    int64_t v = -7;
    EXPECT_EQ(parse_byte_count(c.text, v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : -7);
  }
  int64_t v = 0;
  // A null text is an ordinary refusal, so a setting that is not there can be passed on as it is.
  EXPECT_FALSE(parse_byte_count(nullptr, v));
}

}  // namespace
}  // namespace zorvix
