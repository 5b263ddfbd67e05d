/*
 * Finds the end record at the tail of an archive and turns the central directory it points to into
 * a list of entries, throwing EDamagedPackage as soon as a field does not fit the bytes around it.
 * A constructed reader thus holds the complete directory in memory. Local headers are read later,
 * one at a time: ReadLocalHeader gives the data offset, EntryEnd needs that result to find where
 * the entry stops, and FindOverlaps compares the resulting spans. The remaining functions turn raw
 * directory fields into values for a listing and keep no state.
 */
#include "quarvel/package_reader.h"

#include <algorithm>
#include <ctime>

#include "platform/bytes.h"
#include "platform/error.h"

namespace quarvel::cli {

namespace {

// Record layouts (all fields little-endian), by the names the zip writer
// gives them; the reader keeps its own copy, since it checks what the writer
// wrote.
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// These sizes cover the fixed part of each record only; names, extra fields and comments follow
// it, with their lengths stored inside the fixed part.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kDescriptorSize = 12;  // without its optional signature
constexpr std::size_t kMaxComment = 0xFFFF;

// Local header offsets.
constexpr std::size_t kLhVersionNeeded = 4;
constexpr std::size_t kLhFlags = 6;
constexpr std::size_t kLhMethod = 8;
constexpr std::size_t kLhTime = 10;
constexpr std::size_t kLhDate = 12;
constexpr std::size_t kLhCrc32 = 14;
constexpr std::size_t kLhCompressedSize = 18;
constexpr std::size_t kLhUncompressedSize = 22;
constexpr std::size_t kLhNameLength = 26;
constexpr std::size_t kLhExtraLength = 28;

// Central directory header offsets.
constexpr std::size_t kCdhVersionMadeBy = 4;
// The central header has one more 16-bit field in front, so the fields it shares with the local
// header, up to the extra length, sit two bytes later here: flags at 8 instead of 6, CRC at 16
// instead of 14.
constexpr std::size_t kCdhVersionNeeded = 6;
constexpr std::size_t kCdhFlags = 8;
constexpr std::size_t kCdhMethod = 10;
constexpr std::size_t kCdhTime = 12;
constexpr std::size_t kCdhDate = 14;
constexpr std::size_t kCdhCrc32 = 16;
constexpr std::size_t kCdhCompressedSize = 20;
constexpr std::size_t kCdhUncompressedSize = 24;
constexpr std::size_t kCdhNameLength = 28;
constexpr std::size_t kCdhExtraLength = 30;
constexpr std::size_t kCdhCommentLength = 32;
constexpr std::size_t kCdhDiskNumberStart = 34;
constexpr std::size_t kCdhExternalAttributes = 38;
constexpr std::size_t kCdhLocalHeaderOffset = 42;

// End record offsets.
constexpr std::size_t kEndDiskNumber = 4;
constexpr std::size_t kEndDirectoryDisk = 6;
constexpr std::size_t kEndEntriesOnDisk = 8;
constexpr std::size_t kEndEntriesTotal = 10;
constexpr std::size_t kEndDirectorySize = 12;
constexpr std::size_t kEndDirectoryOffset = 16;
constexpr std::size_t kEndCommentLength = 20;

// Extended timestamp extra field: a header of id and length, flags, then the
// modification time when flag bit 0 is set.
constexpr std::uint16_t kExtendedTimestampId = 0x5455;
constexpr std::size_t kExtraHeaderSize = 4;

// Neither helper checks bounds: the caller must already know that two or four bytes exist at this
// position.
std::uint16_t U16(const std::string& bytes, std::size_t at) { return GetLE16(bytes.data() + at); }
std::uint32_t U32(const std::string& bytes, std::size_t at) { return GetLE32(bytes.data() + at); }

}  // namespace

PackageReader::PackageReader(const std::string& fileName)
    : file_(std::make_unique<FileStream>(fileName, FileMode::OpenRead, ShareMode::DenyWrite)) {
    // Must be set before the first ReadAt, which returns 0 for an offset at or past fileSize_;
    // left at 0, the search below would see an empty tail.
    fileSize_ = file_->Size();

    // The end record is the last thing in the file, followed only by its
    // comment: searched for from the end, the first one whose comment ends
    // exactly at the end of the file.
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::int64_t>(fileSize_, kEndSize + kMaxComment));
    // The window is at most 22 + 65535 = 65557 bytes, the longest an end record and its comment
    // can be, so a large archive is not read whole to find it.
    std::string tail(tailSize, '\0');
    tail.resize(ReadAt(fileSize_ - static_cast<std::int64_t>(tailSize), tail.data(), tailSize));
    std::size_t end = std::string::npos;
    // The start is one too high because at-- lowers it before the body runs: a 22-byte tail starts
    // at 1 and tests only position 0. A tail under 22 bytes starts at 0 and tests nothing. Each
    // tested position has a full record behind it, so the fixed fields can be read without further
    // checks.
    for (std::size_t at = tail.size() >= kEndSize ? tail.size() - kEndSize + 1 : 0; at-- > 0;) {
        if (U32(tail, at) == kEndSignature && at + kEndSize + U16(tail, at + kEndCommentLength) == tail.size()) {
            end = at;
            break;
        }
    }
    if (end == std::string::npos)
        throw EDamagedPackage("no end of central directory record: not a zip archive, or cut short");
    // Turns the position in the tail into one in the file: with 1000 bytes and no comment, end is
    // 978 and so is the offset. In a longer file the two differ by the bytes before the tail.
    endRecordOffset_ = fileSize_ - static_cast<std::int64_t>(tail.size() - end);
    comment_ = tail.substr(end + kEndSize);
    const std::uint16_t count = U16(tail, end + kEndEntriesTotal);
    if (U16(tail, end + kEndDiskNumber) != 0 || U16(tail, end + kEndDirectoryDisk) != 0 ||
        U16(tail, end + kEndEntriesOnDisk) != count)
        throw EDamagedPackage("the archive spans several disks");
    directorySize_ = U32(tail, end + kEndDirectorySize);
    directoryOffset_ = U32(tail, end + kEndDirectoryOffset);
    // Widened to 64 bits, since two 32-bit values could wrap to a small sum and pass. This check
    // also keeps the directory buffer allocated next from being larger than the file.
    if (std::int64_t(directoryOffset_) + directorySize_ > endRecordOffset_)
        throw EDamagedPackage(Format("the central directory (%u bytes at offset %u) runs past the end record at %lld",
                           directorySize_, directoryOffset_, static_cast<long long>(endRecordOffset_)));

