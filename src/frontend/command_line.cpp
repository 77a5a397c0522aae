#include "frontend/command_line.h"

#include "frontend/fatal_error.h"
#include "frontend/platform.h"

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
      "\n"
      "To extract or compare:\n"
      "  zorvix -d dir1/archive.zorvix      (extract to dir1)\n"
      "  zorvix -d dir1/archive.zorvix dir2 (extract to dir2)\n"
      "  zorvix archive.zorvix              (extract, pause when done)\n"
      "\n"
      "To view contents: more < archive.zorvix\n"
      "\n",
      5);
}

CommandLine parse_command_line(int argc, char** argv, bool& pause) {
  CommandLine cl;
  for (int i = 1; i < argc; ++i) cl.args.emplace_back(argv[i]);
  cl.pause = pause = cl.args.size() <= 1;
  if (!cl.args.empty() && cl.args[0].size() == 2 && cl.args[0][0] == '-') {
    char c = cl.args[0][1];
    if (c >= '0' && c <= '9') {
      cl.level = c - '0';
    } else if (c == 'd') {
      cl.extract_flag = true;
      cl.action = Action::extract;
    } else if (c == 't') {
      cl.action = Action::test;
    } else if (c == 'l') {
      cl.action = Action::list;
    } else {
      fatal_error("Valid options are -0 through -9 or -d\n");
    }
    cl.args.erase(cl.args.begin());
    cl.pause = pause = false;
  }
  if (cl.args.empty()) {
    print_usage();
    fatal_error(nullptr);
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
      if (i == 1 && name[i] == ':') {
        cut = 2;
        break;
      }
    }
    dir.assign(cut == std::string::npos ? "." : name.c_str(), cut == std::string::npos ? 1 : cut);
  }
  if (!dir.empty() && !(dir.size() == 2 && dir[1] == ':')) dir += '/';
  return dir;
}

}  // namespace zorvix
