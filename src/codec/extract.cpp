// Extracting an archive: its trailer read from the end of a regular file,
// its header read forward, every file decoded in turn into the program's
// outputs, the body's end and the trailer after it checked, and the
// verdict's judgement of each file handed over.
#include <cstring>
#include <string>
#include <vector>

#include "codec/archive_header.h"
#include "codec/archive_trailer.h"
#include "codec/checksum.h"
#include "codec/parted_archive.h"
#include "codec/parted_extract.h"
#include "codec/verdict.h"
#include "codec/zorvix.h"
#include "coding/archive_coder.h"
#include "coding/block_decoder.h"

namespace zorvix {

namespace {

// Progress is told this often, in bytes of a file.
constexpr int64_t kProgressStep = 16384;
// Decoded bytes reach an output in pieces of this size.
constexpr size_t kOutputChunk = 4096;

// An archive's header read and parsed, and the trailer at the end of a
// regular file.
struct OpenedArchive {
  FoundTrailer found;
  HeaderSummary header;
  uint64_t header_checksum = 0;
  std::vector<ListedFile> files;

  // The trailer found from the end, when it is whole and lists this
  // header's files.
  const Trailer* trailer_of_header() const {
    return found.finding == TrailerFinding::whole && found.trailer.entries.size() == size_t(header.file_count)
               ? &found.trailer
               : nullptr;
  }
  // That trailer, when the body it bounds also lies after the header: then
  // each file is judged as it ends.
  const Trailer* trailer_before_decoding() const {
    return found.body_end >= header.length ? trailer_of_header() : nullptr;
  }
};

// Reads the trailer at the end (when the archive can be read there) and the
// header; raises ArchiveRefused when the archive cannot be read at all.
OpenedArchive open_archive(ByteReader& reader, RandomAccess* random, MemoryTally& tally) {
  OpenedArchive a;
  if (random) a.found = find_trailer(*random);
  HeaderLineReader lines(tally);
  TrackedArray<char*> names(tally, 1);
  TrackedArray<int32_t> sizes(tally, 1);
  try {
    a.header = scan_header(reader, lines);
    names.resize(a.header.file_count);
    sizes.resize(a.header.file_count);
    // Before the parse, which splits the copy's lines in place.
    a.header_checksum = checksum_of(lines.copy(), size_t(a.header.length));
    const int64_t corrupted = parse_file_list(lines.copy(), a.header.length, a.header.file_count, names, sizes);
    if (corrupted >= 0) header_corrupted(corrupted);
  } catch (const ArchiveRefused&) {
    // A header that cannot be read, in an archive whose trailer is whole,
    // is a damaged zorvix archive rather than some other file.
    if (a.found.finding == TrailerFinding::whole) throw ArchiveRefused{ArchiveRefused::header_unreadable, 0};
    throw;
  }
  // A whole trailer vouches for the header it was written with, whatever it
  // lists: a header that differs is damaged.
  if (a.found.finding == TrailerFinding::whole && a.found.trailer.header_checksum != a.header_checksum) {
    throw ArchiveRefused{ArchiveRefused::header_damaged, 0};
  }
  const Trailer* t = a.trailer_of_header();
  a.files.resize(size_t(a.header.file_count));
  for (size_t i = 0; i < a.files.size(); ++i) {
    ListedFile& f = a.files[i];
    f.stored_name = names[i];
    f.size = sizes[i];
    if (t) {
      f.mode_known = true;
      f.mode = t->entries[i].mode;
      f.mtime_ns = t->entries[i].mtime_ns;
      f.link = (t->entries[i].flags & kFileLink) != 0;
    }
  }
  return a;
}

ArchiveListing listing_of(const OpenedArchive& a) {
  ArchiveListing l;
  l.level = a.header.level;
  l.header_complete = a.header.complete;
  l.files = a.files;
  if (a.trailer_of_header()) l.folders = a.found.trailer.folders;
  if (a.found.finding == TrailerFinding::damaged) {
    l.trailer = ArchiveListing::Trailer::damaged;
  } else if (a.found.finding == TrailerFinding::whole) {
    l.trailer = a.trailer_of_header() ? ArchiveListing::Trailer::whole : ArchiveListing::Trailer::misfit;
    l.trailer_files = int64_t(a.found.trailer.entries.size());
  }
  return l;
}

// How the body ended, from what the coder and the block decoder saw and
// whether a trailer still stands at the archive's end.
BodyFinding body_finding(ArchiveCoder& coder, const BlockDecoder& decoder, bool broke, bool trailer_at_end) {
  if (!broke && decoder.at_block_end() && coder.body_end() != ArchiveCoder::BodyEnd::wrong) return BodyFinding::whole;
  // With the trailer there, nothing was cut: what went wrong is damage.
  if (trailer_at_end) return BodyFinding::damaged;
  // Damage met once the coder had read past the body's end comes of the
  // bytes that are missing: the cut is the news.
  if (coder.body_cut_short()) return BodyFinding::cut_short;
  if (coder.reads_past_end() == 0 || decoder.damaged()) return BodyFinding::damaged;
  return BodyFinding::cut_or_damaged;
}

// One extraction, step by step: every file decoded in turn into the
// program's outputs, the body's end and the trailer after it checked, then
// the judgements that waited for them.
class Extraction {
 public:
  Extraction(ByteReader& reader, const OpenedArchive& a, ExtractObserver& observer, MemoryTally& tally)
      : reader_(reader),
        a_(a),
        observer_(observer),
        early_(a.trailer_before_decoding()),
        tail_(early_ ? 0 : trailer_hold(a.header.file_count, a.header.length)),
        coder_(reader, a.header.level, tally, true, early_ ? a.found.body_end - a.header.length : -1, &tail_) {
    verdict_.header_read(a.header.complete, a.header_checksum);
    // The trailer read from the end tells where the body ends, and judges
    // each file as it ends; without it (a pipe, an archive of an older
    // build, a damaged or cut trailer) every file waits for the end, and
    // every byte after the header is kept in view for the trailer found
    // after the body.
    if (early_) {
      verdict_.trailer_found(TrailerFinding::whole, *early_, true);
      if (!a.found.gap_ok) verdict_.gap_changed();
    }
    broke_ = !a.header.complete;
  }

