#include "quarvel/pack_run.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "hostsim/stand_in_host.h"
#include "package/package_builder.h"
#include "package/package_entries.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "platform/threads.h"
#include "platform/terminal.h"
#include "quarvel/counting_sink.h"
#include "quarvel/depfile.h"
#include "quarvel/entry_time.h"
#include "quarvel/interrupt.h"
#include "quarvel/jobserver.h"
#include "quarvel/pack_printout.h"
#include "quarvel/package_reader.h"
#include "quarvel/progress_bar.h"
#include "quarvel/shown_names.h"
#include "quarvel/temporary_package.h"
#include "quarvel/terminal.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"
#include "scene/scene_writer.h"
#include "zip/zip_types.h"

namespace quarvel::cli {

namespace {

namespace fs = std::filesystem;

std::string WithoutTrailingDelimiter(std::string folder) {
    while (folder.size() > 1 && IsPathDelimiter(folder.back())) folder.pop_back();
    return folder;
}

// The host runs in its install folder; a relative texture folder in its
// settings file is taken against it.
void EnterFolder(const std::string& folder) {
    std::error_code error;
    fs::current_path(fs::path(NativePath(folder)), error);
    if (error) throw Error(Format("Cannot open folder %s", folder.c_str()), error.message());
}

}  // namespace

PackRun::PackRun(const PackOptions& options) : options_(options) {}
PackRun::~PackRun() = default;

void PackRun::Warn(const std::string& message) {
    bar_->Clear();
    PrintWarning(message);
    report_.warnings.push_back(message);
}

void PackRun::Say(const std::string& line) {
    if (!options_.verbose) return;
    bar_->Clear();
    std::FILE* to = options_.json ? stderr : stdout;
    // A reader that went away (pack -v | head -1) ends the run as a failure,
    // which removes the temporary package.
    errno = 0;
    PutText(to, line + "\n");
    if (std::ferror(to) != 0 || std::fflush(to) != 0)
        throw Error("write error", errno != 0 ? SystemReason(errno) : std::string());
}

int PackRun::Run() {
    const auto start = std::chrono::steady_clock::now();
    bar_ = std::make_unique<ProgressBar>(!options_.quiet && !options_.json && StdoutIsTerminal() &&
                                         StderrIsTerminal());
    // Before any file of ours is open: make's descriptors are checked.
    const char* makeflags = std::getenv("MAKEFLAGS");
    tokens_ = std::make_unique<JobTokens>(options_.dryRun || makeflags == nullptr ? std::nullopt
                                                                                : FindJobserver(makeflags));
    InterruptGuard guard;
    try {
        Work();
    } catch (const std::exception& e) {
        bar_.reset();
        report_.error = ErrorText(e);
        if (Interrupted()) {
            report_.error = "Interrupted.";
            report_.status = kExitInterrupted;
            ReportInterrupted();
        } else {
            report_.status = kExitFailed;
            PrintError(e);
        }
    }
    bar_.reset();
    report_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (options_.json) {
        WriteJson(options_, report_);
    } else if (report_.status == kExitDone && !options_.quiet && !options_.dryRun) {
        PrintSummary(report_);
    }
    return report_.status;
}

void PackRun::Work() {
    std::unique_ptr<TemporaryPackage> output = OpenTarget();
    StandInHost host;
    scene_ = ReadScene(host);
    TScene* scene = scene_.get();

    TPackageBuilder builder(*scene, host);
    builder.ExportAllMaterials = options_.all;
    builder.SceneDocumentTime = options_.sceneTime;
    builder.LatestEntryTime = options_.latestTime;
    if (!PlanAndCheck(builder)) return;

    if (options_.dryRun) {
        DryRun(*scene, host);
    } else {
        Write(builder, *output);
    }
}

std::unique_ptr<TemporaryPackage> PackRun::OpenTarget() {
    // Every name is made absolute before the packer changes its folder.
    const std::string sceneFile = ExpandFileName(options_.scene);
    report_.scene = sceneFile;
    const std::string packageFile = options_.output.empty() ? "" : ExpandFileName(options_.output);
    report_.package = packageFile;
    depfile_ = options_.depfile.empty() ? "" : ExpandFileName(options_.depfile);
    report_.installDir = WithoutTrailingDelimiter(
        options_.installDir.empty() ? ExtractFilePath(sceneFile) : ExpandFileName(options_.installDir));

    if (!packageFile.empty() && SameFile(sceneFile, packageFile))
        throw Error(Format("The package %s is the scene file itself.", packageFile.c_str()));
    // Created first, so that a target that cannot be written fails before
    // any work; removed again on every path but success.
    if (!options_.dryRun) return std::make_unique<TemporaryPackage>(packageFile);
    if (!packageFile.empty()) TemporaryPackage::CheckTarget(packageFile);
    return nullptr;
}

std::unique_ptr<TScene> PackRun::ReadScene(StandInHost& host) {
    const std::string& sceneFile = report_.scene;
    {
        std::error_code error;
        const auto size = fs::file_size(NativePath(sceneFile), error);
        answerSize_ = error ? 0 : static_cast<std::int64_t>(size);
    }
    // Two steps: the file is read into memory, then the host answers it and
    // the reader parses it; both show the file's bytes from the start.
    const std::string sceneName = ExtractFileName(sceneFile);
    bar_->Begin("Loading", answerSize_);
    bar_->Update(0, answerSize_, sceneName, 0, answerSize_);
    host.LoadSceneFile(sceneFile, [this, &sceneName](std::int64_t read) {
        ThrowIfInterrupted();
        bar_->Update(read, answerSize_, sceneName, read, std::max(answerSize_, read));
    });
    bar_->Finish();
    bar_->Begin("Reading", answerSize_);
    bar_->Update(0, answerSize_, sceneName, 0, answerSize_);
    // Only our own copy of the answer is needed once it is fetched.
    host.SetHandOverScene(true);
    host.SetInstallDirectory(report_.installDir);
    if (options_.highest) host.SetHighestIDs(*options_.highest);
    EnterFolder(report_.installDir);

    std::unique_ptr<TScene> scene;
    TXMLSceneReader reader(host);
    reader.Jobs = options_.jobs;
    // The reader reports 0-50 while it parses, in step with its place in the
    // text, and 50-100 for the model; the model is built as the parser meets
    // each element, so the second half follows the first at once. The bar
    // runs over the text.
    // It reports about once per element, mostly the same percentage again:
    // the bar hears of each new one.
    std::int32_t shown = -1;
    reader.OnProgress = [this, &sceneName, &shown](std::int32_t percent) {
        ThrowIfInterrupted();
        if (percent == shown) return;
        shown = percent;
        const std::int64_t done = answerSize_ * std::min(2 * percent, 100) / 100;
        bar_->Update(done, answerSize_, sceneName, done, answerSize_);
    };
    try {
        scene = reader.ReadScene();
    } catch (const EInterrupted&) {
        throw;
    } catch (const Error& e) {
        // The reader's messages say what is wrong, not where.
        throw Error(sceneFile + ": " + e.what(), e.Reason());
    }
    bar_->Finish();
    ThrowIfInterrupted();
    return scene;
}

bool PackRun::PlanAndCheck(TPackageBuilder& builder) {
    report_.textureFolder = builder.TextureFolder();
    report_.textureFolderKnown = true;
    CheckTextureFolder(report_.installDir, builder.TextureFolder());
    PlanTextures(builder);
    report_.plan = plan_.get();
    const std::string settingsFile = NativePath(report_.installDir + "\\Vorna.ini");
    if (!depfile_.empty()) {
        // make's target is the name as the command line gives it; check,
        // which writes nothing else, makes the dependency file its own target.
        // Written before the check, so that a missing texture triggers the
        // next run too.
        WriteDepfile(depfile_, options_.output.empty() ? options_.depfile : options_.output,
                     PackageInputs(report_.scene, settingsFile, *plan_));
    }

    if (!report_.package.empty()) {
        for (const TPlannedTexture& texture : plan_->Textures) {
            const std::string problem = texture.Problem.empty() ? ReplacementProblem(texture, report_.package) : "";
            if (!problem.empty()) throw Error(problem);
        }
    }

    if (plan_->Complete()) return true;
    bar_->Clear();
    PrintProblems(*plan_, builder.TextureFolder(), settingsFile);
    report_.status = kExitTexturesMissing;
    report_.error = plan_->ProblemCount() == 0 ? plan_->PackageProblems.front()
                                               : Format("%d of %d textures cannot be packed", plan_->ProblemCount(),
                                                        static_cast<int>(plan_->Textures.size()));
    return false;
}

void PackRun::DryRun(TScene& scene, StandInHost& host) {
    // The document's size, exactly as the package would hold it.
    CountingSink sink;
    TXMLSceneWriter writer(host);
    writer.Jobs = options_.jobs;
    writer.WriteScene(scene, sink);
    report_.entries.push_back(PlannedEntry(StoredSceneEntry(), "", sink.Size()));
    for (const TPlannedTexture& texture : plan_->Textures) {
        report_.entries.push_back(
            PlannedEntry(PackageStoredName(TextureEntryName(texture.Name)), texture.Source, texture.Size));
        report_.entries.back().outside = texture.Outside;
    }
    if (!options_.json && !options_.quiet) PrintPlan(report_, *plan_, sink.Size());
}

void PackRun::Write(TPackageBuilder& builder, TemporaryPackage& output) {
    Build(builder, output);
    ThrowIfInterrupted();
    output.Commit();
    ReadBack();
}

void PackRun::CheckTextureFolder(const std::string& installDir, const std::string& textureFolder) {
    const std::string ini = NativePath(installDir + "\\Vorna.ini");
    if (!FileExists(ini)) {
        Warn(Format("%s not found: no texture folder is set, so textures are looked for in %s", ini.c_str(),
                    installDir.c_str()));
    } else if (textureFolder.empty()) {
        Warn(Format("%s sets no texture folder (section Dirs, key texturefiles), so textures are looked for in %s",
                    ini.c_str(), installDir.c_str()));
    } else if (!IsPathDelimiter(textureFolder.back())) {
        Warn(Format("the texture folder \"%s\" (from %s) does not end with a separator: texture names are "
                    "appended to it as they are (%s)",
                    textureFolder.c_str(), ini.c_str(), ExpandFileName(textureFolder + "NAME").c_str()));
    }
}

void PackRun::PlanTextures(TPackageBuilder& builder) {
    // The files are looked at on workers too, but not beyond make's tokens.
    builder.Jobs = tokens_->Limited() ? 1 : options_.jobs;
    plan_ = builder.MakePlan();
    for (const TSharedEntry& shared : plan_->Shared) {
        Warn(Format("textures \"%s\" (%s) and \"%s\" (%s) are different files but share the entry %s; only the "
                    "first is packed",
                    shared.Kept.c_str(), shared.KeptSource.c_str(), shared.Dropped.c_str(),
                    shared.DroppedSource.c_str(), PackageStoredName(TextureEntryName(shared.Kept)).c_str()));
    }
    for (const TPlannedTexture& texture : plan_->Textures) {
        if (texture.CaseMatched)
            Say(Format("matched: %s as %s (letter case ignored)", ShownName(texture.Name).c_str(),
                       ShownName(texture.Source).c_str()));
    }
    // Links are followed (studios share texture folders that way), but a
    // texture read from elsewhere on the disk is said, once.
    if (const int outside = plan_->OutsideCount(); outside > 0) {
        constexpr int kShown = 3;
        std::string shown;
        int listed = 0;
        for (const TPlannedTexture& texture : plan_->Textures) {
            if (!texture.Outside || listed == kShown) continue;
            shown += (listed++ == 0 ? "" : ", ") + texture.Source;
        }
        Warn(Format("%d %s through a link to outside the texture folder: %s%s", outside,
                    outside == 1 ? "texture is read" : "textures are read", shown.c_str(),
                    outside > kShown ? ", ..." : ""));
    }
    // Deflate shrinks most textures, so this is no refusal: the build
    // refuses a package that does pass.
    if (plan_->Complete() && plan_->TextureBytes() > kMaxEntryBytes) {
        Warn(Format("the textures hold %lld bytes: the package passes the 4 GB a package holds unless they compress",
                    static_cast<long long>(plan_->TextureBytes())));
    }
}

void PackRun::Build(TPackageBuilder& builder, TemporaryPackage& output) {
    const TPackagePlan& plan = *plan_;
    // The bar runs over the scene document twice (written, then compressed)
    // and over every texture once; until the document is written its size is
    // taken to be the scene answer's.
    std::vector<std::int64_t> texturesBefore(plan.Textures.size() + 1, 0);
    for (std::size_t i = 0; i < plan.Textures.size(); ++i)
        texturesBefore[i + 1] = texturesBefore[i] + plan.Textures[i].Size;
    const std::int64_t textures = texturesBefore.back();
    std::int64_t document = answerSize_;
    builder.OnProgress = [](std::int32_t) { ThrowIfInterrupted(); };
    builder.OnEntryProgress = [&](const TEntryProgress& p) {
        ThrowIfInterrupted();
        if (p.Writing) {
            document = std::max(document, p.Done);
        } else if (p.Index == 0) {
            document = p.Total;
        }
        // On several workers the work done is what all of them compressed
        // (entries run ahead of their turn), beside the document written.
        std::int64_t done = 0;
        if (p.Writing) {
            done = p.Done + std::max<std::int64_t>(p.WorkDone, 0);
        } else if (p.WorkDone >= 0) {
            done = document + p.WorkDone;
        } else {
            done = (p.Index == 0 ? document : 2 * document + texturesBefore[p.Index - 1]) + p.Done;
        }
        // While it is written the document's size is not known; the
        // answer's is close.
        bar_->Update(done, 2 * document + textures, PackageStoredName(p.Entry), p.Done, p.Writing ? -1 : p.Total,
                     p.Writing ? document : -1);
    };
    builder.OnEntryAdded = [this](const TZipItem& item) {
        const int saved = SavedPercent(item.UncompressedSize, item.CompressedSize);
        Say(Format("  adding: %s (%s %d%%)", ShownName(item.FileName).c_str(), item.CompressionMethod == 0 ? "stored" : "deflated",
                   item.CompressionMethod == 0 ? 0 : saved));
    };
    // Workers: -j or QUARVEL_JOBS, no more than there are entries, and under
    // make no more than its tokens allow.
    const int entries = static_cast<int>(plan.Textures.size()) + 1;
    builder.Jobs = tokens_->Take(std::min(options_.jobs > 0 ? options_.jobs : HardwareThreads(), entries));
    report_.workers = builder.Jobs;
    if (!tokens_->Problem().empty()) Warn(tokens_->Problem() + "; packing on one worker");
    if (tokens_->Limited()) Say(Format("workers: %d, as make's jobserver allows", builder.Jobs));
    bar_->Begin("Packing", 2 * document + textures);
    try {
        builder.Build(output.FileName());
    } catch (const EEntryFailure& e) {
        // A file that shrank meets its end early, one that grew is longer
        // than its size said: either way the bytes packed are no sound copy.
        if (e.SizeChanged())
            throw Error(Format("Cannot read file %s: it changed size while it was read", e.Source().c_str()));
        throw Error(output.ShownAsTarget(e.what()), e.Reason());
    } catch (const EInterrupted&) {
        throw;
    } catch (const Error& e) {
        throw Error(output.ShownAsTarget(e.what()), e.Reason());
    }
    bar_->Finish();
}

void PackRun::ReadBack() {
    PackageReader reader(report_.package);
    report_.packageSize = reader.FileSize();
    for (const ListedEntry& listed : reader.Entries()) {
        ReportEntry entry;
        entry.name = listed.name;
        std::string textureName;
        if (TextureOfStoredName(listed.name, textureName)) {
            if (const TPlannedTexture* texture = plan_->Find(textureName)) {
                entry.source = texture->Source;
                entry.outside = texture->Outside;
            }
        }
        entry.size = listed.size;
        entry.written = true;
        entry.compressedSize = listed.compressedSize;
        entry.method = listed.method == 0 ? "stored" : listed.method == 8 ? "deflated" : MethodName(listed);
        entry.crc = listed.crc;
        entry.modified = EntryTimestamp(listed.dosDate, listed.dosTime,
                                        options_.latestTime ? EntryZone::Utc : EntryZone::Local);
        report_.entries.push_back(std::move(entry));
    }
}

}  // namespace quarvel::cli
