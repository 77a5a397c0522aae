// File names as each system spells them: UTF-8 names given on the command
// line and found in directories come back byte for byte, and on Windows a
// stored name never reaches a device or a data stream.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/cli_helpers.h"

namespace zorvix::test {
namespace {

fs::path utf8_path(const std::string& s) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(s.data()), s.size()));
}

TEST(FileNames, Utf8NamesAreStoredAsTypedAndComeBack) {
  ScratchDir dir;
  const std::string name = "na\xC3\xAFve-\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB";  // naïve-файл
  write_file(dir.path() / utf8_path(name), "from the command line");
  write_file(dir / "d" / utf8_path(name + ".txt"), "found in a directory");
  RunResult r = run_zorvix({"-1", "arc", name, "d"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string header = archive_header(1, {{21, name}, {20, "d/" + name + ".txt"}});
  EXPECT_EQ(read_file(dir / "arc.zorvix").substr(0, header.size()), header);
  r = run_zorvix({"arc.zorvix", "out"}, dir.path());
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(dir / "out" / utf8_path(name)), "from the command line");
  EXPECT_EQ(read_file(dir / "out/d" / utf8_path(name + ".txt")), "found in a directory");
}

#if defined(_WIN32)
// Device names are plain files below the target, and a colon (a data stream,
// or a drive) is refused while the other files still extract.
TEST(FileNames, WindowsDeviceAndStreamNamesStayPlainFiles) {
  ScratchDir dir;
  std::string body;
  const std::vector<std::pair<std::string, std::string>> files = {
      {"d/NUL", "null"}, {"d/con.txt", "console"}, {"d/a:b", "stream"}, {"d/ok", "fine"}};
  for (const auto& [name, bytes] : files) body += plain_block(bytes);
  std::vector<std::pair<int, std::string>> listed;
  for (const auto& [name, bytes] : files) listed.emplace_back(int(bytes.size()), name);
  write_file(dir / "x.zorvix", archive_header(0, listed) + body);
  RunResult r = run_zorvix({"x.zorvix", "out"}, dir.path());
  EXPECT_EQ(r.exit_code, 1) << r.out;
  EXPECT_TRUE(contains(r.err, "Skipping out/d/a:b 6 -> not extracted\n")) << r.err;
  // Read back through the \\?\ form, in which the names are not devices.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "out/d")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"NUL", "con.txt", "ok"}));
  const std::wstring plain = L"\\\\?\\" + fs::absolute(dir / "out" / "d").make_preferred().wstring() + L"\\";
  EXPECT_EQ(read_file(plain + L"NUL"), "null");
  EXPECT_EQ(read_file(plain + L"con.txt"), "console");
}
#endif

}  // namespace
}  // namespace zorvix::test
