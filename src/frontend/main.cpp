#include <string>
#include <vector>

#include "platform/platform.h"
#include "frontend/run_driver.h"

int main(int argc, char** argv) {
  // Before any file is opened: a descriptor 0-2 left free would be given to
  // the archive, and the program's messages written into it.
  if (!zorvix::open_standard_streams()) return zorvix::kExitFatal;
  std::vector<std::string> args = zorvix::program_arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return zorvix::run_zorvix(int(args.size()), pointers.data());
}
