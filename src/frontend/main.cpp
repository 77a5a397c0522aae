#include <string>
#include <vector>

#include "frontend/platform.h"
#include "frontend/run_driver.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = zorvix::program_arguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return zorvix::run_zorvix(int(args.size()), pointers.data());
}
