// ZORVIX_KERNELS forces a kernel set; a name this CPU has no set for ends the
// run with the names it has, rather than running another set unnoticed.
#include <gtest/gtest.h>

#include <string>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

TEST(KernelChoice, UnknownKernelSetIsAFatalErrorNamingTheSets) {
  ScratchDir dir;
  write_file(dir / "a", "abc");
  RunResult r;
  {
    ScopedVariable kernels("ZORVIX_KERNELS", "avx9000");
    r = run_zorvix({"-1", "a"}, dir.path());
  }
  EXPECT_NE(r.exit_code, 0) << r.out;
  EXPECT_NE(r.err.find("ZORVIX_KERNELS names no kernel set of this CPU; it has: scalar"), std::string::npos) << r.err;
  // The environment is checked before anything is begun.
  EXPECT_EQ(r.out, "") << r.out;
  EXPECT_FALSE(fs::exists(dir / "a.zorvix"));
}

}  // namespace
}  // namespace zorvix::test
