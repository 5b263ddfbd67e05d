// Saving. The file is kept as a full rewrite of the item list would write it,
// but only what differs is written. The items that already lie in the file as
// they are to stay form a prefix (placed_); a save looks at the items behind
// it (dirtyFrom_ on), checks each Unchanged one there once, against its local
// header in the file (the entries of a loaded archive, or those behind a
// replaced one), and writes from the first item that is not in place on:
// entries that move are copied from the file into a paged store first, new
// ones are compressed into stores of their own. Adding one entry to n costs
// the new entry, whatever n.
//
// The central directory and end record are written by Finish, not by every
// save: they would make each addition cost all earlier entries again. The
// room they need is reserved with every save, so Finish cannot find the
// medium full, and every failure that an addition raises writes them first:
// the file is then the archive of the entries added before. Finish runs when
// the component closes the archive, when the package builder is done, and on
// release; a process killed meanwhile leaves the entries written so far,
// each whole behind its local header, without a directory.
//
// Every save takes the room its new bytes need before it writes: a full
// medium is found out while the file is as it was. New offsets and fields are
// taken over only once the file holds them.
#include "zip/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "deflate/deflate.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "zip/zip_errors.h"
#include "zip/zip_utils.h"

namespace quarvel {

// Marks the archive busy for the duration of an operation; nests.
class TZipArchive::Lock {
public:
    explicit Lock(TZipArchive& archive) : archive_(archive) {
        if (archive_.lockDepth_++ == 0 && archive_.status_ == TArchiveStatus::Idle) archive_.status_ = TArchiveStatus::Busy;
    }
    ~Lock() {
        if (--archive_.lockDepth_ == 0 && archive_.status_ == TArchiveStatus::Busy) archive_.status_ = TArchiveStatus::Idle;
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    TZipArchive& archive_;
};

namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;
constexpr std::size_t kMaxNameLength = 0xFFFF;

// Writes that go one after the other into the archive file, gathered into
// chunks that end on multiples of kCopyChunk in the file: new pages of a file
// written in aligned blocks are cheaper for the system to take on.
class TWriter {
public:
    TWriter(TArchiveFile& file, std::int64_t at) : file_(file), at_(at) { chunk_.reserve(kCopyChunk); }

    void Put(const void* data, std::size_t count) {
        const auto* bytes = static_cast<const char*>(data);
        while (count > 0) {
            const auto room = static_cast<std::size_t>(static_cast<std::int64_t>(kCopyChunk) -
                                                       (at_ + static_cast<std::int64_t>(chunk_.size())) %
                                                           static_cast<std::int64_t>(kCopyChunk));
            const std::size_t n = std::min(count, room);
            chunk_.insert(chunk_.end(), bytes, bytes + n);
            bytes += n;
            count -= n;
            if (n == room) Flush();
        }
    }
    void Put(const std::string& bytes) { Put(bytes.data(), bytes.size()); }
    // count bytes of from, read from offset on.
    void Copy(Stream& from, std::int64_t offset, std::int64_t count) {
        std::vector<char> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, kCopyChunk)));
        from.SetPosition(offset);
        while (count > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(buffer.size())));
            from.ReadBuffer(buffer.data(), n);
            Put(buffer.data(), n);
            count -= static_cast<std::int64_t>(n);
        }
    }
    void Flush() {
        if (chunk_.empty()) return;
        file_.WriteAt(at_, chunk_.data(), chunk_.size());
        at_ += static_cast<std::int64_t>(chunk_.size());
        written_ += static_cast<std::int64_t>(chunk_.size());
        chunk_.clear();
    }
    std::int64_t Written() const { return written_; }

private:
    TArchiveFile& file_;
    std::int64_t at_;
    std::int64_t written_ = 0;
    std::vector<char> chunk_;
};

// count bytes of the file from offset on, appended to to.
void CopyBytes(TArchiveFile& from, std::int64_t offset, Stream& to, std::int64_t count) {
    std::vector<char> chunk(kCopyChunk);
    while (count > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count, static_cast<std::int64_t>(kCopyChunk)));
        if (from.ReadAt(offset, chunk.data(), n) != n) throw EZipInvalid();
        to.WriteBuffer(chunk.data(), n);
        offset += static_cast<std::int64_t>(n);
        count -= static_cast<std::int64_t>(n);
    }
}

}  // namespace

