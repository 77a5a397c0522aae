#include "codec/parted_run.h"

#include <cstdlib>
#include <string>

#include "base/fatal_error.h"
#include "base/byte_stream.h"
#include "codec/compress_file.h"
#include "coding/archive_coder.h"
#include "coding/threading.h"
#include "platform/platform.h"

namespace zorvix {

namespace {

// Takes every byte and keeps none.
class NullSink final : public ByteSink {
 public:
  bool write(const uint8_t*, size_t) override { return true; }
};

// The most parts the rule cuts an input into before it lets the part size
// grow past its soft ceiling.
constexpr int64_t kMostRuleParts = 16;

// The memory budget when the machine's memory cannot be told.
constexpr int64_t kUnknownMemoryBudget = int64_t(4) << 30;

// The variable's value as a count of bytes, or -1 when it is not set.
int64_t byte_variable(const char* name) {
  const char* text = std::getenv(name);
  if (!text) return -1;
  int64_t v = 0;
  if (!parse_byte_count(text, v)) fatal_text(std::string(name) + " is not a count of bytes (such as 512M): " + text);
  return v;
}

}  // namespace

bool parse_byte_count(const char* text, int64_t& out) {
  if (!text || *text < '0' || *text > '9') return false;
  int64_t v = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    if (v > (int64_t(1) << 50)) return false;
    v = v * 10 + (*p - '0');
  }
  int shift = 0;
  switch (*p) {
    case '\0':
      break;
    case 'K':
    case 'k':
      shift = 10;
      break;
    case 'M':
    case 'm':
      shift = 20;
      break;
    case 'G':
    case 'g':
      shift = 30;
      break;
    default:
      return false;
  }
  if (shift > 0 && p[1] != '\0') return false;
  if (v > (int64_t(1) << (62 - shift))) return false;
  out = v << shift;
  return true;
}

int thread_budget(int requested) { return requested > 0 ? requested : thread_budget(); }

int64_t rule_part_size(int level, int64_t total_bytes) {
  // Parts no smaller than a floor per level, below which they cost too much
  // compression (each starts afresh, and the higher levels learn from
  // more). An input under four floors is cut into as many parts of at least
  // the floor as it holds; a larger one into 4, 8 or 16 parts (counts that
  // 2, 4, 8 or 16 cores share evenly), the fewest that keep a part within
  // the level's soft ceiling; past 16 parts the part size grows up to a
  // hard ceiling, beyond which a part's segment and memory grow for little
  // gain. bench/PARTS.md holds the measurements.
  constexpr int64_t MiB = int64_t(1) << 20;
  struct Bounds {
    int64_t floor, soft, hard;
  };
  const Bounds b = level <= 0   ? Bounds{64 * MiB, 256 * MiB, 1024 * MiB}
                   : level <= 2 ? Bounds{8 * MiB, 32 * MiB, 128 * MiB}
                   : level == 3 ? Bounds{12 * MiB, 32 * MiB, 128 * MiB}
                                : Bounds{16 * MiB, 32 * MiB, 512 * MiB};
  const int64_t t = total_bytes > 0 ? total_bytes : 0;
  auto share = [&](int64_t n) { return (t + n - 1) / n; };
  if (t < 4 * b.floor) {
    const int64_t n = t / b.floor > 0 ? t / b.floor : 1;
    return share(n) > b.floor ? share(n) : b.floor;
  }
  int64_t n = 4;
  while (n < kMostRuleParts && share(n) > b.soft) n *= 2;
  return share(n) < b.hard ? share(n) : b.hard;
}

int default_thread_budget() { return thread_budget(0); }

int64_t memory_budget(int64_t requested) {
  if (requested > 0) return requested;
  const int64_t v = byte_variable("ZORVIX_MEMORY");
  if (v > 0) return v;
  const int64_t physical = physical_memory();
  return physical > 0 ? physical / 2 : kUnknownMemoryBudget;
}

int64_t part_size_setting(int64_t requested, int level, int64_t total_bytes) {
  int64_t s = requested;
  if (s <= 0) s = byte_variable("ZORVIX_PART_SIZE");
  if (s <= 0) return rule_part_size(level, total_bytes);
  if (s < kSmallestPartSize || s > kLargestPartSize) {
    fatal_text("The part size must lie from " + std::to_string(kSmallestPartSize) + " to " +
               std::to_string(kLargestPartSize) + " bytes, not " + std::to_string(s));
  }
  return s;
}

int64_t coder_memory(int level, int64_t input) {
  const int64_t segment = input < segment_limit(level) ? input : segment_limit(level);
  if (level <= 0) return segment;
  // The tables are built the way a coder builds them, and let go at once:
  // they are counted, not touched.
  MemoryTally scratch;
  {
    NullSink sink;
    ArchiveCoder coder(sink, level, scratch, true, 1);
  }
  return scratch.peak() + segment;
}

int parts_at_once(int threads, int64_t memory, int64_t part_memory, int32_t parts) {
  int64_t n = threads;
  if (part_memory > 0 && memory / part_memory < n) n = memory / part_memory;
  if (n > parts) n = parts;
  return n < 1 ? 1 : int(n);
}

}  // namespace zorvix
