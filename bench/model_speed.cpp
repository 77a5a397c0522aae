// model_speed: the speed of the coding core alone, without the front end, so
// that it can be built against older revisions of the library and compared
// side by side (bench/speed_vs.sh does that).
//
//   model_speed LEVEL FILE...
//
// For each file: its block stream is written to a temporary file, coded at
// LEVEL, decoded back and checked; one line per file gives the input bytes,
// the coded bytes, and compression and extraction speed in KB/s (1000 bytes).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "coding/archive_coder.h"
#include "coding/block_decoder.h"
#include "coding/block_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

int measure(const char* path, int level) {
  std::FILE* in = std::fopen(path, "rb");
  if (!in) {
    std::perror(path);
    return 1;
  }
  std::vector<int> original;
  for (int c; (c = std::getc(in)) != EOF;) original.push_back(c);
  std::rewind(in);
  zorvix::MemoryTally tally;
  std::FILE* blocks = std::tmpfile();
  std::FILE* body = std::tmpfile();
  if (!blocks || !body) {
    std::perror("tmpfile");
    return 1;
  }

  auto start = Clock::now();
  zorvix::BlockWriter writer(tally);
  if (!original.empty()) writer.write_blocks(in, blocks, int64_t(original.size()));
  std::rewind(blocks);
  {
    zorvix::ArchiveCoder coder(zorvix::CoderMode::compress, body, level, tally);
    for (int c; (c = std::getc(blocks)) != EOF;) coder.compress_byte(c);
    coder.flush();
  }
  const double compress_s = seconds_since(start);
  const long coded = std::ftell(body);

  std::rewind(body);
  start = Clock::now();
  bool same = true;
  {
    zorvix::MemoryTally decode_tally;
    zorvix::ArchiveCoder coder(zorvix::CoderMode::decompress, body, level, decode_tally);
    zorvix::BlockDecoder decoder;
    for (int c : original) same &= decoder.decode_block_byte(coder) == c;
  }
  const double extract_s = seconds_since(start);
  if (!same) {
    std::fprintf(stderr, "%s: the round trip failed\n", path);
    return 1;
  }
  const double kb = double(original.size()) / 1000.0;
  std::printf("%s %zu %ld %.1f %.1f\n", path, original.size(), coded, kb / compress_s, kb / extract_s);
  std::fclose(in);
  std::fclose(blocks);
  std::fclose(body);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: model_speed LEVEL FILE...\n");
    return 2;
  }
  const int level = std::atoi(argv[1]);
  int status = 0;
  for (int i = 2; i < argc; ++i) status |= measure(argv[i], level);
  return status;
}