  bool judges_as_files_end() const { return early_ != nullptr; }

  // Every file in turn, until the body breaks off or, with the trailer read
  // from the end (each file is judged as it ends), the last file asked for
  // is out. Without it every file is decoded: only the body's end can tell
  // whether a trailer follows, and an archive without one needs that end.
  void decode_files() {
    int32_t last = a_.header.file_count - 1;
    while (early_ && last >= 0 && !observer_.wanted(last)) --last;
    for (; reached_ <= last && !broke_; ++reached_) decode_file(reached_);
    stopped_early_ = !broke_ && last < a_.header.file_count - 1;
  }

  // The body's end, then the rest of the archive: the trailer.
  void check_the_end() {
    if (!a_.header.complete) return;
    if (stopped_early_) {
      // What follows the last file asked for is not decoded: the trailer
      // read from the end judged every file already.
      verdict_.stopped_early();
      return;
    }
    bool ended_exactly = false;
    if (!broke_) {
      const ArchiveCoder::BodyEnd end = coder_.body_end();
      if (end != ArchiveCoder::BodyEnd::wrong) {
        tail_.mark_body_end(end == ArchiveCoder::BodyEnd::exact ? 0 : size_t(kTrailerGapBytes));
      }
      ended_exactly = end == ArchiveCoder::BodyEnd::exact;
    }
    bool trailer_at_end = early_ != nullptr;
    if (early_) {
      verdict_.body_checksum(tail_.checksum_before_held());
    } else {
      tail_.read_to_end(reader_);
      const TrailerSearch found = search_trailer(tail_, a_.header.file_count, ended_exactly);
      verdict_.trailer_found(found.finding, found.trailer, false);
      if (!found.gap_ok) verdict_.gap_changed();
      if (found.body_checksum_known) verdict_.body_checksum(found.body_checksum);
      trailer_at_end = tail_.mark() < 0 && found.finding != TrailerFinding::not_found;
    }
    verdict_.body_ended(body_finding(coder_, decoder_, broke_, trailer_at_end));
  }

  // The judgements that waited for the end, then the files not reached.
  ExtractResult finish() {
    for (const Waiting& w : waiting_) {
      FileVerdict v = verdict_.judge_at_end(w.index, w.checksum, w.whole);
      v.checksum = w.checksum;
      v.bytes = w.bytes;
      v.waited = true;
      observer_.judged(w.index, v);
    }
    const std::string why = a_.header.complete ? verdict_.why_body_broke() : "the archive ends inside its header";
    for (int32_t i = reached_; i < a_.header.file_count; ++i) {
      if (observer_.wanted(i)) observer_.not_reached(i, why);
    }
    observer_.folders(verdict_.folders());
    ExtractResult result;
    result.archive_whole = verdict_.archive_whole();
    result.without_checksums = verdict_.without_checksums();
    result.body_checked = !stopped_early_;
    result.findings = verdict_.findings();
    return result;
  }

 private:
  // One file decoded, waiting for the end to be judged.
  struct Waiting {
    int32_t index;
    uint64_t checksum;
    int64_t bytes;
    bool whole;
  };

  bool broke_off() const { return coder_.body_cut_short() || decoder_.damaged(); }

