#include "frontend/run_driver.h"

#include <cstdio>

namespace zorvix {

int run_zorvix(int, char**) {
  std::printf("not yet\n");
  return 2;
}

}  // namespace zorvix
