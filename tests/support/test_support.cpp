/*
 * Gives the tests scratch folders, file access, environment changes, sample data and runs of the
 * zorvix program. A run takes its command from program_command(), starts it in the given folder
 * with the null device as input, catches both output streams in files of a scratch folder, waits
 * for the end and returns all of it in a RunResult. There is one version for Windows and one for
 * POSIX, and only the latter calls child_setup. Children inherit the environment, so a
 * ScopedVariable acts on the runs made while it lives.
 */
#include "support/test_support.h"

#if defined(_WIN32)
#include <windows.h>
#include <process.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zorvix::test {

namespace {

long process_id() {
#if defined(_WIN32)
  return long(_getpid());
#else
  return long(::getpid());
#endif
}

}  // namespace

namespace {

// The form of p in which Windows gives no name a special meaning, so that
// files named like devices (NUL, con.txt) are removed as files.
fs::path removable(const fs::path& p) {
#if defined(_WIN32)
  return fs::path(L"\\\\?\\" + fs::absolute(p).make_preferred().wstring());
#else
  return p;
#endif
}

}  // namespace

ScratchDir::ScratchDir() {
  // The counter tells apart the folders of one process, and the process id those of test programs
  // running at once: zorvix-test-4711-0, then zorvix-test-4711-1.
  static std::atomic<int> counter{0};
  path_ = fs::temp_directory_path() / ("zorvix-test-" + std::to_string(process_id()) + "-" + std::to_string(counter++));
  // An earlier process with the same id may have left a folder of this name; tests rely on an
  // empty one.
  fs::remove_all(removable(path_));
  fs::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  // Calls given ec report errors there instead of throwing; an exception leaving a destructor
  // would end the test program.
  std::error_code ec;
  // Tests may leave read-only entries behind; make them removable first.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it); it.increment(ec)) {
    // This happens before the iterator moves on, so a folder closed to its owner is opened before
    // the iterator tries to enter it.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(removable(path_), ec);
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  // An empty file sets the fail bit of s, but s.str() still gives the empty string.
  s << f.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  // Lets tests write nested names without making the folders first; a bare file name has no parent
  // to make.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::vector<std::string> program_command() {
  std::vector<std::string> command;
#ifdef ZORVIX_PROGRAM_LAUNCHER
  // The launcher is split at '|' and not at spaces, so "a|b c" gives the two arguments "a" and "b
  // c".
  std::istringstream launcher(ZORVIX_PROGRAM_LAUNCHER);
  for (std::string part; std::getline(launcher, part, '|');) command.push_back(part);
#endif
  // The program follows its launcher, and callers append its arguments after it.
  command.push_back(ZORVIX_BINARY);
  return command;
}

#if defined(_WIN32)

namespace {

std::wstring wide(const std::string& s) {
  // The first call only measures and the second converts. The length is passed explicitly, so no
  // terminating null is counted.
  std::wstring w(size_t(MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), int(w.size()));
  return w;
}

// One argument as the C runtime's command-line parser reads it back:
// quoted, with the backslashes before a quote (or the closing one) doubled.
std::wstring quoted(const std::wstring& arg) {
  std::wstring q = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, backslashes are doubled and one more escapes the quote: one backslash and a
    // quote become three backslashes and a quote. Before other characters they stay as they are.
    q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    q += c;
  }
  q.append(2 * backslashes, L'\\');
  return q + L"\"";
}

HANDLE inheritable(const fs::path& p, DWORD access, DWORD disposition) {
  // TRUE makes the handle inheritable; without it the child could not use it as a standard stream.
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
  return CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// Standard output as the tests expect it: line ends as the program wrote
// them, without the CR that text mode puts before each.
std::string without_carriage_returns(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only the CR right before an LF goes: CR CR LF becomes CR LF, so a CR that the program wrote
    // itself stays.
    if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) out += s[i];
  }
  return out;
}

}  // namespace

