// Fuzz target: arbitrary bytes compressed and extracted again in process, as
// the program does it (segmentation into plain, JPEG and x86 blocks, the
// proof that the blocks decode back, then every model), at level 1 or 4.
// The first byte chooses the level (bit 0) and whether the rest is split
// into two files (bit 1, at a point the second byte gives), so that the
// model state also runs on from one file into the next. The files must come
// back exactly, and the decoder must read exactly as far past the end of
// the body as a well-formed body makes it.
#include <string>
#include <vector>

#include "coding/archive_coder.h"
#include "fuzz_support.h"
#include "support/coding_harness.h"

// Largest input per level. Every input builds the models twice (to
// compress and to extract), which under the sanitizers costs about 0.2 s at
// level 1 and 0.4 s at level 4, and every byte about 0.5 ms more at level
// 4: the fuzzing engine explores best with small inputs. Replaying saved
// inputs (the seeds) takes them up to 64 KiB.
#if defined(ZORVIX_FUZZ_ENGINE)
constexpr size_t kLargestInput[2] = {4096, 1536};
#else
constexpr size_t kLargestInput[2] = {1 << 16, 1 << 16};
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kLargestInput[data[0] & 1]) return 0;
  zorvix::fuzz::silence_standard_output();
  const int level = (data[0] & 1) ? 4 : 1;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> files;
  if ((data[0] & 2) && rest.size() >= 2) {
    const size_t cut = 1 + size_t(uint8_t(rest[0])) * (rest.size() - 1) / 256;
    files = {rest.substr(1, cut - 1), rest.substr(cut)};
  } else {
    files = {rest};
  }

  const zorvix::test::CodedBody coded = zorvix::test::code_files(files, level);
  zorvix::fuzz::check(coded.whole, "a file did not compress whole");
  std::vector<size_t> sizes;
  for (const std::string& f : files) sizes.push_back(f.size());
  const zorvix::test::DecodedBody back = zorvix::test::decode_files(coded.body, sizes, level);
  zorvix::fuzz::check(back.all_extracted, "a file did not extract");
  zorvix::fuzz::check(back.files == files, "an extracted file differs from its input");
  zorvix::fuzz::check(back.reads_past_end == zorvix::ArchiveCoder::kExpectedReadsPastEnd,
                      "a whole body was not read exactly its expected distance past the end");
  zorvix::fuzz::check(back.ends_exactly, "a whole body was not used exactly");
  return 0;
}
