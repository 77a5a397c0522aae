// zorvix: context-mixing archives, to and from bytes.
//
// The one header a program needs to write and read zorvix archives. It
// compresses a list of inputs into a byte sink and extracts an archive from a
// byte source; the program supplies the bytes (sources, sinks) and says what
// becomes of each file (observers). The codec opens no file and prints
// nothing of its own, so a program may run several codecs at once, each on
// its own sink. Archives are the same bytes for the same inputs and level on
// every machine and for every thread count.
//
// Errors that end a run (no memory, a fatal error of the program's sources
// or sinks, an archive that cannot be read at all) are raised as exceptions:
// FatalError (base/fatal_error.h), std::bad_alloc, and ArchiveRefused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/fatal_error.h"
#include "base/tracked_array.h"

namespace zorvix {

// The levels: 0 stores, 1-3 code fast, 4-9 code smaller (9 takes 3.9 GB).
constexpr int kDefaultLevel = 5;

// Checks the environment the codec reads (ZORVIX_KERNELS, ZORVIX_THREADS),
// before anything is begun: raises FatalError when it names a kernel set
// this CPU lacks, or sets a thread count that is not a whole number of at
// least 1.
void check_environment();

// The bytes of the constant tables the process builds before it starts
// (the logit and log tables): part of the memory a run takes.
int64_t static_table_bytes();

// Where the models' short notices about the data go ("JPEG 64x48 "): a
// function that may be called from any thread. Null drops them.
void set_notice_sink(void (*sink)(const char* text));

// The format's checksum (the 64-bit XXH3 of xxHash, seed 0) of n bytes.
uint64_t checksum_of(const void* data, size_t n);

// The same of a sequence given in parts. Copyable, so that a caller can try
// a continuation and keep it only if it is wanted.
class Checksum {
 public:
  Checksum();
  ~Checksum();
  Checksum(const Checksum& other);
  Checksum& operator=(const Checksum& other);

  void add(int byte) {
    buffer_[used_++] = uint8_t(byte);
    if (used_ == sizeof buffer_) drain();
  }
  // Adds n bytes at once.
  void add(const void* data, size_t n);
  // The checksum of every byte added so far; more may be added after it.
  uint64_t value();
  void reset();

 private:
  void drain();

