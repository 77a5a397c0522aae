// Reading a parted archive: its directory and index checked, its parts
// decoded as plain archives (at once from a regular file, in turn from a
// stream), the pieces of each file gathered, and each file judged by its
// part's verdict and by the directory.
#pragma once

#include <cstdint>

#include "base/byte_stream.h"
#include "codec/zorvix.h"

namespace zorvix {

// A plain archive from its first byte, as extract_archive reads one.
ExtractResult extract_plain(ByteSource& archive, RandomAccess* random, ExtractObserver& observer, MemoryTally& tally);

// A parted archive whose first 8 bytes, its magic, were read already.
ExtractResult extract_parted(ByteSource& archive, const uint8_t magic[8], RandomAccess* random,
                             ExtractObserver& observer, MemoryTally& tally, const ExtractSettings& settings);
ArchiveListing list_parted(ByteSource& archive, const uint8_t magic[8], RandomAccess* random);

}  // namespace zorvix
