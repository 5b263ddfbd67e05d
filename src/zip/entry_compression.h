// Entry compression: turns an entry's input stream into the bytes stored in the
// zip file (stored or deflated) and the header fields that go with them. It
// holds no archive state: CompressEntry may run on any thread, and the archive
// places its result (TZipArchive::AddCompressedEntry) as it places an entry it
// compresses itself.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/stream.h"
#include "zip/paged_stream.h"
#include "zip/zip_types.h"

namespace quarvel {

// Entries this large are deflated on TEntryCompressionSettings::DeflateWorkers
// threads; below it, the threads would cost more than they give.
constexpr std::int64_t kParallelEntryBytes = 4 << 20;

struct TEntryCompressionSettings {
    TZipSupportedMethod Method = smBestMethod;
    TZipDeflationOption Option = doNormal;
    // The date and time of entries whose input is not a disk file; unset, the
    // moment of compression. (Disk files give their modification time.)
    std::optional<DateTime> FixedDateTime;
    // Seconds since 1970 UTC: a later time gives way to it, and disk files'
    // times are taken in UTC (TArchiveSettings::LatestTime).
    std::optional<std::int64_t> LatestTime;
    // The data goes into a paged store with its swap file in this folder (""
    // means the system's temporary folder), opened by Opener when set.
    std::string SwapFolder;
    SwapOpener Opener;
    // Threads that deflate one entry of at least kParallelEntryBytes, or one
    // of unknown size (the same bytes whatever the count); 1: the calling
    // thread alone.
    std::int32_t DeflateWorkers = 1;
    // The item-progress notification, called on the compressing thread;
    // setting abort stops the entry.
    std::function<void(std::int32_t percent, bool& abort)> ItemProgress;
};

// One item-progress report of a compression: while deflating (an abort then
// drops the entry) or while storing (an abort ends the save).
struct TItemProgressStep {
    std::int32_t Percent = 0;
    bool Deflating = false;
};

// An entry's data ready for the archive: the header fields that compression
// decides, and the bytes that follow the local header.
struct TCompressedEntry {
    std::uint16_t CompressionMethod = 0;
    std::uint16_t GeneralPurposeBits = 0;
    std::uint16_t VersionNeededToExtract = 0;
    std::uint8_t VersionMadeBy = 20;  // the low byte; the entry's name gives the high one
    std::uint16_t LastModFileTime = 0;
    std::uint16_t LastModFileDate = 0;
    std::uint32_t CRC32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
    // 0 for an input that is not a disk file; an entry from a disk file keeps
    // the attributes its item has.
    std::optional<std::uint32_t> ExternalFileAttributes;
    std::unique_ptr<Stream> Data;  // CompressedSize bytes from its start
    std::vector<TItemProgressStep> Progress;  // the item-progress reports, in order
    // Set when compression failed; the fields and data then mean nothing.
    std::exception_ptr Error;
};

// Compresses input from its position to its end. smBestMethod stores what
// deflating does not shrink (strictly larger deflated data). Never raises: a
// failure is kept in Error (an input that delivers other than the bytes its
// size announces: "Stream read error", for a disk file "Cannot read file %s:
// it changed size while it was read"; an abort asked for while storing:
// EUserAbort, while deflating: EAbortProgress; every other error as raised).
TCompressedEntry CompressEntry(Stream& input, const TEntryCompressionSettings& settings);

// CompressEntry for an input whose size is known only once it has been read
// to its end (a pipe from a writer on another thread): the same entry from the
// same bytes, but the input is read to its end while it is deflated, and read
// again from its starting position when smBestMethod stores it after all (or
// when it turns out empty). Its Size() is not asked before that. While it is
// deflated no item progress is reported, there being no size to measure it
// against. The deflation option must name a preset (not doInvalid: stored
// deflate blocks need the length up front).
TCompressedEntry CompressStreamedEntry(Stream& input, const TEntryCompressionSettings& settings);

// The compression that archive settings ask for: method, deflation option,
// the fixed date and time, and the swap folder (TempDirectory where it names an existing folder, else
// the system's temporary folder).
TEntryCompressionSettings CompressionSettingsOf(const TArchiveSettings& settings);

// Gives item the fields of entry (the high byte of version made by stays the
// item's).
void ApplyCompressedFields(TZipItem& item, const TCompressedEntry& entry);

}  // namespace quarvel