TZipArchive::TZipArchive(const std::string& fileName, TArchiveOpenMode mode) : fileName_(fileName) {
    if (!IsFullPath(fileName)) throw EArchiveException(zeFullPathRequired);
    if (mode == TArchiveOpenMode::Create) {
        OpenFile(FileMode::Create, ShareMode::Exclusive);
        openedAsCreated_ = true;
    } else {
        OpenFile(FileMode::OpenRead, ShareMode::DenyNone);
    }
}

TZipArchive::~TZipArchive() { FinishQuietly(); }

void TZipArchive::OpenFile(FileMode mode, ShareMode share) {
    file_.reset();
    file_ = fileOpener_ ? fileOpener_(fileName_, mode, share) : OpenArchiveFile(fileName_, mode, share);
}

// A new file is held open as created, an existing one for reading, until the
// first save; from then on it stays open for reading and writing, others
// allowed to read. A failure to open it so (the platform's "Cannot open file
// %s") leaves it open for reading.
void TZipArchive::OpenForWriting() {
    if (writable_) return;
    try {
        OpenFile(FileMode::OpenReadWrite, ShareMode::DenyWrite);
    } catch (const Error&) {
        try {
            OpenFile(FileMode::OpenRead, ShareMode::DenyNone);
        } catch (const Error&) {
            status_ = TArchiveStatus::Invalid;
        }
        throw;
    }
    openedAsCreated_ = false;
    writable_ = true;
}

void TZipArchive::SetSettings(const TArchiveSettings& settings) {
    settings_ = settings;
    settings_.StoreOptions.Include(soStripDrive);
}

std::string TZipArchive::SwapFolder() const { return CompressionSettingsOf(settings_).SwapFolder; }

bool TZipArchive::ArchiveProgress(std::int32_t percent) const {
    bool abort = false;
    Raise(&TArchiveEvents::OnArchiveProgress, percent, abort);
    return abort;
}

// Item i of count stands for Percentage(9 * (i + 1), 10 * count), that is
// 90 * (i + 1) / count with integer division (10 * 65,536 stays below the
// scaling of large totals). The items between two changes of that value are
// passed over: a save of an archive of 65,535 entries makes at most 91 calls.
void TZipArchive::ProgressOverItems(int first, int last, int count, std::int32_t& shown) const {
    if (events_ == nullptr || !events_->OnArchiveProgress) return;
    const auto n = static_cast<std::int64_t>(count);
    for (std::int64_t i = first; i < last;) {
        const std::int32_t percent = Percentage(9 * (i + 1), 10 * n);
        if (percent != shown) {
            shown = percent;
            if (ArchiveProgress(percent)) throw EUserAbort();
        }
        // The first item that reaches the next percentage.
        i = std::max(i + 1, ((percent + 1) * n + 89) / 90 - 1);
    }
}

std::string TZipArchive::StoredName(const std::string& entryName) const {
    return ::quarvel::StoredName(entryName, settings_.StoreOptions);
}

std::unique_ptr<TZipItem> TZipArchive::NewItem(const std::string& entryName) const {
    auto item = std::make_unique<TZipItem>();
    item->CompressionMethod = 8;
    item->DiskFileName = ExpandFileName(entryName);
    // Names outside ASCII mark the entry as made on a system with a code page
    // of its own (high byte 11).
    const bool wide = std::any_of(item->DiskFileName.begin(), item->DiskFileName.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 128; });
    item->VersionMadeBy = wide ? 0x0B00 : 0;
    item->FileName = StoredName(entryName);
    return item;
}

