// An entry's data read back from a package: inflated by zlib when deflated,
// in chunks, each piece handed on as it comes, with its CRC-32 and length
// counted. Shared by verify and report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "quarvel/package_reader.h"

namespace quarvel {
class TMutex;
}

namespace quarvel::cli {

struct EntryData {
    std::string problem;  // why the stream could not be read to its end; "" when it could
    std::uint32_t crc = 0;
    std::uint64_t size = 0;  // bytes produced
    std::int64_t end = 0;    // the file offset after the compressed data
};

// Reads the data of entry that starts at dataOffset, handing each piece to
// take. With lock, every read of the file holds it (for readers on several
// threads). Stops once more than stopAfter bytes came out (a stream that
// inflates beyond what the directory says need not be followed to its end).
EntryData ReadEntryData(PackageReader& reader, const ListedEntry& entry, std::int64_t dataOffset,
                        const std::function<void(const unsigned char*, std::size_t)>& take, TMutex* lock = nullptr,
                        std::uint64_t stopAfter = std::numeric_limits<std::uint64_t>::max());

}  // namespace quarvel::cli
