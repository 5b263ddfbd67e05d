// Turns a scene read from the host into one package file: a zip archive with
// the scene document first ("Map Files\scene.vxs") and then a copy of every
// texture the scene's materials name ("Textures\" + the texture file name),
// each texture once, in the order the materials and their layers name them.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_link.h"
#include "package/package_plan.h"
#include "package/texture_names.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/progress.h"

namespace quarvel {

class TScene;
struct TZipItem;

// Where the build stands inside one entry: the entry name as handed to the
// zip layer, the bytes done of it and its size. While the scene document is
// still being written (Writing), Done counts the bytes written so far and the
// size is not known yet (Total -1); then the document is compressed like any
// other entry. Index is the entry's place in the package: 0 the scene
// document, 1 + i the plan's texture i; Count is the entries planned.
struct TEntryProgress {
    const std::string& Entry;
    bool Writing = false;
    std::int64_t Done = 0;
    std::int64_t Total = -1;
    std::size_t Index = 0;
    std::size_t Count = 0;
    // In a build on several workers: the input bytes all of them have
    // compressed so far, of every entry (entries run ahead of their turn);
    // -1 in the sequential build.
    std::int64_t WorkDone = -1;
};

// A failure met while an entry was added: its message and reason are the
// failure's own (the plug-in shows them as they are), and the entry and the
// file it is read from come with it. What a hook raises leaves the build as
// it was raised.
class EEntryFailure : public Error {
public:
    EEntryFailure(const Error& cause, std::string entry, std::string source, bool sizeChanged)
        : Error(cause.what(), cause.Reason()),
          entry_(std::move(entry)),
          source_(std::move(source)),
          sizeChanged_(sizeChanged) {}

    // As handed to the zip layer: "Textures\" and the name, or the scene
    // document's "Map Files\scene.vxs".
    const std::string& Entry() const { return entry_; }
    // The file read; empty for the scene document.
    const std::string& Source() const { return source_; }
    // The file's size differs from its size when it was opened: it changed
    // while it was read (shrank or grew).
    bool SizeChanged() const { return sizeChanged_; }

private:
    std::string entry_;
    std::string source_;
    bool sizeChanged_;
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
    // Seconds since 1970 UTC: no entry is dated later (texture files newer
    // than it get it, older ones keep their times) and every time is taken in
    // UTC, so that the package is the same in every time zone. Unset (as for
    // the plug-in): local times.
    std::optional<std::int64_t> LatestEntryTime;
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

    // The package's plan with every file looked at (PlanPackage), the unused
    // materials removed first unless ExportAllMaterials; Build then packs
    // from it, reading each texture from its Source (a front end may point
    // one elsewhere), and a front end may keep it after the builder. Without
    // it, as for the plug-in, Build plans the names alone (PlanEntries) and
    // reads each texture from TextureFolder() followed by its name. The
    // files are looked at on Jobs workers.
    std::shared_ptr<TPackagePlan> MakePlan();

    // Writes the package fileName (a full path; any extension), replacing a
    // file of that name. Progress: 0, 30 after the scene document, then
    // 30 + i * 70 / count after material i. A refused texture name, or a
    // texture that is the file fileName, fails before anything is touched;
    // the failures while an entry is added are EEntryFailure.
    void Build(const std::string& fileName);

    // Hooks for a front end that shows more than the percentage; the plug-in
    // sets none of them, and OnProgress reports the same values with or
    // without them.
    //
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
    void CheckTextureNames(const std::string& fileName) const;
    void AddScene(class TZipper& zipper);
    std::function<void(std::int64_t)> DocumentWritten();
    void AddTextures(class TZipper& zipper);
    void AddTexture(class TZipper& zipper, std::size_t index);
    void AddEntry(class TZipper& zipper, std::size_t index, const std::string& entryName, class Stream& stream);
    void AddEntriesInParallel(class TZipper& zipper, int workers);
    void WriteDocument(class TPipeStream& document);
    void PlaceEntry(class TZipper& zipper, class TEntryPool& pool, std::size_t index, const struct TEntryWatch& watch);
    // The entry name and the source of entry index (0 the document).
    std::string EntryName(std::size_t index) const;
    std::string EntrySource(std::size_t index) const;
    // Raises failure as the EEntryFailure of entry index, unless a hook
    // raised it or it is no Error; openedSize: the source's size when it was
    // opened (-1: not opened).
    [[noreturn]] void RaiseEntryFailure(std::exception_ptr failure, std::size_t index, std::int64_t openedSize) const;
    // The hooks, marking a failure they raise as theirs.
    void Beat();
    void Tell(const TEntryProgress& progress);

    // The input bytes compressed by the workers of a parallel build, never
    // less than told before (an entry that is stored after all after its
    // deflating is read again); -1 outside one.
    std::int64_t WorkDone();

    TScene& scene_;
    THostLink& host_;
    const std::vector<struct TEntryWatch>* watches_ = nullptr;  // while a parallel build runs
    std::int64_t workDone_ = 0;
    std::string textureFolder_;
    std::shared_ptr<TPackagePlan> plan_;
    bool hookFailed_ = false;
    TPackageStats stats_;
};

}  // namespace quarvel
