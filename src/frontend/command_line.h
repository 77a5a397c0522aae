// The command line: the leading options, the action they select, the
// archive name and the paths derived from the arguments.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zorvix {

enum class Action { compress, extract, test, list, help };

struct CommandLine {
  Action action = Action::compress;
  int level = 5;                  // set by -0 to -9; used only to compress
  bool by_extension = false;      // extracting because the name ends in ".zorvix"
  bool level_given = false;       // a level option was given
  bool parted = false;            // -p: a parted archive
  std::vector<std::string> args;  // the arguments after the options (and after a "--")
};

// Reads the options: the leading arguments of exactly two characters that
// begin with "-" (-0 to -9, -p, -d, -t, -l, -h), any number of them as long as
// they agree; "--" ends them wherever it stands, and --help is -h. Decides
// the action: -d, -t and -l say it; without them a first argument ending in
// ".zorvix" extracts, anything else compresses. args then holds:
//   compress  archive-name inputs...
//   extract   archive [dir [names...]]
//   test      archive [names...]
//   list      archive [names...]
// Raises a fatal error that says why for an empty argument, an unknown
// option, any other argument that begins with "--" before a "--", and
// options that contradict each other; prints the usage text first when no
// argument is left (except for help). `pause` is set before any of that,
// so the caller's pause step sees it: it holds when the program was started
// with at most one argument and no option was consumed.
CommandLine parse_command_line(int argc, char** argv, bool& pause);

void print_usage();

// Equal after folding A-Z to a-z; every other byte compares exactly.
bool same_name(const char* a, const char* b);

// True for a name of more than 7 characters ending in ".zorvix", in any case.
bool has_archive_extension(const std::string& name);

// An input argument with backslashes made slashes and trailing slashes
// removed, and the index where its stored part starts: after the last
// slash, else after a drive prefix ("D:"), else 0.
struct InputPath {
  std::string path;
  size_t stored_start = 0;
};
InputPath normalise_input(const std::string& arg);

// The directory extraction writes into, with its trailing "/" (none for an
// empty text or, where paths have drive letters, a bare drive such as "D:").
// With one argument it is the archive's own directory; otherwise the second
// argument.
std::string extraction_directory(const std::vector<std::string>& args);

}  // namespace zorvix
