#include "cli/run_limits.h"

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace zorvix::test {

RunResult run_zorvix_limited(const std::vector<std::string>& args, const fs::path& cwd, const RunLimits& limits) {
  ScratchDir capture;
  const fs::path out_path = capture / "stdout";
  const fs::path err_path = capture / "stderr";
  std::string binary = ZORVIX_BINARY;
  std::vector<std::string> copy = args;
  std::vector<char*> argv{binary.data()};
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::freopen("/dev/null", "rb", stdin);
    std::freopen(out_path.c_str(), "wb", stdout);
    std::freopen(err_path.c_str(), "wb", stderr);
    struct rlimit cpu = {rlim_t(limits.cpu_seconds), rlim_t(limits.cpu_seconds)};
    if (::setrlimit(RLIMIT_CPU, &cpu) != 0) ::_exit(126);
    if (limits.address_space > 0) {
      struct rlimit as = {rlim_t(limits.address_space), rlim_t(limits.address_space)};
      if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(126);
    }
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

SmallFileSystem::SmallFileSystem(const fs::path& where, const char* size) : path_(where) {
  fs::create_directories(path_);
  const std::string options = std::string("size=") + size;
  mounted_ = ::geteuid() == 0 && ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
  if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

}  // namespace zorvix::test
