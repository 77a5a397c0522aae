// Running zorvix under resource limits, for the tests of what a user meets
// when a run goes wrong: a hang guard, too little address space, too small
// a file system.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace zorvix::test {

struct RunLimits {
  // CPU seconds before the system ends the program (then exit_code is -1):
  // a hang fails the test instead of stalling it.
  uint64_t cpu_seconds = 120;
  // Address space in bytes; 0 leaves it unlimited.
  uint64_t address_space = 0;
};

RunResult run_zorvix_limited(const std::vector<std::string>& args, const fs::path& cwd, const RunLimits& limits);

// A tmpfs of the given size mounted on a new directory, unmounted when the
// object goes away. Mounting needs root: mounted() is false otherwise, and
// the test skips.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& where, const char* size);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool mounted_ = false;
};

// True when the tests are built with AddressSanitizer, whose shadow memory
// cannot live under an address-space limit.
constexpr bool kAddressSanitizer =
#if defined(__SANITIZE_ADDRESS__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

}  // namespace zorvix::test
