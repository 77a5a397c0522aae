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
#include <utility>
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
// between components) and the bytes to code: below 2^31 in a plain archive,
// any number in a parted one (which cuts a larger file into pieces). A symbolic link is
// stored as a file holding its target's text, marked as a link in the
// trailer: a reader of the plain format extracts that small file.
struct ArchiveInput {
  std::string stored_name;
  int64_t size = 0;
  bool link = false;
};

// The largest file a plain archive holds.
constexpr int64_t kLargestPlainFile = INT32_MAX;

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
  // With it: the bytes of every input done so far, and their total.
  virtual void run_progress(int64_t done, int64_t total) {
    (void)done;
    (void)total;
  }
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
// says earlier), and for an input of more than kLargestPlainFile bytes.
CompressResult compress_archive(const std::vector<ArchiveInput>& inputs, const std::vector<ArchiveFolder>& folders,
                                ByteSink& sink, const CompressSettings& settings, CompressObserver& observer,
                                MemoryTally& tally);

// The same for inputs without folders to record.
inline CompressResult compress_archive(const std::vector<ArchiveInput>& inputs, ByteSink& sink,
                                       const CompressSettings& settings, CompressObserver& observer,
                                       MemoryTally& tally) {
  return compress_archive(inputs, {}, sink, settings, observer, tally);
}

// ----------------------------------------------------------------- extract

// An archive that cannot be read at all: nothing of it is extracted.
struct ArchiveRefused {
  enum Why {
    not_an_archive,     // no "zorvix -" line first
    header_corrupted,   // at `offset`: a line without its CR, a size not as written, a line too long
    header_damaged,     // a whole trailer shows that the header is not the one written
    header_unreadable,  // a header that cannot be read, before a whole trailer
    directory_damaged,  // a parted archive whose directory fails its checks: `detail` says which
  };
  ArchiveRefused(Why w, int64_t at = 0, std::string text = {}) : why(w), offset(at), detail(std::move(text)) {}
  Why why;
  int64_t offset = 0;
  std::string detail;
};

struct ListedFile {
  std::string stored_name;
  int64_t size = 0;
  // From a whole trailer found at the archive's end before decoding.
  bool mode_known = false;
  uint32_t mode = 0;
  int64_t mtime_ns = 0;
  bool link = false;  // a symbolic link, its bytes the target's text
  // In a parted archive: the part that holds it (its first piece) and how
  // many pieces it is in.
  int32_t part = 0;
  int32_t pieces = 1;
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
  // A parted archive: its parts and their size (the directory read).
  bool parted = false;
  int32_t parts = 0;
  int64_t part_size = 0;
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
  uint32_t flags = 0;      // name_and_report: 1 came up short, 2 changed, when archived
  bool link = false;       // a symbolic link: the bytes decoded are its target
  uint64_t checksum = 0;   // of the bytes decoded (as FileChecksum takes it)
  int64_t bytes = 0;       // how many were decoded
  int64_t piece_size = 0;  // a file in pieces: the checksum is FileChecksum's of pieces this size
  bool waited = false;     // judged some time after its output finished, not at once
};

// The checksum a verdict gives of a file's bytes: checksum_of them, or for a
// file in pieces of a parted archive (piece_size > 0), the checksum of its
// pieces' checksums in order, each as 8 bytes little-endian, so that pieces
// decoded at once on several threads are checked without reading the file
// again.
class FileChecksum {
 public:
  explicit FileChecksum(int64_t piece_size = 0) : piece_size_(piece_size) {}
  void add(const void* data, size_t n);
  // Once, after the last byte.
  uint64_t value();

 private:
  void add_piece();

  int64_t piece_size_;
  int64_t in_piece_ = 0;  // bytes of the current piece added
  int64_t pieces_ = 0;    // pieces added to of_pieces_
  Checksum piece_;
  Checksum of_pieces_;
};

