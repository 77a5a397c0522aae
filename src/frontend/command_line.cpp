#include "frontend/command_line.h"

#include "base/fatal_error.h"
#include "platform/platform.h"

namespace zorvix {

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

void print_usage() {
  print(
      "zorvix archiver: context-mixing file compression\n"
      "\n"
      "To compress or extract, drop a file or folder on the zorvix icon.\n"
      "The output will be put in the same folder as the input.\n"
      "\n"
      "Or from a command window: To compress:\n"
      "  zorvix -level file               (compresses to file.zorvix)\n"
      "  zorvix -level archive files...   (creates archive.zorvix)\n"
      "  zorvix file                      (level -%d, pause when done)\n"
      "level: -0 = store, -1 -2 -3 = faster (uses 21, 28, 42 MB)\n"
      "-4 -5 -6 -7 -8 = smaller (uses 120, 225, 450, 900, 1800 MB)\n"
      "You may also compress directories.\n"
      "  zorvix -p -level archive files...  (in parts, on every core)\n"
      "\n"
      "To extract or compare:\n"
      "  zorvix -d dir1/archive.zorvix      (extract to dir1)\n"
      "  zorvix -d dir1/archive.zorvix dir2 (extract to dir2)\n"
      "  zorvix archive.zorvix              (extract, pause when done)\n"
      "  zorvix -d archive.zorvix dir2 name...  (extract only what is named)\n"
      "\n"
      "To view contents: zorvix -l archive.zorvix [name...]\n"
      "To test: zorvix -t archive.zorvix [name...]  (check all, write nothing)\n"
      "  zorvix -h                          (this text; also --help)\n"
      "\n"
      "Options come first and may stand together (-5, -p, -d, -t, -l, -h); -- ends them.\n"
      "Exit status: 0 all done, 1 something was not done or is damaged, 2 fatal error.\n"
      "\n",
      5);
}

namespace {

// The options met so far. Contradictions are judged once all are read, so
// that -h wins over them.
struct Options {
  std::vector<std::string> levels;   // "-0" to "-9", in the order given
  std::vector<std::string> actions;  // "-d", "-t" and "-l"
  bool parted = false;               // "-p"
  bool help = false;
};

[[noreturn]] void contradiction(const std::string& a, const std::string& b, const char* why) {
  print("Options %s and %s contradict each other: %s\n", a.c_str(), b.c_str(), why);
  fatal_error(nullptr);
}

// The first option of the list that differs from its first, or null.
const std::string* differing(const std::vector<std::string>& given) {
  for (const std::string& g : given) {
    if (g != given[0]) return &g;
  }
  return nullptr;
}

// Takes one two-character option; an unknown letter ends the run.
void take_option(const std::string& opt, Options& o) {
  const char c = opt[1];
  if (c >= '0' && c <= '9') {
    o.levels.push_back(opt);
  } else if (c == 'd' || c == 't' || c == 'l') {
    o.actions.push_back(opt);
  } else if (c == 'p') {
    o.parted = true;
  } else if (c == 'h') {
    o.help = true;
  } else {
    fatal_error("Valid options are -0 through -9, -p, -d, -t, -l and -h\n");
  }
}

// Ends the run if the options ask for two things at once; a repeated
// option asks for nothing more.
void check_agreement(const Options& o) {
  if (const std::string* other = differing(o.levels)) contradiction(o.levels[0], *other, "give one level");
  if (const std::string* other = differing(o.actions)) {
    contradiction(o.actions[0], *other, "give one of -d, -t and -l");
  }
  if (!o.levels.empty() && !o.actions.empty()) {
    contradiction(o.levels[0], o.actions[0], "a level is for compressing; an archive holds its own");
  }
  if (o.parted && !o.actions.empty()) {
    contradiction("-p", o.actions[0], "parts are for compressing; an archive holds its own");
  }
}

}  // namespace

CommandLine parse_command_line(int argc, char** argv, bool& pause) {
  CommandLine cl;
  pause = argc - 1 <= 1;
  for (int i = 1; i < argc; ++i) {
    // An unset variable in a script: taken as a path it would walk the
    // whole file system from its root.
    if (argv[i][0] == '\0') fatal_error("An empty argument names no file: nothing was done\n");
  }
  Options o;
  bool leading = true;   // still among the leading options
  bool literal = false;  // after "--": every argument is a name
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (literal) {
      cl.args.push_back(arg);
    } else if (arg == "--") {
      literal = true;
      leading = false;
      pause = false;
    } else if (arg.compare(0, 2, "--") == 0) {
      // Nothing but "--" and --help is known; a name that starts with "--"
      // goes after a "--".
      if (arg != "--help") {
        print("Unknown option %s: zorvix -h shows the usage (a name that begins with -- goes after --)\n",
              shown_name(arg).c_str());
        fatal_error(nullptr);
      }
      o.help = true;
      pause = false;
    } else if (leading && arg.size() == 2 && arg[0] == '-') {
      take_option(arg, o);
      pause = false;
    } else {
      leading = false;
      cl.args.push_back(arg);
    }
  }
  if (o.help) {
    cl.action = Action::help;
    return cl;
  }
  check_agreement(o);
  if (!o.levels.empty()) cl.level = o.levels[0][1] - '0';
  cl.level_given = !o.levels.empty();
  cl.parted = o.parted;
  if (cl.args.empty()) {
    print_usage();
    fatal_error(nullptr);
  }
  const std::string action = o.actions.empty() ? "" : o.actions[0];
  if (action == "-d") {
    cl.action = Action::extract;
  } else if (action == "-t") {
    cl.action = Action::test;
  } else if (action == "-l") {
    cl.action = Action::list;
  } else if (has_archive_extension(cl.args[0])) {
    // Whatever level came before it: the archive holds its own.
    cl.action = Action::extract;
    cl.by_extension = true;
  }
  return cl;
}

bool same_name(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (fold(*a) != fold(*b)) return false;
  }
  return *a == *b;
}

bool has_archive_extension(const std::string& name) {
  size_t n = name.size();
  return n > 7 && name[n - 7] == '.' && same_name(name.c_str() + n - 6, "zorvix");
}

InputPath normalise_input(const std::string& arg) {
  InputPath in;
  in.path = arg;
  for (char& c : in.path) {
    if (c == '\\') c = '/';
  }
  while (!in.path.empty() && in.path.back() == '/') in.path.pop_back();
  size_t slash = in.path.rfind('/');
  if (slash != std::string::npos) {
    in.stored_start = slash + 1;
  } else if (in.path.size() >= 2 && in.path[1] == ':') {
    in.stored_start = 2;
  }
  return in;
}

std::string extraction_directory(const std::vector<std::string>& args) {
  std::string dir;
  if (args.size() >= 2) {
    dir = args[1];
  } else {
    const std::string& name = args[0];
    size_t cut = std::string::npos;  // where the directory part ends
    for (size_t i = name.size(); i-- > 0;) {
      if (name[i] == '/' || name[i] == '\\') {
        cut = i;
        break;
      }
      if (i == 1 && name[i] == ':' && has_drive_letters()) {
        cut = 2;
        break;
      }
    }
    dir.assign(cut == std::string::npos ? "." : name.c_str(), cut == std::string::npos ? 1 : cut);
  }
  // A bare drive ("D:") means that drive's current directory, where drives
  // exist; elsewhere "C:" is a folder like any other.
  const bool bare_drive = dir.size() == 2 && dir[1] == ':' && has_drive_letters();
  if (!dir.empty() && !bare_drive) dir += '/';
  return dir;
}

}  // namespace zorvix
