// Compressing a list of inputs into an archive: the header, the body coded
// as one stream, then the FF bytes and the trailer.
#include <string>

#include "base/fatal_error.h"
#include "codec/archive_header.h"
#include "codec/archive_trailer.h"
#include "codec/checksum.h"
#include "codec/compress_file.h"
#include "codec/zorvix.h"
#include "coding/archive_coder.h"

namespace zorvix {

namespace {

// Hands bytes to the sink; a failure is the program's to tell (check()),
// or, if it says nothing, a fatal error here.
void write_or_fail(ByteSink& sink, const std::string& bytes, CompressObserver& observer) {
  if (sink.write(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) return;
  observer.check();
  fatal_error("The archive could not be written");
}

}  // namespace

CompressResult compress_archive(const std::vector<ArchiveInput>& inputs, const std::vector<ArchiveFolder>& folders,
                                ByteSink& sink, const CompressSettings& settings, CompressObserver& observer,
                                MemoryTally& tally) {
  Trailer trailer;
  return compress_plain(inputs, folders, sink, settings, observer, tally, trailer);
}

CompressResult compress_plain(const std::vector<ArchiveInput>& inputs, const std::vector<ArchiveFolder>& folders,
                              ByteSink& sink, const CompressSettings& settings, CompressObserver& observer,
                              MemoryTally& tally, Trailer& trailer) {
  for (const ArchiveInput& in : inputs) {
    if (in.size > kLargestPlainFile || in.size < 0) {
      fatal_error("A file of 2 GiB or more goes only into a parted archive");
    }
  }
  CompressResult result;
  const std::string header = header_bytes(settings.level, inputs);
  write_or_fail(sink, header, observer);
  trailer = Trailer();
  trailer.entries.resize(inputs.size());
  trailer.folders = folders;
  trailer.header_checksum = checksum_of(header.data(), header.size());
  // The body's checksum is taken as the coder writes it.
  ChecksumSink body_sum;
  TappedSink body(sink, body_sum);
  int64_t body_bytes = 0;
  {
    ArchiveCoder coder(body, settings.level, tally, true, settings.threads);
    FileCompressor compressor(coder, tally, observer);
    for (size_t i = 0; i < inputs.size(); ++i) {
      const int32_t index = int32_t(i);
      std::unique_ptr<InputReader> in = observer.open(index);
      observer.file_begins(index);
      const CodedFile coded = compressor.compress_file(*in, int32_t(inputs[i].size), trailer.entries[i]);
      if (inputs[i].link) trailer.entries[i].flags |= kFileLink;
      if (coded.short_why || coded.grew || coded.changed) result.true_copies = false;
      result.input_bytes += inputs[i].size;
      observer.file_ends(index, coded);
      observer.check();
    }
    if (!coder.flush()) {
      observer.check();
      fatal_error("The archive could not be written");
    }
    body_bytes = coder.bytes_written();
  }
  trailer.body_checksum = body_sum.value();
  // The FF bytes that every reader of the body meets past its end anyway,
  // then the trailer.
  const std::string after_body = std::string(size_t(kTrailerGapBytes), char(kTrailerGapByte)) + encode_trailer(trailer);
  write_or_fail(sink, after_body, observer);
  result.archive_bytes = int64_t(header.size()) + body_bytes + int64_t(after_body.size());
  return result;
}

}  // namespace zorvix
