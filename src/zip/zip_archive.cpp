// Saving rebuilds the archive as the format lays it out, item by item, but only
// the part from the first byte that differs from the file is assembled (in a
// paged store) and written: an Unchanged entry whose offset stays the same and
// whose local header (read back and checked every time) would be written as it
// is already lies in the file exactly as a full rewrite would put it, so the
// leading run of such entries is left in place. Adding one entry to n therefore
// costs the new entry plus the central directory, not a copy of all n.
//
// Nothing touches the archive file before the new image is complete: an error
// up to that point leaves the file as it was. New offsets and fields are taken
// over only once the file holds the new image.
#include "zip/zip_archive.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "zip/entry_compression.h"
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

bool IsFullPath(const std::string& name) {
    if (name.find(':') != std::string::npos || name.find("\\\\") != std::string::npos) return true;
#if !defined(_WIN32)
    if (!name.empty() && name[0] == '/') return true;
#endif
    return false;
}

// Writes the whole image into the file from offset on. The chunks end on
// multiples of kCopyChunk in the file: new pages of a file written in aligned
// blocks are cheaper for the system to take on.
void WriteImage(Stream& image, TArchiveFile& file, std::int64_t offset) {
    std::vector<char> chunk(kCopyChunk);
    image.SetPosition(0);
    std::int64_t left = image.Size();
    while (left > 0) {
        const auto room = static_cast<std::int64_t>(kCopyChunk) - offset % static_cast<std::int64_t>(kCopyChunk);
        const auto n = static_cast<std::size_t>(std::min(left, room));
        image.ReadBuffer(chunk.data(), n);
        file.WriteAt(offset, chunk.data(), n);
        offset += static_cast<std::int64_t>(n);
        left -= static_cast<std::int64_t>(n);
    }
}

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

TZipArchive::~TZipArchive() = default;

void TZipArchive::OpenFile(FileMode mode, ShareMode share) {
    file_.reset();
    file_ = fileOpener_ ? fileOpener_(fileName_, mode, share) : OpenArchiveFile(fileName_, mode, share);
}

void TZipArchive::SetSettings(const TArchiveSettings& settings) {
    settings_ = settings;
    settings_.StoreOptions.Include(soStripDrive);
}

std::string TZipArchive::SwapFolder() const {
    if (!settings_.TempDirectory.empty() && DirectoryExists(settings_.TempDirectory)) return settings_.TempDirectory;
    return ::quarvel::TempDirectory();
}

bool TZipArchive::ArchiveProgress(std::int32_t percent) const {
    bool abort = false;
    Raise(&TArchiveEvents::OnArchiveProgress, percent, abort);
    return abort;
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
        }
    } catch (...) {
        items_.Clear();
        status_ = TArchiveStatus::Invalid;
        throw;
    }
    dirty_ = false;
    Raise(&TArchiveEvents::OnLoad);
}

void TZipArchive::AddEntryFromStream(const std::string& entryName, Stream& stream) {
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
    if (reused == nullptr) {
        int live = 0;
        for (int i = 0; i < items_.Count(); ++i) {
            if (items_.Item(i).Action != TZipItemAction::Dropped) ++live;
        }
        if (static_cast<std::uint32_t>(live) >= maxEntries_) throw EZipException(zeTooManyEntries);
    }

    Lock lock(*this);
    const bool wasDirty = dirty_;
    pendingInput_ = &stream;
    pendingError_ = nullptr;
    TZipItem* target = reused;
    if (target == nullptr) {
        item->Action = TZipItemAction::FromStream;
        target = &items_.Add(std::move(item));
    } else {
        target->Action = TZipItemAction::FromStream;
    }
    pendingItem_ = target;
    dirty_ = true;
    written_ = false;
    try {
        Save();
    } catch (...) {
        pendingInput_ = nullptr;
        pendingItem_ = nullptr;
        pendingError_ = nullptr;
        // A notification that failed after the write: the list already
        // matches the file.
        if (written_) throw;
        // The file still holds the archive without this entry (or the save
        // broke it and the archive is invalid): forget the addition.
        dirty_ = wasDirty;
        if (reused != nullptr) {
            reused->Action = TZipItemAction::Unchanged;
        } else {
            items_.Remove(target);
        }
        throw;
    }
    pendingInput_ = nullptr;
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
    WriteArchive();
    dirty_ = false;
    Raise(&TArchiveEvents::OnSave);
}

