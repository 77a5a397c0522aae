// What the codec takes from its surroundings: the environment it reads.
#include "codec/zorvix.h"
#include "coding/threading.h"
#include "model/mixer_kernels.h"
#include "model/numeric_tables.h"

namespace zorvix {

void check_environment() {
  active_mixer_kernels();
  thread_variable();
}

int64_t static_table_bytes() { return kNumericTableBytes; }

}  // namespace zorvix
