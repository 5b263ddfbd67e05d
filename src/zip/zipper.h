// The zip component: the object the package builder creates, configures and
// feeds with entries. Setting ArchiveFileName opens or creates the archive;
// every AddEntryFromStream saves it before returning.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/stream.h"
#include "zip/entry_compression.h"
#include "zip/zip_errors.h"
#include "zip/zip_types.h"

namespace quarvel {

class TZipArchive;

class TZipper : public TArchiveEvents {
public:
    TZipper();
    // Releases the archive, finishing its file (errors are not raised here).
    ~TZipper();
    TZipper(const TZipper&) = delete;
    TZipper& operator=(const TZipper&) = delete;

    const std::string& ArchiveFileName() const { return archiveFileName_; }
    // Saves, finishes and closes an open archive, then opens (existing file) or creates
    // (no such file) the archive of the new name; "" leaves none open. Errors:
    // "Unhandled Archive Type", "Full Path Required", the file's open errors,
    // "Invalid file - not a PKZip file".
    void SetArchiveFileName(const std::string& name);

    TArchiveKind ArchiveKind() const { return archiveKind_; }
    void SetArchiveKind(TArchiveKind kind) { archiveKind_ = kind; }
    // When true the kind is taken from ArchiveKind, not from the file name.
    bool FixedKind() const { return fixedKind_; }
    void SetFixedKind(bool fixed) { fixedKind_ = fixed; }

    TZipSupportedMethod CompressionMethodToUse() const { return settings_.CompressionMethodToUse; }
    void SetCompressionMethodToUse(TZipSupportedMethod method);
    TZipDeflationOption DeflationOption() const { return settings_.DeflationOption; }
    void SetDeflationOption(TZipDeflationOption option);
    TStoreOptions StoreOptions() const { return settings_.StoreOptions; }
    void SetStoreOptions(TStoreOptions options);
    bool AutoSave() const { return settings_.AutoSave; }
    void SetAutoSave(bool autoSave);
    bool DOSMode() const { return settings_.DOSMode; }
    void SetDOSMode(bool dosMode);
    // Folder for the swap files of the temporary stores; "" means the system's.
    const std::string& TempDirectory() const { return settings_.TempDirectory; }
    void SetTempDirectory(const std::string& folder);
    const std::string& BaseDirectory() const { return settings_.BaseDirectory; }
    void SetBaseDirectory(const std::string& folder);
    std::int32_t SpanningThreshold() const { return settings_.SpanningThreshold; }
    void SetSpanningThreshold(std::int32_t threshold);
    // The date and time of entries from streams that are not disk files
    // (today: the moment of the save, when unset), for reproducible packages.
    const std::optional<DateTime>& FixedDateTime() const { return settings_.FixedDateTime; }
    void SetFixedDateTime(const std::optional<DateTime>& time);
    // No entry dated after this moment (seconds since 1970 UTC), and times in
    // UTC; unset: local times (TArchiveSettings::LatestTime).
    const std::optional<std::int64_t>& LatestTime() const { return settings_.LatestTime; }
    void SetLatestTime(const std::optional<std::int64_t>& seconds);
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& password);

    // Adds one entry holding the whole of stream (read from its start) and saves
    // the archive. A name that duplicates a stored name (ignoring case) is
    // reported through OnProcessItemFailure with code 7 and otherwise ignored.
    // An entry whose compression fails is left out of the saved archive and its
    // error is raised afterwards. "Archive does not exist - Filename is blank"
    // when no archive is open. The file holds the entry then, but its central
    // directory and end record only once the archive is finished; every error
    // raised here has finished it.
    void AddEntryFromStream(const std::string& entryName, Stream& stream);

    // Compression settings as this component's additions use them: CompressEntry
    // with these, from a stream at its start, does on any thread what
    // AddEntryFromStream does within its save. (The item-progress
    // notification is left unset.)
    TEntryCompressionSettings CompressionSettings() const;
    // Adds an entry compressed beforehand exactly where and as
    // AddEntryFromStream would add it (TZipArchive::AddCompressedEntry).
    void AddCompressedEntry(const std::string& entryName, TCompressedEntry entry);

    // Completes the archive file with the central directory and end record of
    // the entries added; raises what that meets (EBadStream). Naming another
    // archive file and the component's release finish the open one too, the
    // release without raising.
    void Finish();

    // The open archive, or nullptr.
    TZipArchive* Archive() { return archive_.get(); }

private:
    void CloseArchive();
    void NotifyChange();
    // Changes one setting here and on the open archive.
    template <typename T>
    void Change(T TArchiveSettings::*field, const T& value);

    std::string archiveFileName_;
    TArchiveKind archiveKind_ = akUnknown;
    bool fixedKind_ = false;
    // What every archive opened here starts with.
    TArchiveSettings settings_;
    std::string password_;
    std::unique_ptr<TZipArchive> archive_;
};

}  // namespace quarvel
