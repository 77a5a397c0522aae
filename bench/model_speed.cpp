// model_speed: the speed of the coding core alone, without the front end, so
// that it can be built against older revisions of the library and compared
// side by side (bench/speed_vs.sh does that).
//
//   model_speed LEVEL FILE...
//
// For each file: its block stream is made in memory, coded at LEVEL, decoded
// back and checked; one line per file gives the input bytes,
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
  std::vector<uint8_t> original;
  for (int c; (c = std::getc(in)) != EOF;) original.push_back(uint8_t(c));
  std::fclose(in);
  zorvix::MemoryTally tally;

  auto start = Clock::now();
  zorvix::MemorySink body;
  {
    zorvix::BlockWriter blocks(tally, original.data(), int64_t(original.size()), 0);
    zorvix::ByteReader stream(blocks);
    zorvix::ArchiveCoder coder(body, level, tally);
    for (int c; (c = stream.get()) >= 0;) coder.compress_byte(c);
    coder.flush();
  }
  const double compress_s = seconds_since(start);

  start = Clock::now();
  bool same = true;
  {
    zorvix::MemoryTally decode_tally;
    zorvix::ByteReader archive(body.bytes().data(), body.bytes().size());
    zorvix::ArchiveCoder coder(archive, level, decode_tally);
    zorvix::BlockDecoder decoder;
    for (int c : original) same &= decoder.decode_block_byte(coder) == c;
  }
  const double extract_s = seconds_since(start);
  if (!same) {
    std::fprintf(stderr, "%s: the round trip failed\n", path);
    return 1;
  }
  const double kb = double(original.size()) / 1000.0;
  std::printf("%s %zu %zu %.1f %.1f\n", path, original.size(), body.bytes().size(), kb / compress_s, kb / extract_s);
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
