#include "zip/zip_records.h"

namespace quarvel {

std::string LocalHeaderBytes(const TZipItem& item) {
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
    PutLE16(out, kLhNameLength, static_cast<std::uint16_t>(item.FileName.size()));
    PutLE16(out, kLhExtraLength, static_cast<std::uint16_t>(item.ExtraField.size()));
    return out + item.FileName + item.ExtraField;
}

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

}  // namespace quarvel
