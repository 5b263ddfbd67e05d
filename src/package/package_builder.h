// Turns a scene read from the host into one package file: a zip archive with
// the scene document first ("Map Files\scene.vxs") and then a copy of every
// texture the scene's materials name ("Textures\" + the texture file name),
// each texture once, in the order the materials and their layers name them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "host/host_link.h"
#include "package/texture_names.h"
#include "platform/clock.h"
#include "platform/progress.h"

namespace quarvel {

class TScene;
struct TZipItem;

// Where the build stands inside one entry: the entry name as handed to the
// zip layer, the bytes done of it and its size. While the scene document is
// still being written (Writing), Done counts the bytes written so far and the
// size is not known yet (Total -1); then the document is compressed like any
// other entry.
struct TEntryProgress {
    const std::string& Entry;
    bool Writing = false;
    std::int64_t Done = 0;
    std::int64_t Total = -1;
};

// What the last successful Build put into the package.
struct TPackageStats {
    std::int32_t Entries = 0;
    std::int64_t BytesIn = 0;  // scene document plus texture files, uncompressed
};

class TPackageBuilder {
public:
    // Fetches the host's texture folder (an install-directory request over the
    // host link, then the host's settings file); its errors leave here. The
    // link must outlive the builder: Build asks the host again.
    TPackageBuilder(TScene& scene, THostLink& host);

    ProgressCallback OnProgress;
    // Called often while the build works, between progress reports too (while
    // the scene document is written and while an entry is compressed), so that
    // a window can stay live; it reports nothing.
    std::function<void()> OnHeartbeat;
    // False: materials the host flags unused are removed from the scene first.
    bool ExportAllMaterials = false;
    // The date and time of the scene document's entry, for packages that
    // come out the same byte for byte; unset (as for the plug-in): the moment
    // of the save. Texture entries keep their files' times either way.
    std::optional<DateTime> SceneDocumentTime;
    // Workers that compress entries ahead of the archive: 0 (the default) one
    // per hardware thread; 1 the sequential build, which compresses each entry
    // as the archive takes it. The package is the same byte for byte, and so
    // are the progress reports, the error raised and what the package holds
    // after it.
    int Jobs = 0;
    // Compressed bytes that entries done ahead of their turn may hold while
    // they wait (beyond it workers wait), plus what each worker holds for the
    // entry it is on: 64 MB, and 16 MB in a 32-bit process, whose 2 GB hold
    // the host too (and whose heap, measured under Wine, grows by more than
    // the bytes waiting). Past a few megabytes it costs little speed.
    std::int64_t InFlightBudget = sizeof(void*) >= 8 ? std::int64_t{64} << 20 : std::int64_t{16} << 20;

    // Writes the package fileName (a full path; any extension), replacing a
    // file of that name. Progress: 0, 30 after the scene document, then
    // 30 + i * 70 / count after material i.
    void Build(const std::string& fileName);

    // Hooks for a front end that shows more than the percentage; the plug-in
    // sets none of them, and OnProgress reports the same values with or
    // without them.
    //
    // The file a texture name is read from; unset: TextureFolder() followed
    // directly by the name.
    std::function<std::string(const std::string& name)> TextureSource;
    // Called often (every few kilobytes, or every few tens of milliseconds
    // while the build waits for a worker) while an entry is written or
    // compressed; an exception it throws ends the build. Always on the
    // thread that called Build.
    std::function<void(const TEntryProgress& progress)> OnEntryProgress;
    // Called once for each entry the archive takes, right after its addition,
    // with the archive's item (stored name, sizes, method, CRC).
    std::function<void(const TZipItem& item)> OnEntryAdded;

    const std::string& TextureFolder() const { return textureFolder_; }
    const TPackageStats& Stats() const { return stats_; }

private:
    void CheckTextureNames(const std::string& fileName);
    // The file a texture is read from; TextureSource is asked once a name.
    std::string SourceOf(const std::string& name);
    void AddScene(class TZipper& zipper);
    std::function<void(std::int64_t)> DocumentWritten();
    void AddTextures(class TZipper& zipper);
    void AddTexture(class TZipper& zipper, const std::string& name);
    void AddEntry(class TZipper& zipper, const std::string& entryName, class Stream& stream);
    void AddEntriesInParallel(class TZipper& zipper, int workers);
    void WriteDocument(class TPipeStream& document);
    void PlaceEntry(class TZipper& zipper, class TEntryPool& pool, std::size_t index, const std::string& entryName,
                    const struct TEntryWatch& watch);

    TScene& scene_;
    THostLink& host_;
    std::string textureFolder_;
    TPackageStats stats_;
    std::map<std::string, std::string> sources_;  // TextureSource's answers in this build
};

}  // namespace quarvel
