#include "package/package_builder.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/pipe_stream.h"
#include "platform/strings.h"
#include "platform/threads.h"
#include "host/host_folders.h"
#include "package/entry_pool.h"
#include "package/package_entries.h"
#include "package/texture_names.h"
#include "scene/scene.h"
#include "scene/scene_writer.h"
#include "zip/entry_compression.h"
#include "zip/paged_stream.h"
#include "zip/zip_archive.h"
#include "zip/zipper.h"

namespace quarvel {

namespace {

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

// The scene document's bytes between its writer and its compression: enough
// for both sides to run on without waiting for each other's every chunk.
constexpr std::size_t kDocumentPipeBytes = std::size_t{4} << 20;
constexpr int kBeatMilliseconds = 20;

// The size of a file now; -1 when it cannot be told.
std::int64_t SizeNow(const std::string& source) {
    std::error_code error;
    const auto size = std::filesystem::file_size(NativePath(source), error);
    return error ? -1 : static_cast<std::int64_t>(size);
}

// Tells the pool's reader of the document how far it has read.
class ReadWatchedStream final : public Stream {
public:
    ReadWatchedStream(Stream& source, std::atomic<std::int64_t>& position) : source_(source), position_(position) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        const std::size_t n = source_.Read(buffer, count);
        position_ = source_.Position();
        return n;
    }
    std::size_t Write(const void* buffer, std::size_t count) override { return source_.Write(buffer, count); }
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override { return source_.Seek(offset, origin); }
    std::int64_t Size() override { return source_.Size(); }

private:
    Stream& source_;
    std::atomic<std::int64_t>& position_;
};

// Abandons the document's pipe when the build leaves early, so that a worker
// reading it stops (after a complete document it changes nothing).
class PipeGuard {
public:
    explicit PipeGuard(TPipeStream& pipe) : pipe_(pipe) {}
    ~PipeGuard() { pipe_.AbandonWriting(); }
    PipeGuard(const PipeGuard&) = delete;
    PipeGuard& operator=(const PipeGuard&) = delete;

private:
    TPipeStream& pipe_;
};

// Finding the unused materials takes a look at every polygon; when every
// material is marked used (as hosts mostly answer) none can be unused.
void RemoveUnusedMaterials(TScene& scene) {
    for (int i = 0; i < scene.MaterialCount(); ++i) {
        if (!scene.GetMaterial(i).Used) return scene.RemoveUnusedMaterials();
    }
}

}  // namespace

// How far a worker has come with an entry, for the reports at its turn.
struct TEntryWatch {
    std::atomic<std::int64_t> done{0};
    std::atomic<std::int64_t> total{-1};  // known once its input is open (the document's once written)
};

TPackageBuilder::TPackageBuilder(TScene& scene, THostLink& host)
    : scene_(scene), host_(host), textureFolder_(GetTextureFolder(host)) {}

std::shared_ptr<TPackagePlan> TPackageBuilder::MakePlan() {
    if (!ExportAllMaterials) RemoveUnusedMaterials(scene_);
    plan_ = std::make_shared<TPackagePlan>(PlanPackage(scene_, textureFolder_, Jobs));
    return plan_;
}

void TPackageBuilder::Build(const std::string& fileName) {
    stats_ = TPackageStats();
    hookFailed_ = false;
    if (!ExportAllMaterials) RemoveUnusedMaterials(scene_);
    if (!plan_) plan_ = std::make_shared<TPackagePlan>(PlanEntries(scene_, textureFolder_));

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
    zipper.SetLatestTime(LatestEntryTime);
    zipper.SetArchiveFileName(fileName);
    if (OnHeartbeat) {
        // Once per entry the archive's save; every few kilobytes of an
        // entry's compression beat too (AddEntry).
        zipper.OnArchiveProgress = [this](std::int32_t, bool&) { Beat(); };
    }
    const int workers = Jobs > 0 ? Jobs : HardwareThreads();
    if (workers > 1) {
        AddEntriesInParallel(zipper, workers);
    } else {
        AddScene(zipper);
        AddTextures(zipper);
    }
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
    for (const TPlannedTexture& texture : plan_->Textures) {
        if (texture.NameRefused) throw Error(texture.Problem);
        if (!targetExists) continue;
        const std::string problem = ReplacementProblem(texture, fileName);
        if (!problem.empty()) throw Error(problem);
    }
}

std::string TPackageBuilder::EntryName(std::size_t index) const {
    return index == 0 ? std::string(kSceneEntry) : TextureEntryName(plan_->Textures[index - 1].Name);
}

std::string TPackageBuilder::EntrySource(std::size_t index) const {
    return index == 0 ? std::string() : plan_->Textures[index - 1].Source;
}

void TPackageBuilder::RaiseEntryFailure(std::exception_ptr failure, std::size_t index, std::int64_t openedSize) const {
    if (hookFailed_) std::rethrow_exception(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const EEntryFailure&) {
        throw;
    } catch (const Error& e) {
        const std::string source = EntrySource(index);
        const bool changed = openedSize >= 0 && SizeNow(source) != openedSize;
        throw EEntryFailure(e, EntryName(index), source, changed);
    }
}

