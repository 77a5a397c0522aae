// The parted archive's own bytes: the directory at its start, the index at
// its end, and the plan that puts files into parts. All numbers are
// little-endian.
//
//   "zorvixP1" u32 length         length: of the directory's body that follows
//   body:
//     u32 version (1) u32 level u64 part size
//     u32 part count u32 file count u32 folder count
//     part count x u64            each part's length, in order
//     file count x:               in list order
//       u32 name length, the name (as stored)
//       u64 size u32 mode i64 mtime (ns since 1970)
//       u64 checksum              FileChecksum's, pieces of the part size
//       u32 flags                 as the trailer's: 1 short, 2 changed, 4 link
//       u32 first part u32 pieces
//     folder count x: u32 name length, the name, u32 mode, i64 mtime
//   u64 checksum                  of every byte before it, from the magic
//   the parts, each a whole plain archive, back to back
//   "zorvixPX"
//   part count x (u64 offset, u64 length)
//   u64 the directory's checksum
//   u32 part count u32 0 u64 checksum "zorvixPE"
//                                 checksum: of the directory's bytes (from
//                                 its magic through its checksum) and of the
//                                 index's bytes before it
//
// The directory is written first as a placeholder of its final length and
// written again once every part is in, so that a stream can be read in one
// pass: the directory says how long each part is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "codec/zorvix.h"

namespace zorvix {

constexpr char kPartedMagic[9] = "zorvixP1";
constexpr char kIndexMagic[9] = "zorvixPX";
constexpr char kIndexTailMagic[9] = "zorvixPE";
constexpr uint32_t kPartedVersion = 1;
// The magic and the directory's length; its checksum.
constexpr int64_t kDirectoryHeadBytes = 12;
constexpr int64_t kDirectoryCheckBytes = 8;
// The index: its magic, its entries, the directory's checksum, its tail.
constexpr int64_t kIndexEntryBytes = 16;
constexpr int64_t kIndexTailBytes = 24;
inline int64_t index_length(int64_t parts) { return 8 + parts * kIndexEntryBytes + 8 + kIndexTailBytes; }
// The most parts an archive may have: a directory entry per part, and
// threads, files and lines for each.
constexpr int64_t kMaxParts = int64_t(1) << 20;
// The most bytes an archive's parts may take, and so the most a stream may
// claim: every offset of a part is counted below it.
constexpr int64_t kMostArchiveBytes = int64_t(1) << 62;

// What the directory records of a file.
struct DirectoryFile {
  std::string stored_name;
  int64_t size = 0;
  uint32_t mode = 0644;
  int64_t mtime_ns = 0;
  uint64_t checksum = 0;
  uint32_t flags = 0;
  int32_t first_part = 0;
  int32_t pieces = 1;
};

struct PartedDirectory {
  int level = kDefaultLevel;
  int64_t part_size = 0;
  std::vector<int64_t> part_lengths;
  std::vector<DirectoryFile> files;
  std::vector<ArchiveFolder> folders;
};

// One file, or one piece of a file, in a part: which file, which piece
// (from 1; pieces 1 for a whole file), and its bytes in the file.
struct PartEntry {
  int32_t file = 0;
  int32_t piece = 1;
  int32_t pieces = 1;
  int64_t offset = 0;
  int64_t size = 0;
};

// The entries of every part, in order.
struct PartLayout {
  std::vector<PartEntry> entries;
  std::vector<size_t> first;  // of each part in entries, and entries.size() last

  int32_t parts() const { return int32_t(first.size()) - 1; }
  size_t begin(int32_t part) const { return first[size_t(part)]; }
  size_t end(int32_t part) const { return first[size_t(part) + 1]; }
};

// The parts given, largest input first (ties in order): the order in which
// parts run at once are begun, so that a large part begun last does not
// keep the others' cores idle. Which part runs when changes no byte.
std::vector<int32_t> largest_first(const PartLayout& layout, std::vector<int32_t> parts);

// How many pieces a file of this size is cut into (1: it stays whole).
int64_t pieces_of(int64_t size, int64_t part_size);

// FileChecksum's value for a file in pieces, from its pieces' checksums.
uint64_t checksum_of_pieces(const std::vector<uint64_t>& piece_checksums);

// The writer's rule: files in order, a part taking whole files while its
// input stays at most part_size, a larger file cut into pieces of that size,
// each its own part. first_part and pieces of each file are set to match.
PartLayout plan_parts(std::vector<DirectoryFile>& files, int64_t part_size);

// The layout the directory's files describe, checked as a reader must:
// false (why says how it fails) unless every part holds either whole files
// whose sizes add up to at most the part size, or exactly one piece, files
// in order and no part empty.
bool layout_of(const PartedDirectory& d, PartLayout& out, std::string& why);

// The stored name of an entry in its part.
std::string entry_name(const PartedDirectory& d, const PartEntry& e);

// The directory's bytes, from its magic through its checksum. Its length
// depends only on the names and counts, so the placeholder written first is
// as long as the directory written at the end.
std::string encode_directory(const PartedDirectory& d);

// Reads a directory from its first byte on (the archive's first byte) and
// checks it: its checksum, its bounds, its layout. Returns false with why
// set when it fails; bytes receives what was read (from the magic through
// the checksum), for the index's checksum. `limit` bounds the length a
// directory may claim (the archive's length, or the most a stream may
// take). The magic is read by the caller and given as `magic`.
bool read_directory(ByteSource& in, const uint8_t magic[8], int64_t limit, PartedDirectory& out, PartLayout& layout,
                    std::string& bytes, std::string& why);

// The index's bytes for parts at these offsets and lengths.
std::string encode_index(const std::string& directory_bytes, uint64_t directory_checksum,
                         const std::vector<int64_t>& offsets, const std::vector<int64_t>& lengths);

// What the archive's last bytes say of the index: none (no tail there), a
// damaged one, or one whose offsets and lengths agree with the directory.
enum class IndexState { absent, damaged, whole };
IndexState check_index(const std::string& index_bytes, const std::string& directory_bytes, const PartedDirectory& d,
                       int64_t parts_start);

// The directory's own checksum: its last 8 bytes.
uint64_t directory_checksum(const std::string& directory_bytes);

}  // namespace zorvix
