/*
 * Turns a list of files into a plan of parts, and turns the directory and index that describe
 * those parts into bytes and back. When writing, plan_parts sets first_part and pieces,
 * encode_directory writes them out, and encode_index ties the parts' offsets to that directory.
 * When reading, read_directory checks the bytes, parses them and has layout_of rebuild the layout,
 * after which check_index compares an index with the result. Encoder and parser share no table of
 * fields, so a change of order or width in one must be made in the other.
 */
#include "codec/parted_archive.h"

#include <algorithm>
#include <cstring>

#include "codec/archive_trailer.h"
#include "codec/checksum.h"

namespace zorvix {

namespace {

// The fewest bytes a file's and a folder's records take in the directory
// (an empty name): bounds on the counts before anything is allocated.
constexpr int64_t kFileRecordBytes = 4 + 8 + 4 + 8 + 8 + 4 + 4 + 4;
constexpr int64_t kFolderRecordBytes = 4 + 4 + 8;
// Version, level, part size and the three counts: 28 bytes. read_directory refuses a shorter body,
// which is why it can read these six fields without testing each read.
constexpr int64_t kBodyHeadBytes = 4 + 4 + 8 + 4 + 4 + 4;
constexpr uint32_t kKnownFlags = kFileShort | kFileChanged | kFileLink;

// Lowest byte first, so 0x0102 in 4 bytes becomes 02 01 00 00. Bits above the given width are
// dropped without notice, so the caller must know that the value fits.
void put_le(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((v >> (8 * i)) & 255);
}

uint64_t get_le(const char* at, int bytes) {
  uint64_t v = 0;
  // Runs from the last byte down, since that one is the highest. The cast to uint8_t keeps a char
  // of 128 or more from being sign-extended over the bytes already gathered.
  for (int i = bytes; i-- > 0;) v = v << 8 | uint8_t(at[i]);
  return v;
}

// Reads the directory's body field by field, never past its end.
class BodyReader {
 public:
  // Holds a reference only: the body must outlive the reader.
  BodyReader(const std::string& body) : body_(body) {}
  bool number(int bytes, uint64_t& v) {
    // Compared with what is left rather than by adding to at_, which could wrap for a huge n in
    // text(). at_ never passes the size, so the subtraction cannot wrap. A failed read moves
    // nothing.
    if (body_.size() - at_ < size_t(bytes)) return false;
    v = get_le(body_.data() + at_, bytes);
    at_ += size_t(bytes);
    return true;
  }
  bool text(uint64_t n, std::string& s) {
    if (body_.size() - at_ < n) return false;
    s.assign(body_, at_, size_t(n));
    at_ += size_t(n);
    return true;
  }
  size_t left() const { return body_.size() - at_; }

