// The command line: the optional first option, the mode it selects, the
// archive name and the paths derived from the arguments.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zorvix {

enum class Action { compress, extract, test, list, help };

struct CommandLine {
  Action action = Action::compress;
  int level = 5;
  bool extract_flag = false;  // -d
  bool pause = false;         // started with at most one argument
  std::vector<std::string> args;  // the arguments after the option
};

// Reads the option (only a first argument of exactly two characters that
// begins with "-"). Raises a fatal error for an unknown option letter, and
// after printing the usage text when no argument is left. `pause` is set in
// the result before either can happen, so the caller's pause step sees it.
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
// empty text or a bare drive such as "D:"). With one argument it is the
// archive's own directory; otherwise the second argument.
std::string extraction_directory(const std::vector<std::string>& args);

}  // namespace zorvix
