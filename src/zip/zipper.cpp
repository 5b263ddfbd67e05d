/*
 * Keeps a set of archive settings and at most one open zip archive, and passes settings and
 * entries on to it. Naming a file closes the archive before it, then opens or creates the new one
 * and hands it the settings gathered so far. A setting changed later goes both to the stored set
 * and to the open archive, so that the next archive starts with it too. Additions throw without an
 * open archive and end by calling OnChange.
 */
#include "zip/zipper.h"

#include "platform/files.h"
#include "platform/strings.h"
#include "zip/zip_archive.h"

namespace quarvel {

namespace {

// Compares in upper case, so "a.Zip" gives akZip. An extension not listed, or none, gives
// akUnknown, which SetArchiveFileName refuses.
TArchiveKind KindFromName(const std::string& name) {
    const std::string ext = UpperAscii(ExtractFileExt(name));
    if (ext == ".ZIP" || ext == ".JAR") return akZip;
    if (ext == ".TAR") return akTar;
    if (ext == ".GZ") return akGzip;
    if (ext == ".TGZ") return akGzipTar;
    if (ext == ".CAB") return akCab;
    return akUnknown;
}

}  // namespace

TZipper::TZipper() { settings_.StoreOptions = {soStripDrive, soRemoveDots}; }

TZipper::~TZipper() = default;

template <typename T>
void TZipper::Change(T TArchiveSettings::*field, const T& value) {
    settings_.*field = value;
    if (archive_) archive_->SetSetting(field, value);
}

void TZipper::CloseArchive() {
    if (!archive_) return;
    // The archive goes whether or not its last save succeeds.
    std::unique_ptr<TZipArchive> archive = std::move(archive_);
    // archive_ is already null here, so if Save throws, Finish is skipped, the local pointer still
    // destroys the archive and this object has none open.
    archive->Save();
    archive->Finish();
}

void TZipper::Finish() {
    if (archive_) archive_->Finish();
}

void TZipper::SetArchiveFileName(const std::string& name) {
    // Stored before anything can throw: after a refused or failed open, ArchiveFileName() gives
    // the new name while Archive() is null.
    archiveFileName_ = name;
    CloseArchive();
    if (name.empty()) return;

    const bool exists = FileExists(name);
    // KindFromName does not yield akZipSpan or akZipSfx; those come from SetArchiveKind with
    // FixedKind, and pass below for existing files.
    const TArchiveKind kind = fixedKind_ ? archiveKind_ : KindFromName(name);
    // Only zip archives are handled; tar, gzip and cabinet files are refused
    // like unknown kinds.
    const bool zip = kind == akZip || (exists && (kind == akZipSpan || kind == akZipSfx));
    if (!zip) throw EUnhandledType();

    auto archive = std::make_unique<TZipArchive>(name, exists ? TArchiveOpenMode::Open : TArchiveOpenMode::Create);
    // Settings and events go in before Load, so they are in place while the directory is read.
    // archive_ is set after it, so a throwing Load leaves no half-loaded archive behind.
    archive->SetSettings(settings_);
    archive->SetEvents(this);
    if (exists) archive->Load();
    archive_ = std::move(archive);
    archiveKind_ = kind;
    if (OnChange) OnChange();
}

// After an addition: a failure of the notification still leaves the archive
// whole, its directory written.
void TZipper::NotifyChange() {
    if (!OnChange) return;
    try {
        OnChange();
    } catch (...) {
        Finish();
        throw;
    }
}

void TZipper::AddEntryFromStream(const std::string& entryName, Stream& stream) {
    if (!archive_) throw ENoArchive();
    // Rewinds first, so a stream that was already read is still added whole.
    stream.SetPosition(0);
    archive_->AddEntryFromStream(entryName, stream);
    NotifyChange();
}

TEntryCompressionSettings TZipper::CompressionSettings() const {
    return archive_ ? archive_->CompressionSettings() : CompressionSettingsOf(settings_);
}

void TZipper::AddCompressedEntry(const std::string& entryName, TCompressedEntry entry) {
    if (!archive_) throw ENoArchive();
    archive_->AddCompressedEntry(entryName, std::move(entry));
    NotifyChange();
}

void TZipper::SetCompressionMethodToUse(TZipSupportedMethod method) {
    Change(&TArchiveSettings::CompressionMethodToUse, method);
}

void TZipper::SetDeflationOption(TZipDeflationOption option) { Change(&TArchiveSettings::DeflationOption, option); }

void TZipper::SetStoreOptions(TStoreOptions options) { Change(&TArchiveSettings::StoreOptions, options); }

void TZipper::SetAutoSave(bool autoSave) { Change(&TArchiveSettings::AutoSave, autoSave); }

void TZipper::SetDOSMode(bool dosMode) { Change(&TArchiveSettings::DOSMode, dosMode); }

void TZipper::SetTempDirectory(const std::string& folder) { Change(&TArchiveSettings::TempDirectory, folder); }

void TZipper::SetBaseDirectory(const std::string& folder) { Change(&TArchiveSettings::BaseDirectory, folder); }

void TZipper::SetSpanningThreshold(std::int32_t threshold) {
    Change(&TArchiveSettings::SpanningThreshold, threshold);
}

void TZipper::SetFixedDateTime(const std::optional<DateTime>& time) { Change(&TArchiveSettings::FixedDateTime, time); }

void TZipper::SetLatestTime(const std::optional<std::int64_t>& seconds) {
    Change(&TArchiveSettings::LatestTime, seconds);
}

void TZipper::SetPassword(const std::string& password) { password_ = password; }

}  // namespace quarvel