  struct State;
  std::unique_ptr<State> state_;
  size_t used_ = 0;
  uint8_t buffer_[4096];
};

// ---------------------------------------------------------------- compress

// The byte that ends an archive's header: a stored name cannot hold it, nor
// a line break.
constexpr int kEndOfHeader = 0x1A;
// The longest stored name. Names below a folder are reached from the
// folders held open on the way, so a name may be longer than the system's
// path limit; this bound holds the longest path Windows takes (32767 UTF-16
// units, at most three UTF-8 bytes each). Gathering leaves a longer one out.
constexpr int32_t kMaxStoredName = 1 << 17;

// One file to archive: its name as the header lists it (relative, "/"
// between components) and the bytes to code, below 2^31. A symbolic link is
// stored as a file holding its target's text, marked as a link in the
// trailer: a reader of the plain format extracts that small file.
struct ArchiveInput {
  std::string stored_name;
  int32_t size = 0;
  bool link = false;
};

// A folder met while gathering, empty or not: its name as stored, its mode
// and time. Folders are kept in the trailer only.
struct ArchiveFolder {
  std::string stored_name;
  uint32_t mode = 0755;
  int64_t mtime_ns = 0;
};

// An input's bytes as the codec reads them. A reader that cannot give all
// of them (the file is gone, shrank or cannot be read) gives what it can;
// the codec codes zeros in their place and says so.
class InputReader : public ByteSource {
 public:
  // What is recorded of the file: its permission bits (rwx) and its
  // modification time (nanoseconds since 1970), as it was opened.
  virtual uint32_t mode() const = 0;
  virtual int64_t mtime_ns() const = 0;
  // Why bytes are missing, once read() gave 0 early (null: it simply ended,
  // the file shrank).
  virtual const char* failure() const = 0;
  // After the last byte was read: whether more bytes follow (the file grew).
  virtual bool grew() = 0;
  // After the last byte was read: whether it changed meanwhile.
  virtual bool changed() = 0;
};

// How one input was coded.
struct CodedFile {
  int64_t archive_bytes = 0;  // body bytes its coding added
  // What kept it from being a true copy: null when it is one.
  const char* short_why = nullptr;  // its missing bytes are stored as zeros
  bool grew = false;                // only its first `size` bytes are stored
  bool changed = false;             // it changed while it was read
};

class CompressObserver {
 public:
  virtual ~CompressObserver() = default;
  // The index-th input's bytes; never null.
  virtual std::unique_ptr<InputReader> open(int32_t index) = 0;
  virtual void file_begins(int32_t index) { (void)index; }
  // Every 16 KiB of a file: the bytes of it done so far.
  virtual void progress(int64_t done) { (void)done; }
  // A line of the coding's own ("Transform fails at ..."), within the file.
  virtual void note(const std::string& text) { (void)text; }
  virtual void file_ends(int32_t index, const CodedFile& coded) {
    (void)index;
    (void)coded;
  }
  // Called every 64 KiB of input: where the program stops the run (raising
  // FatalError) when its sink can take no more.
  virtual void check() {}
};

struct CompressSettings {
  int level = kDefaultLevel;
  // Threads for the stream. 0: the run's own choice: ZORVIX_THREADS when
  // set, which fixes the mode (1 one thread, 2 the pipeline, 3 or more the
  // deferral); else, with a spare usable CPU, the two-thread mode that pays
  // at the level, falling back to one thread while two run slower. n >= 1:
  // this stream's share of the run's threads (a caller that codes several
  // streams at once gives each stream one first, a second after), the mode
  // n fixes when ZORVIX_THREADS is set, else chosen as for 0 within n.
  int threads = 0;
};

struct CompressResult {
  int64_t input_bytes = 0;
  int64_t archive_bytes = 0;  // the whole archive: header, body, FF bytes, trailer
  bool true_copies = true;    // no input came up short, grew or changed
};

// Writes the archive of the inputs, in list order, to sink: the header, the
// body, and after it the FF bytes and the trailer (checksums, modes, times,
// the folders). Raises FatalError when the sink fails at the end (check()
// says earlier).
CompressResult compress_archive(const std::vector<ArchiveInput>& inputs, const std::vector<ArchiveFolder>& folders,
                                ByteSink& sink, const CompressSettings& settings, CompressObserver& observer,
                                MemoryTally& tally);

// ----------------------------------------------------------------- extract

// An archive that cannot be read at all: nothing of it is extracted.
struct ArchiveRefused {
  enum Why {
    not_an_archive,     // no "zorvix -" line first
    header_corrupted,   // at `offset`: a line without its CR, a size not as written, a line too long
    header_damaged,     // a whole trailer shows that the header is not the one written
    header_unreadable,  // a header that cannot be read, before a whole trailer
  } why;
  int64_t offset = 0;
};

struct ListedFile {
  std::string stored_name;
  int32_t size = 0;
  // From a whole trailer found at the archive's end before decoding.
  bool mode_known = false;
  uint32_t mode = 0;
  int64_t mtime_ns = 0;
  bool link = false;  // a symbolic link, its bytes the target's text
};

struct ArchiveListing {
  int level = kDefaultLevel;
  bool header_complete = true;  // false: the archive ends inside its header
  std::vector<ListedFile> files;
  std::vector<ArchiveFolder> folders;  // from a whole trailer
  // What the end of a regular file said of the trailer, for a listing.
  enum class Trailer { none, whole, damaged, misfit } trailer = Trailer::none;
  int64_t trailer_files = 0;  // a misfit's count
  // Extracting: each file is judged as soon as it is decoded (a whole
  // trailer read from the end); otherwise every judgement comes at the end.
  bool judged_as_files_end = false;
};

// What becomes of a decoded file: the verdict's judgement.
enum class Fate {
  name,             // right (or as right as the format can tell): its own name
  name_and_report,  // right, and the archive flags it (short or changed when archived)
  keep_marked,      // failed its check, cannot be checked, or incomplete
};
enum class Failure { none, damaged, unverified, incomplete };
struct FileVerdict {
  Fate fate = Fate::name;
  Failure failure = Failure::none;
  std::string why;       // for keep_marked: "damaged", "unverified, the archive is cut short", ...
  bool restore = false;  // mode and time may be restored, from a whole trailer
  uint32_t mode = 0;     // ... these
  int64_t mtime_ns = 0;
  uint32_t flags = 0;     // name_and_report: 1 came up short, 2 changed, when archived
  bool link = false;      // a symbolic link: the bytes decoded are its target
  uint64_t checksum = 0;  // of the bytes decoded
  int64_t bytes = 0;      // how many were decoded
};

// Where a file's decoded bytes go: the program's. The codec never holds
// more than a buffer of them.
class FileOutput {
 public:
  virtual ~FileOutput() = default;
  virtual void write(const uint8_t* data, size_t n) = 0;
  // All the bytes there are (whole: every byte of the file's size).
  virtual void finish(bool whole) { (void)whole; }
};

class ExtractObserver {
 public:
  virtual ~ExtractObserver() = default;
  // The header was read (and, from a regular file, the trailer at its end).
  virtual void listed(const ArchiveListing& listing) { (void)listing; }
  // Whether the index-th file is asked for; the others are decoded and
  // dropped without a word.
  virtual bool wanted(int32_t index) {
    (void)index;
    return true;
  }
  // Where the index-th file's bytes go; null to decode and drop them (the
  // program refused the file, and said why).
  virtual FileOutput* begin_file(int32_t index) = 0;
  // Every 16 KiB of a file: the bytes of it decoded so far.
  virtual void progress(int64_t done) { (void)done; }
  // The judgement of a file whose output was given: at once when the
  // archive's trailer was known before decoding, otherwise at the end. A
  // file whose output ends with finish(false) is judged at the end.
  virtual void judged(int32_t index, const FileVerdict& verdict) = 0;
  // A file asked for that the body's breaking off kept from being decoded.
  virtual void not_reached(int32_t index, const std::string& why) = 0;
  // At the end: the folders a whole trailer records, with their modes and
  // times (none when it holds none, or is not whole).
  virtual void folders(const std::vector<ArchiveFolder>& folders) { (void)folders; }
};

struct ExtractResult {
  bool archive_whole = false;      // every check the archive offers held
  bool without_checksums = false;  // no trailer at all, and the body's end checked out
  bool body_checked = true;        // false when decoding stopped early on purpose
  // What was found wrong with the archive itself, a line each.
  std::vector<std::string> findings;
};

// Extracts the archive read from `archive` (from its first byte); `random`
// is the same archive read at any offset (its trailer is read from its end
// first), or null for a stream.
ExtractResult extract_archive(ByteSource& archive, RandomAccess* random, ExtractObserver& observer, MemoryTally& tally);

// The listing alone: the header, and the trailer at the end of a regular
// file. Decodes nothing.
ArchiveListing list_archive(ByteSource& archive, RandomAccess* random, MemoryTally& tally);

}  // namespace zorvix