void TZipArchive::Load() {
    Lock lock(*this);
    items_.Clear();
    footer_ = TZipDirectoryFileFooter {};
    spanned_ = false;
    leading_ = 0;
    placed_ = 0;
    dirtyFrom_ = 0;
    directory_.clear();
    directoryEnds_.clear();
    tailOpen_ = false;
    entriesEnd_ = 0;
    try {
        const std::int64_t size = file_->Size();
        if (size > 0) {
            const std::int64_t endAt = FindEndRecord(*file_, size);
            footer_ = ReadEndRecord(*file_, endAt);
            spanned_ = footer_.DiskNumber != 0;

            std::int64_t at = footer_.DirectoryOffset;
            if (at > endAt) throw EZipInvalid();
            const std::int32_t total = footer_.TotalEntries;
            std::int64_t first = footer_.DirectoryOffset;
            while (at < endAt) {
                auto item = std::make_unique<TZipItem>();
                at += static_cast<std::int64_t>(ReadCentralHeader(*file_, at, *item));
                first = std::min<std::int64_t>(first, item->RelativeOffset);
                items_.Add(std::move(item));
                const std::int32_t percent = total > 0 ? items_.Count() * 100 / total : 100;
                if (ArchiveProgress(percent)) throw EUserAbort();
            }
            // The bytes before the first entry (the program of a self-extracting
            // archive) stay in front of it, and with them the offsets that
            // count them; a spanning marker alone goes, as in a new archive.
            leading_ = first;
            if (first == 4) {
                char marker[4];
                if (file_->ReadAt(0, marker, 4) == 4 &&
                    (GetLE32(marker) == kSpanMarker || GetLE32(marker) == kSplitMarker)) {
                    leading_ = 0;
                }
            }
            // Entries lie in front of their directory; one that does not might
            // lie anywhere.
            entriesEnd_ = footer_.DirectoryOffset;
            for (int i = 0; i < items_.Count(); ++i) {
                if (items_.Item(i).RelativeOffset >= footer_.DirectoryOffset) entriesEnd_ = size;
            }
        }
        appendAt_ = leading_;
    } catch (...) {
        items_.Clear();
        status_ = TArchiveStatus::Invalid;
        throw;
    }
    dirty_ = false;
    Raise(&TArchiveEvents::OnLoad);
}

void TZipArchive::AddEntryFromStream(const std::string& entryName, Stream& stream) {
    try {
        AddEntry(entryName, &stream, nullptr);
    } catch (...) {
        FinishQuietly();
        throw;
    }
}

void TZipArchive::AddCompressedEntry(const std::string& entryName, TCompressedEntry entry) {
    try {
        AddEntry(entryName, nullptr, &entry);
    } catch (...) {
        FinishQuietly();
        throw;
    }
}

TEntryCompressionSettings TZipArchive::CompressionSettings() const {
    TEntryCompressionSettings compression = CompressionSettingsOf(settings_);
    compression.Opener = swapOpener_;
    return compression;
}

// The pending item's data comes from stream, compressed in the save, or from
// ready, compressed beforehand.
void TZipArchive::AddEntry(const std::string& entryName, Stream* stream, TCompressedEntry* ready) {
    std::unique_ptr<TZipItem> item = NewItem(entryName);
    if (status_ == TArchiveStatus::Invalid) throw ENoArchive();
    // The last line of defence for extractors that trust names, whatever the
    // caller checked: the name as it would be stored.
    if (StoredNameLeavesRoot(item->FileName)) throw EZipUnsafeName(item->FileName);

    TZipItem* reused = items_.Find(item->FileName);
    if (reused != nullptr && !settings_.StoreOptions.Contains(soFreshen) && !settings_.StoreOptions.Contains(soReplace)) {
        Raise(&TArchiveEvents::OnProcessItemFailure, *item, ptAdd, ecCustomError, zeDuplicateName,
              std::string(ZipMessage(zeDuplicateName)));
        return;
    }
    const TProcessType type = reused != nullptr ? ptReplace : ptAdd;
    bool confirm = true;
    Raise(&TArchiveEvents::OnConfirmProcessItem, reused ? *reused : *item, type, confirm);
    if (!confirm) return;

    // Refused before anything changes: the format's fields would overflow.
    if (item->FileName.size() > kMaxNameLength) throw EZipException(zeNameTooLong);
    // (Items that a failed save dropped count until the next save removes them.)
    if (reused == nullptr && static_cast<std::uint32_t>(items_.Count()) >= maxEntries_) {
        throw EZipException(zeTooManyEntries);
    }

    Lock lock(*this);
    const bool wasDirty = dirty_;
    pendingInput_ = stream;
    pendingReady_ = ready;
    pendingError_ = nullptr;
    TZipItem* target = reused;
    const int wasDirtyFrom = dirtyFrom_;
    if (target == nullptr) {
        item->Action = TZipItemAction::FromStream;
        target = &items_.Add(std::move(item));
    } else {
        target->Action = TZipItemAction::FromStream;
        // A replaced entry that lies in the file: the next save starts there.
        dirtyFrom_ = std::min(dirtyFrom_, items_.IndexOf(target));
    }
    pendingItem_ = target;
    dirty_ = true;
    written_ = false;
    try {
        Save();
    } catch (...) {
        pendingInput_ = nullptr;
        pendingReady_ = nullptr;
        pendingItem_ = nullptr;
        pendingError_ = nullptr;
        // A notification that failed after the write: the list already
        // matches the file.
        if (written_) throw;
        // The file still holds the archive without this entry (or the save
        // broke it and the archive is invalid): forget the addition.
        dirty_ = wasDirty;
        dirtyFrom_ = std::min(wasDirtyFrom, placed_);
        if (reused != nullptr) {
            reused->Action = TZipItemAction::Unchanged;
        } else {
            items_.Remove(target);
        }
        throw;
    }
    pendingInput_ = nullptr;
    pendingReady_ = nullptr;
    pendingItem_ = nullptr;
    if (pendingError_) {
        const std::exception_ptr error = pendingError_;
        pendingError_ = nullptr;
        std::rethrow_exception(error);
    }
}