    std::string directory(directorySize_, '\0');
    if (ReadAt(directoryOffset_, directory.data(), directory.size()) != directory.size())
        throw EDamagedPackage("the central directory is cut short");
    std::size_t at = 0;
    for (std::uint16_t i = 0; i < count; ++i) {
        // The size test has to come first: it guarantees the 46 bytes that the signature test and
        // the field reads below rely on.
        if (at + kCentralSize > directory.size() || U32(directory, at) != kCentralSignature)
            throw EDamagedPackage(Format("central directory header %d of %d is missing or damaged", i + 1, count));
        ListedEntry entry;
        entry.versionMadeBy = U16(directory, at + kCdhVersionMadeBy);
        entry.versionNeeded = U16(directory, at + kCdhVersionNeeded);
        entry.flags = U16(directory, at + kCdhFlags);
        entry.method = U16(directory, at + kCdhMethod);
        entry.dosTime = U16(directory, at + kCdhTime);
        entry.dosDate = U16(directory, at + kCdhDate);
        entry.crc = U32(directory, at + kCdhCrc32);
        entry.compressedSize = U32(directory, at + kCdhCompressedSize);
        entry.size = U32(directory, at + kCdhUncompressedSize);
        const std::size_t nameLength = U16(directory, at + kCdhNameLength);
        const std::size_t extraLength = U16(directory, at + kCdhExtraLength);
        const std::size_t commentLength = U16(directory, at + kCdhCommentLength);
        entry.diskStart = U16(directory, at + kCdhDiskNumberStart);
        entry.externalAttributes = U32(directory, at + kCdhExternalAttributes);
        entry.localOffset = U32(directory, at + kCdhLocalHeaderOffset);
        at += kCentralSize;
        // The three lengths come from the file, up to 65535 each, so their sum is checked before
        // the strings are cut out. They lie in the order name, extra, comment.
        if (at + nameLength + extraLength + commentLength > directory.size())
            throw EDamagedPackage(Format("central directory header %d of %d runs past the directory", i + 1, count));
        entry.name = directory.substr(at, nameLength);
        entry.extra = directory.substr(at + nameLength, extraLength);
        entry.comment = directory.substr(at + nameLength + extraLength, commentLength);
        at += nameLength + extraLength + commentLength;
        entries_.push_back(std::move(entry));
    }
    // The headers must use up the directory exactly; leftover bytes mean that the count and the
    // size in the end record disagree.
    if (at != directory.size())
        throw EDamagedPackage(Format("the central directory holds %lld bytes beyond its %d headers",
                           static_cast<long long>(directory.size() - at), count));
}

