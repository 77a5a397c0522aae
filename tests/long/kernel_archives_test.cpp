// Every mixer kernel set this CPU has writes the very same archive of the
// whole corpus (the kernels are forced with ZORVIX_KERNELS, which the child
// process inherits).
#include <gtest/gtest.h>

#include "model/mixer_kernels.h"
#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

TEST(KernelArchives, EveryKernelSetWritesTheSameCorpusArchive) {
  ZORVIX_NEED_SHARED(!shared_dir().empty(), "the shared corpus folder");
  ScratchDir dir;
  fs::copy(shared_dir() / "corpus/calgary", dir / "calgary");
  fs::copy(shared_dir() / "corpus/canterbury", dir / "canterbury");
  std::string reference;
  for (const MixerKernels* k : available_mixer_kernels()) {
    RunResult r;
    {
      ScopedVariable kernels("ZORVIX_KERNELS", k->name);
      r = run_zorvix({"-5", "corpus", "calgary", "canterbury"}, dir.path());
    }
    ASSERT_EQ(r.exit_code, 0) << k->name << "\n" << r.out;
    const std::string archive = read_file(dir / "corpus.zorvix");
    fs::remove(dir / "corpus.zorvix");
    if (reference.empty()) {
      reference = archive;  // the scalar reference comes first
    } else {
      EXPECT_TRUE(archive == reference) << k->name << " wrote a different archive";
    }
  }
}

}  // namespace
}  // namespace zorvix::test