void TZipArchive::Save() {
    if (status_ == TArchiveStatus::Invalid || (!dirty_ && items_.Count() > 0)) return;
    Lock lock(*this);
    bool confirm = true;
    Raise(&TArchiveEvents::OnConfirmSave, confirm);
    if (!confirm) return;
    WriteEntries();
    dirty_ = false;
    Raise(&TArchiveEvents::OnSave);
}

// One entry of the file as a save places it. An entry found in place is only
// looked at; the others get their bytes written.
struct TZipArchive::Placement {
    TZipItem* item = nullptr;
    std::uint32_t offset = 0;          // of its local header
    std::optional<TZipItem> fields;    // what the item becomes once written
    std::string central;               // its central directory header
    std::int64_t end = 0;              // the offset behind it
    bool write = false;
    std::string header;                // its local header
    Stream* data = nullptr;            // its data: dataSize bytes from dataFrom on
    std::int64_t dataFrom = 0;
    std::int64_t dataSize = 0;
    std::unique_ptr<Stream> store;     // a new entry's data
    std::string descriptor;
};

// The state of one save as it goes over the items.
struct TZipArchive::Walk {
    Walk(const std::string& swapFolder, const SwapOpener& opener) : swapFolder(swapFolder), moved(swapFolder, opener) {}

    void Diverge() {
        if (diverged) return;
        diverged = true;
        base = pos;
    }

    std::string swapFolder;
    int from = 0;               // the first item looked at
    std::int64_t start = 0;     // where it lies
    std::int64_t pos = 0;       // offset in the new file of the next entry
    bool diverged = false;      // from base on, bytes are written
    std::int64_t base = 0;
    std::int64_t fileSize = 0;
    std::int64_t looked = 0;    // bytes of Unchanged entries, headers and data
    std::string marker;         // "PK00" in front of everything
    bool dropped = false;
    std::vector<Placement> placements;
    std::size_t takenOver = 0;  // placements the archive has taken over
    bool inPlaceTakenOver = false;
    TVirtualMemoryStream moved;  // the data of entries that move
};

