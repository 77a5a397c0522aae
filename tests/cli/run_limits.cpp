/*
 * Applies CPU and address-space limits through a hook handed to run_zorvix_with(), and mounts a
 * size-limited tmpfs for as long as its object lives.
 */
#include "cli/run_limits.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace zorvix::test {

RunResult run_zorvix_limited(const std::vector<std::string>& args, const fs::path& cwd, const RunLimits& limits) {
  return run_zorvix_with(args, cwd, [&limits] {
    // Soft and hard limits are equal, so an unprivileged program cannot raise them again.
    struct rlimit cpu = {rlim_t(limits.cpu_seconds), rlim_t(limits.cpu_seconds)};
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0) return false;
    if (limits.address_space > 0) {
      struct rlimit as = {rlim_t(limits.address_space), rlim_t(limits.address_space)};
      if (::setrlimit(RLIMIT_AS, &as) != 0) return false;
    }
    return true;
  });
}

SmallFileSystem::SmallFileSystem(const fs::path& where, const char* size) : path_(where) {
  fs::create_directories(path_);
  const std::string options = std::string("size=") + size;
  // Without root the mount is not even tried, and mounted_ stays false.
  mounted_ = ::geteuid() == 0 && ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH unhooks the mount even while something still uses it.
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

}  // namespace zorvix::test
