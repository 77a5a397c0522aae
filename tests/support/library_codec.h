// Archive bodies made and read in process, as the per-file loops do: each file
// cut into its block stream, every byte of which is coded; and decoded back
// through the block decoder. For tests and fuzz drivers that need no files.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "coding/archive_coder.h"
#include "coding/block_decoder.h"
#include "coding/block_writer.h"
#include "temp_stream.h"

namespace zorvix::test {

// The body of an archive of the files at the level.
inline std::string compress_files(const std::vector<std::string>& files, int level) {
  std::FILE* archive = temp_file();
  {
    MemoryTally tally;
    ArchiveCoder coder(CoderMode::compress, archive, level, tally);
    BlockWriter writer(tally);
    for (const std::string& data : files) {
      std::FILE* in = stream_with(data);
      std::FILE* blocks = temp_file();
      if (!data.empty()) writer.write_blocks(in, blocks, int64_t(data.size()));
      std::rewind(blocks);
      for (int c; (c = std::getc(blocks)) != EOF;) coder.compress_byte(c);
      std::fclose(blocks);
      std::fclose(in);
    }
    coder.flush();
  }
  std::string body = stream_contents(archive);
  std::fclose(archive);
  return body;
}

// The files of the given sizes decoded from an archive body; a file ends
// early where the stream runs out.
inline std::vector<std::string> extract_files(const std::string& body, const std::vector<size_t>& sizes,
                                              int level) {
  std::FILE* archive = stream_with(body);
  std::vector<std::string> files;
  {
    MemoryTally tally;
    ArchiveCoder coder(CoderMode::decompress, archive, level, tally);
    BlockDecoder decoder;
    for (size_t n : sizes) {
      std::string data;
      for (size_t i = 0; i < n; ++i) {
        int c = decoder.decode_block_byte(coder);
        if (c < 0) break;
        data.push_back(char(c));
      }
      files.push_back(data);
    }
  }
  std::fclose(archive);
  return files;
}

}  // namespace zorvix::test
