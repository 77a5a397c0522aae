// Damaged archives: a body cut short at random points, random bytes of it
// changed, or both. Extraction must end and write only inside its target.
// A body that is only cut (by four bytes or more when coded: a shorter cut,
// and rarely a longer one, can leave a body as whole as the original, and
// none of these does) must never let a damaged file pass unnamed: the cut
// is reported, and every extracted file that differs from its original is
// either removed or named as possibly wrong. Changed bytes decode to other
// bytes unseen; the format has no check for them.
#include <gtest/gtest.h>

#include <random>

#include "cli/run_limits.h"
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

enum class Damage { cut, flip, cut_and_flip };

struct DamageCase {
  int level;
  Damage damage;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << "level " << c.level << " damage " << int(c.damage); }

std::string case_name(const DamageCase& c) {
  static const char* const kinds[] = {"Cut", "Flip", "CutAndFlip"};
  return cat("Level", std::to_string(c.level), kinds[int(c.damage)]);
}

class DamagedBody : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedBody, ExtractionEndsInsideItsTargetAndNamesEveryDamagedFile) {
  const DamageCase& c = GetParam();
  ScratchDir dir;
  std::vector<std::string> args = {cat("-", std::to_string(c.level)), "arc"};
  for (const auto& [name, bytes] : originals()) {
    write_file(dir / "in" / name, bytes);
    args.push_back("in/" + name);
  }
  ASSERT_EQ(run_zorvix(args, dir.path()).exit_code, 0);
  const std::string archive = read_file(dir / "arc.zorvix");
  const size_t body = archive.find('\x1A') + 1;
  // A coded body is read ahead by a few bytes, so a cut of the last one to
  // three bytes can pass unseen; from four bytes on it cannot.
  const size_t shortest_cut = c.level == 0 ? 1 : 4;
  ASSERT_GT(archive.size(), body + 100);

  // Random cuts, and the cuts close to the end, where a coded body is found
  // short only after the decoder ran past it through the last files.
  std::mt19937 rnd(uint32_t(c.level * 10 + int(c.damage)));
  const size_t room = archive.size() - body - shortest_cut + 1;
  std::vector<size_t> cuts;
  for (int round = 0; round < 6; ++round) cuts.push_back(body + rnd() % room);
  for (size_t less : {4, 6, 8, 10, 12, 16, 24, 40}) cuts.push_back(archive.size() - less);
  for (size_t round = 0; round < cuts.size(); ++round) {
    std::string damaged = archive;
    size_t first_flip = SIZE_MAX;
    const bool cut = c.damage != Damage::flip;
    if (c.damage != Damage::cut) {
      for (int k = 0; k < 3; ++k) {
        const size_t at = body + rnd() % (archive.size() - body);
        damaged[at] = char(damaged[at] ^ (1 + rnd() % 255));
        first_flip = std::min(first_flip, at);
      }
    }
    if (cut) damaged.resize(cuts[round]);
    SCOPED_TRACE(cat("round ", std::to_string(round), ", ", std::to_string(damaged.size()), " of ",
                     std::to_string(archive.size()), " bytes"));
    fs::remove_all(dir / "out");
    write_file(dir / "damaged.zorvix", damaged);
    fs::create_directory(dir / "canary");

    const RunResult r = run_zorvix_limited({"damaged.zorvix", "out"}, dir.path(), RunLimits{60, 0});
    const std::string out = without_progress(r.out);
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.exit_code << "\n" << out << r.err;
    // Bytes changed before the cut send the decoder down another path, which
    // may read less: then the cut itself can pass unseen.
    const bool clean_cut = cut && first_flip >= damaged.size();
    if (clean_cut) {
      EXPECT_EQ(r.exit_code, 1) << out;
      EXPECT_TRUE(contains(out, "the archive is cut short")) << out;
    }
    // Nothing beside the target: the names are whole, the body is not.
    for (const auto& e : fs::directory_iterator(dir.path())) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "in" || name == "out" || name == "canary" || name == "arc.zorvix" ||
                  name == "damaged.zorvix")
          << name;
    }
    EXPECT_TRUE(fs::is_empty(dir / "canary"));

    for (const auto& [name, bytes] : originals()) {
      const fs::path p = dir / "out" / name;
      const std::string shown = cat("out/", name);
      if (!fs::exists(p)) {
        // Left out: only ever because the body was cut short or proved damaged.
        EXPECT_TRUE(contains(out, cat(shown, " ")) && (contains(out, "cut short") || contains(out, "damaged")))
            << name << "\n"
            << out;
        continue;
      }
      if (read_file(p) == bytes) continue;
      // A changed byte decodes to other bytes unseen (comparing with the
      // originals is the check for that); a cut must be named.
      if (!clean_cut) continue;
      EXPECT_TRUE(contains(out, cat(shown, ": written after the end of the archive was reached, its last bytes may "
                                           "be wrong\n")))
          << name << " differs unreported\n"
          << out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, DamagedBody,
                         ::testing::Values(DamageCase{0, Damage::cut}, DamageCase{0, Damage::flip},
                                           DamageCase{0, Damage::cut_and_flip}, DamageCase{1, Damage::cut},
                                           DamageCase{1, Damage::flip}, DamageCase{1, Damage::cut_and_flip},
                                           DamageCase{5, Damage::cut}, DamageCase{5, Damage::flip},
                                           DamageCase{5, Damage::cut_and_flip}),
                         [](const auto& info) { return case_name(info.param); });

// The last bytes of a body. Past its end the decoder is fed 0xFF, and its
// range then closes in on a code the missing bytes could have made: what it
// still decodes may need no further byte. A cut of one to three bytes whose
// bytes decode so is an archive of other bytes as whole as the original,
// and passes unseen (the random last file here makes that so). Here every
// longer cut, and every byte added after the body, is reported: by the
// reads past the end (exactly three for a whole body), the flush byte, or
// what follows the body.
TEST(DamagedBodyTail, CutsOfFourBytesOrMoreAndAddedBytesAreReported) {
  for (int level : {0, 1, 5}) {
    ScratchDir dir;
    write_file(dir / "in/a", text_lines(2000));
    write_file(dir / "in/b", random_bytes(300, 9));
    ASSERT_EQ(run_zorvix({cat("-", std::to_string(level)), "arc", "in/a", "in/b"}, dir.path()).exit_code, 0);
    const std::string archive = read_file(dir / "arc.zorvix");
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
      // The file the body ends in is not left looking whole.
      EXPECT_FALSE(fs::exists(dir / "out/b")) << out;
    }
  }
}

}  // namespace
}  // namespace zorvix::test