// Returns the local fields as they stand and does not compare them with the directory's, which is
// left to the caller.
LocalHeader PackageReader::ReadLocalHeader(const ListedEntry& entry) {
    std::string fixed(kLocalSize, '\0');
    if (ReadAt(entry.localOffset, fixed.data(), kLocalSize) != kLocalSize || U32(fixed, 0) != kLocalSignature)
        throw EDamagedPackage(Format("no local header at offset %u", entry.localOffset));
    LocalHeader header;
    header.versionNeeded = U16(fixed, kLhVersionNeeded);
    header.flags = U16(fixed, kLhFlags);
    header.method = U16(fixed, kLhMethod);
    header.dosTime = U16(fixed, kLhTime);
    header.dosDate = U16(fixed, kLhDate);
    header.crc = U32(fixed, kLhCrc32);
    header.compressedSize = U32(fixed, kLhCompressedSize);
    header.size = U32(fixed, kLhUncompressedSize);
    const std::size_t nameLength = U16(fixed, kLhNameLength);
    const std::size_t extraLength = U16(fixed, kLhExtraLength);
    header.name.resize(nameLength);
    const std::int64_t nameAt = std::int64_t(entry.localOffset) + static_cast<std::int64_t>(kLocalSize);
    if (ReadAt(nameAt, header.name.data(), nameLength) != nameLength)
        throw EDamagedPackage(Format("the local header at offset %u is cut short", entry.localOffset));
    // Uses the local header's own extra length, as it may differ from the directory's. A header at
    // 100 with an 8-byte name and no extra field gives 100 + 30 + 8 = 138. The result is not
    // compared with the file size here.
    header.dataOffset = nameAt + static_cast<std::int64_t>(nameLength + extraLength);
    return header;
}

std::int64_t PackageReader::EntryEnd(const ListedEntry& entry, const LocalHeader& local) {
    // The size comes from the directory because a local header written with a data descriptor may
    // hold zero instead.
    const std::int64_t dataEnd = local.dataOffset + static_cast<std::int64_t>(entry.compressedSize);
    if ((entry.flags & kFlagDataDescriptor) == 0) return dataEnd;
    unsigned char signature[4];
    // A short read counts as no signature, so the end may lie past the end of the file; compare it
    // with the directory offset before relying on it.
    const bool hasSignature = ReadAt(dataEnd, signature, 4) == 4 && GetLE32(signature) == kDescriptorSignature;
    return dataEnd + static_cast<std::int64_t>(kDescriptorSize) + (hasSignature ? 4 : 0);
}

std::size_t PackageReader::ReadAt(std::int64_t offset, void* buffer, std::size_t count) {
    if (offset < 0 || offset >= fileSize_) return 0;
    return file_->ReadAt(offset, buffer, count);
}

// Takes the spans by value because it sorts them. With spans 0-100, 50-80 and 90-120, the second
// and the third are both reported against the first, although the third does not touch the second.
std::vector<Overlap> FindOverlaps(std::vector<EntrySpan> spans, std::int64_t directoryOffset) {
    // In file order, each span must begin at or after the furthest end of
    // those before it: one pass finds a span inside another as well as two
    // that share bytes, however many point at the same place.
    std::sort(spans.begin(), spans.end(), [](const EntrySpan& a, const EntrySpan& b) {
        // Of spans with the same start, the one listed first in the directory counts as the
        // earlier, so the later one is reported.
        return a.start != b.start ? a.start < b.start : a.entry < b.entry;
    });
    std::vector<Overlap> overlaps;
    // Points into spans, which must not grow or be reordered during the loop; the results hold
    // copies and outlive it.
    const EntrySpan* furthest = nullptr;
    for (const EntrySpan& span : spans) {
        if (furthest != nullptr && span.start < furthest->end) {
            // A span yields one report at most: one that overlaps another and also reaches the
            // directory is reported only for the overlap. A start equal to the furthest end is no
            // overlap.
            overlaps.push_back({span, *furthest, false});
        } else if (span.end > directoryOffset) {
            overlaps.push_back({span, {}, true});
        }
        // An overlapping span can also move the furthest end, so it counts against those after it.
        if (furthest == nullptr || span.end > furthest->end) furthest = &span;
    }
    std::sort(overlaps.begin(), overlaps.end(),
              [](const Overlap& a, const Overlap& b) { return a.span.entry < b.span.entry; });
    return overlaps;
}