void TZipArchive::PlaceUnchanged(Walk& walk, TZipItem& item) {
    // Other writers set flag bit 3 on stored entries too and put a descriptor
    // behind their data. The copy writes none for them and fills in the local
    // header instead, so the bit goes: a reader that saw it would look for the
    // descriptor and find the next entry.
    std::optional<TZipItem> cleared;
    if ((item.GeneralPurposeBits & kFlagDataDescriptor) != 0 && !HasDataDescriptor(item)) {
        cleared = item;
        cleared->GeneralPurposeBits = static_cast<std::uint16_t>(item.GeneralPurposeBits & ~kFlagDataDescriptor);
    }
    const TZipItem& fields = cleared ? *cleared : item;

    const std::string oldHeader =
        ReadLocalHeader(*file_, item.RelativeOffset, item.FileName.size() + item.ExtraField.size());
    const std::int64_t oldData = item.RelativeOffset + static_cast<std::int64_t>(oldHeader.size());
    const std::int64_t oldEnd = oldData + static_cast<std::int64_t>(item.CompressedSize);
    if (oldEnd > walk.fileSize) throw EZipInvalid();
    // The entries of an archive never share bytes; directory entries that
    // point at the same data would have the save copy it again and again.
    walk.looked += oldEnd - item.RelativeOffset;
    if (walk.looked > walk.fileSize) throw EZipInvalid();

    if (walk.pos > static_cast<std::int64_t>(maxOffset_)) throw EZipException(zeTooLarge);
    Placement placement;
    placement.item = &item;
    placement.offset = static_cast<std::uint32_t>(walk.pos);
    // The local header and the descriptor hold neither the offset nor the disk
    // number, the only fields that the save changes.
    const std::string header = LocalHeaderBytes(fields);
    const std::string descriptor = HasDataDescriptor(fields) ? DataDescriptorBytes(fields) : std::string();

    // Still in the leading run, at the same offset, with the same header: the
    // file holds the entry already as a rewrite would put it.
    bool inPlace = !walk.diverged && item.RelativeOffset == walk.pos && oldHeader == header;
    if (inPlace && !descriptor.empty()) {
        std::string old(descriptor.size(), '\0');
        inPlace = file_->ReadAt(oldEnd, old.data(), old.size()) == old.size() && old == descriptor;
    }
    if (!inPlace) {
        walk.Diverge();
        placement.write = true;
        placement.header = header;
        placement.data = &walk.moved;
        placement.dataFrom = walk.moved.Position();
        placement.dataSize = item.CompressedSize;
        CopyBytes(*file_, oldData, walk.moved, item.CompressedSize);
        placement.descriptor = descriptor;
    }
    walk.pos += static_cast<std::int64_t>(header.size() + item.CompressedSize + descriptor.size());
    placement.end = walk.pos;
    placement.central = CentralHeaderBytes(fields, placement.offset);
    placement.fields = std::move(cleared);
    walk.placements.push_back(std::move(placement));
}

// The item-progress reports of a compression done beforehand, given as the
// compression would have given them: an abort asked for while deflating drops
// the entry, one while storing ends the save once the input is stored.
void TZipArchive::ReplayItemProgress(const TZipItem& item, const TCompressedEntry& entry) const {
    for (const TItemProgressStep& step : entry.Progress) {
        bool abort = false;
        Raise(&TArchiveEvents::OnArchiveItemProgress, item, step.Percent, abort);
        if (!abort) continue;
        if (step.Deflating) throw EAbortProgress("Process aborted by user");
        if (step.Percent < 100) Raise(&TArchiveEvents::OnArchiveItemProgress, item, 100, abort);
        throw EUserAbort();
    }
}

void TZipArchive::PlaceFromStream(Walk& walk, TZipItem& item) {
    try {
        if (walk.pos > static_cast<std::int64_t>(maxOffset_)) throw EZipException(zeTooLarge);
        // The pending stream is this addition's own. An item left waiting by a
        // save that was refused has no stream any more.
        const bool pending = &item == pendingItem_;
        TCompressedEntry compressed;
        if (pending && pendingReady_ != nullptr) {
            compressed = std::move(*pendingReady_);
            ReplayItemProgress(item, compressed);
        } else if (pending && pendingInput_ != nullptr) {
            TEntryCompressionSettings compression = CompressionSettings();
            compression.ItemProgress = [this, &item](std::int32_t percent, bool& abort) {
                Raise(&TArchiveEvents::OnArchiveItemProgress, item, percent, abort);
            };
            compressed = CompressEntry(*pendingInput_, compression);
        } else {
            throw EZipNoInsertion();
        }
        if (compressed.Error) std::rethrow_exception(compressed.Error);

        Placement placement;
        placement.item = &item;
        placement.offset = static_cast<std::uint32_t>(walk.pos);
        placement.fields = item;
        TZipItem& fields = *placement.fields;
        ApplyCompressedFields(fields, compressed);
        placement.write = true;
        placement.header = LocalHeaderBytes(fields);
        placement.dataSize = compressed.CompressedSize;
        placement.store = std::move(compressed.Data);
        placement.data = placement.store.get();
        placement.descriptor = HasDataDescriptor(fields) ? DataDescriptorBytes(fields) : std::string();
        const std::int64_t end = walk.pos + static_cast<std::int64_t>(placement.header.size()) + placement.dataSize +
                                 static_cast<std::int64_t>(placement.descriptor.size());
        if (end > static_cast<std::int64_t>(maxOffset_)) throw EZipException(zeTooLarge);
        placement.central = CentralHeaderBytes(fields, placement.offset);
        walk.Diverge();
        walk.pos = end;
        placement.end = end;
        walk.placements.push_back(std::move(placement));
    } catch (const EUserAbort&) {
        throw;
    } catch (const std::exception& error) {
        // The entry is left out.
        item.Action = TZipItemAction::Dropped;
        walk.dropped = true;
        if (&item == pendingItem_) pendingError_ = std::current_exception();
        Raise(&TArchiveEvents::OnProcessItemFailure, item, ptAdd, ecUnhandled, 0, std::string(error.what()));
    }
}

