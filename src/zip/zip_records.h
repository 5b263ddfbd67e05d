// The records of the zip file, written from named offsets with explicit
// little-endian stores (never a packed struct: alignment and byte order).
//
// File order: optional "PK00" marker; per entry its local header, its data and,
// for method 8 with flag bit 3, a 12-byte data descriptor; the central directory
// (one header per entry, same order); the end record. Offsets count from the
// first byte of the file. Counts are 16-bit, sizes and offsets 32-bit (no zip64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/bytes.h"
#include "zip/archive_file.h"
#include "zip/zip_types.h"

namespace quarvel {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;    // "PK" 3 4
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;  // "PK" 1 2
constexpr std::uint32_t kEndRecordSignature = 0x06054B50;      // "PK" 5 6
constexpr std::uint32_t kSpanMarker = 0x30304B50;              // "PK00"
constexpr std::uint32_t kSplitMarker = 0x08074B50;             // "PK" 7 8

constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kDataDescriptorSize = 12;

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
constexpr std::size_t kCdhInternalAttributes = 36;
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

// TZipDirectoryFileFooter: the end of central directory record.
struct TZipDirectoryFileFooter {
    std::uint16_t DiskNumber = 0;
    std::uint16_t StartDiskNumber = 0;
    std::uint16_t EntriesOnDisk = 0;
    std::uint16_t TotalEntries = 0;
    std::uint32_t DirectorySize = 0;
    std::uint32_t DirectoryOffset = 0;
    std::string ZipComment;
};

// The local header with the item's name and extra field.
std::string LocalHeaderBytes(const TZipItem& item);
// The central directory header with name, extra field and comment, for the
// item's local header at localHeaderOffset. The disk number start is 0: the
// archive is written as one file.
std::string CentralHeaderBytes(const TZipItem& item, std::uint32_t localHeaderOffset);
// CRC-32, compressed and uncompressed size, no signature.
std::string DataDescriptorBytes(const TZipItem& item);
std::string EndRecordBytes(const TZipDirectoryFileFooter& footer);

// Reading an existing file. A record that the file cuts short, or whose
// signature is not the one its place calls for, raises EZipInvalid.

// The offset of the end record in a file of size bytes: the last 22 bytes when
// they are an end record without a comment, else the last signature (searched
// backwards in windows of 512 bytes, doubled up to 65,536) whose comment fits
// within the file.
std::int64_t FindEndRecord(TArchiveFile& file, std::int64_t size);
// The end record at offset, with its comment.
TZipDirectoryFileFooter ReadEndRecord(TArchiveFile& file, std::int64_t offset);
// The central directory header at offset, with its name, extra field and
// comment, as an Unchanged item (its disk file name is the name with
// backslashes). Returns the header's length.
std::size_t ReadCentralHeader(TArchiveFile& file, std::int64_t offset, TZipItem& item);
// The local header at offset, name and extra field included. One read takes
// the fixed part together with expectedVariable bytes of name and extra field
// (what the directory announces); only a header whose own lengths differ
// needs a second.
std::string ReadLocalHeader(TArchiveFile& file, std::int64_t offset, std::size_t expectedVariable);

constexpr std::uint16_t kFlagEncrypted = 1;       // bit 0
constexpr std::uint16_t kFlagDataDescriptor = 8;  // bit 3: CRC and sizes follow the data

// Whether the entry is followed by a data descriptor: flag bit 3 on a deflated
// entry, or on an encrypted one, whose readers take bit 3 to mean that the
// encryption header checks the time rather than the CRC.
inline bool HasDataDescriptor(const TZipItem& item) {
    return (item.GeneralPurposeBits & kFlagDataDescriptor) != 0 &&
           (item.CompressionMethod == 8 || (item.GeneralPurposeBits & kFlagEncrypted) != 0);
}

}  // namespace quarvel
