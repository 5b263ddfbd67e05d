#include "zip/entry_compression.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "zip/zip_errors.h"
#include "zip/zip_utils.h"

#include "deflate/crc32.h"
#include "deflate/deflate.h"

namespace quarvel {

namespace {

constexpr std::int64_t kMaxField = 0xFFFFFFFF;  // sizes are 32-bit fields
constexpr std::size_t kStoreChunk = 64 * 1024;
constexpr std::size_t kProgressStep = 1024;

// Preset letter given to the encoder after "0", and the flag bits it implies.
struct DeflatePreset {
    char letter;
    std::uint16_t flags;
};

DeflatePreset PresetOf(TZipDeflationOption option) {
    switch (option) {
        case doNormal: return {'n', 0};
        case doMaximum: return {'x', 2};
        case doFast: return {'f', 4};
        case doSuperFast: return {'s', 6};
        case doInvalid: break;
    }
    return {'\0', 0};
}

// Records every item-progress report and passes it on.
class TProgress {
public:
    TProgress(TCompressedEntry& entry, const TEntryCompressionSettings& settings) : entry_(entry), settings_(settings) {}
    void Report(std::int32_t percent, bool deflating, bool& abort) {
        entry_.Progress.push_back({percent, deflating});
        if (settings_.ItemProgress) settings_.ItemProgress(percent, abort);
    }

private:
    TCompressedEntry& entry_;
    const TEntryCompressionSettings& settings_;
};

// Returns the number of bytes read. The input is read in large chunks; the
// progress still moves in steps of kProgressStep bytes, as a reader of
// kProgressStep-byte chunks would report it.
std::int64_t Store(TZipItem& item, Stream& input, Stream& output, std::int64_t total, TProgress& progress) {
    item.CompressionMethod = 0;
    std::uint32_t reg = 0xFFFFFFFFu;
    std::int64_t done = 0;
    std::int32_t last = 0;
    bool abort = false;
    const auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(kStoreChunk);
    while (!abort) {
        // One byte beyond the announced size is enough to tell an input that
        // runs on.
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(kStoreChunk), total - done + 1));
        const std::size_t got = input.Read(chunk.get(), want);
        if (got == 0) break;
        std::size_t taken = 0;
        while (taken < got && !abort) {
            const std::size_t step = std::min(kProgressStep, got - taken);
            taken += step;
            done += static_cast<std::int64_t>(step);
            const std::int32_t percent =
                total > 0 ? RoundHalfEven(static_cast<double>(done) * 100.0 / static_cast<double>(total)) : 100;
            if (percent != last) {
                progress.Report(percent, false, abort);
                last = percent;
            }
        }
        reg = Crc32Update(reg, chunk.get(), taken);
        output.WriteBuffer(chunk.get(), taken);
        if (done > kMaxField) throw EZipException(zeTooLarge);
        // More than the input announced: the caller refuses the entry, so a
        // device that never runs dry is not read on.
        if (done > total) break;
    }
    item.CRC32 = ~reg;
    if (last < 100) progress.Report(100, false, abort);
    if (abort) throw EUserAbort();
    return done;
}

std::int64_t DeflateEntry(TZipItem& item, Stream& input, Stream& output, std::int64_t total,
                          const TEntryCompressionSettings& settings, TProgress& progress) {
    item.CompressionMethod = 8;
    TDeflateHelper helper;
    helper.SourceSize = static_cast<std::int32_t>(total);
    helper.SetPresetLetter('0');
    const DeflatePreset preset = PresetOf(settings.Option);
    if (preset.letter != '\0') helper.SetPresetLetter(preset.letter);
    item.GeneralPurposeBits = static_cast<std::uint16_t>(item.GeneralPurposeBits | preset.flags);
    helper.ProgressHook = [&progress](std::int32_t percent) {
        bool abort = false;
        progress.Report(percent, true, abort);
        if (abort) throw EAbortProgress("Process aborted by user");
    };
    // An input of unknown size comes here with total 0.
    if (total == 0 || total >= kParallelEntryBytes) helper.Workers = std::max(settings.DeflateWorkers, 1);
    // BytesRead is a 32-bit count; entries may pass 2 GB.
    const std::int64_t from = input.Position();
    item.CRC32 = Deflate(&input, &output, &helper);
    return input.Position() - from;
}

// The size of an input known only at its end, for Store: its reads are not
// limited and its progress stays at 0 until the end.
constexpr std::int64_t kUnknownSize = std::numeric_limits<std::int64_t>::max() / 4;