void TZipArchive::WriteEntries() {
    if (spanned_) throw EZipSpanOverwrite();
    OpenForWriting();
    lastSaveWritten_ = 0;

    Walk walk(SwapFolder(), swapOpener_);
    walk.fileSize = file_->Size();
    walk.from = incremental_ ? std::min(dirtyFrom_, placed_) : 0;
    walk.start = walk.from == 0 ? leading_ : walk.from < placed_ ? items_.Item(walk.from).RelativeOffset : appendAt_;
    walk.pos = walk.start;
    if (!incremental_) walk.Diverge();
    const bool removable = walk.fileSize == 0 && (removable_ ? removable_(fileName_) : IsRemovableDrive(fileName_));
    if (removable) {
        walk.marker.assign(4, '\0');
        PutLE32(walk.marker, 0, kSpanMarker);
        walk.Diverge();
        walk.pos += static_cast<std::int64_t>(walk.marker.size());
    }

    const int n = items_.Count();
    std::int32_t shown = -1;
    ProgressOverItems(0, walk.from, n, shown);
    for (int i = walk.from; i < n; ++i) {
        TZipItem& item = items_.Item(i);
        if (item.Action == TZipItemAction::Unchanged) {
            PlaceUnchanged(walk, item);
        } else if (item.Action == TZipItemAction::FromStream) {
            PlaceFromStream(walk, item);
        } else {
            walk.dropped = true;  // by a save that failed; this one removes it
        }
        ProgressOverItems(i, i + 1, n, shown);
    }

    const std::size_t kept = walk.from > 0 ? directoryEnds_[static_cast<std::size_t>(walk.from - 1)] : 0;
    std::size_t directorySize = kept;
    for (const Placement& p : walk.placements) directorySize += p.central.size();
    const auto count = static_cast<std::int64_t>(walk.from) + static_cast<std::int64_t>(walk.placements.size());
    if (count > static_cast<std::int64_t>(maxEntries_)) throw EZipException(zeTooManyEntries);
    if (walk.pos > static_cast<std::int64_t>(maxOffset_) || directorySize > maxOffset_) {
        throw EZipException(zeTooLarge);
    }

    // An archive without entries that has nothing in its file yet gets the end
    // record alone.
    const bool opensTail = walk.diverged || (count == 0 && walk.fileSize == 0);
    const int wasPlaced = placed_;
    if (opensTail) {
        const std::int64_t room =
            walk.pos + static_cast<std::int64_t>(directorySize + kEndRecordSize + footer_.ZipComment.size());
        WritePlacements(walk, room);
    }
    TakeOverInPlace(walk);
    TakeOverWritten(walk);
    // Dropped items go once the save succeeds: a failed one leaves the list
    // as the file is, and its addition takes back what it changed.
    if (walk.dropped) items_.RemoveDropped();
    // A directory in the file that lists entries the walk left out (a failed
    // replacement) is out of date as well.
    if (opensTail || placed_ < wasPlaced) tailOpen_ = true;
    entriesEnd_ = appendAt_;
    // The marker is for a file of one entry: the next save writes from the
    // start again.
    if (!walk.marker.empty()) dirtyFrom_ = 0;
    written_ = true;

    if (!incremental_) Finish();
    bool ignored = false;
    Raise(&TArchiveEvents::OnArchiveSaveProgress, 100, ignored);
    ArchiveProgress(100);
}

