// Reading a package back, independently of the zip writer: the end record,
// the central directory with every field of its headers, and each entry's
// local header and data. Used by list, verify and the --json report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file_stream.h"
#include "quarvel/shown_names.h"

namespace quarvel::cli {

// What is wrong with a package's structure; the message does not name the
// file (the caller does).
class EDamagedPackage : public Error {
public:
    using Error::Error;
};

struct ListedEntry {
    std::string name;
    std::uint16_t versionMadeBy = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;
    std::uint16_t diskStart = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localOffset = 0;
    std::string extra;
    std::string comment;
};

// A local header's fields, as far as a reader of the entry needs them.
struct LocalHeader {
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;
    std::string name;
    std::int64_t dataOffset = 0;  // where the entry's data begins
};

class PackageReader {
public:
    // Opens the file and reads its end record and central directory:
    // EDamagedPackage ("no end of central directory record: not a zip
    // archive, or cut short"); the file's open error passes through.
    explicit PackageReader(const std::string& fileName);

    const std::vector<ListedEntry>& Entries() const { return entries_; }
    std::int64_t FileSize() const { return fileSize_; }
    std::uint32_t DirectoryOffset() const { return directoryOffset_; }
    std::uint32_t DirectorySize() const { return directorySize_; }
    // The archive comment of the end record.
    const std::string& Comment() const { return comment_; }
    // Bytes between the directory's end and the end record (0 in our packages).
    std::int64_t DirectoryGap() const { return endRecordOffset_ - (std::int64_t(directoryOffset_) + directorySize_); }

    // The local header of entry; EDamagedPackage when there is none.
    LocalHeader ReadLocalHeader(const ListedEntry& entry);
    // Where the entry ends: after its data and, with flag bit 3, after its
    // data descriptor (12 bytes, or 16 with the descriptor's signature).
    std::int64_t EntryEnd(const ListedEntry& entry, const LocalHeader& local);
    // Reads count bytes at offset; fewer only at the end of the file.
    std::size_t ReadAt(std::int64_t offset, void* buffer, std::size_t count);

private:
    std::unique_ptr<FileStream> file_;
    std::int64_t fileSize_ = 0;
    std::int64_t endRecordOffset_ = 0;
    std::uint32_t directoryOffset_ = 0;
    std::uint32_t directorySize_ = 0;
    std::vector<ListedEntry> entries_;
    std::string comment_;
};

constexpr std::uint16_t kFlagEncrypted = 1;       // bit 0
constexpr std::uint16_t kFlagDataDescriptor = 8;  // bit 3: CRC and sizes follow the data
// The data descriptor's optional signature, "PK" 7 8.
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;

// The bytes of one entry in the file: local header, data and data descriptor.
struct EntrySpan {
    std::size_t entry = 0;  // its index in the directory
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// A span that begins inside another one (which begins no later), or that
// runs into the central directory.
struct Overlap {
    EntrySpan span;
    EntrySpan other;  // when !intoDirectory
    bool intoDirectory = false;
};

// Every span that overlaps an earlier one or the directory, by directory
// order. Entries that share bytes are how a small file asks a reader for far
// more work than its size (a zip bomb): checked before any data is read, so
// that the data read in all adds up to at most the file's size.
std::vector<Overlap> FindOverlaps(std::vector<EntrySpan> spans, std::int64_t directoryOffset);

// The method as unzip -v names it: "Stored", "Defl:N" (normal), "Defl:X",
// "Defl:F", "Defl:S", "BZip2", ..., "Unk:NNN" for a number it does not know.
std::string MethodName(const ListedEntry& entry);
// The compressed size as unzip counts it: without the 12-byte header of the
// traditional encryption.
std::uint32_t ListedCompressedSize(const ListedEntry& entry);
// The saving as unzip counts it: per mille rounded half up, then to a whole
// percent, negative when the data grew.
int SavedPercent(std::uint64_t size, std::uint64_t compressedSize);
// The DOS date and time fields: (year - 1980) * 512 + month * 32 + day, and
// hour * 2048 + minute * 32 + seconds / 2.
DateTime DecodeDosDateTime(std::uint16_t date, std::uint16_t time);
// "2024-05-17 09:41" from the DOS fields.
std::string FormatDosDateTime(std::uint16_t date, std::uint16_t time);
// The entry's time as unzip shows it: from an extended timestamp field
// (0x5455, seconds since 1970, shown in local time) when the entry has one,
// else from the DOS fields (our packages have no extra fields).
std::string FormatEntryTime(const ListedEntry& entry);

}  // namespace quarvel::cli