// sized: the input's size is known from the start (CompressEntry); otherwise
// it is known once the input has been read to its end (CompressStreamedEntry).
void Compress(Stream& input, const TEntryCompressionSettings& settings, TCompressedEntry& entry, bool sized) {
    std::int64_t total = sized ? input.Size() : kUnknownSize;
    if (sized && total > kMaxField) throw EZipException(zeTooLarge);
    if (!sized && settings.Option == doInvalid) {
        // Stored deflate blocks need the length of the input up front.
        throw Error("An input of unknown size needs a deflation preset");
    }

    TZipItem item;
    item.GeneralPurposeBits = 0;
    // Texture files keep their own modification time; other inputs get the time
    // of the save, or the one the settings fix.
    const auto* file = dynamic_cast<const FileStream*>(&input);
    if (file == nullptr) entry.ExternalFileAttributes = 0;
    if (settings.LatestTime) {
        // Clamped, in UTC: older files keep their times, newer ones and the
        // moment of the save give way to the latest time.
        const std::int64_t own = file != nullptr ? file->ModificationSeconds() : SecondsNow();
        DosDateTime(file == nullptr && settings.FixedDateTime ? *settings.FixedDateTime
                                                              : UtcDateTime(std::min(own, *settings.LatestTime)),
                    item.LastModFileTime, item.LastModFileDate);
    } else if (file != nullptr) {
        DosDateTime(file->ModificationTime(), item.LastModFileTime, item.LastModFileDate);
    } else {
        DosDateTime(settings.FixedDateTime ? *settings.FixedDateTime : LocalNow(), item.LastModFileTime,
                    item.LastModFileDate);
    }

    auto output = std::make_unique<TVirtualMemoryStream>(settings.SwapFolder, settings.Opener);
    TProgress progress(entry, settings);
    const std::int64_t from = input.Position();
    // What the size announces; an input of unknown size announces nothing
    // until its first reading is through.
    std::optional<std::int64_t> expected;
    if (sized) expected = total - from;
    std::int64_t read = 0;
    if (total == 0 || settings.Method == smStored) {
        read = Store(item, input, *output, total, progress);
    } else if (settings.Method == smDeflated && sized) {
        read = DeflateEntry(item, input, *output, total, settings, progress);
    } else {
        // Deflated without progress while the size is not known.
        read = DeflateEntry(item, input, *output, sized ? total : 0, settings, progress);
        if (!sized) {
            // Known now: on as for an input of that size, which would have
            // been stored from the start had it been empty.
            total = from + read;
            expected = read;
        }
        const bool empty = total == 0;
        if (empty || (settings.Method == smBestMethod && output->Size() > total)) {
            input.SetPosition(from);
            output = std::make_unique<TVirtualMemoryStream>(settings.SwapFolder, settings.Opener);
            if (empty) item.GeneralPurposeBits = 0;
            read = Store(item, input, *output, total, progress);
        }
    }

    // An input that changed its length while it was read (a file that another
    // program writes) gives no sound entry: cut short, or not what the size
    // said.
    if (expected && read != *expected) {
        if (const auto* file = dynamic_cast<const FileStream*>(&input)) {
            throw Error(Format("Cannot read file %s: it changed size while it was read", file->FileName().c_str()));
        }
        throw Error("Stream read error");
    }

    const std::int64_t written = output->Size();
    if (written > kMaxField || read > kMaxField) throw EZipException(zeTooLarge);
    entry.CompressionMethod = item.CompressionMethod;
    entry.GeneralPurposeBits = item.GeneralPurposeBits;
    entry.VersionNeededToExtract = item.CompressionMethod == 8 ? 20 : 10;
    entry.LastModFileTime = item.LastModFileTime;
    entry.LastModFileDate = item.LastModFileDate;
    entry.CRC32 = item.CRC32;
    entry.CompressedSize = static_cast<std::uint32_t>(written);
    entry.UncompressedSize = static_cast<std::uint32_t>(read);
    entry.Data = std::move(output);
}

TCompressedEntry CompressGuarded(Stream& input, const TEntryCompressionSettings& settings, bool sized) {
    TCompressedEntry entry;
    try {
        Compress(input, settings, entry, sized);
    } catch (...) {
        entry.Data.reset();
        entry.Error = std::current_exception();
    }
    return entry;
}

}  // namespace

TCompressedEntry CompressEntry(Stream& input, const TEntryCompressionSettings& settings) {
    return CompressGuarded(input, settings, true);
}

TCompressedEntry CompressStreamedEntry(Stream& input, const TEntryCompressionSettings& settings) {
    return CompressGuarded(input, settings, false);
}

TEntryCompressionSettings CompressionSettingsOf(const TArchiveSettings& settings) {
    TEntryCompressionSettings compression;
    compression.Method = settings.CompressionMethodToUse;
    compression.Option = settings.DeflationOption;
    compression.FixedDateTime = settings.FixedDateTime;
    compression.LatestTime = settings.LatestTime;
    compression.SwapFolder = !settings.TempDirectory.empty() && DirectoryExists(settings.TempDirectory)
                                 ? settings.TempDirectory
                                 : ::quarvel::TempDirectory();
    return compression;
}

void ApplyCompressedFields(TZipItem& item, const TCompressedEntry& entry) {
    item.VersionMadeBy = static_cast<std::uint16_t>((item.VersionMadeBy & 0xFF00) | entry.VersionMadeBy);
    item.VersionNeededToExtract = entry.VersionNeededToExtract;
    item.GeneralPurposeBits = entry.GeneralPurposeBits;
    item.CompressionMethod = entry.CompressionMethod;
    item.LastModFileTime = entry.LastModFileTime;
    item.LastModFileDate = entry.LastModFileDate;
    item.CRC32 = entry.CRC32;
    item.CompressedSize = entry.CompressedSize;
    item.UncompressedSize = entry.UncompressedSize;
    if (entry.ExternalFileAttributes) item.ExternalFileAttributes = *entry.ExternalFileAttributes;
    item.InternalFileAttributes = 0;
}

}  // namespace quarvel
