#include "package/package_builder.h"

#include <filesystem>
#include <functional>
#include <system_error>
#include <unordered_set>

#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "host/host_folders.h"
#include "package/texture_names.h"
#include "scene/scene.h"
#include "scene/scene_writer.h"
#include "zip/zip_archive.h"
#include "zip/zipper.h"

namespace quarvel {

namespace {

const char kSceneEntry[] = "Map Files\\scene.vxs";
const char kTextureFolderEntry[] = "Textures\\";

bool IsTextureLayer(const TMaterialLayer& layer) { return layer.LayerType == TLayerType::Texture; }

// Passes the scene writer's output on to the document and tells after every
// write how much has been written; the XML writer hands its text over in
// chunks of tens of kilobytes.
class WatchedStream final : public Stream {
public:
    WatchedStream(Stream& target, const std::function<void(std::int64_t written)>& written)
        : target_(target), written_(written) {}
    std::size_t Read(void* buffer, std::size_t count) override { return target_.Read(buffer, count); }
    std::size_t Write(const void* buffer, std::size_t count) override {
        const std::size_t written = target_.Write(buffer, count);
        written_(target_.Size());
        return written;
    }
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override { return target_.Seek(offset, origin); }
    std::int64_t Size() override { return target_.Size(); }
    void SetSize(std::int64_t size) override { target_.SetSize(size); }

private:
    Stream& target_;
    const std::function<void(std::int64_t)>& written_;
};

}  // namespace

TPackageBuilder::TPackageBuilder(TScene& scene, THostLink& host)
    : scene_(scene), host_(host), textureFolder_(GetTextureFolder(host)) {}

void TPackageBuilder::Build(const std::string& fileName) {
    stats_ = TPackageStats();
    if (!ExportAllMaterials) scene_.RemoveUnusedMaterials();

    // Refused before anything is touched: a scene must not pull files from
    // elsewhere on the disk or from devices, nor make entries that unpack
    // outside their folder or collapse into one; and the old file must not be
    // one of the textures it is to hold.
    CheckTextureNames(fileName);

    // A file that stays would be opened as an archive and its old entries
    // would survive into the new package.
    if (FileExists(fileName) && !RemoveFile(fileName))
        throw Error(Format("Cannot create file %s", fileName.c_str()));

    TZipper zipper;
    zipper.SetArchiveKind(akZip);
    zipper.SetFixedKind(true);
    zipper.SetFixedDateTime(SceneDocumentTime);
    zipper.SetArchiveFileName(fileName);
    if (OnHeartbeat) {
        // Once per entry the archive's save; every few kilobytes of an
        // entry's compression beat too (AddEntry).
        zipper.OnArchiveProgress = [this](std::int32_t, bool&) { OnHeartbeat(); };
    }
    AddScene(zipper);
    AddTextures(zipper);
    // The archive's directory is written last; a failure there is the build's.
    zipper.Finish();

    // Counted from the archive: names that differ only in their separators
    // share one stored name, and the zip layer keeps the first.
    TZipArchive& archive = *zipper.Archive();
    for (int i = 0; i < archive.Count(); ++i) {
        stats_.Entries += 1;
        stats_.BytesIn += archive.Item(i).UncompressedSize;
    }
}

void TPackageBuilder::CheckTextureNames(const std::string& fileName) const {
    const bool targetExists = FileExists(fileName);
    for (int i = 0; i < scene_.MaterialCount(); ++i) {
        const TMaterial& material = scene_.GetMaterial(i);
        for (int k = 0; k < material.LayerCount(); ++k) {
            const TMaterialLayer& layer = material.GetLayer(k);
            if (!IsTextureLayer(layer)) continue;
            const std::string problem = TextureNameProblem(layer.TextureFile);
            if (!problem.empty()) throw Error(problem);
            const std::string source = textureFolder_ + layer.TextureFile;
            std::error_code unused;
            if (targetExists && std::filesystem::equivalent(NativePath(source), NativePath(fileName), unused))
                throw Error(Format("The package %s would replace the texture %s.", fileName.c_str(),
                                   source.c_str()));
        }
    }
}

void TPackageBuilder::AddScene(TZipper& zipper) {
    Report(OnProgress, 0);
    MemoryStream document;
    {
        TXMLSceneWriter writer(host_);
        const std::string entry = kSceneEntry;
        const std::function<void(std::int64_t)> written = [this, &entry](std::int64_t size) {
            if (OnHeartbeat) OnHeartbeat();
            if (OnEntryProgress) OnEntryProgress(TEntryProgress{entry, true, size, -1});
        };
        WatchedStream watched(document, written);
        writer.WriteScene(scene_, watched);
    }
    AddEntry(zipper, kSceneEntry, document);
    Report(OnProgress, 30);
}

void TPackageBuilder::AddTextures(TZipper& zipper) {
    // Texture names are compared without regard to case; the first spelling
    // met is the one packed.
    std::unordered_set<std::string> seen;
    const int count = scene_.MaterialCount();
    for (int i = 0; i < count; ++i) {
        const TMaterial& material = scene_.GetMaterial(i);
        for (int k = 0; k < material.LayerCount(); ++k) {
            const TMaterialLayer& layer = material.GetLayer(k);
            if (!IsTextureLayer(layer)) continue;
            std::string key = LowerAscii(layer.TextureFile);
            if (seen.count(key) != 0) continue;
            AddTexture(zipper, layer.TextureFile);
            seen.insert(std::move(key));
        }
        Report(OnProgress, static_cast<std::int32_t>(30 + static_cast<std::int64_t>(i) * 70 / count));
    }
}

void TPackageBuilder::AddTexture(TZipper& zipper, const std::string& name) {
    // The host's setting is expected to end with a separator; nothing is
    // inserted, so a setting without one names a different file.
    FileStream file(TextureSource ? TextureSource(name) : textureFolder_ + name, FileMode::OpenReadRegular,
                    ShareMode::DenyNone);
    AddEntry(zipper, kTextureFolderEntry + name, file);
}

void TPackageBuilder::AddEntry(TZipper& zipper, const std::string& entryName, Stream& stream) {
    const std::int64_t total = OnEntryProgress ? stream.Size() : 0;
    // The zip layer reports in percent, and not at all for small entries:
    // the start and the end are reported here.
    if (OnEntryProgress) OnEntryProgress(TEntryProgress{entryName, false, 0, total});
    if (OnEntryProgress || OnHeartbeat) {
        zipper.OnArchiveItemProgress = [this, entryName, total](const TZipItem&, std::int32_t percent, bool&) {
            if (OnHeartbeat) OnHeartbeat();
            if (OnEntryProgress) OnEntryProgress(TEntryProgress{entryName, false, total * percent / 100, total});
        };
    }
    TZipArchive& archive = *zipper.Archive();
    const int before = archive.Count();
    zipper.AddEntryFromStream(entryName, stream);
    // A name the archive holds already (its stored form, ignoring case) adds
    // nothing.
    if (OnEntryAdded && archive.Count() > before) OnEntryAdded(archive.Item(archive.Count() - 1));
    if (OnEntryProgress) OnEntryProgress(TEntryProgress{entryName, false, total, total});
}

}  // namespace quarvel
