// The archive object behind the zip component: the open archive file, the item
// list with its name index, the stored-name rules, Load, Save and Finish.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_stream.h"
#include "zip/archive_file.h"
#include "zip/archive_list.h"
#include "zip/entry_compression.h"
#include "zip/paged_stream.h"
#include "zip/zip_records.h"
#include "zip/zip_types.h"

namespace quarvel {

enum class TArchiveStatus { Invalid = 0, Idle = 1, Busy = 2 };

enum class TArchiveOpenMode {
    Create,  // a new, empty file open for reading and writing, not shared
    Open,    // an existing file open for reading, shared for reading and writing
};

class TZipArchive {
public:
    // Refuses a name that is not a full path ("Full Path Required"), then opens
    // or creates the file (the platform's open errors pass through).
    TZipArchive(const std::string& fileName, TArchiveOpenMode mode);
    TZipArchive(const TZipArchive&) = delete;
    TZipArchive& operator=(const TZipArchive&) = delete;

    // Completes the file if it needs it (Finish), without raising.
    ~TZipArchive();

    // Reads the directory of the existing file into Unchanged items.
    void Load();
    // Adds one entry from the whole of stream (from its position) and saves.
    // The file then holds the entry, but not yet the central directory and
    // end record: Finish writes them. Every failure raised here has written
    // them first, so the file is the archive of the entries added before.
    void AddEntryFromStream(const std::string& entryName, Stream& stream);
    // Adds an entry whose data was compressed beforehand (CompressEntry with
    // CompressionSettings(), perhaps on another thread) exactly where and as
    // AddEntryFromStream adds the entry it compresses from a stream: the same
    // checks, bytes and notifications (the item-progress reports of the
    // compression are given here), and a compression that failed fails here
    // as it would fail there.
    void AddCompressedEntry(const std::string& entryName, TCompressedEntry entry);
    // What CompressEntry needs to compress an entry as this archive would.
    TEntryCompressionSettings CompressionSettings() const;
    // Writes what the additions since the last save hold into the file, the
    // directory left out as with AddEntryFromStream.
    void Save();
    // Writes the central directory and end record behind the entries if the
    // file lacks them; the file is then a complete archive. Nothing happens
    // for an archive that has not changed its file. A failure here
    // (EBadStream) leaves the archive invalid. Adding more afterwards is fine:
    // the next entry goes where the directory was.
    void Finish();

    int Count() const { return items_.Count(); }
    TZipItem& Item(int index) { return items_.Item(index); }
    std::unique_ptr<TZipItem> NewItem(const std::string& entryName) const;
    std::string StoredName(const std::string& entryName) const;

    const std::string& FileName() const { return fileName_; }
    TArchiveStatus Status() const { return status_; }
    bool Dirty() const { return dirty_; }
    const TZipDirectoryFileFooter& Footer() const { return footer_; }

    const TArchiveSettings& Settings() const { return settings_; }
    // soStripDrive is always kept, whatever the options given.
    void SetSettings(const TArchiveSettings& settings);
    // One setting changed, with the same rule.
    template <typename T>
    void SetSetting(T TArchiveSettings::*field, const T& value) {
        settings_.*field = value;
        settings_.StoreOptions.Include(soStripDrive);
    }

    // The component's events; nullptr means none.
    void SetEvents(const TArchiveEvents* events) { events_ = events; }

    // Seams for tests: the drive-type probe (removable drives get the "PK00"
    // marker), the openers of swap files and of the archive file, and the
    // format's limits.
    void SetRemovableDriveProbe(std::function<bool(const std::string&)> probe) { removable_ = std::move(probe); }
    void SetSwapOpener(SwapOpener opener) { swapOpener_ = std::move(opener); }
    // The opener of the archive file for the opens after this one (the first
    // save opens the file again for writing).
    void SetFileOpener(TArchiveFileOpener opener) { fileOpener_ = std::move(opener); }
    void SetFormatLimits(std::uint32_t maxEntries, std::uint64_t maxOffset) {
        maxEntries_ = maxEntries;
        maxOffset_ = maxOffset;
    }