void TPackageBuilder::Beat() {
    if (!OnHeartbeat) return;
    try {
        OnHeartbeat();
    } catch (...) {
        hookFailed_ = true;
        throw;
    }
}

void TPackageBuilder::Tell(const TEntryProgress& progress) {
    if (!OnEntryProgress) return;
    try {
        OnEntryProgress(progress);
    } catch (...) {
        hookFailed_ = true;
        throw;
    }
}

// Beats and tells how much of the scene document has been written, while it
// is written.
std::function<void(std::int64_t)> TPackageBuilder::DocumentWritten() {
    return [this, entry = std::string(kSceneEntry), count = plan_->Textures.size() + 1](std::int64_t size) {
        Beat();
        Tell(TEntryProgress{entry, true, size, -1, 0, count, WorkDone()});
    };
}

std::int64_t TPackageBuilder::WorkDone() {
    if (watches_ == nullptr) return -1;
    std::int64_t done = 0;
    for (const TEntryWatch& watch : *watches_) done += watch.done;
    workDone_ = std::max(workDone_, done);
    return workDone_;
}

void TPackageBuilder::AddScene(TZipper& zipper) {
    Report(OnProgress, 0);
    try {
        MemoryStream document;
        {
            TXMLSceneWriter writer(host_);
            const std::function<void(std::int64_t)> written = DocumentWritten();
            WatchedStream watched(document, written);
            writer.WriteScene(scene_, watched);
        }
        AddEntry(zipper, 0, kSceneEntry, document);
    } catch (const Error&) {
        RaiseEntryFailure(std::current_exception(), 0, -1);
    }
    Report(OnProgress, 30);
}

void TPackageBuilder::AddTextures(TZipper& zipper) {
    std::size_t next = 0;
    const int count = scene_.MaterialCount();
    for (int i = 0; i < count; ++i) {
        for (; next < plan_->TexturesAfterMaterial[static_cast<std::size_t>(i)]; ++next) AddTexture(zipper, next);
        Report(OnProgress, static_cast<std::int32_t>(30 + static_cast<std::int64_t>(i) * 70 / count));
    }
}

void TPackageBuilder::AddTexture(TZipper& zipper, std::size_t index) {
    std::int64_t opened = -1;
    try {
        // The host's setting is expected to end with a separator; nothing is
        // inserted, so a setting without one names a different file.
        FileStream file(EntrySource(index + 1), FileMode::OpenReadRegular, ShareMode::DenyNone);
        opened = file.Size();
        AddEntry(zipper, index + 1, EntryName(index + 1), file);
    } catch (const Error&) {
        RaiseEntryFailure(std::current_exception(), index + 1, opened);
    }
}

void TPackageBuilder::AddEntry(TZipper& zipper, std::size_t index, const std::string& entryName, Stream& stream) {
    const std::int64_t total = OnEntryProgress ? stream.Size() : 0;
    const std::size_t count = plan_->Textures.size() + 1;
    // The zip layer reports in percent, and not at all for small entries:
    // the start and the end are reported here.
    Tell(TEntryProgress{entryName, false, 0, total, index, count});
    if (OnEntryProgress || OnHeartbeat) {
        zipper.OnArchiveItemProgress = [this, entryName, total, index, count](const TZipItem&, std::int32_t percent,
                                                                             bool&) {
            Beat();
            Tell(TEntryProgress{entryName, false, total * percent / 100, total, index, count});
        };
    }
    TZipArchive& archive = *zipper.Archive();
    const int before = archive.Count();
    zipper.AddEntryFromStream(entryName, stream);
    // A name the archive holds already (its stored form, ignoring case) adds
    // nothing.
    if (OnEntryAdded && archive.Count() > before) OnEntryAdded(archive.Item(archive.Count() - 1));
    Tell(TEntryProgress{entryName, false, total, total, index, count});
}

