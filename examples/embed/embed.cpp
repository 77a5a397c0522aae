// Round-trips a file through a zorvix archive held in memory, with nothing
// but the library's public header: embed FILE [LEVEL]. Prints the sizes and
// whether the bytes came back; exits 0 only when they did.
#include <zorvix/zorvix.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The one input: bytes in memory.
class Bytes final : public zorvix::InputReader {
 public:
  // The count starts at the full size and read() lowers it by what the source really gave, so
  // short reads keep it exact.
  explicit Bytes(const std::string& bytes) : source_(bytes), left_(bytes.size()) {}
  size_t read(uint8_t* data, size_t n) override {
    const size_t got = source_.read(data, n);
    left_ -= got;
    return got;
  }
  uint32_t mode() const override { return 0644; }
  int64_t mtime_ns() const override { return 0; }
  const char* failure() const override { return nullptr; }
  // True while bytes remain unread: with 10 bytes held and 8 read, left_ is 2 and the input counts
  // as longer than was taken.
  bool grew() override { return left_ > 0; }
  bool changed() override { return false; }

 private:
  zorvix::MemorySource source_;
  size_t left_;
};

// Hands out a fresh reader over the same string at each open; the index is ignored because main
// lists a single input.
class Give final : public zorvix::CompressObserver {
 public:
  explicit Give(const std::string& bytes) : bytes_(bytes) {}
  std::unique_ptr<zorvix::InputReader> open(int32_t) override { return std::make_unique<Bytes>(bytes_); }

 private:
  // A reference, so the string must outlive this object; main's original does.
  const std::string& bytes_;
};

// Keeps the one file's bytes, and whether the archive vouched for them.
class Take final : public zorvix::ExtractObserver, public zorvix::FileOutput {
 public:
  // The object is its own output, so the pointer returned stays owned by main.
  zorvix::FileOutput* begin_file(int32_t) override { return this; }
  void write(const uint8_t* data, size_t n) override { bytes.append(reinterpret_cast<const char*>(data), n); }
  // Any other fate, name_and_report included, leaves the flag false.
  void judged(int32_t, const zorvix::FileVerdict& v) override { right = v.fate == zorvix::Fate::name; }
  void not_reached(int32_t, const std::string&) override {}

  std::string bytes;
  bool right = false;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: embed FILE [LEVEL]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The iterators bypass the stream's state, so this catches a failed open, which sets failbit
  // without eofbit; an empty file goes on.
  if (!in.eof() && !in) return 2;
  try {
    zorvix::check_environment();
    zorvix::MemoryTally tally;
    zorvix::CompressSettings settings;
    settings.level = argc > 2 ? std::atoi(argv[2]) : 1;
    zorvix::MemorySink archive;
    Give give(original);
    // The listed size has to equal what Bytes will deliver.
    const std::vector<zorvix::ArchiveInput> inputs = {{"file", int64_t(original.size())}};
    const zorvix::CompressResult made = zorvix::compress_archive(inputs, archive, settings, give, tally);

    zorvix::MemorySource source(archive.bytes());
    Take take;
    // With nullptr for random access the archive is read as a stream, in order, which suits the
    // appending write().
    const zorvix::ExtractResult read = zorvix::extract_archive(source, nullptr, take, tally);
    const bool same = take.right && read.archive_whole && take.bytes == original;
    std::cout << made.input_bytes << " -> " << made.archive_bytes << " bytes at level " << settings.level << ", "
              << (same ? "the same bytes back" : "NOT the same bytes back") << "\n";
    return same ? 0 : 1;
  } catch (const zorvix::FatalError& e) {
    std::cerr << (e.message ? e.message : "fatal error") << "\n";
  } catch (const zorvix::ArchiveRefused&) {
    std::cerr << "the archive was refused\n";
  }
  // Both handlers end here, keeping status 1 for a finished round trip that did not match.
  return 2;
}