// Windows has no fork: the program is started with CreateProcessW, so there
// is nothing to run in the child first. The tests that need that are POSIX
// only.
RunResult run_zorvix_with(const std::vector<std::string>& args, const fs::path& cwd,
                          const std::function<bool()>& child_setup) {
  (void)child_setup;
  // Kept apart from cwd, so the captured files never show up in a folder that a test lists.
  ScratchDir capture;
  const fs::path out_path = capture / "stdout";
  const fs::path err_path = capture / "stderr";
  std::vector<std::string> command = program_command();
  command.insert(command.end(), args.begin(), args.end());
  std::wstring line;
  for (const std::string& a : command) line += (line.empty() ? L"" : L" ") + quoted(wide(a));
  RunResult r;
  {
    HANDLE in = inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE out = inheritable(out_path, GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE err = inheritable(err_path, GENERIC_WRITE, CREATE_ALWAYS);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi = {};
    const std::wstring program = wide(command[0]);
    const std::wstring dir = fs::absolute(cwd).wstring();
    // CreateProcessW may write to the command line, hence line.data(). The TRUE lets the child
    // inherit the three handles.
    const BOOL started =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, dir.c_str(), &si, &pi);
    // The child has its own copies. These are closed before the check below, so a failed start
    // leaks none.
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) throw std::runtime_error("CreateProcessW failed");
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    r.exit_code = int(code);
  }
  r.out = without_carriage_returns(read_file(out_path));
  r.err = without_carriage_returns(read_file(err_path));
  return r;
}

#else

// The exit code is the program's own, except for 127 when the folder change or exec fails, 126
// when child_setup returns false, and -1 when a signal ended the program.
RunResult run_zorvix_with(const std::vector<std::string>& args, const fs::path& cwd,
                          const std::function<bool()>& child_setup) {
  ScratchDir capture;
  const fs::path out_path = capture / "stdout";
  const fs::path err_path = capture / "stderr";
  std::vector<std::string> copy = program_command();
  copy.insert(copy.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of copy, which must stay unchanged until exec.
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // _exit leaves without flushing stdio buffers copied from the parent, whose text would
    // otherwise appear twice.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    std::freopen("/dev/null", "rb", stdin);
    std::freopen(out_path.c_str(), "wb", stdout);
    std::freopen(err_path.c_str(), "wb", stderr);
    // Comes after the redirections, so anything it prints to stderr lands in the captured file.
    if (!child_setup()) ::_exit(126);
    ::execvp(argv[0], argv.data());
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

#endif

RunResult run_zorvix(const std::vector<std::string>& args, const fs::path& cwd) {
  return run_zorvix_with(args, cwd, [] { return true; });
}

fs::path shared_dir() {
  fs::path p = ZORVIX_SHARED_DIR;
  std::error_code ec;
  // A folder without "reference" counts as absent. The empty path returned then is what callers
  // test for.
  if (fs::is_directory(p / "reference", ec)) return fs::weakly_canonical(p);
  return {};
}

fs::path source_dir() { return ZORVIX_SOURCE_DIR; }

namespace {

void set_variable(const std::string& name, const char* value) {
#ifdef _WIN32
  // An empty value removes the variable on Windows, so null and "" act alike there; on POSIX ""
  // sets it to empty.
  _putenv_s(name.c_str(), value ? value : "");
#else
  if (value) {
    ::setenv(name.c_str(), value, 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

}  // namespace

ScopedVariable::ScopedVariable(const char* name, const char* value) : name_(name) {
  const char* before = std::getenv(name);
  had_ = before != nullptr;
  // Saved before the change, since setting the variable may invalidate the pointer from getenv.
  if (had_) kept_ = before;
  set_variable(name_, value);
}

// A variable that was not set before is removed again, not left empty.
ScopedVariable::~ScopedVariable() { set_variable(name_, had_ ? kept_.c_str() : nullptr); }

// The order matters: coded as one body, the files decide which data lies at the fixed batches
// where the thread switching test changes modes.
std::vector<std::string> every_kind_of_data() {
  std::vector<std::string> files;
  const fs::path golden = source_dir() / "tests/golden/in";
  for (const char* name : {"text.txt", "binary.bin", "fax.bin"}) files.push_back(read_file(golden / name));
  files.push_back(read_file(source_dir() / "tests/unit/data/jpeg_444.jpg"));
  for (const char* name : {"pic24.bmp", "pic24.tif", "x86.bin"}) files.push_back(read_file(golden / name));
  return files;
}

bool shared_required() {
  const char* v = std::getenv("ZORVIX_REQUIRE_SHARED");
  // Unset, empty and exactly "0" mean no; any other value, even "false", means yes.
  return v && *v && std::string(v) != "0";
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  // Xorshift never leaves a state of zero; the + 1 makes seed 0 start at 1 instead.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Takes the top byte of each state. The same seed repeats the same bytes, and a shorter string
    // is the start of a longer one.
    s[i] = char(x >> 24);
  }
  return s;
}

}  // namespace zorvix::test
