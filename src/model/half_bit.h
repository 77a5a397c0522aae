// HalfBit: what the back half of a bit's models needs from the front half,
// compressing on two model threads (see ModelSet).
#pragma once

#include <cstdint>

namespace zorvix {

struct HalfBit {
  uint32_t draws = 0;  // the generator's draws once the front's are made
  int32_t inputs = 0;  // the inputs the front pushes
  int32_t match_log = 0;
  int32_t order_hits = 0;
  bool general = false;  // the general branch models the bit
  bool in_exe = false;
};

}  // namespace zorvix
