// Settings, entries and notifications shared by the zip component (zipper.h)
// and the archive object behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace quarvel {

enum TArchiveKind : std::int32_t {
    akUnknown = 0,
    akZip = 1,
    akZipSpan = 2,
    akZipSfx = 3,
    akTar = 4,
    akGzip = 5,
    akGzipTar = 6,
    akCab = 7,
};

enum TZipSupportedMethod : std::int32_t { smStored, smDeflated, smBestMethod };

enum TZipDeflationOption : std::int32_t { doInvalid, doNormal, doMaximum, doFast, doSuperFast };

enum TStoreOption : std::int32_t { soStripDrive, soStripPath, soRemoveDots, soRecurse, soFreshen, soReplace };

// A set of store options.
class TStoreOptions {
public:
    constexpr TStoreOptions() = default;
    constexpr TStoreOptions(std::initializer_list<TStoreOption> options) {
        for (TStoreOption option : options) Include(option);
    }
    constexpr bool Contains(TStoreOption option) const { return (bits_ & Bit(option)) != 0; }
    constexpr void Include(TStoreOption option) { bits_ |= Bit(option); }
    constexpr void Exclude(TStoreOption option) { bits_ &= ~Bit(option); }
    constexpr bool operator==(const TStoreOptions&) const = default;

private:
    static constexpr std::uint32_t Bit(TStoreOption option) { return 1u << static_cast<std::uint32_t>(option); }
    std::uint32_t bits_ = 0;
};

// The component settings that the archive keeps a copy of.
struct TArchiveSettings {
    std::int32_t SpanningThreshold = 0;
    std::string TempDirectory;
    std::string BaseDirectory;
    bool AutoSave = false;
    TZipSupportedMethod CompressionMethodToUse = smBestMethod;
    TZipDeflationOption DeflationOption = doNormal;
    bool DOSMode = false;
    TStoreOptions StoreOptions {soStripDrive};
    // When set, entries from streams that are not disk files get this date and
    // time instead of the moment of the save, so that the same input makes
    // the same package byte for byte.
    std::optional<DateTime> FixedDateTime;
    // When set (seconds since 1970-01-01 00:00:00 UTC), no entry is dated
    // later than this moment, and every entry's time is taken in UTC, so that
    // the package is the same in every time zone. Unset: local times.
    std::optional<std::int64_t> LatestTime;
};

// What a save does with an entry.
enum class TZipItemAction {
    Unchanged,   // stored in the archive file; copied on save
    FromStream,  // compressed from the pending input stream on the next save
    Dropped,     // its compression failed; left out and removed after the save
};

// One entry: the fields of its central directory header plus the bookkeeping of
// the writer.
struct TZipItem {
    std::uint16_t VersionMadeBy = 0;
    std::uint16_t VersionNeededToExtract = 0;
    std::uint16_t GeneralPurposeBits = 0;
    std::uint16_t CompressionMethod = 8;
    std::uint16_t LastModFileTime = 0;
    std::uint16_t LastModFileDate = 0;
    std::uint32_t CRC32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
    std::string FileName;  // the stored name ("/" separators)
    std::string ExtraField;
    std::string FileComment;
    std::uint16_t DiskNumberStart = 0;
    std::uint16_t InternalFileAttributes = 0;
    std::uint32_t ExternalFileAttributes = 0;
    std::uint32_t RelativeOffset = 0;  // of the local header, from the start of the file

    std::string DiskFileName;  // the entry name expanded to a full path
    TZipItemAction Action = TZipItemAction::Unchanged;
};

enum TProcessType : std::int32_t { ptAdd, ptDelete, ptExtract, ptFreshen, ptMove, ptReplace, ptTest };

// Error classes of the item-failure notification.
enum TErrorClass : std::int32_t {
    ecFileOpenError = 0,
    ecFileCreateError = 1,
    ecMemError = 2,
    ecCrcError = 3,
    ecUnhandled = 4,  // an entry whose compression failed
    ecCustomError = 5,
};

// Notifications of the archive. Each is optional; unset, the archive goes on as
// if the answer were "yes" and "no abort".
struct TArchiveEvents {
    std::function<void(std::int32_t percent, bool& abort)> OnArchiveProgress;
    std::function<void(std::int32_t percent, bool& abort)> OnArchiveSaveProgress;
    std::function<void(const TZipItem& item, std::int32_t percent, bool& abort)> OnArchiveItemProgress;
    std::function<void(const TZipItem& item, TProcessType type, bool& confirm)> OnConfirmProcessItem;
    std::function<void(const TZipItem& item, TProcessType type, TErrorClass errorClass, std::int32_t errorCode,
                       const std::string& message)>
        OnProcessItemFailure;
    std::function<void(bool& confirm)> OnConfirmSave;
    std::function<void()> OnSave;
    std::function<void()> OnChange;
    std::function<void()> OnLoad;
};

}  // namespace quarvel
