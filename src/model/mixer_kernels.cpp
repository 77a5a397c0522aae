#include "model/mixer_kernels.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/fatal_error.h"

namespace zorvix {

namespace {

#ifdef ZORVIX_CPU_X86
bool cpu_has(const char* feature) {
#if defined(__GNUC__) || defined(__clang__)
  if (std::strcmp(feature, "avx2") == 0) return __builtin_cpu_supports("avx2");
  if (std::strcmp(feature, "sse2") == 0) return __builtin_cpu_supports("sse2");
#else
  (void)feature;
#endif
  return false;
}
#endif

// A forced set this CPU lacks (or a misspelt name) ends the run rather
// than quietly running another set: a test run under the wrong kernels would
// prove nothing.
const MixerKernels& choose_kernels() {
  std::vector<const MixerKernels*> all = available_mixer_kernels();
  const char* forced = std::getenv("ZORVIX_KERNELS");
  if (!forced) return *all.back();
  for (const MixerKernels* k : all) {
    if (std::strcmp(k->name, forced) == 0) return *k;
  }
  static std::string message;
  message = "ZORVIX_KERNELS names no kernel set of this CPU; it has:";
  for (const MixerKernels* k : all) message += std::string(" ") + k->name;
  fatal_error(message.c_str());
}

}  // namespace

std::vector<const MixerKernels*> available_mixer_kernels() {
  std::vector<const MixerKernels*> all{&kScalarKernels};
#ifdef ZORVIX_CPU_X86
  if (cpu_has("sse2")) all.push_back(&kSse2Kernels);
  if (cpu_has("avx2")) all.push_back(&kAvx2Kernels);
#endif
#ifdef ZORVIX_CPU_AARCH64
  all.push_back(&kNeonKernels);
#endif
  return all;
}

const MixerKernels& active_mixer_kernels() {
  static const MixerKernels& chosen = choose_kernels();
  return chosen;
}

}  // namespace zorvix
