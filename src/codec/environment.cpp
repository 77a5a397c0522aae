// What the codec takes from its surroundings: the environment it reads.
#include "codec/parted_run.h"
#include "codec/zorvix.h"
#include "coding/threading.h"
#include "model/mixer_kernels.h"
#include "model/numeric_tables.h"

namespace zorvix {

void check_environment() {
  active_mixer_kernels();
  thread_variable();
  // The budgets and the part size a parted run reads, each checked now.
  memory_budget(0);
  part_size_setting(0, kDefaultLevel, 0);
}

int64_t static_table_bytes() { return kNumericTableBytes; }

}  // namespace zorvix
