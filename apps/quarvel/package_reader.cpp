#include "quarvel/package_reader.h"

#include <algorithm>
#include <ctime>

#include "platform/bytes.h"
#include "platform/error.h"

namespace quarvel::cli {

namespace {

// Record layouts (all fields little-endian).
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;

std::uint16_t U16(const std::string& bytes, std::size_t at) { return GetLE16(bytes.data() + at); }
std::uint32_t U32(const std::string& bytes, std::size_t at) { return GetLE32(bytes.data() + at); }

}  // namespace

PackageReader::PackageReader(const std::string& fileName)
    : file_(std::make_unique<FileStream>(fileName, FileMode::OpenRead, ShareMode::DenyWrite)) {
    fileSize_ = file_->Size();

    // The end record is the last thing in the file, followed only by its
    // comment: searched for from the end, the first one whose comment ends
    // exactly at the end of the file.
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::int64_t>(fileSize_, kEndSize + kMaxComment));
    std::string tail(tailSize, '\0');
    tail.resize(ReadAt(fileSize_ - static_cast<std::int64_t>(tailSize), tail.data(), tailSize));
    std::size_t end = std::string::npos;
    for (std::size_t at = tail.size() >= kEndSize ? tail.size() - kEndSize + 1 : 0; at-- > 0;) {
        if (U32(tail, at) == kEndSignature && at + kEndSize + U16(tail, at + 20) == tail.size()) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos)
        throw EDamagedPackage("no end of central directory record: not a zip archive, or cut short");
    endRecordOffset_ = fileSize_ - static_cast<std::int64_t>(tail.size() - end);
    const std::uint16_t count = U16(tail, end + 10);
    if (U16(tail, end + 4) != 0 || U16(tail, end + 6) != 0 || U16(tail, end + 8) != count)
        throw EDamagedPackage("the archive spans several disks");
    directorySize_ = U32(tail, end + 12);
    directoryOffset_ = U32(tail, end + 16);
    if (std::int64_t(directoryOffset_) + directorySize_ > endRecordOffset_)
        throw EDamagedPackage(Format("the central directory (%u bytes at offset %u) runs past the end record at %lld",
                           directorySize_, directoryOffset_, static_cast<long long>(endRecordOffset_)));

    std::string directory(directorySize_, '\0');
    if (ReadAt(directoryOffset_, directory.data(), directory.size()) != directory.size())
        throw EDamagedPackage("the central directory is cut short");
    std::size_t at = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (at + kCentralSize > directory.size() || U32(directory, at) != kCentralSignature)
            throw EDamagedPackage(Format("central directory header %d of %d is missing or damaged", i + 1, count));
        ListedEntry entry;
        entry.versionMadeBy = U16(directory, at + 4);
        entry.versionNeeded = U16(directory, at + 6);
        entry.flags = U16(directory, at + 8);
        entry.method = U16(directory, at + 10);
        entry.dosTime = U16(directory, at + 12);
        entry.dosDate = U16(directory, at + 14);
        entry.crc = U32(directory, at + 16);
        entry.compressedSize = U32(directory, at + 20);
        entry.size = U32(directory, at + 24);
        const std::size_t nameLength = U16(directory, at + 28);
        const std::size_t extraLength = U16(directory, at + 30);
        const std::size_t commentLength = U16(directory, at + 32);
        entry.diskStart = U16(directory, at + 34);
        entry.externalAttributes = U32(directory, at + 38);
        entry.localOffset = U32(directory, at + 42);
        at += kCentralSize;
        if (at + nameLength + extraLength + commentLength > directory.size())
            throw EDamagedPackage(Format("central directory header %d of %d runs past the directory", i + 1, count));
        entry.name = directory.substr(at, nameLength);
        entry.extra = directory.substr(at + nameLength, extraLength);
        entry.comment = directory.substr(at + nameLength + extraLength, commentLength);
        at += nameLength + extraLength + commentLength;
        entries_.push_back(std::move(entry));
    }
    if (at != directory.size())
        throw EDamagedPackage(Format("the central directory holds %lld bytes beyond its %d headers",
                           static_cast<long long>(directory.size() - at), count));
}