// Where a file's decoded bytes go: the program's. The codec never holds
// more than a buffer of them.
class FileOutput {
 public:
  virtual ~FileOutput() = default;
  virtual void write(const uint8_t* data, size_t n) = 0;
  // A file in pieces of a parted archive: its bytes come only this way, each
  // piece's at its own offset, the pieces on several threads at once. An
  // output that cannot take them raises FatalError (the default does).
  virtual void write_at(int64_t offset, const uint8_t* data, size_t n);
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
  // Every 16 KiB of a file: the bytes of it decoded so far. Not told for
  // the files of a parted archive, whose parts are decoded at once.
  virtual void progress(int64_t done) { (void)done; }
  // The bytes decoded so far of the whole run and its total (of a parted
  // archive: of the parts decoded).
  virtual void run_progress(int64_t done, int64_t total) {
    (void)done;
    (void)total;
  }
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

// What a parted archive's extraction may use: threads to decode its parts
// at once (0: ZORVIX_THREADS, else every CPU the process may run on) and
// memory for them (0: ZORVIX_MEMORY, else half the physical memory). A
// plain archive is one stream, decoded on one thread.
struct ExtractSettings {
  int threads = 0;
  int64_t memory_budget = 0;
};

// Extracts the archive read from `archive` (from its first byte), plain or
// parted; `random` is the same archive read at any offset (its trailer, or
// index, is read from its end first), or null for a stream.
//
// A parted archive read at any offset has its parts decoded at once: then
// the observer's calls come from the threads that decode them, one call at
// a time (the codec holds a lock around each), and only FileOutput's write
// and write_at run outside it, at once for different files. From a stream
// the parts are decoded in turn on the calling thread.
ExtractResult extract_archive(ByteSource& archive, RandomAccess* random, ExtractObserver& observer, MemoryTally& tally,
                              const ExtractSettings& settings = {});

// The listing alone: the header, and the trailer at the end of a regular
// file (of a parted archive: its directory). Decodes nothing.
ArchiveListing list_archive(ByteSource& archive, RandomAccess* random, MemoryTally& tally);

// ------------------------------------------------------------------ parted
//
// A parted archive holds its files in independent parts, each a complete
// plain archive, so that the parts are coded and decoded at once, one per
// core. It starts with a directory (every file's name, size, mode, time,
// checksum and pieces, every folder, each part's length), then the parts,
// then an index of where each part lies. Its bytes depend on the inputs,
// the level and the part size alone, never on the threads or the memory a
// run has. Files go into parts in list order, a part taking whole files
// while its input stays at most the part size; a larger file is cut into
// pieces of the part size (the last one shorter), each the only file of its
// own part and stored there under the file's name and a piece suffix, so
// that no reader of a part alone gives part of a file the file's name.

// The part size's bounds: a part's input stays below 2 GiB, as a plain
// archive's files must, and a part is never so small that its header and
// trailer outweigh it.
constexpr int64_t kLargestPartSize = kLargestPlainFile;
constexpr int64_t kSmallestPartSize = 1024;

// The part size for a level and the inputs' total bytes: what a run uses
// unless ZORVIX_PART_SIZE or the settings say otherwise.
int64_t rule_part_size(int level, int64_t total_bytes);

// The name a piece is stored under in its part: "NAME.piece-2-of-7".
std::string piece_name(const std::string& stored_name, int32_t piece, int32_t pieces);

struct PartedSettings {
  int level = kDefaultLevel;
  int64_t part_size = 0;      // 0: ZORVIX_PART_SIZE, else rule_part_size
  int threads = 0;            // the run's thread budget; 0 as ExtractSettings
  int64_t memory_budget = 0;  // 0 as ExtractSettings
};

// The archive a parted compression writes: its bytes in order, and the
// directory written again over its first bytes once every part is in.
class ArchiveSink : public ByteSink {
 public:
  virtual bool write_at(int64_t offset, const uint8_t* data, size_t n) = 0;
};

// Where a part waits, from its coding to its turn to join the archive
// (parts finish out of order): written once through sink(), then read back
// once through bytes(). Destroyed, it removes what it holds.
class PartStore {
 public:
  virtual ~PartStore() = default;
  virtual ByteSink& sink() = 0;
  virtual ByteSource& bytes() = 0;
};

// How a parted compression runs: its parts, their size, and how many are
// coded at once (the thread and memory budgets allow).
struct PartedPlan {
  int32_t parts = 0;
  int64_t part_size = 0;
  int threads = 1;  // the run's thread budget
  int at_once = 1;
  int threads_per_part = 1;  // the most threads one part's coder gets
  int64_t part_memory = 0;   // what one part's coder is reckoned to take
};

// The program's side of a parted compression. Every call comes one at a
// time (the codec holds a lock around each) from the threads that code the
// parts; the readers and stores it returns are then used by one thread each
// without the lock.
class PartedCompressObserver {
 public:
  virtual ~PartedCompressObserver() = default;
  virtual void planned(const PartedPlan& plan) { (void)plan; }
  // The index-th input's bytes from `offset` on (past 0 for a piece).
  virtual std::unique_ptr<InputReader> open(int32_t index, int64_t offset) = 0;
  virtual std::unique_ptr<PartStore> new_part(int32_t part) = 0;
  // A file, or one piece of it (piece counts from 1; pieces is 1 for a
  // whole file), begun and ended in its part.
  virtual void file_begins(int32_t index, int32_t piece, int32_t pieces) {
    (void)index;
    (void)piece;
    (void)pieces;
  }
  virtual void note(const std::string& text) { (void)text; }
  virtual void file_ends(int32_t index, int32_t piece, int32_t pieces, const CodedFile& coded) {
    (void)index;
    (void)piece;
    (void)pieces;
    (void)coded;
  }
  // The bytes of every input coded so far, and their total.
  virtual void run_progress(int64_t done, int64_t total) {
    (void)done;
    (void)total;
  }
  // Called every 64 KiB of input: where the program stops the run (raising
  // FatalError) when its archive or a store can take no more.
  virtual void check() {}
};

// Writes the parted archive of the inputs (any sizes) and the folders to
// `archive`. Raises FatalError (a sink that fails, a part size out of its
// bounds) and std::bad_alloc; the first error of any thread ends the run.
CompressResult compress_parted(const std::vector<ArchiveInput>& inputs, const std::vector<ArchiveFolder>& folders,
                               ArchiveSink& archive, const PartedSettings& settings, PartedCompressObserver& observer,
                               MemoryTally& tally);

// The thread budget a run has unless told otherwise: ZORVIX_THREADS, else
// the CPUs the process may run on.
int default_thread_budget();

// Whether a plain compression of this much input on this machine would be
// faster parted: at least four parts' worth, and more than one CPU to run
// them on.
bool parted_would_pay(int level, int64_t total_bytes);

}  // namespace zorvix