std::string MethodName(const ListedEntry& entry) {
    // Deflate and Deflate64 name their level, from flag bits 1 and 2.
    static const char kLevels[] = {'N', 'X', 'F', 'S'};
    // Flags 0, 2, 4 and 6 give N, X, F and S; the other flag bits are masked off.
    const char level = kLevels[(entry.flags >> 1) & 3];
    switch (entry.method) {
        case 0: return "Stored";
        case 1: return "Shrunk";
        case 2: case 3: case 4: case 5: return Format("Reduce%u", entry.method - 1u);
        case 6: return "Implode";
        case 7: return "Token";
        case 8: return std::string("Defl:") + level;
        case 9: return std::string("Def64") + level;
        case 10: return "ImplDCL";
        case 12: return "BZip2";
        case 14: return "LZMA";
        case 18: return "Terse";
        case 19: return "IBMLZ77";
        case 97: return "WavPack";
        case 98: return "PPMd";
        default: return Format("Unk:%03u", entry.method);
    }
}

std::uint32_t ListedCompressedSize(const ListedEntry& entry) {
    constexpr std::uint32_t kEncryptionHeader = 12;
    // Sizes under 12 are returned unchanged, since the unsigned subtraction would wrap to a huge
    // number.
    if ((entry.flags & kFlagEncrypted) == 0 || entry.compressedSize < kEncryptionHeader) return entry.compressedSize;
    return entry.compressedSize - kEncryptionHeader;
}

int SavedPercent(std::uint64_t size, std::uint64_t compressedSize) {
    if (size == 0) return 0;
    // Past 2,000,000 bytes the size is scaled down first, as unzip does.
    const bool large = size > 2000000;
    // Dividing the size by 1000 already makes the quotient per mille, hence the scale of 1 in that
    // case: 3,000,000 bytes packed to 1,000,000 give 2,001,500 / 3000 = 667, then 67 percent.
    const std::uint64_t denominator = large ? size / 1000 : size;
    const std::uint64_t scale = large ? 1 : 1000;
    const bool shrank = size >= compressedSize;
    // Subtracts the smaller from the larger because the values are unsigned; the sign is put back
    // at the return.
    const std::uint64_t difference = shrank ? size - compressedSize : compressedSize - size;
    const auto perMille = static_cast<std::int64_t>((scale * difference + denominator / 2) / denominator);
    // Rounding twice can differ from rounding once: 10000 bytes packed to 5551 save 44.49 percent,
    // which becomes 445 per mille and then 45.
    const auto percent = static_cast<int>((perMille + 5) / 10);
    return shrank ? percent : -percent;
}

// Date 22705 gives 44, 5 and 17, thus 2024-05-17. Nothing is range checked: date 0 gives month 0
// and day 0.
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
    // Each round moves on by at least the 4 header bytes, so the walk ends even on records of
    // length 0; a record that runs past the field stops it and the DOS time is used.
    for (std::size_t at = 0; at + kExtraHeaderSize <= extra.size();) {
        const std::uint16_t id = U16(extra, at);
        const std::size_t length = U16(extra, at + 2);
        const std::size_t body = at + kExtraHeaderSize;
        if (body + length > extra.size()) break;
        // Five bytes are the flags byte and the 32-bit time; a shorter record, or one without bit
        // 0, is skipped.
        if (id == kExtendedTimestampId && length >= 5 && (extra[body] & 1) != 0) {
            // The signed cast keeps times before 1970: 0xFFFFFFFF becomes -1, one second before
            // the epoch.
            const std::time_t seconds = static_cast<std::int32_t>(U32(extra, body + 1));
            std::tm local {};
#if defined(_WIN32)
            const bool known = localtime_s(&local, &seconds) == 0;
#else
            const bool known = localtime_r(&seconds, &local) != nullptr;
#endif
            // When the conversion fails, the walk goes on and ends at the DOS time unless a later
            // record can be shown.
            if (known) {
                return Format("%04d-%02d-%02d %02d:%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                              local.tm_hour, local.tm_min);
            }
        }
        at = body + length;
    }
    return FormatDosDateTime(entry.dosDate, entry.dosTime);
}

}  // namespace quarvel::cli