// Takes room for the file up to room bytes, then writes the placements.
void TZipArchive::WritePlacements(Walk& walk, std::int64_t room) {
    try {
        file_->Reserve(room);
    } catch (const Error& error) {
        // What the reservation took goes again: the file is as it was.
        try {
            if (file_->Size() != walk.fileSize) file_->SetSize(walk.fileSize);
        } catch (const Error&) {
            status_ = TArchiveStatus::Invalid;
        }
        throw EBadStream(error);
    }
    // The writes go into the room taken: only a medium that fails outright
    // stops them. When they start behind every entry the file holds, the
    // archive of those is completed again then; otherwise the file is lost.
    const bool keepsEntries = walk.base >= entriesEnd_;
    if (keepsEntries) {
        TakeOverInPlace(walk);
        tailOpen_ = true;
    }
    TWriter writer(*file_, walk.base);
    try {
        writer.Put(walk.marker);
        for (Placement& p : walk.placements) {
            if (!p.write) continue;
            writer.Put(p.header);
            writer.Copy(*p.data, p.dataFrom, p.dataSize);
            writer.Put(p.descriptor);
        }
        writer.Flush();
        lastSaveWritten_ += writer.Written();
    } catch (const std::exception& error) {
        lastSaveWritten_ += writer.Written();
        if (keepsEntries) {
            FinishQuietly();
        } else {
            status_ = TArchiveStatus::Invalid;
        }
        // Memory that ran out is no fault of the stream: it keeps its own
        // class, so the user reads that memory ran out.
        if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) throw;
        if (const auto* inner = dynamic_cast<const Error*>(&error)) throw EBadStream(*inner);
        throw EBadStream(error.what());
    }
}

// The entries that the walk found in place, in front of everything it
// writes: the directory of the items before the walk stays, theirs follows.
void TZipArchive::TakeOverInPlace(Walk& walk) {
    if (walk.inPlaceTakenOver) return;
    walk.inPlaceTakenOver = true;
    const auto from = static_cast<std::size_t>(walk.from);
    directory_.resize(from > 0 ? directoryEnds_[from - 1] : 0);
    directoryEnds_.resize(from);
    placed_ = walk.from;
    appendAt_ = walk.start;
    for (; walk.takenOver < walk.placements.size() && !walk.placements[walk.takenOver].write; ++walk.takenOver) {
        Placement& p = walk.placements[walk.takenOver];
        p.item->DiskNumberStart = 0;
        directory_ += p.central;
        directoryEnds_.push_back(directory_.size());
        ++placed_;
        appendAt_ = p.end;
    }
}

// The entries written, once the file holds them.
void TZipArchive::TakeOverWritten(Walk& walk) {
    for (; walk.takenOver < walk.placements.size(); ++walk.takenOver) {
        Placement& p = walk.placements[walk.takenOver];
        if (p.fields) *p.item = std::move(*p.fields);
        p.item->DiskNumberStart = 0;
        p.item->RelativeOffset = p.offset;
        p.item->Action = TZipItemAction::Unchanged;
        directory_ += p.central;
        directoryEnds_.push_back(directory_.size());
        ++placed_;
        appendAt_ = p.end;
    }
    dirtyFrom_ = placed_;
}

void TZipArchive::Finish() {
    if (!tailOpen_ || status_ == TArchiveStatus::Invalid) return;
    Lock lock(*this);
    TZipDirectoryFileFooter footer = footer_;
    footer.DiskNumber = 0;
    footer.StartDiskNumber = 0;
    footer.EntriesOnDisk = static_cast<std::uint16_t>(placed_);
    footer.TotalEntries = static_cast<std::uint16_t>(placed_);
    footer.DirectorySize = static_cast<std::uint32_t>(directory_.size());
    footer.DirectoryOffset = static_cast<std::uint32_t>(appendAt_);
    const std::string end = EndRecordBytes(footer);
    // The room for both was taken with the entries in front of them.
    TWriter writer(*file_, appendAt_);
    try {
        writer.Put(directory_);
        writer.Put(end);
        writer.Flush();
        file_->SetSize(appendAt_ + static_cast<std::int64_t>(directory_.size() + end.size()));
    } catch (const Error& error) {
        lastSaveWritten_ += writer.Written();
        status_ = TArchiveStatus::Invalid;
        throw EBadStream(error);
    }
    lastSaveWritten_ += writer.Written();
    footer_ = footer;
    tailOpen_ = false;
}

void TZipArchive::FinishQuietly() noexcept {
    try {
        Finish();
    } catch (...) {
        // The archive is invalid now; the error that led here is the one to tell.
    }
}

}  // namespace quarvel