  // Decodes the index-th file into the program's output (or drops it), and
  // judges it now or later.
  void decode_file(int32_t i) {
    const int64_t size = a_.files[size_t(i)].size;
    FileOutput* out = observer_.wanted(i) ? observer_.begin_file(i) : nullptr;
    Checksum sum;
    uint8_t chunk[kOutputChunk];
    size_t held = 0;
    int64_t n = 0;
    for (; n < size; ++n) {
      if (n % kProgressStep == 0 && n > 0) observer_.progress(n);
      const int c = decoder_.decode_block_byte(coder_);
      if (broke_off()) {
        broke_ = true;
        break;
      }
      if (!out) continue;
      sum.add(c);
      chunk[held++] = uint8_t(c);
      if (held == sizeof chunk) {
        out->write(chunk, held);
        held = 0;
      }
    }
    if (!out) return;
    if (held > 0) out->write(chunk, held);
    out->finish(!broke_);
    const uint64_t checksum = sum.value();
    const Judgement j = broke_ ? std::nullopt : verdict_.judge_now(i, checksum);
    if (!j) {
      waiting_.push_back({i, checksum, n, !broke_});
      return;
    }
    FileVerdict v = *j;
    v.checksum = checksum;
    v.bytes = n;
    observer_.judged(i, v);
  }

  ByteReader& reader_;
  const OpenedArchive& a_;
  ExtractObserver& observer_;
  const Trailer* early_;
  Verdict verdict_;
  ArchiveTail tail_;
  ArchiveCoder coder_;
  BlockDecoder decoder_;
  std::vector<Waiting> waiting_;
  int32_t reached_ = 0;
  bool broke_ = false;
  bool stopped_early_ = false;  // after the last file asked for
};

// The first bytes of an archive read ahead to tell a parted archive from a
// plain one, then the rest of the source.
class PrefixedSource final : public ByteSource {
 public:
  PrefixedSource(const uint8_t* prefix, size_t n, ByteSource& rest) : prefix_(prefix), n_(n), rest_(rest) {}
  size_t read(uint8_t* data, size_t n) override {
    if (at_ < n_) {
      const size_t k = n < n_ - at_ ? n : n_ - at_;
      std::memcpy(data, prefix_ + at_, k);
      at_ += k;
      return k;
    }
    return rest_.read(data, n);
  }

 private:
  const uint8_t* prefix_;
  size_t n_;
  size_t at_ = 0;
  ByteSource& rest_;
};

// Reads up to 8 bytes: fewer only at the source's end.
size_t read_magic(ByteSource& in, uint8_t magic[8]) {
  size_t got = 0;
  for (size_t n; got < 8 && (n = in.read(magic + got, 8 - got)) > 0;) got += n;
  return got;
}

ArchiveListing list_plain(ByteSource& archive, RandomAccess* random, MemoryTally& tally) {
  ByteReader reader(archive);
  OpenedArchive a = open_archive(reader, random, tally);
  if (!random && a.header.complete) {
    // A stream's trailer comes last: read on to it, decoding nothing, and
    // find it by its tail.
    ArchiveTail tail(trailer_hold(a.header.file_count, a.header.length));
    tail.read_to_end(reader);
    const TrailerSearch found = search_trailer(tail, a.header.file_count, false);
    a.found.finding = found.finding == TrailerFinding::not_found ? TrailerFinding::absent : found.finding;
    a.found.trailer = found.trailer;
    if (found.finding == TrailerFinding::whole) {
      if (found.trailer.header_checksum != a.header_checksum) throw ArchiveRefused{ArchiveRefused::header_damaged, 0};
      for (size_t i = 0; i < a.files.size(); ++i) {
        a.files[i].mode_known = true;
        a.files[i].mode = found.trailer.entries[i].mode;
        a.files[i].mtime_ns = found.trailer.entries[i].mtime_ns;
        a.files[i].link = (found.trailer.entries[i].flags & kFileLink) != 0;
      }
      a.found.trailer.folders = found.trailer.folders;
    }
  }
  return listing_of(a);
}

}  // namespace

ExtractResult extract_plain(ByteSource& archive, RandomAccess* random, ExtractObserver& observer, MemoryTally& tally) {
  ByteReader reader(archive);
  const OpenedArchive a = open_archive(reader, random, tally);
  Extraction x(reader, a, observer, tally);
  ArchiveListing listing = listing_of(a);
  listing.judged_as_files_end = x.judges_as_files_end();
  observer.listed(listing);
  x.decode_files();
  x.check_the_end();
  return x.finish();
}

ArchiveListing list_archive(ByteSource& archive, RandomAccess* random, MemoryTally& tally) {
  uint8_t magic[8];
  const size_t got = read_magic(archive, magic);
  if (got == 8 && std::memcmp(magic, kPartedMagic, 8) == 0) return list_parted(archive, magic, random);
  PrefixedSource source(magic, got, archive);
  return list_plain(source, random, tally);
}

ExtractResult extract_archive(ByteSource& archive, RandomAccess* random, ExtractObserver& observer, MemoryTally& tally,
                              const ExtractSettings& settings) {
  uint8_t magic[8];
  const size_t got = read_magic(archive, magic);
  if (got == 8 && std::memcmp(magic, kPartedMagic, 8) == 0) {
    return extract_parted(archive, magic, random, observer, tally, settings);
  }
  PrefixedSource source(magic, got, archive);
  return extract_plain(source, random, observer, tally);
}

}  // namespace zorvix