    // false: every save writes the whole file, its directory included (the
    // reference the incremental save is tested against).
    void SetIncrementalSave(bool incremental) { incremental_ = incremental; }

    // Bytes that the last save wrote into the archive file, with the directory
    // and end record that completed it since (entries already in place are
    // not written again).
    std::int64_t LastSaveWritten() const { return lastSaveWritten_; }

private:
    class Lock;
    struct Placement;
    struct Walk;

    void AddEntry(const std::string& entryName, Stream* stream, TCompressedEntry* ready);
    void ReplayItemProgress(const TZipItem& item, const TCompressedEntry& entry) const;
    void OpenFile(FileMode mode, ShareMode share);
    void OpenForWriting();
    void WriteEntries();
    void PlaceUnchanged(Walk& walk, TZipItem& item);
    void PlaceFromStream(Walk& walk, TZipItem& item);
    void WritePlacements(Walk& walk, std::int64_t room);
    void TakeOverInPlace(Walk& walk);
    void TakeOverWritten(Walk& walk);
    void FinishQuietly() noexcept;
    std::string SwapFolder() const;
    // Calls the component's handler of event, if it has one.
    template <typename Handler, typename... Args>
    void Raise(std::function<Handler> TArchiveEvents::*event, Args&&... args) const {
        if (events_ != nullptr && events_->*event) (events_->*event)(std::forward<Args>(args)...);
    }
    bool ArchiveProgress(std::int32_t percent) const;  // true: abort
    // The archive-progress notification for the items first..last-1 of a save
    // of count items, once for each percentage they reach (shown: the last one
    // given); raises EUserAbort when asked to.
    void ProgressOverItems(int first, int last, int count, std::int32_t& shown) const;

    std::string fileName_;
    std::unique_ptr<TArchiveFile> file_;
    bool openedAsCreated_ = false;
    bool writable_ = false;  // open for reading and writing since the first save
    TArchiveStatus status_ = TArchiveStatus::Idle;
    int lockDepth_ = 0;
    bool dirty_ = false;
    bool written_ = false;  // the last save's image reached the file
    bool spanned_ = false;
    std::int64_t leading_ = 0;  // bytes before the first entry that saves keep
    TArchiveList items_;

    // The file as the saves left it. The first placed_ items lie in it, from
    // leading_ on, one after the other, as a full rewrite would put them;
    // appendAt_ is the end of the last one (leading_ when there is none), and
    // directory_ holds their central headers (directoryEnds_: its length after
    // each). A save looks at the items from dirtyFrom_ (at most placed_) on.
    // With tailOpen_ the file lacks the directory and end record behind
    // them, but holds room reserved for them; otherwise it is complete.
    // entriesEnd_ is the end of the bytes of every entry that the file's own
    // archive holds, which a save that fails must not have written over.
    int placed_ = 0;
    int dirtyFrom_ = 0;
    std::int64_t appendAt_ = 0;
    std::int64_t entriesEnd_ = 0;
    std::string directory_;
    std::vector<std::size_t> directoryEnds_;
    bool tailOpen_ = false;

    Stream* pendingInput_ = nullptr;
    TCompressedEntry* pendingReady_ = nullptr;  // or the entry compressed beforehand
    const TZipItem* pendingItem_ = nullptr;  // the item that pendingInput_ fills
    std::exception_ptr pendingError_;  // the error that dropped the pending entry
    TZipDirectoryFileFooter footer_;
    TArchiveSettings settings_;
    const TArchiveEvents* events_ = nullptr;

    std::function<bool(const std::string&)> removable_;
    SwapOpener swapOpener_;
    TArchiveFileOpener fileOpener_;
    std::uint32_t maxEntries_ = 65535;
    std::uint64_t maxOffset_ = 0xFFFFFFFFu;
    bool incremental_ = true;
    std::int64_t lastSaveWritten_ = 0;
};

}  // namespace quarvel
