// Damaged archives: bytes changed in the header, the body or the trailer,
// the archive cut short, or both. Every such archive is reported with exit
// status 1, extraction writes only inside its target, and no file under its
// final name holds bytes other than its original's: a file is named only
// once its checksum (or, without a trailer, the body's end) checks out.
#include <gtest/gtest.h>

#include <random>

#include "base/tracked_array.h"
#include "cli/run_limits.h"
#include "coding/archive_coder.h"
#include "coding/block_decoder.h"
#include "platform/file_stream.h"
#include "platform/platform.h"
#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

std::string text_lines(size_t n) {
  std::string s;
  for (int line = 0; s.size() < n; ++line) {
    s += "Line " + std::to_string(line) + " of a letter that must come back as it was written.\n";
  }
  return s.substr(0, n);
}

// The files of the archive under test, in list order.
const std::vector<std::pair<std::string, std::string>>& originals() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"a", random_bytes(2500, 21)},
      {"letter.txt", text_lines(3000)},
      {"b", random_bytes(4000, 22)},
      {"c", "tail"},
  };
  return files;
}

// Makes the archive of originals() at the level in dir/arc.zorvix.
std::string make_archive(const ScratchDir& dir, int level) {
  std::vector<std::string> args = {cat("-", std::to_string(level)), "arc"};
  for (const auto& [name, bytes] : originals()) {
    write_file(dir / "in" / name, bytes);
    args.push_back("in/" + name);
  }
  EXPECT_EQ(run_zorvix(args, dir.path()).exit_code, 0);
  return read_file(dir / "arc.zorvix");
}

// Extracts `archive` into dir/out, from a regular file or through a pipe.
RunResult extract(const ScratchDir& dir, const std::string& archive, bool pipe) {
  fs::remove_all(dir / "out");
  if (!pipe) {
    write_file(dir / "damaged.zorvix", archive);
    return run_zorvix_limited({"damaged.zorvix", "out"}, dir.path(), RunLimits{60, 0});
  }
  return run_zorvix_piped({"-d", "/dev/fd/3", "out"}, dir.path(), archive);
}

// The run reported damage (exit 1; from a pipe a header that cannot be
// read may end the run, exit 2, before anything is written), left nothing
// half-done anywhere, and left every file either under its own name with
// its own bytes, or under its marked name, or said why it was not written
// (not reached, or the header refused). In a damaged header the names
// themselves may differ, so only the first holds there. may_pass: the damage left an archive
// as good as another (a body form, or one cut up to three bytes short of it,
// which may decode as whole: then a wrong file may be named, exit 0).
struct Damage {
  bool header = false;    // a byte of the header was changed
  bool pipe = false;      // read from a pipe
  bool may_pass = false;  // the archive may read as whole
};

void expect_no_wrong_file(const ScratchDir& dir, const RunResult& r, Damage damage) {
  const bool may_pass = damage.may_pass;
  const bool header_damaged = damage.header;
  const bool header_from_pipe = damage.header && damage.pipe;
  const std::string said = without_progress(r.out) + r.err;
  if (header_from_pipe) {
    EXPECT_TRUE(r.exit_code == 1 || r.exit_code == 2) << said;
  } else if (!may_pass) {
    EXPECT_EQ(r.exit_code, 1) << said;
  }
  if (fs::exists(dir / "out")) {
    for (const auto& e : fs::recursive_directory_iterator(dir / "out")) {
      EXPECT_EQ(e.path().filename().string().rfind(".zorvix.tmp", 0), std::string::npos) << e.path() << "\n" << said;
    }
  }
  const bool refused = header_damaged || contains(r.err, "nothing extracted") || r.exit_code == 2;
  for (const auto& [name, bytes] : originals()) {
    const fs::path p = dir / "out" / name;
    if (fs::exists(p)) {
      if (may_pass && r.exit_code == 0) continue;
      EXPECT_EQ(read_file(p), bytes) << name << " is named with other bytes\n" << said;
    } else {
      EXPECT_NE(r.exit_code, 0) << name << " is missing after a run that passed\n" << said;
      EXPECT_TRUE(fs::exists(p.string() + ".unverified") || contains(r.err, cat("Skipping out/", name, " ")) || refused)
          << name << " is neither named, kept nor said to be left out\n"
          << said;
    }
  }
}

// Where the parts of an archive begin: body, FF bytes, trailer.
struct Layout {
  size_t body;
  size_t gap;
  size_t trailer;
};

Layout layout_of(const std::string& archive) {
  const size_t body = archive.find('\x1A') + 1;
  const size_t gap = body_form(archive).size();
  return {body, gap, gap + 3};
}

class DamagedArchive : public ::testing::TestWithParam<int> {};

// A table of positions: every byte of the header, the FF bytes and the
// trailer, the body's last bytes, and bytes spread over the body; each
// changed alone, from a file and (for a sample) from a pipe.
TEST_P(DamagedArchive, EveryChangedByteIsReportedAndNoWrongFileIsNamed) {
  const int level = GetParam();
  ScratchDir dir;
  const std::string archive = make_archive(dir, level);
  const Layout l = layout_of(archive);
  ASSERT_EQ(l.trailer + 64 + 24 * originals().size(), archive.size());
  std::vector<size_t> positions;
  for (size_t p = 0; p < l.body; ++p) positions.push_back(p);
  for (size_t p = l.body; p < l.gap; p += (l.gap - l.body) / 23 + 1) positions.push_back(p);
  for (size_t p = l.gap >= 12 + l.body ? l.gap - 12 : l.body; p < archive.size(); ++p) positions.push_back(p);
  for (size_t i = 0; i < positions.size(); ++i) {
    const size_t p = positions[i];
    for (bool pipe : {false, true}) {
      if (pipe && i % 5 != 0) continue;
      SCOPED_TRACE(cat("byte ", std::to_string(p), " of ", std::to_string(archive.size()), pipe ? ", pipe" : ""));
      std::string damaged = archive;
      damaged[p] = char(damaged[p] ^ (p % 2 ? 0x01 : 0x5A));
      expect_no_wrong_file(dir, extract(dir, damaged, pipe), {p < l.body, pipe, false});
    }
  }
}