 private:
  const std::string& body_;
  size_t at_ = 0;
};

// Reads exactly n bytes, appending them to out; false at an early end.
bool read_exactly(ByteSource& in, std::string& out, int64_t n) {
  uint8_t chunk[65536];
  while (n > 0) {
    const size_t want = n < int64_t(sizeof chunk) ? size_t(n) : sizeof chunk;
    const size_t got = in.read(chunk, want);
    if (got == 0) return false;
    // out grows only by bytes that really came, so a large claimed length takes no memory ahead of
    // the data. After an early end it keeps what was read so far.
    out.append(reinterpret_cast<const char*>(chunk), got);
    n -= int64_t(got);
  }
  return true;
}

// A name a part's header can hold: not empty, within the limit, without
// the byte that ends a header or a line break.
bool storable(const std::string& name) {
  if (name.empty() || int64_t(name.size()) > kMaxStoredName) return false;
  for (char c : name) {
    if (c == char(kEndOfHeader) || c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace

std::vector<int32_t> largest_first(const PartLayout& layout, std::vector<int32_t> parts) {
  auto input = [&](int32_t p) {
    int64_t n = 0;
    for (size_t k = layout.begin(p); k < layout.end(p); ++k) n += layout.entries[k].size;
    return n;
  };
  // Indexed by part number, so it has room for every part of the layout even when only some are
  // given. With inputs 5, 9 and 5 for parts 0, 1 and 2 the order is 1, 0, 2.
  std::vector<int64_t> size(size_t(layout.parts()), 0);
  for (int32_t p : parts) size[size_t(p)] = input(p);
  std::stable_sort(parts.begin(), parts.end(), [&](int32_t a, int32_t b) { return size[size_t(a)] > size[size_t(b)]; });
  return parts;
}

int64_t pieces_of(int64_t size, int64_t part_size) {
  // An empty file is one piece too, not none. Above the part size the division rounds up: size 10
  // with part size 4 gives 13 / 4 = 3 pieces, size 8 gives 11 / 4 = 2. part_size must be above
  // zero.
  if (size <= part_size) return 1;
  return (size + part_size - 1) / part_size;
}

// With part size 10, files of 4, 5, 3, 25 and 2 bytes give part 0 the first two, part 1 the third,
// parts 2 to 4 the pieces of 10, 10 and 5, and part 5 the last. first is then 0, 2, 3, 4, 5, 6, 7.
PartLayout plan_parts(std::vector<DirectoryFile>& files, int64_t part_size) {
  PartLayout layout;
  int64_t in_part = 0;  // input of the part under way
  bool open = false;    // a part of whole files is under way
  for (size_t i = 0; i < files.size(); ++i) {
    DirectoryFile& f = files[i];
    // Narrowed to 32 bits: compress_parted tests each file's count against kMaxParts before it
    // calls this.
    f.pieces = int32_t(pieces_of(f.size, part_size));
    if (f.pieces > 1) {
      // Closes the part under way, so that the next small file begins a new part instead of
      // joining the last piece's, which layout_of would refuse.
      open = false;
      f.first_part = int32_t(layout.first.size());
      for (int32_t k = 1; k <= f.pieces; ++k) {
        const int64_t offset = int64_t(k - 1) * part_size;
        const int64_t size = k < f.pieces ? part_size : f.size - offset;
        layout.first.push_back(layout.entries.size());
        layout.entries.push_back({int32_t(i), k, f.pieces, offset, size});
      }
      continue;
    }
    // A part may be filled to exactly part_size, and an empty file joins whichever part is open.
    if (!open || in_part + f.size > part_size) {
      layout.first.push_back(layout.entries.size());
      in_part = 0;
      open = true;
    }
    f.first_part = int32_t(layout.first.size()) - 1;
    in_part += f.size;
    layout.entries.push_back({int32_t(i), 1, 1, 0, f.size});
  }
  // The end mark that PartLayout::end needs for the last part. Without files it is the only
  // element, and parts() is 0.
  layout.first.push_back(layout.entries.size());
  return layout;
}

// Follows the same walk as plan_parts but takes first_part from the directory, and is a little
// looser: a whole file may begin a new part even where it would still have fitted in the one
// before. out is set only on success.
bool layout_of(const PartedDirectory& d, PartLayout& out, std::string& why) {
  PartLayout layout;
  const int64_t parts = int64_t(d.part_lengths.size());
  int64_t in_part = 0;
  bool whole_files = false;  // the last part begun holds whole files
  for (size_t i = 0; i < d.files.size(); ++i) {
    const DirectoryFile& f = d.files[i];
    const int64_t next = int64_t(layout.first.size());  // the part after the last one begun
    if (f.pieces != pieces_of(f.size, d.part_size)) {
      why = "a file's pieces do not fit its size";
      return false;
    }
    if (f.pieces > 1) {
      // Tested before the loop, so the entries made for pieces are bounded by the number of part
      // lengths the directory really holds.
      if (f.first_part != next || next + f.pieces > parts) {
        why = "a file's pieces are not where its parts are";
        return false;
      }
      for (int32_t k = 1; k <= f.pieces; ++k) {
        const int64_t offset = int64_t(k - 1) * d.part_size;
        layout.first.push_back(layout.entries.size());
        layout.entries.push_back({int32_t(i), k, f.pieces, offset, k < f.pieces ? d.part_size : f.size - offset});
      }
      whole_files = false;
      continue;
    }
    // next - 1 is the last part begun; a file may join it only if that part is not a piece of a
    // cut file.
    if (whole_files && f.first_part == next - 1) {
      if (in_part + f.size > d.part_size) {
        why = "a part holds more than the part size";
        return false;
      }
    } else if (f.first_part == next && next < parts) {
      layout.first.push_back(layout.entries.size());
      in_part = 0;
      whole_files = true;
    } else {
      why = "the files are not in their parts' order";
      return false;
    }
    in_part += f.size;
    layout.entries.push_back({int32_t(i), 1, 1, 0, f.size});
  }
  // Catches parts left over after the last file, which would have a length but no entries.
  if (int64_t(layout.first.size()) != parts) {
    why = "the parts do not match the files";
    return false;
  }
  layout.first.push_back(layout.entries.size());
  out = std::move(layout);
  return true;
}

// Piece 2 of 3 of "a.bin" is "a.bin.piece-2-of-3". The suffix counts towards the length of a
// stored name, so compress_parted tests the names of the entries and not just those of the files.
std::string piece_name(const std::string& stored_name, int32_t piece, int32_t pieces) {
  return stored_name + ".piece-" + std::to_string(piece) + "-of-" + std::to_string(pieces);
}

// Cuts the input at piece ends, so the result does not depend on how the caller splits its calls.
// With pieces of 4, ten bytes go in as 4, 4 and 2: two pieces are closed and 2 bytes wait. A piece
// size of zero or less means one plain checksum.
void FileChecksum::add(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    size_t step = n;
    if (piece_size_ > 0 && int64_t(step) > piece_size_ - in_piece_) step = size_t(piece_size_ - in_piece_);
    piece_.add(p, step);
    in_piece_ += int64_t(step);
    p += step;
    n -= step;
    // Closing a full piece at once keeps in_piece_ below piece_size_ between steps, so each step
    // takes at least one byte and the loop ends.
    if (piece_size_ > 0 && in_piece_ == piece_size_) {
      add_piece();
    }
  }
}

void FileChecksum::add_piece() {
  const uint64_t v = piece_.value();
  uint8_t le[8];
  // Written out byte by byte, so the result is the same on any host. checksum_of_pieces must feed
  // its sums in the same form, or the two would disagree.
  for (int i = 0; i < 8; ++i) le[i] = uint8_t(v >> (8 * i));
  of_pieces_.add(le, 8);
  piece_.reset();
  in_piece_ = 0;
  ++pieces_;
}

// Closes the piece under way, so it belongs after the last add(): bytes added later would begin a
// new piece behind a short one. A file without bytes still counts as one empty piece.
uint64_t FileChecksum::value() {
  if (piece_size_ <= 0) return piece_.value();
  // The last piece, shorter, unless the bytes ended on a piece's end.
  if (in_piece_ > 0 || pieces_ == 0) add_piece();
  return of_pieces_.value();
}

// The sums must come in the order of the pieces, since their bytes run through a single checksum.
uint64_t checksum_of_pieces(const std::vector<uint64_t>& piece_checksums) {
  Checksum sum;
  for (uint64_t v : piece_checksums) {
    uint8_t le[8];
    for (int i = 0; i < 8; ++i) le[i] = uint8_t(v >> (8 * i));
    sum.add(le, 8);
  }
  return sum.value();
}

std::string entry_name(const PartedDirectory& d, const PartEntry& e) {
  const std::string& name = d.files[size_t(e.file)].stored_name;
  return e.pieces > 1 ? piece_name(name, e.piece, e.pieces) : name;
}

std::string encode_directory(const PartedDirectory& d) {
  std::string body;
  put_le(body, kPartedVersion, 4);
  put_le(body, uint64_t(d.level), 4);
  put_le(body, uint64_t(d.part_size), 8);
  put_le(body, d.part_lengths.size(), 4);
  put_le(body, d.files.size(), 4);
  put_le(body, d.folders.size(), 4);
  for (int64_t length : d.part_lengths) put_le(body, uint64_t(length), 8);
  for (const DirectoryFile& f : d.files) {
    put_le(body, f.stored_name.size(), 4);
    body += f.stored_name;
    put_le(body, uint64_t(f.size), 8);
    put_le(body, f.mode, 4);
    // The cast keeps the bit pattern, so a time before 1970 comes back unchanged through the cast
    // in read_directory.
    put_le(body, uint64_t(f.mtime_ns), 8);
    put_le(body, f.checksum, 8);
    put_le(body, f.flags, 4);
    put_le(body, uint64_t(f.first_part), 4);
    put_le(body, uint64_t(f.pieces), 4);
  }
  for (const ArchiveFolder& f : d.folders) {
    put_le(body, f.stored_name.size(), 4);
    body += f.stored_name;
    put_le(body, f.mode, 4);
    put_le(body, uint64_t(f.mtime_ns), 8);
  }
  std::string out(kPartedMagic, 8);
  put_le(out, body.size(), 4);
  out += body;
  // The checksum is an argument, so it is computed before put_le appends anything, and covers the
  // magic, the length and the body.
  put_le(out, checksum_of(out.data(), out.size()), 8);
  return out;
}

// Each step relies on the one before: the length is bounded before the body is read, the checksum
// matched before parsing, the counts bounded before allocating. The magic is not compared here,
// only put in front so that the checksum covers it. out is set only at the very end, while bytes
// may hold a partial directory after a failure.
bool read_directory(ByteSource& in, const uint8_t magic[8], int64_t limit, PartedDirectory& out, PartLayout& layout,
                    std::string& bytes, std::string& why) {
  bytes.assign(reinterpret_cast<const char*>(magic), 8);
  if (!read_exactly(in, bytes, 4)) {
    why = "the archive ends inside its directory";
    return false;
  }
  const int64_t length = int64_t(get_le(bytes.data() + 8, 4));
  if (kDirectoryHeadBytes + length + kDirectoryCheckBytes > limit || length < kBodyHeadBytes) {
    why = "its directory's length is not a directory's";
    return false;
  }
  if (!read_exactly(in, bytes, length + kDirectoryCheckBytes)) {
    why = "the archive ends inside its directory";
    return false;
  }
  const size_t checked = bytes.size() - size_t(kDirectoryCheckBytes);
  if (checksum_of(bytes.data(), checked) != get_le(bytes.data() + checked, 8)) {
    why = "its directory does not match its checksum";
    return false;
  }
  // A copy of the body alone, so the reader's end is the body's end and no record can run into the
  // checksum.
  const std::string body = bytes.substr(size_t(kDirectoryHeadBytes), size_t(length));
  BodyReader r(body);
  uint64_t version = 0, level = 0, part_size = 0, parts = 0, files = 0, folders = 0;
  r.number(4, version);
  r.number(4, level);
  r.number(8, part_size);
  r.number(4, parts);
  r.number(4, files);
  r.number(4, folders);
  if (version != kPartedVersion) {
    why = "its directory is of version " + std::to_string(version) + ", which this build does not know";
    return false;
  }
  // Every count is bounded by the bytes its records would take.
  const int64_t left = int64_t(r.left());
  // A file's record takes at least 44 bytes, so 100 bytes left allow no more than 2 files. Each
  // count is tested on its own; whether all the records fit together shows only as they are read.
  if (level > 9 || part_size < uint64_t(kSmallestPartSize) || part_size > uint64_t(kLargestPartSize) ||
      parts > uint64_t(kMaxParts) || int64_t(parts) * 8 > left || int64_t(files) * kFileRecordBytes > left ||
      int64_t(folders) * kFolderRecordBytes > left) {
    why = "its directory's counts are out of bounds";
    return false;
  }
  PartedDirectory d;
  d.level = int(level);
  d.part_size = int64_t(part_size);
  d.part_lengths.resize(size_t(parts));
  // Once false it stays false, and the && chains then read nothing more.
  bool fits = true;
  for (int64_t& p : d.part_lengths) {
    uint64_t v = 0;
    fits = fits && r.number(8, v) && v < uint64_t(limit);
    p = int64_t(v);
  }
  d.files.resize(size_t(files));
  for (DirectoryFile& f : d.files) {
    uint64_t n = 0, size = 0, mode = 0, mtime = 0, sum = 0, flags = 0, first = 0, pieces = 0;
    // The name's length is tested before text() copies it.
    fits = fits && r.number(4, n) && n <= uint64_t(kMaxStoredName) && r.text(n, f.stored_name) && r.number(8, size) &&
           r.number(4, mode) && r.number(8, mtime) && r.number(8, sum) && r.number(4, flags) && r.number(4, first) &&
           r.number(4, pieces);
    if (!fits) break;
    // These bounds make the casts below exact: size stays clear of the sign bit, and first and
    // pieces are held by parts, itself at most kMaxParts.
    fits = storable(f.stored_name) && size < (uint64_t(1) << 62) && mode <= 07777 && (flags & ~kKnownFlags) == 0 &&
           first < parts && pieces >= 1 && pieces <= parts;
    f.size = int64_t(size);
    f.mode = uint32_t(mode);
    f.mtime_ns = int64_t(mtime);
    f.checksum = sum;
    f.flags = uint32_t(flags);
    f.first_part = int32_t(first);
    f.pieces = int32_t(pieces);
    if (!fits) break;
  }
  d.folders.resize(fits ? size_t(folders) : 0);
  for (ArchiveFolder& f : d.folders) {
    uint64_t n = 0, mode = 0, mtime = 0;
    fits = fits && r.number(4, n) && n <= uint64_t(kMaxStoredName) && r.text(n, f.stored_name) && r.number(4, mode) &&
           r.number(8, mtime) && !f.stored_name.empty() && mode <= 07777;
    f.mode = uint32_t(mode);
    f.mtime_ns = int64_t(mtime);
    if (!fits) break;
  }
  // Bytes left over are as wrong as bytes lacking.
  if (!fits || r.left() != 0) {
    why = "its directory's records do not fit its length";
    return false;
  }
  // Each part's offset is the sum of the lengths before it.
  int64_t total = 0;
  for (int64_t p : d.part_lengths) {
    // Compared by subtraction, so that total cannot overflow before the test.
    if (p > kMostArchiveBytes - total) {
      why = "its parts' lengths add up past any archive's";
      return false;
    }
    total += p;
  }
  if (!layout_of(d, layout, why)) {
    why = "its directory does not hold together: " + why;
    return false;
  }
  out = std::move(d);
  return true;
}

// Needs at least 8 bytes, which both encode_directory and a successful read_directory give.
uint64_t directory_checksum(const std::string& directory_bytes) {
  return get_le(directory_bytes.data() + directory_bytes.size() - 8, 8);
}

// offsets and lengths must be equally long; the loop counts by offsets.
std::string encode_index(const std::string& directory_bytes, uint64_t dir_checksum, const std::vector<int64_t>& offsets,
                         const std::vector<int64_t>& lengths) {
  std::string out(kIndexMagic, 8);
  for (size_t i = 0; i < offsets.size(); ++i) {
    put_le(out, uint64_t(offsets[i]), 8);
    put_le(out, uint64_t(lengths[i]), 8);
  }
  put_le(out, dir_checksum, 8);
  put_le(out, offsets.size(), 4);
  put_le(out, 0, 4);
  Checksum sum;
  // The directory's bytes go in first though they are not part of the index, so an index does not
  // match beside another directory. check_index feeds them in the same order.
  sum.add(directory_bytes.data(), directory_bytes.size());
  sum.add(out.data(), out.size());
  put_le(out, sum.value(), 8);
  out.append(kIndexTailMagic, 8);
  return out;
}

IndexState check_index(const std::string& index_bytes, const std::string& directory_bytes, const PartedDirectory& d,
                       int64_t parts_start) {
  const size_t n = index_bytes.size();
  // The tail magic alone tells absent from damaged: once it is there, every later mismatch is
  // damage.
  if (n < size_t(kIndexTailBytes) || std::memcmp(index_bytes.data() + n - 8, kIndexTailMagic, 8) != 0) {
    return IndexState::absent;
  }
  const int64_t parts = int64_t(d.part_lengths.size());
  // Fields are found from the end: magic at n - 8, checksum at n - 16, the zero at n - 20, part
  // count at n - 24, directory's checksum at n - 32. The exact length comes first, as it makes all
  // these reads stay inside; for 2 parts it is 8 + 32 + 8 + 24 = 72.
  if (int64_t(n) != index_length(parts) || get_le(index_bytes.data() + n - 24, 4) != uint64_t(parts) ||
      get_le(index_bytes.data() + n - 20, 4) != 0 || std::memcmp(index_bytes.data(), kIndexMagic, 8) != 0) {
    return IndexState::damaged;
  }
  Checksum sum;
  sum.add(directory_bytes.data(), directory_bytes.size());
  sum.add(index_bytes.data(), n - 16);
  if (sum.value() != get_le(index_bytes.data() + n - 16, 8)) return IndexState::damaged;
  if (get_le(index_bytes.data() + n - 32, 8) != directory_checksum(directory_bytes)) return IndexState::damaged;
  // Parts lie back to back, so each offset must be the running sum: from 100, lengths 30 and 50
  // need offsets 100 and 130.
  int64_t at = parts_start;
  for (int64_t i = 0; i < parts; ++i) {
    const char* e = index_bytes.data() + 8 + i * kIndexEntryBytes;
    if (int64_t(get_le(e, 8)) != at || int64_t(get_le(e + 8, 8)) != d.part_lengths[size_t(i)]) {
      return IndexState::damaged;
    }
    at += d.part_lengths[size_t(i)];
  }
  return IndexState::whole;
}

}  // namespace zorvix