// The archive being assembled by one save. The image holds the new file from
// offset base on; pos is the offset in the new file of the next byte. Until the
// first byte that differs from the file, base is unknown and the image empty.
struct TZipArchive::SaveImage {
    SaveImage(const std::string& swapFolder, const SwapOpener& opener) : image(swapFolder, opener) {}

    void Diverge() {
        if (diverged) return;
        diverged = true;
        base = pos;
    }
    void Append(const std::string& bytes) {
        image.WriteBuffer(bytes.data(), bytes.size());
        pos = base + image.Position();
    }

    // An entry of the new file, at offset. A new entry also has the fields
    // that its compression found; an Unchanged one keeps its own. Both are
    // taken over once the file holds the image.
    struct Placed {
        TZipItem* item;
        std::uint32_t offset;
        std::optional<TZipItem> fields;
    };

    TVirtualMemoryStream image;
    bool diverged = false;
    std::int64_t base = 0;
    std::int64_t pos = 0;
    std::int64_t fileSize = 0;
    std::int64_t copied = 0;  // bytes of Unchanged entries, headers and data
    MemoryStream directory;
    std::vector<Placed> placed;
};

void TZipArchive::PlaceUnchanged(SaveImage& save, TZipItem& item) {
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
    if (oldEnd > save.fileSize) throw EZipInvalid();
    // The entries of an archive never share bytes; directory entries that
    // point at the same data would have the save copy it again and again.
    save.copied += oldEnd - item.RelativeOffset;
    if (save.copied > save.fileSize) throw EZipInvalid();

    if (save.pos > static_cast<std::int64_t>(maxOffset_)) throw EZipException(zeTooLarge);
    const auto offset = static_cast<std::uint32_t>(save.pos);
    // The local header and the descriptor hold neither the offset nor the disk
    // number, the only fields that the save changes.
    const std::string header = LocalHeaderBytes(fields);
    const std::string descriptor = HasDataDescriptor(fields) ? DataDescriptorBytes(fields) : std::string();

    // Still in the leading run, at the same offset, with the same header: the
    // file holds the entry already as a rewrite would put it.
    bool inPlace = !save.diverged && item.RelativeOffset == save.pos && oldHeader == header;
    if (inPlace && !descriptor.empty()) {
        std::string old(descriptor.size(), '\0');
        inPlace = file_->ReadAt(oldEnd, old.data(), old.size()) == old.size() && old == descriptor;
    }
    if (inPlace) {
        save.pos += static_cast<std::int64_t>(header.size() + item.CompressedSize + descriptor.size());
    } else {
        save.Diverge();
        save.Append(header);
        CopyBytes(*file_, oldData, save.image, item.CompressedSize);
        save.Append(descriptor);
    }
    const std::string central = CentralHeaderBytes(fields, offset);
    save.directory.WriteBuffer(central.data(), central.size());
    save.placed.push_back({&item, offset, std::move(cleared)});
}

void TZipArchive::PlaceFromStream(SaveImage& save, TZipItem& item) {
    save.Diverge();
    const std::int64_t start = save.image.Position();
    try {
        if (save.pos > static_cast<std::int64_t>(maxOffset_)) throw EZipException(zeTooLarge);
        const auto offset = static_cast<std::uint32_t>(save.pos);
        TZipItem fields = item;
        // The header's length does not depend on what compression finds, so
        // the data goes straight behind a provisional header.
        const std::string provisional = LocalHeaderBytes(fields);
        save.image.WriteBuffer(provisional.data(), provisional.size());
        TEntryCompressionSettings compression;
        compression.Method = settings_.CompressionMethodToUse;
        compression.Option = settings_.DeflationOption;
        compression.ItemProgress = [this, &item](std::int32_t percent, bool& abort) {
            Raise(&TArchiveEvents::OnArchiveItemProgress, item, percent, abort);
        };
        // The pending stream is this addition's own. An item left waiting by a
        // save that was refused has no stream any more (EZipNoInsertion).
        InsertFromStream(fields, &item == pendingItem_ ? pendingInput_ : nullptr, save.image, compression);
        const std::int64_t end = save.image.Position();
        const std::string header = LocalHeaderBytes(fields);
        save.image.SetPosition(start);
        save.image.WriteBuffer(header.data(), header.size());
        save.image.SetPosition(end);
        save.Append(HasDataDescriptor(fields) ? DataDescriptorBytes(fields) : std::string());
        if (save.pos > static_cast<std::int64_t>(maxOffset_)) throw EZipException(zeTooLarge);
        const std::string central = CentralHeaderBytes(fields, offset);
        save.directory.WriteBuffer(central.data(), central.size());
        save.placed.push_back({&item, offset, std::move(fields)});
    } catch (const EUserAbort&) {
        throw;
    } catch (const std::exception& error) {
        // The entry is left out; what it had put into the image goes too.
        save.image.SetSize(start);
        save.image.SetPosition(start);
        save.pos = save.base + start;
        item.Action = TZipItemAction::Dropped;
        if (&item == pendingItem_) pendingError_ = std::current_exception();
        Raise(&TArchiveEvents::OnProcessItemFailure, item, ptAdd, ecUnhandled, 0, std::string(error.what()));
    }
}

