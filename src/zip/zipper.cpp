#include "zip/zipper.h"

#include "platform/files.h"
#include "platform/strings.h"
#include "zip/zip_archive.h"

namespace quarvel {

namespace {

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

TZipper::TZipper() = default;

TZipper::~TZipper() = default;

void TZipper::CopySettings(TZipArchive& archive) const {
    TArchiveSettings settings;
    settings.SpanningThreshold = spanningThreshold_;
    settings.TempDirectory = tempDirectory_;
    settings.BaseDirectory = baseDirectory_;
    settings.AutoSave = autoSave_;
    settings.CompressionMethodToUse = compressionMethod_;
    settings.DeflationOption = deflationOption_;
    settings.DOSMode = dosMode_;
    settings.StoreOptions = storeOptions_;
    archive.SetSettings(settings);
}

void TZipper::CloseArchive() {
    if (!archive_) return;
    // The archive goes whether or not its last save succeeds.
    std::unique_ptr<TZipArchive> archive = std::move(archive_);
    archive->Save();
}

void TZipper::SetArchiveFileName(const std::string& name) {
    archiveFileName_ = name;
    CloseArchive();
    if (name.empty()) return;

    const bool exists = FileExists(name);
    const TArchiveKind kind = fixedKind_ ? archiveKind_ : KindFromName(name);
    // Only zip archives are handled; tar, gzip and cabinet files are refused
    // like unknown kinds.
    const bool zip = kind == akZip || (exists && (kind == akZipSpan || kind == akZipSfx));
    if (!zip) throw EUnhandledType();

    auto archive = std::make_unique<TZipArchive>(name, exists ? TArchiveOpenMode::Open : TArchiveOpenMode::Create);
    CopySettings(*archive);
    archive->SetEvents(this);
    if (exists) archive->Load();
    archive_ = std::move(archive);
    archiveKind_ = kind;
    if (OnChange) OnChange();
}

void TZipper::AddEntryFromStream(const std::string& entryName, Stream& stream) {
    if (!archive_) throw ENoArchive();
    stream.SetPosition(0);
    archive_->AddEntryFromStream(entryName, stream);
    if (OnChange) OnChange();
}

void TZipper::SetCompressionMethodToUse(TZipSupportedMethod method) {
    compressionMethod_ = method;
    if (archive_) CopySettings(*archive_);
}

void TZipper::SetDeflationOption(TZipDeflationOption option) {
    deflationOption_ = option;
    if (archive_) CopySettings(*archive_);
}

void TZipper::SetStoreOptions(TStoreOptions options) {
    storeOptions_ = options;
    if (archive_) CopySettings(*archive_);
}

void TZipper::SetAutoSave(bool autoSave) {
    autoSave_ = autoSave;
    if (archive_) CopySettings(*archive_);
}

void TZipper::SetDOSMode(bool dosMode) {
    dosMode_ = dosMode;
    if (archive_) CopySettings(*archive_);
}

void TZipper::SetTempDirectory(const std::string& folder) {
    tempDirectory_ = folder;
    if (archive_) CopySettings(*archive_);
}

void TZipper::SetBaseDirectory(const std::string& folder) {
    baseDirectory_ = folder;
    if (archive_) CopySettings(*archive_);
}

void TZipper::SetSpanningThreshold(std::int32_t threshold) {
    spanningThreshold_ = threshold;
    if (archive_) CopySettings(*archive_);
}

void TZipper::SetPassword(const std::string& password) { password_ = password; }

}  // namespace quarvel
