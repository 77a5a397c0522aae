// The processors a cgroup's CPU quota grants, read from folders laid out as
// /proc/self and the cgroup mounts are: the process's own cgroup and those
// above it, in either cgroup version.
#include "coding/processors.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace zorvix {
namespace {

// In a mountinfo line the fourth field is the folder of the hierarchy that is mounted, the fifth
// is where it is mounted, and the type follows the lone dash. Here the whole hierarchy is mounted,
// so a process's cgroup path is simply appended to the mount point.
constexpr const char* kV2Mount = "30 23 0:26 / /sys/fs/cgroup rw,nosuid,relatime shared:4 - cgroup2 cgroup2 rw\n";
// The memory line is there to be passed over: only the hierarchy that lists cpu holds the quota
// files.
constexpr const char* kV1Mount =
    "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "38 36 0:34 / /sys/fs/cgroup/memory rw,relatime shared:10 - cgroup cgroup rw,memory\n";

TEST(UsableCpus, CgroupQuotaIsTheLeastOfTheProcessGroupAndThoseAbove) {
  struct Case {
    const char* what;
    std::string cgroup;     // /proc/self/cgroup
    std::string mountinfo;  // /proc/self/mountinfo
    std::vector<std::pair<std::string, std::string>> files;
    // 0 stands for no quota at all, so a quota below one processor has to give 1.
    int cpus;
  };
  // Quota over period is rounded down: 250000 / 100000 gives 2. The container's mount shows only
  // /pod, so that prefix comes off /pod/c and the file is read at c/cpu.max. With both versions
  // present, 600000 / 200000 = 3 and 200000 / 100000 = 2, and the lesser wins.
  const std::vector<Case> cases = {
      {"v2, its own",
       "0::/a/b\n",
       kV2Mount,
       {{"/sys/fs/cgroup/a/b/cpu.max", "250000 100000\n"}, {"/sys/fs/cgroup/a/cpu.max", "max 100000\n"}},
       2},
      {"v2, a parent's",
       "0::/a/b\n",
       kV2Mount,
       {{"/sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}, {"/sys/fs/cgroup/a/cpu.max", "150000 100000\n"}},
       1},
      {"v2, none", "0::/a\n", kV2Mount, {{"/sys/fs/cgroup/a/cpu.max", "max 100000\n"}}, 0},
      {"v2, below one", "0::/\n", kV2Mount, {{"/sys/fs/cgroup/cpu.max", "50000 100000\n"}}, 1},
      {"v2, a container's mount",
       "0::/pod/c\n",
       "30 23 0:26 /pod /sys/fs/cgroup rw,relatime - cgroup2 cgroup2 rw\n",
       {{"/sys/fs/cgroup/c/cpu.max", "400000 100000\n"}},
       4},
      {"v1",
       "5:memory:/x\n4:cpu,cpuacct:/x\n",
       kV1Mount,
       {{"/sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_quota_us", "300000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1, none",
       "4:cpu,cpuacct:/\n",
       kV1Mount,
       {{"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       0},
      {"both versions",
       "4:cpu,cpuacct:/x\n0::/y\n",
       std::string(kV1Mount) + "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n",
       {{"/sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_quota_us", "600000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_period_us", "200000\n"},
        {"/sys/fs/cgroup/unified/y/cpu.max", "200000 100000\n"}},
       2},
      {"no cgroup files", "0::/a\n", kV2Mount, {}, 0},
  };
  for (const Case& c : cases) {
    test::ScratchDir dir;
    const std::string root = dir.path().string();
    test::fs::create_directories(dir / "proc/self");
    test::write_file(dir / "proc/self/cgroup", c.cgroup);
    test::write_file(dir / "proc/self/mountinfo", c.mountinfo);
    for (const auto& [path, text] : c.files) {
      // The paths start with a slash, so they are joined as strings; the path operator / would
      // drop the root and name the machine's real cgroup files.
      const test::fs::path file = root + path;
      test::fs::create_directories(file.parent_path());
      test::write_file(file, text);
    }
    EXPECT_EQ(cgroup_cpu_quota(root), c.cpus) << c.what;
  }
}

}  // namespace
}  // namespace zorvix