void TZipArchive::WriteArchive() {
    if (spanned_) throw EZipSpanOverwrite();
    if (openedAsCreated_) {
        openedAsCreated_ = false;
        OpenFile(FileMode::OpenRead, ShareMode::DenyWrite);
    }
    if (!file_) OpenFile(FileMode::OpenRead, ShareMode::DenyWrite);

    SaveImage save(SwapFolder(), swapOpener_);
    save.fileSize = file_->Size();
    save.pos = leading_;
    if (!incremental_) save.Diverge();

    const bool removable = removable_ ? removable_(fileName_) : IsRemovableDrive(fileName_);
    if (removable && save.fileSize == 0) {
        std::string marker(4, '\0');
        PutLE32(marker, 0, kSpanMarker);
        save.Diverge();
        save.Append(marker);
    }

    const int n = items_.Count();
    save.placed.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        TZipItem& item = items_.Item(i);
        if (item.Action == TZipItemAction::Unchanged) {
            PlaceUnchanged(save, item);
        } else if (item.Action == TZipItemAction::FromStream) {
            PlaceFromStream(save, item);
        }
        if (ArchiveProgress(Percentage(9 * static_cast<std::int64_t>(i + 1), 10 * static_cast<std::int64_t>(n)))) {
            throw EUserAbort();
        }
    }

    save.Diverge();
    const auto count = static_cast<std::int64_t>(save.placed.size());
    if (count > static_cast<std::int64_t>(maxEntries_)) throw EZipException(zeTooManyEntries);
    if (save.pos > static_cast<std::int64_t>(maxOffset_) ||
        save.directory.Size() > static_cast<std::int64_t>(maxOffset_)) {
        throw EZipException(zeTooLarge);
    }
    TZipDirectoryFileFooter footer = footer_;
    footer.DiskNumber = 0;
    footer.StartDiskNumber = 0;
    footer.EntriesOnDisk = static_cast<std::uint16_t>(count);
    footer.TotalEntries = static_cast<std::uint16_t>(count);
    footer.DirectorySize = static_cast<std::uint32_t>(save.directory.Size());
    footer.DirectoryOffset = static_cast<std::uint32_t>(save.pos);
    save.image.WriteBuffer(save.directory.Data(), static_cast<std::size_t>(save.directory.Size()));
    save.Append(EndRecordBytes(footer));

    // The file is opened for writing again, and the room that the new image
    // needs is taken before a byte of the file changes: a failure up to here,
    // a full medium included, leaves the archive as it was.
    file_.reset();
    OpenFile(FileMode::OpenReadWrite, ShareMode::DenyWrite);
    const std::int64_t newSize = save.base + save.image.Size();
    try {
        file_->Reserve(newSize);
    } catch (const Error& error) {
        // What the reservation took goes again.
        try {
            if (file_->Size() != save.fileSize) file_->SetSize(save.fileSize);
        } catch (const Error&) {
            status_ = TArchiveStatus::Invalid;
        }
        throw EBadStream(error);
    }
    // The writes go into the room taken: only a medium that fails outright
    // stops them now, and leaves the file incomplete.
    try {
        WriteImage(save.image, *file_, save.base);
        if (newSize < save.fileSize) file_->SetSize(newSize);
    } catch (const Error& error) {
        status_ = TArchiveStatus::Invalid;
        throw EBadStream(error);
    } catch (const std::exception& error) {
        status_ = TArchiveStatus::Invalid;
        throw EBadStream(error.what());
    }
    lastSaveWritten_ = save.image.Size();

    for (SaveImage::Placed& p : save.placed) {
        if (p.fields) *p.item = std::move(*p.fields);
        p.item->DiskNumberStart = 0;
        p.item->RelativeOffset = p.offset;
        p.item->Action = TZipItemAction::Unchanged;
    }
    footer_ = footer;
    items_.RemoveDropped();
    written_ = true;

    bool ignored = false;
    Raise(&TArchiveEvents::OnArchiveSaveProgress, 100, ignored);
    ArchiveProgress(100);
}

}  // namespace quarvel