// Textures start compressing at once, while this thread writes the scene
// document into a pipe that a worker compresses as it comes; then every entry
// is placed at its turn, as the sequential build adds it, with the same
// progress reports between.
void TPackageBuilder::AddEntriesInParallel(TZipper& zipper, int workers) {
    // Before any worker starts: a report that ends the build finds nothing
    // done, as in the sequential build.
    Report(OnProgress, 0);
    const TPackagePlan& plan = *plan_;
    const TEntryCompressionSettings settings = zipper.CompressionSettings();
    std::vector<TEntryWatch> watches(plan.Textures.size() + 1);
    watches_ = &watches;
    workDone_ = 0;
    struct Unwatch {
        const std::vector<TEntryWatch>*& watches;
        ~Unwatch() { watches = nullptr; }
    } unwatch{watches_};

    // What the pipe no longer holds is read back from the spill: the encoder
    // reads a block again when it stores it, and the whole document is read
    // again when deflating it does not shrink it.
    TVirtualMemoryStream spill(settings.SwapFolder, settings.Opener);
    TPipeStream document(kDocumentPipeBytes, &spill);
    if (OnHeartbeat) document.SetWriterWait([this] { Beat(); }, kBeatMilliseconds);

    std::vector<TEntryPool::TJob> jobs;
    // The document, the biggest entry, is one stream on the pool's worker
    // count of threads, beside the textures each on one.
    jobs.push_back([&document, &settings, workers, &watch = watches[0]](const std::atomic<bool>& cancelled) {
        TEntryCompressionSettings compression = settings;
        compression.DeflateWorkers = workers;
        compression.ItemProgress = [&cancelled](std::int32_t, bool& abort) { abort = cancelled; };
        ReadWatchedStream watched(document, watch.done);
        TCompressedEntry entry = CompressStreamedEntry(watched, compression);
        // The writer runs on to its end (or to its own failure, which comes
        // first in the sequential build) without waiting for this reader.
        if (entry.Error) document.AbandonReading();
        return entry;
    });
    for (std::size_t i = 0; i < plan.Textures.size(); ++i) {
        jobs.push_back([&source = plan.Textures[i].Source, &settings,
                        &watch = watches[i + 1]](const std::atomic<bool>& cancelled) {
            FileStream file(source, FileMode::OpenReadRegular, ShareMode::DenyNone);
            const std::int64_t total = file.Size();
            watch.total = total;
            TEntryCompressionSettings compression = settings;
            compression.ItemProgress = [&cancelled, &watch, total](std::int32_t percent, bool& abort) {
                watch.done = total * percent / 100;
                abort = cancelled;
            };
            return CompressEntry(file, compression);
        });
    }
    TEntryPool pool(workers, InFlightBudget, std::move(jobs));
    PipeGuard guard(document);

    try {
        WriteDocument(document);
    } catch (const Error&) {
        RaiseEntryFailure(std::current_exception(), 0, -1);
    }
    watches[0].total = document.Size();
    PlaceEntry(zipper, pool, 0, watches[0]);
    Report(OnProgress, 30);

    std::size_t next = 0;
    const int count = scene_.MaterialCount();
    for (int i = 0; i < count; ++i) {
        for (; next < plan.TexturesAfterMaterial[static_cast<std::size_t>(i)]; ++next) {
            PlaceEntry(zipper, pool, next + 1, watches[next + 1]);
        }
        Report(OnProgress, static_cast<std::int32_t>(30 + static_cast<std::int64_t>(i) * 70 / count));
    }
}

void TPackageBuilder::WriteDocument(TPipeStream& document) {
    try {
        TXMLSceneWriter writer(host_);
        writer.Jobs = Jobs;
        writer.AssignMissingIDs(scene_);
        const std::function<void(std::int64_t)> written = DocumentWritten();
        WatchedStream watched(document, written);
        writer.WriteDocument(scene_, watched);
        document.CloseWriting();
    } catch (...) {
        document.AbandonWriting();
        throw;
    }
}

// The entry at its turn. While its worker is still on it this thread beats
// and tells how far the worker is. A failure the worker met before there was
// an entry (a texture that would not open) is raised now; the zip layer
// raises one of the compression where it would have met it.
void TPackageBuilder::PlaceEntry(TZipper& zipper, TEntryPool& pool, std::size_t index, const TEntryWatch& watch) {
    const std::string entryName = EntryName(index);
    const std::size_t count = plan_->Textures.size() + 1;
    bool started = false;
    const auto report = [&] {
        const std::int64_t total = watch.total;
        if (!OnEntryProgress || total < 0) return;
        if (!started) {
            Tell(TEntryProgress{entryName, false, 0, total, index, count, WorkDone()});
            started = true;
        }
        const std::int64_t done = watch.done;
        // Other entries move on meanwhile: the work done is told every time.
        Tell(TEntryProgress{entryName, false, done, total, index, count, WorkDone()});
    };
    TEntryResult result = pool.Take(index, [this, &report] {
        Beat();
        report();
    });
    // A texture's size is known once its worker opened it (the document's
    // is its own, not a file's).
    if (result.Failure) RaiseEntryFailure(result.Failure, index, index == 0 ? -1 : watch.total.load());
    report();

    // The compression's item progress, given again as the entry is placed,
    // only beats: it has been told already.
    zipper.OnArchiveItemProgress = nullptr;
    if (OnHeartbeat) zipper.OnArchiveItemProgress = [this](const TZipItem&, std::int32_t, bool&) { Beat(); };
    TZipArchive& archive = *zipper.Archive();
    const int before = archive.Count();
    try {
        zipper.AddCompressedEntry(entryName, std::move(result.Entry));
    } catch (const Error&) {
        RaiseEntryFailure(std::current_exception(), index, -1);
    }
    if (OnEntryAdded && archive.Count() > before) OnEntryAdded(archive.Item(archive.Count() - 1));
    const std::int64_t total = watch.total;
    Tell(TEntryProgress{entryName, false, total, total, index, count, WorkDone()});
}

}  // namespace quarvel
