// ZORVIX_KERNELS forces a kernel set; a name this CPU has no set for ends the
// run with the names it has, rather than running another set unnoticed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

// The child inherits this process's environment.
void set_kernels(const char* name) {
#ifdef _WIN32
  _putenv_s("ZORVIX_KERNELS", name ? name : "");
#else
  if (name) {
    ::setenv("ZORVIX_KERNELS", name, 1);
  } else {
    ::unsetenv("ZORVIX_KERNELS");
  }
#endif
}

TEST(KernelChoice, UnknownKernelSetIsAFatalErrorNamingTheSets) {
  ScratchDir dir;
  write_file(dir / "a", "abc");
  const char* before = std::getenv("ZORVIX_KERNELS");  // CI forces sets for whole runs
  const std::string kept = before ? before : "";
  set_kernels("avx9000");
  RunResult r = run_zorvix({"-1", "a"}, dir.path());
  set_kernels(before ? kept.c_str() : nullptr);
  EXPECT_NE(r.exit_code, 0) << r.out;
  EXPECT_NE(r.err.find("ZORVIX_KERNELS names no kernel set of this CPU; it has: scalar"), std::string::npos) << r.err;
  // The environment is checked before anything is begun.
  EXPECT_EQ(r.out, "") << r.out;
  EXPECT_FALSE(fs::exists(dir / "a.zorvix"));
}

}  // namespace
}  // namespace zorvix::test
