/*
 * Turns items and the footer into the byte records of a zip file and reads such records back. The
 * writers only build strings and leave it to the caller where these go. Reading starts at the end
 * of the file: FindEndRecord gives the offset for ReadEndRecord, whose footer tells where the
 * directory lies; ReadCentralHeader then steps through it, and the RelativeOffset it stores leads
 * to ReadLocalHeader. No state is kept between calls.
 */
#include "zip/zip_records.h"

#include <algorithm>

#include "zip/zip_errors.h"

namespace quarvel {

namespace {

// Exactly count bytes at offset; a file that ends early is no valid archive.
std::string ReadAt(TArchiveFile& file, std::int64_t offset, std::size_t count) {
    std::string out(count, '\0');
    if (file.ReadAt(offset, out.data(), count) != count) throw EZipInvalid();
    return out;
}

}  // namespace

std::string LocalHeaderBytes(const TZipItem& item) {
    // The fixed part starts as zeros and is filled by offset; name and extra field follow it
    // directly. A 5-byte name without an extra field gives 30 + 5 = 35 bytes.
    std::string out(kLocalHeaderSize, '\0');
    PutLE32(out, 0, kLocalHeaderSignature);
    PutLE16(out, kLhVersionNeeded, item.VersionNeededToExtract);
    PutLE16(out, kLhFlags, item.GeneralPurposeBits);
    PutLE16(out, kLhMethod, item.CompressionMethod);
    PutLE16(out, kLhTime, item.LastModFileTime);
    PutLE16(out, kLhDate, item.LastModFileDate);
    PutLE32(out, kLhCrc32, item.CRC32);
    PutLE32(out, kLhCompressedSize, item.CompressedSize);
    PutLE32(out, kLhUncompressedSize, item.UncompressedSize);
    // The length field has 16 bits while the whole name is appended below, so the name must not
    // pass 65,535 bytes; the same holds for the extra field.
    PutLE16(out, kLhNameLength, static_cast<std::uint16_t>(item.FileName.size()));
    PutLE16(out, kLhExtraLength, static_cast<std::uint16_t>(item.ExtraField.size()));
    return out + item.FileName + item.ExtraField;
}

// The offset is a parameter, not item.RelativeOffset, so a header can be built for a new place in
// the file without changing the item.
std::string CentralHeaderBytes(const TZipItem& item, std::uint32_t localHeaderOffset) {
    std::string out(kCentralHeaderSize, '\0');
    PutLE32(out, 0, kCentralHeaderSignature);
    PutLE16(out, kCdhVersionMadeBy, item.VersionMadeBy);
    PutLE16(out, kCdhVersionNeeded, item.VersionNeededToExtract);
    PutLE16(out, kCdhFlags, item.GeneralPurposeBits);
    PutLE16(out, kCdhMethod, item.CompressionMethod);
    PutLE16(out, kCdhTime, item.LastModFileTime);
    PutLE16(out, kCdhDate, item.LastModFileDate);
    PutLE32(out, kCdhCrc32, item.CRC32);
    PutLE32(out, kCdhCompressedSize, item.CompressedSize);
    PutLE32(out, kCdhUncompressedSize, item.UncompressedSize);
    PutLE16(out, kCdhNameLength, static_cast<std::uint16_t>(item.FileName.size()));
    PutLE16(out, kCdhExtraLength, static_cast<std::uint16_t>(item.ExtraField.size()));
    PutLE16(out, kCdhCommentLength, static_cast<std::uint16_t>(item.FileComment.size()));
    PutLE16(out, kCdhDiskNumberStart, 0);
    PutLE16(out, kCdhInternalAttributes, item.InternalFileAttributes);
    PutLE32(out, kCdhExternalAttributes, item.ExternalFileAttributes);
    PutLE32(out, kCdhLocalHeaderOffset, localHeaderOffset);
    return out + item.FileName + item.ExtraField + item.FileComment;
}

std::string DataDescriptorBytes(const TZipItem& item) {
    std::string out(kDataDescriptorSize, '\0');
    PutLE32(out, 0, item.CRC32);
    PutLE32(out, 4, item.CompressedSize);
    PutLE32(out, 8, item.UncompressedSize);
    return out;
}

std::string EndRecordBytes(const TZipDirectoryFileFooter& footer) {
    std::string out(kEndRecordSize, '\0');
    PutLE32(out, 0, kEndRecordSignature);
    PutLE16(out, kEndDiskNumber, footer.DiskNumber);
    PutLE16(out, kEndDirectoryDisk, footer.StartDiskNumber);
    PutLE16(out, kEndEntriesOnDisk, footer.EntriesOnDisk);
    PutLE16(out, kEndEntriesTotal, footer.TotalEntries);
    PutLE32(out, kEndDirectorySize, footer.DirectorySize);
    PutLE32(out, kEndDirectoryOffset, footer.DirectoryOffset);
    PutLE16(out, kEndCommentLength, static_cast<std::uint16_t>(footer.ZipComment.size()));
    return out + footer.ZipComment;
}

// ---- Reading ----

std::int64_t FindEndRecord(TArchiveFile& file, std::int64_t size) {
    // The common case of an archive without a comment costs one read of 22 bytes. Requiring a
    // comment length of 0 makes the record end exactly at the end of the file.
    if (size >= static_cast<std::int64_t>(kEndRecordSize)) {
        const std::string tail = ReadAt(file, size - static_cast<std::int64_t>(kEndRecordSize), kEndRecordSize);
        if (GetLE32(tail.data()) == kEndRecordSignature && GetLE16(tail.data() + kEndCommentLength) == 0) {
            return size - static_cast<std::int64_t>(kEndRecordSize);
        }
    }
    // Each pass reads the tail again from further back. For a file of 1000 bytes the first span is
    // 512 + 22 = 534 bytes from offset 466, and the second covers the whole file.
    for (std::int64_t window = 512;; window *= 2) {
        const std::int64_t span = std::min<std::int64_t>(size, window + static_cast<std::int64_t>(kEndRecordSize));
        const std::int64_t from = size - span;
        const std::string bytes = ReadAt(file, from, static_cast<std::size_t>(span));
        // Starts at the last position where a full record still fits, so the field reads below
        // stay inside the buffer. A file shorter than 22 bytes makes i negative at once, and the
        // check after the loop raises the error.
        for (std::int64_t i = span - static_cast<std::int64_t>(kEndRecordSize); i >= 0; --i) {
            const char* p = bytes.data() + i;
            // The comment may end before the file does, so bytes after the archive are tolerated.
            // In a file of 1000 bytes, a record at 900 may claim a comment of up to 78 bytes; with
            // 79 the search goes on to an earlier signature.
            if (GetLE32(p) == kEndRecordSignature &&
                from + i + static_cast<std::int64_t>(kEndRecordSize) + GetLE16(p + kEndCommentLength) <= size) {
                return from + i;
            }
        }
        // A comment holds at most 65,535 bytes: a wider window finds nothing more.
        if (span == size || window >= 65536) throw EZipInvalid();
    }
}

TZipDirectoryFileFooter ReadEndRecord(TArchiveFile& file, std::int64_t offset) {
    const std::string end = ReadAt(file, offset, kEndRecordSize);
    // Checked here as well, because the offset comes from the caller and need not stem from
    // FindEndRecord.
    if (GetLE32(end.data()) != kEndRecordSignature) throw EZipInvalid();
    TZipDirectoryFileFooter footer;
    footer.DiskNumber = GetLE16(end.data() + kEndDiskNumber);
    footer.StartDiskNumber = GetLE16(end.data() + kEndDirectoryDisk);
    footer.EntriesOnDisk = GetLE16(end.data() + kEndEntriesOnDisk);
    footer.TotalEntries = GetLE16(end.data() + kEndEntriesTotal);
    footer.DirectorySize = GetLE32(end.data() + kEndDirectorySize);
    footer.DirectoryOffset = GetLE32(end.data() + kEndDirectoryOffset);
    footer.ZipComment = ReadAt(file, offset + static_cast<std::int64_t>(kEndRecordSize),
                               GetLE16(end.data() + kEndCommentLength));
    return footer;
}

// Adding the returned length to offset gives the place of the next header: a 5-byte name with no
// extra field or comment returns 46 + 5 = 51. If the second read fails, item already holds the new
// numeric fields but still its old names.
std::size_t ReadCentralHeader(TArchiveFile& file, std::int64_t offset, TZipItem& item) {
    const std::string h = ReadAt(file, offset, kCentralHeaderSize);
    if (GetLE32(h.data()) != kCentralHeaderSignature) throw EZipInvalid();
    item.VersionMadeBy = GetLE16(h.data() + kCdhVersionMadeBy);
    item.VersionNeededToExtract = GetLE16(h.data() + kCdhVersionNeeded);
    item.GeneralPurposeBits = GetLE16(h.data() + kCdhFlags);
    item.CompressionMethod = GetLE16(h.data() + kCdhMethod);
    item.LastModFileTime = GetLE16(h.data() + kCdhTime);
    item.LastModFileDate = GetLE16(h.data() + kCdhDate);
    item.CRC32 = GetLE32(h.data() + kCdhCrc32);
    item.CompressedSize = GetLE32(h.data() + kCdhCompressedSize);
    item.UncompressedSize = GetLE32(h.data() + kCdhUncompressedSize);
    item.DiskNumberStart = GetLE16(h.data() + kCdhDiskNumberStart);
    item.InternalFileAttributes = GetLE16(h.data() + kCdhInternalAttributes);
    item.ExternalFileAttributes = GetLE32(h.data() + kCdhExternalAttributes);
    item.RelativeOffset = GetLE32(h.data() + kCdhLocalHeaderOffset);
    const std::size_t nameLength = GetLE16(h.data() + kCdhNameLength);
    const std::size_t extraLength = GetLE16(h.data() + kCdhExtraLength);
    const std::size_t commentLength = GetLE16(h.data() + kCdhCommentLength);
    // The three variable parts lie back to back, so one read takes them all and the lengths cut
    // them apart in file order.
    const std::string rest = ReadAt(file, offset + static_cast<std::int64_t>(kCentralHeaderSize),
                                    nameLength + extraLength + commentLength);
    item.FileName = rest.substr(0, nameLength);
    item.ExtraField = rest.substr(nameLength, extraLength);
    item.FileComment = rest.substr(nameLength + extraLength);
    item.DiskFileName = item.FileName;
    // Only the copy gets backslashes; FileName keeps the stored bytes, which the header writers
    // put out again.
    std::replace(item.DiskFileName.begin(), item.DiskFileName.end(), '/', '\\');
    item.Action = TZipItemAction::Unchanged;
    return kCentralHeaderSize + rest.size();
}

std::string ReadLocalHeader(TArchiveFile& file, std::int64_t offset, std::size_t expectedVariable) {
    std::string header(kLocalHeaderSize + expectedVariable, '\0');
    // Calls the file directly instead of the helper above, since a short read is no error yet:
    // expectedVariable is only a guess and may reach past the end of the file.
    const std::size_t got = file.ReadAt(offset, header.data(), header.size());
    if (got < kLocalHeaderSize || GetLE32(header.data()) != kLocalHeaderSignature) throw EZipInvalid();
    const std::size_t length = kLocalHeaderSize + GetLE16(header.data() + kLhNameLength) +
                               GetLE16(header.data() + kLhExtraLength);
    // The header's own lengths decide. With 5 bytes expected but a 5-byte name and a 9-byte extra
    // field, length is 44 and got is 35, so the missing 9 bytes are read from offset + 35 behind
    // those already held.
    if (length > got) {
        header.resize(length);
        if (file.ReadAt(offset + static_cast<std::int64_t>(got), header.data() + got, length - got) != length - got) {
            throw EZipInvalid();
        }
    }
    // When the guess was too large, this cuts off the bytes read beyond the header, which belong
    // to what follows it in the file.
    header.resize(length);
    return header;
}

}  // namespace quarvel
