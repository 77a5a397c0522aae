// Parted archives whose container lies: made by compressing small inputs
// and editing the bytes (sealing the checksums again where a case needs
// them to hold), then extracted through the public API from memory, at any
// offset and as a stream. Each is refused, or extracted with its findings,
// never whole, and no file is named unless it is exactly the file
// compressed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codec/parted_archive.h"
#include "parted_memory.h"
#include "support/test_support.h"

namespace zorvix {
namespace {

using test::NamedBytes;

constexpr int64_t kPartSize = 2048;

// Parts: 0 one two | 1-3 big in pieces | 4 three empty.
std::vector<NamedBytes> inputs(uint32_t seed) {
  return {{"one", test::random_bytes(1200, seed)},
          {"two", std::string(700, char('a' + seed % 26))},
          {"big", test::random_bytes(5000, seed + 1)},
          {"three", test::random_bytes(300, seed + 2)},
          {"empty", ""}};
}

// An archive taken apart: its directory as read, and its bytes.
struct Container {
  PartedDirectory d;
  std::string directory;
  std::vector<std::string> parts;
  std::string index;

  std::string bytes() const {
    std::string s = directory;
    for (const std::string& p : parts) s += p;
    return s + index;
  }
  // The directory written again from d, its part lengths those of the parts.
  void seal_directory() {
    d.part_lengths.clear();
    for (const std::string& p : parts) d.part_lengths.push_back(int64_t(p.size()));
    directory = encode_directory(d);
  }
  // The index written again for the directory as it is.
  void seal_index() {
    std::vector<int64_t> offsets;
    int64_t at = int64_t(directory.size());
    for (int64_t length : d.part_lengths) {
      offsets.push_back(at);
      at += length;
    }
    index = encode_index(directory, directory_checksum(directory), offsets, d.part_lengths);
  }
  void seal() {
    seal_directory();
    seal_index();
  }
};

Container taken_apart(const std::string& archive) {
  Container c;
  MemorySource in(archive.data() + 8, archive.size() - 8);
  PartLayout layout;
  std::string why;
  if (!read_directory(in, reinterpret_cast<const uint8_t*>(archive.data()), int64_t(archive.size()), c.d, layout,
                      c.directory, why)) {
    ADD_FAILURE() << why;
    return c;
  }
  size_t at = c.directory.size();
  for (int64_t length : c.d.part_lengths) {
    c.parts.push_back(archive.substr(at, size_t(length)));
    at += size_t(length);
  }
  c.index = archive.substr(at);
  return c;
}

// The index with every offset moved, sealed again.
void move_offsets(Container& c, const std::function<int64_t(size_t, int64_t)>& to) {
  std::vector<int64_t> offsets, lengths;
  int64_t at = int64_t(c.directory.size());
  for (size_t p = 0; p < c.parts.size(); ++p) {
    offsets.push_back(to(p, at));
    lengths.push_back(int64_t(c.parts[p].size()));
    at += int64_t(c.parts[p].size());
  }
  c.index = encode_index(c.directory, directory_checksum(c.directory), offsets, lengths);
}

struct Outcome {
  bool refused = false;
  std::string refusal;
  ExtractResult result;
  test::KeepingObserver seen;
};

Outcome extract(const std::string& archive, bool at_any_offset) {
  Outcome o;
  MemorySource in(archive);
  test::StringFile file(archive);
  MemoryTally tally;
  ExtractSettings settings;
  settings.threads = 3;
  settings.memory_budget = int64_t(1) << 30;
  try {
    o.result = extract_archive(in, at_any_offset ? &file : nullptr, o.seen, tally, settings);
  } catch (const ArchiveRefused& r) {
    o.refused = true;
    EXPECT_EQ(r.why, ArchiveRefused::directory_damaged);
    o.refusal = r.detail;
  }
  return o;
}

std::string summary(const Outcome& o) {
  if (o.refused) return "refused: " + o.refusal;
  std::string s = o.result.archive_whole ? "whole" : "not whole";
  for (const std::string& f : o.result.findings) s += "\n  finding: " + f;
  for (size_t i = 0; i < o.seen.files.size(); ++i) {
    const test::ExtractedFile& f = o.seen.files[i];
    s += "\n  " + o.seen.listing.files[i].stored_name + ": ";
    if (f.verdict) s += test::named(f) ? "named" : "kept marked, " + f.verdict->why;
    if (f.not_reached) s += "not reached, " + *f.not_reached;
  }
  return s;
}

TEST(PartedHostile, RefusedOrFoundOutNeverNamedWrong) {
  const std::vector<NamedBytes> files = inputs(1);
  const std::string archive = test::compress_in_memory(files, 0, kPartSize);
  const Container base = taken_apart(archive);
  ASSERT_EQ(base.parts.size(), 5u);
  const Container other = taken_apart(test::compress_in_memory(inputs(2), 0, kPartSize));
  ASSERT_EQ(other.parts[0].size(), base.parts[0].size());
  ASSERT_EQ(other.parts[2].size(), base.parts[2].size());

  using Names = std::vector<std::string>;
  const Names all = {"one", "two", "big", "three", "empty"};
  struct Case {
    const char* what;
    std::function<void(Container&)> edit;
    const char* found;  // in the refusal's detail, or in a finding; empty: the archive is whole
    bool refused;
    Names named;   // the files that are named; no other is
    Names marked;  // the files kept under a marked name
  };
  const std::vector<Case> cases = {
      {"as written", [](Container&) {}, "", false, all, {}},
      {"the index's checksum",
       [](Container& c) { c.index[c.index.size() - 16] ^= 1; },
       "its index is damaged",
       false,
       all,
       {}},
      {"index offsets past the end, sealed",
       [](Container& c) { move_offsets(c, [](size_t, int64_t at) { return at + (int64_t(1) << 40); }); },
       "its index is damaged",
       false,
       all,
       {}},
      {"index offsets overlapping, sealed",
       [](Container& c) { move_offsets(c, [](size_t p, int64_t at) { return p == 1 ? at - 100 : at; }); },
       "its index is damaged",
       false,
       all,
       {}},
      {"a part's length moved to the one before it, sealed",
       [](Container& c) {
         c.d.part_lengths[0] += 100;
         c.d.part_lengths[1] -= 100;
         c.directory = encode_directory(c.d);
         c.seal_index();
       },
       "part 2: ",
       false,
       {"one", "two", "three", "empty"},
       {"big"}},
      {"the last part a byte longer than the file, sealed",
       [](Container& c) {
         c.d.part_lengths.back() += 1;
         c.directory = encode_directory(c.d);
         c.seal_index();
       },
       "it ends inside its index",
       false,
       all,
       {}},
      {"the last part a byte shorter, sealed",
       [](Container& c) {
         c.d.part_lengths.back() -= 1;
         c.directory = encode_directory(c.d);
         c.seal_index();
       },
       "no index where its parts end",
       false,
       all,
       {}},
      {"a piece's part left out",
       [](Container& c) { c.parts.erase(c.parts.begin() + 2); },
       "it ends inside part 3 of 5",
       false,
       {"one", "two"},
       {"big"}},
      {"a piece's part left out, sealed",
       [](Container& c) {
         c.parts.erase(c.parts.begin() + 2);
         c.seal();
       },
       "its directory's records do not fit",
       true,
       {},
       {}},
      {"a piece repeated, sealed",
       [](Container& c) {
         c.parts[2] = c.parts[3];
         c.seal();
       },
       "part 3: does not hold the files the directory lists for it",
       false,
       {"one", "two", "three", "empty"},
       {"big"}},
      {"pieces out of order",
       [](Container& c) { std::swap(c.parts[1], c.parts[2]); },
       "part 2: does not hold the files the directory lists for it",
       false,
       {"one", "two", "three", "empty"},
       {"big"}},
      {"a name the part does not hold, sealed",
       [](Container& c) {
         c.d.files[1].stored_name = "twp";
         c.seal();
       },
       "part 1: does not hold the files the directory lists for it",
       false,
       {"big", "three", "empty"},
       {}},
      {"a size the part does not hold, sealed",
       [](Container& c) {
         c.d.files[3].size += 1;
         c.seal();
       },
       "part 5: does not hold the files the directory lists for it",
       false,
       {"one", "two", "big"},
       {}},
      {"a level the parts are not of, sealed",
       [](Container& c) {
         c.d.level = 1;
         c.seal();
       },
       "part 1: is of level 0, not the directory's",
       false,
       {},
       {}},
      {"a file the parts do not hold, sealed",
       [](Container& c) {
         c.d.files.push_back(c.d.files[4]);
         c.d.files.back().stored_name = "extra";
         c.seal();
       },
       "part 5: does not hold the files the directory lists for it",
       false,
       {"one", "two", "big"},
       {}},
      {"a file's checksum, the directory sealed",
       [](Container& c) {
         c.d.files[0].checksum ^= 1;
         c.seal_directory();
       },
       "its index is damaged",
       false,
       {"two", "big", "three", "empty"},
       {"one"}},
      // The directory and the index agree, but a part's file is not the one
      // the directory's checksum vouches for: the archive is not whole.
      {"a file's checksum, sealed",
       [](Container& c) {
         c.d.files[0].checksum ^= 1;
         c.seal();
       },
       "part 1: holds a file that does not match the directory's checksum of it",
       false,
       {"two", "big", "three", "empty"},
       {"one"}},
      {"the checksum of a file in pieces, sealed",
       [](Container& c) {
         c.d.files[2].checksum ^= 1;
         c.seal();
       },
       "part 2: begins a file whose pieces do not match the directory's checksum of it",
       false,
       {"one", "two", "three", "empty"},
       {"big"}},
      {"a part from another archive",
       [&](Container& c) { c.parts[0] = other.parts[0]; },
       "part 1: holds a file that does not match the directory's checksum of it",
       false,
       {"big", "three", "empty"},
       {"one", "two"}},
      {"a piece from another archive",
       [&](Container& c) { c.parts[2] = other.parts[2]; },
       "part 2: begins a file whose pieces do not match the directory's checksum of it",
       false,
       {"one", "two", "three", "empty"},
       {"big"}},
      {"bytes after the index", [](Container& c) { c.index += "x"; }, "1 bytes follow its index", false, all, {}},
      {"cut inside a piece",
       [](Container& c) {
         c.parts.resize(3);
         c.parts[2].resize(1000);
         c.index.clear();
       },
       "it ends inside part 3 of 5",
       false,
       {"one", "two"},
       {"big"}},
  };
  for (const Case& c : cases) {
    Container edited = base;
    c.edit(edited);
    const std::string bytes = edited.bytes();
    for (bool at_any_offset : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (at_any_offset ? ", at any offset" : ", as a stream"));
      const Outcome o = extract(bytes, at_any_offset);
      SCOPED_TRACE(summary(o));
      ASSERT_EQ(o.refused, c.refused);
      if (o.refused) {
        EXPECT_NE(o.refusal.find(c.found), std::string::npos);
        continue;
      }
      EXPECT_TRUE(o.seen.problems.empty()) << o.seen.problems.front();
      EXPECT_EQ(o.result.archive_whole, !*c.found);
      if (*c.found) {
        bool found = false;
        for (const std::string& f : o.result.findings) found |= f.find(c.found) != std::string::npos;
        EXPECT_TRUE(found);
      } else {
        EXPECT_TRUE(o.result.findings.empty());
      }
      Names named, marked;
      ASSERT_EQ(o.seen.files.size(), edited.d.files.size());
      for (size_t i = 0; i < o.seen.files.size(); ++i) {
        const test::ExtractedFile& f = o.seen.files[i];
        const std::string& name = edited.d.files[i].stored_name;
        // Every file asked for is judged or not reached, once.
        EXPECT_NE(f.verdict.has_value(), f.not_reached.has_value()) << name;
        if (test::named(f)) {
          named.push_back(name);
          ASSERT_LT(i, files.size());
          EXPECT_EQ(f.bytes, files[i].bytes) << name << " is named but not the file compressed";
          EXPECT_EQ(f.unwritten, 0) << name;
        } else if (f.verdict) {
          marked.push_back(name);
        }
      }
      EXPECT_EQ(named, c.named);
      EXPECT_EQ(marked, c.marked);
    }
  }
}

}  // namespace
}  // namespace zorvix