// Cuts anywhere, the trailer's bytes among them, alone and after changed
// bytes.
TEST_P(DamagedArchive, EveryCutIsReportedAndNoWrongFileIsNamed) {
  const int level = GetParam();
  ScratchDir dir;
  const std::string archive = make_archive(dir, level);
  const Layout l = layout_of(archive);
  std::mt19937 rnd{uint32_t(level)};
  std::vector<size_t> cuts;
  for (int k = 0; k < 12; ++k) cuts.push_back(l.body + rnd() % (archive.size() - l.body));
  for (size_t less = 1; less <= 40; less += 3) cuts.push_back(archive.size() - less);
  for (size_t at : {l.gap + 1, l.trailer, l.gap - 4}) cuts.push_back(at);
  for (size_t cut : cuts) {
    for (bool flip : {false, true}) {
      SCOPED_TRACE(
          cat("cut to ", std::to_string(cut), " of ", std::to_string(archive.size()), flip ? ", flipped" : ""));
      std::string damaged = archive.substr(0, cut);
      if (flip) {
        const size_t at = l.body + rnd() % (cut - l.body);
        damaged[at] = char(damaged[at] ^ (1 + rnd() % 255));
      }
      // Cut before its FF bytes, the archive is a body form, which an older
      // build wrote: whole, or (coded) up to three bytes short of it, which
      // may decode as whole too.
      const bool body_form_cut = !flip && cut <= l.gap && cut + (level == 0 ? 0 : 3) >= l.gap;
      expect_no_wrong_file(dir, extract(dir, damaged, cut % 2 == 0), {false, cut % 2 == 0, body_form_cut});
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, DamagedArchive, ::testing::Values(0, 1, 5),
                         [](const auto& info) { return cat("Level", std::to_string(info.param)); });

// A reader that knows nothing of the trailer, fed 255 past the end of the
// file and with no end check, decodes every file of an archive, trailer and
// all, to the same bytes: it never reaches the trailer.
TEST(DamagedArchive, APlainDecoderOfTheWholeArchiveGetsTheSameBytes) {
  for (int level : {0, 1, 5}) {
    SCOPED_TRACE(level);
    ScratchDir dir;
    make_archive(dir, level);
    std::string expected;
    for (const auto& [name, bytes] : originals()) expected += bytes;
    FilePtr f(std::fopen((dir / "arc.zorvix").string().c_str(), "rb"));
    ASSERT_TRUE(f);
    for (int c = 0; c != 0x1A;) ASSERT_NE(c = std::getc(f.get()), EOF);
    MemoryTally tally;
    FileSource source(f.get());
    ByteReader archive(source);
    ArchiveCoder coder(archive, level, tally);
    BlockDecoder decoder;
    std::string decoded;
    for (size_t i = 0; i < expected.size(); ++i) decoded += char(decoder.decode_block_byte(coder));
    EXPECT_TRUE(decoded == expected);
    EXPECT_EQ(coder.reads_past_end(), 0);  // the FF bytes were read as the body's next bytes
  }
}

// The body form of an older build: without a trailer, cuts of four bytes or
// more and bytes added after the body are reported by the body's end (a
// coded body is read three bytes past it, so a shorter cut whose bytes
// decoded cheaply can leave a body as whole as the original), and then no
// file of the archive is named.
TEST(DamagedBodyForm, CutsOfFourBytesOrMoreAndAddedBytesLeaveNoFileNamed) {
  for (int level : {0, 1, 5}) {
    ScratchDir dir;
    write_file(dir / "in/a", text_lines(2000));
    write_file(dir / "in/b", random_bytes(300, 9));
    ASSERT_EQ(run_zorvix({cat("-", std::to_string(level)), "arc", "in/a", "in/b"}, dir.path()).exit_code, 0);
    const std::string archive = body_form(read_file(dir / "arc.zorvix"));
    struct Damaged {
      std::string bytes;
      bool reported;  // must be reported
    };
    std::vector<Damaged> damaged;
    for (size_t cut = 1; cut <= 12; ++cut) {
      damaged.push_back({archive.substr(0, archive.size() - cut), cut >= 4 || level == 0});
    }
    for (size_t added = 1; added <= 4; ++added) damaged.push_back({archive + std::string(added, '\x5A'), true});
    for (const Damaged& d : damaged) {
      SCOPED_TRACE(cat("level ", std::to_string(level), ", ", std::to_string(d.bytes.size()), " bytes of ",
                       std::to_string(archive.size())));
      write_file(dir / "damaged.zorvix", d.bytes);
      fs::remove_all(dir / "out");
      const RunResult r = run_zorvix_limited({"damaged.zorvix", "out"}, dir.path(), RunLimits{60, 0});
      const std::string out = without_progress(r.out);
      if (!d.reported && r.exit_code == 0) {
        EXPECT_EQ(fs::file_size(dir / "out/b"), 300u);
        continue;
      }
      EXPECT_EQ(r.exit_code, 1) << out;
      EXPECT_TRUE(contains(out, "cut short") || contains(out, "damaged")) << out;
      EXPECT_FALSE(fs::exists(dir / "out/a")) << out;
      EXPECT_FALSE(fs::exists(dir / "out/b")) << out;
    }
  }
}

}  // namespace
}  // namespace zorvix::test