LocalHeader PackageReader::ReadLocalHeader(const ListedEntry& entry) {
    std::string fixed(kLocalSize, '\0');
    if (ReadAt(entry.localOffset, fixed.data(), kLocalSize) != kLocalSize || U32(fixed, 0) != kLocalSignature)
        throw EDamagedPackage(Format("no local header at offset %u", entry.localOffset));
    LocalHeader header;
    header.versionNeeded = U16(fixed, 4);
    header.flags = U16(fixed, 6);
    header.method = U16(fixed, 8);
    header.dosTime = U16(fixed, 10);
    header.dosDate = U16(fixed, 12);
    header.crc = U32(fixed, 14);
    header.compressedSize = U32(fixed, 18);
    header.size = U32(fixed, 22);
    const std::size_t nameLength = U16(fixed, 26);
    const std::size_t extraLength = U16(fixed, 28);
    header.name.resize(nameLength);
    const std::int64_t nameAt = std::int64_t(entry.localOffset) + static_cast<std::int64_t>(kLocalSize);
    if (ReadAt(nameAt, header.name.data(), nameLength) != nameLength)
        throw EDamagedPackage(Format("the local header at offset %u is cut short", entry.localOffset));
    header.dataOffset = nameAt + static_cast<std::int64_t>(nameLength + extraLength);
    return header;
}

std::size_t PackageReader::ReadAt(std::int64_t offset, void* buffer, std::size_t count) {
    if (offset < 0 || offset >= fileSize_) return 0;
    return file_->ReadAt(offset, buffer, count);
}

std::string MethodName(const ListedEntry& entry) {
    if (entry.method == 0) return "Stored";
    if (entry.method == 8) {
        static const char kLevels[] = {'N', 'X', 'F', 'S'};
        return std::string("Defl:") + kLevels[(entry.flags >> 1) & 3];
    }
    return Format("Unk:%03u", entry.method);
}

int SavedPercent(std::uint64_t size, std::uint64_t compressedSize) {
    if (size == 0) return 0;
    // Past 2,000,000 bytes the size is scaled down first, as unzip does.
    const bool large = size > 2000000;
    const std::uint64_t denominator = large ? size / 1000 : size;
    const std::uint64_t scale = large ? 1 : 1000;
    const bool shrank = size >= compressedSize;
    const std::uint64_t difference = shrank ? size - compressedSize : compressedSize - size;
    const auto perMille = static_cast<std::int64_t>((scale * difference + denominator / 2) / denominator);
    const auto percent = static_cast<int>((perMille + 5) / 10);
    return shrank ? percent : -percent;
}

DateTime DecodeDosDateTime(std::uint16_t date, std::uint16_t time) {
    DateTime stamp;
    stamp.year = 1980 + (date >> 9);
    stamp.month = (date >> 5) & 15;
    stamp.day = date & 31;
    stamp.hour = time >> 11;
    stamp.minute = (time >> 5) & 63;
    stamp.second = (time & 31) * 2;
    return stamp;
}

std::string FormatDosDateTime(std::uint16_t date, std::uint16_t time) {
    const DateTime stamp = DecodeDosDateTime(date, time);
    return Format("%04d-%02d-%02d %02d:%02d", stamp.year, stamp.month, stamp.day, stamp.hour, stamp.minute);
}

std::string FormatEntryTime(const ListedEntry& entry) {
    const std::string& extra = entry.extra;
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const std::uint16_t id = U16(extra, at);
        const std::size_t length = U16(extra, at + 2);
        if (at + 4 + length > extra.size()) break;
        // Flags, then the modification time when bit 0 is set.
        if (id == 0x5455 && length >= 5 && (extra[at + 4] & 1) != 0) {
            const std::time_t seconds = static_cast<std::int32_t>(U32(extra, at + 5));
            std::tm local {};
#if defined(_WIN32)
            const bool known = localtime_s(&local, &seconds) == 0;
#else
            const bool known = localtime_r(&seconds, &local) != nullptr;
#endif
            if (known) {
                return Format("%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                              local.tm_hour, local.tm_min);
            }
        }
        at += 4 + length;
    }
    return FormatDosDateTime(entry.dosDate, entry.dosTime);
}

}  // namespace quarvel::cli
