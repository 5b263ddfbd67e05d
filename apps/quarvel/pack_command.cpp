// quarvel pack and quarvel check: the plug-in's export road with a
// file-backed host, checked in full before anything is written, and written
// under a temporary name that replaces the target only when complete.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "hostsim/stand_in_host.h"
#include "package/package_builder.h"
#include "package/package_plan.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/strings.h"
#include "quarvel/command_line.h"
#include "quarvel/commands.h"
#include "quarvel/fixed_time.h"
#include "quarvel/interrupt.h"
#include "quarvel/json_writer.h"
#include "quarvel/package_reader.h"
#include "quarvel/progress_bar.h"
#include "quarvel/temporary_package.h"
#include "quarvel/terminal.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"
#include "scene/scene_writer.h"
#include "zip/zip_errors.h"
#include "zip/zip_types.h"

namespace quarvel::cli {

namespace {

namespace fs = std::filesystem;

const char kSceneEntry[] = "Map Files\\scene.vxs";
const char kTextureEntryFolder[] = "Textures\\";

struct PackOptions {
    std::string command;  // "pack" or "check"
    std::string scene;
    std::string output;
    std::string installDir;
    bool all = false;
    bool dryRun = false;
    bool quiet = false;
    bool verbose = false;
    bool json = false;
    std::optional<HighestIDs> highest;
    std::optional<DateTime> sceneTime;
    int jobs = 0;  // 0: one worker per hardware thread
};

bool ParseHighest(const std::string& text, HighestIDs& ids) {
    std::int32_t values[3];
    std::size_t start = 0;
    for (int k = 0; k < 3; ++k) {
        std::size_t comma = text.find(',', start);
        if ((k < 2) != (comma != std::string::npos)) return false;
        std::string part = text.substr(start, k < 2 ? comma - start : std::string::npos);
        if (!TryStrToInt(part, values[k])) return false;
        start = comma + 1;
    }
    ids = HighestIDs{values[0], values[1], values[2]};
    return true;
}

// Returns -1 when the options are complete and the command is to run, else
// the exit status (0 after --help, 2 after a usage error).
int ParseOptions(const std::string& command, const Arguments& args, PackOptions& options) {
    const bool pack = command == "pack";
    std::vector<OptionSpec> specs = {
        {"install-dir", 0, true}, {"all", 0, false},     {"highest", 0, true}, {"verbose", 'v', false},
        {"quiet", 'q', false},    {"json", 0, false},    {"help", 'h', false},
    };
    if (pack) {
        specs.push_back({"output", 'o', true});
        specs.push_back({"dry-run", 'n', false});
        specs.push_back({"mtime", 0, true});
    }
    specs.push_back({"jobs", 'j', true});
    ParsedOptions parsed;
    std::string error;
    if (!OptionParser(specs).Parse(args, parsed, error)) return UsageError(error, command);
    if (parsed.Has("help")) {
        std::fputs(HelpText(command), stdout);
        return kExitDone;
    }
    options.command = command;
    options.all = parsed.Has("all");
    options.quiet = parsed.Has("quiet");
    options.verbose = parsed.Has("verbose");
    options.json = parsed.Has("json");
    options.dryRun = !pack || parsed.Has("dry-run");
    if (parsed.Has("install-dir")) options.installDir = parsed.Value("install-dir");
    if (parsed.Has("highest")) {
        HighestIDs ids;
        if (!ParseHighest(parsed.Value("highest"), ids)) return UsageError("--highest needs three integers M,P,L", command);
        options.highest = ids;
    }
    if (parsed.Has("output")) options.output = parsed.Value("output");
    if (parsed.Has("jobs")) {
        std::int32_t jobs = 0;
        if (!TryStrToInt(parsed.Value("jobs"), jobs) || jobs < 1)
            return UsageError("--jobs needs a number of workers, 1 or more", command);
        options.jobs = jobs;
    }
    // The scene document's time: --mtime, else SOURCE_DATE_EPOCH, the
    // convention of reproducible builds.
    std::string seconds, origin;
    if (parsed.Has("mtime")) {
        seconds = parsed.Value("mtime");
        origin = "--mtime";
    } else if (const char* epoch = pack ? std::getenv("SOURCE_DATE_EPOCH") : nullptr; epoch != nullptr && *epoch) {
        seconds = epoch;
        origin = "SOURCE_DATE_EPOCH";
    }
    if (!origin.empty()) {
        std::string problem;
        options.sceneTime = FixedTimeFromSeconds(seconds, problem);
        if (!options.sceneTime) return UsageError(origin + " \"" + seconds + "\" " + problem, command);
    }
    const Arguments& operands = parsed.Operands();
    if (operands.empty()) return UsageError(command + " needs a SCENE", command);
    if (operands.size() > 1) return UsageError("more than one scene given", command);
    options.scene = operands[0];
    if (options.scene.empty()) return UsageError("the SCENE name is empty", command);
    if (pack && !options.dryRun && options.output.empty()) return UsageError("pack needs -o PACKAGE", command);
    if (options.output == "-")
        return UsageError("a package cannot go to standard output (it is written to a file and renamed); name a file",
                          command);
    return -1;
}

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

std::string StoredName(const std::string& entryName) {
    std::string name = entryName;
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    return name;
}

// Counts what the scene writer writes and keeps none of it.
class CountingSink final : public Stream {
public:
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void*, std::size_t count) override {
        size_ += static_cast<std::int64_t>(count);
        ThrowIfInterrupted();
        return count;
    }
    std::int64_t Seek(std::int64_t, SeekOrigin) override { return size_; }
    std::int64_t Size() override { return size_; }

private:
    std::int64_t size_ = 0;
};

struct ReportEntry {
    std::string name;    // stored form
    std::string source;  // "" for the scene document
    std::int64_t size = 0;
    // Only for entries written:
    bool written = false;
    std::int64_t compressedSize = 0;
    std::string method;
    std::uint32_t crc = 0;
    std::string modified;
};

ReportEntry PlannedEntry(const std::string& name, const std::string& source, std::int64_t size) {
    ReportEntry entry;
    entry.name = name;
    entry.source = source;
    entry.size = size;
    return entry;
}

// Everything a run found out, for the summary and the --json report.
struct PackReport {
    std::string scene;
    std::string package;
    std::string installDir;
    std::string textureFolder;
    bool textureFolderKnown = false;
    std::vector<ReportEntry> entries;
    const TPackagePlan* plan = nullptr;
    std::vector<std::string> warnings;
    std::string error;
    int status = kExitDone;
    std::int64_t packageSize = -1;
    double seconds = 0;
};

std::string DosTimestamp(std::uint16_t date, std::uint16_t time) {
    return Format("%04d-%02d-%02dT%02d:%02d:%02d", 1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11,
                  (time >> 5) & 63, (time & 31) * 2);
}

void WriteJson(const PackOptions& options, const PackReport& report) {
    JsonWriter json;
    json.BeginObject();
    json.Key("command").String(options.command);
    json.Key("dryRun").Bool(options.dryRun);
    json.Key("scene").String(report.scene);
    json.Key("package").StringOrNull(!report.package.empty(), report.package);
    json.Key("installDir").String(report.installDir);
    json.Key("textureFolder").StringOrNull(report.textureFolderKnown, report.textureFolder);
    json.Key("status").Number(report.status);

    std::int64_t size = 0, compressed = 0;
    json.Key("entries").BeginArray();
    for (const ReportEntry& entry : report.entries) {
        json.BeginObject();
        json.Key("name").String(entry.name);
        json.Key("source").StringOrNull(!entry.source.empty(), entry.source);
        json.Key("size").Number(entry.size);
        size += entry.size;
        if (entry.written) {
            json.Key("compressedSize").Number(entry.compressedSize);
            json.Key("method").String(entry.method);
            json.Key("crc32").Number(entry.crc);
            json.Key("modified").String(entry.modified);
            compressed += entry.compressedSize;
        }
        json.EndObject();
    }
    json.EndArray();

    json.Key("totals").BeginObject();
    json.Key("entries").Number(static_cast<std::int64_t>(report.entries.size()));
    json.Key("size").Number(size);
    if (report.packageSize >= 0) {
        json.Key("compressedSize").Number(compressed);
        json.Key("savedPercent").Number(SavedPercent(static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(compressed)));
        json.Key("packageSize").Number(report.packageSize);
    }
    json.Key("seconds").Fixed(report.seconds, 3);
    json.EndObject();

    json.Key("missing").BeginArray();
    if (report.plan != nullptr) {
        for (const TPlannedTexture& texture : report.plan->Textures) {
            if (texture.Problem.empty()) continue;
            json.BeginObject();
            json.Key("material").String(texture.Material);
            json.Key("texture").String(ShowControlCharacters(texture.Name));
            json.Key("path").String(texture.Source);
            json.Key("reason").String(texture.Problem);
            json.EndObject();
        }
    }
    json.EndArray();

    json.Key("warnings").BeginArray();
    for (const std::string& warning : report.warnings) json.String(warning);
    json.EndArray();
    json.Key("error").StringOrNull(!report.error.empty(), report.error);
    json.EndObject();
    std::fputs(json.Text().c_str(), stdout);
}

class PackRun {
public:
    explicit PackRun(const PackOptions& options) : options_(options) {}
    int Run();

private:
    void Work();
    void Warn(const std::string& message) {
        bar_->Clear();
        PrintWarning(message);
        report_.warnings.push_back(message);
    }
    // A line of --verbose output: on stdout, or on stderr when stdout carries
    // the --json report.
    void Say(const std::string& line) {
        if (!options_.verbose) return;
        bar_->Clear();
        std::fprintf(options_.json ? stderr : stdout, "%s\n", line.c_str());
        std::fflush(options_.json ? stderr : stdout);
    }
    void CheckTextureFolder(const std::string& installDir, const std::string& textureFolder);
    void PlanTextures(TScene& scene, TPackageBuilder& builder);
    void PrintPlan(std::int64_t documentSize);
    void Build(TPackageBuilder& builder, TemporaryPackage& output);
    void ReadBack();
    void PrintSummary() const;

    const PackOptions& options_;
    PackReport report_;
    std::unique_ptr<ProgressBar> bar_;
    std::optional<TPackagePlan> plan_;
    std::int64_t answerSize_ = 0;
};

int PackRun::Run() {
    const auto start = std::chrono::steady_clock::now();
    bar_ = std::make_unique<ProgressBar>(!options_.quiet && !options_.json && StdoutIsTerminal() &&
                                         StderrIsTerminal());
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
        PrintSummary();
    }
    return report_.status;
}

void PackRun::Work() {
    // Every name is made absolute before the packer changes its folder.
    const std::string sceneFile = ExpandFileName(options_.scene);
    report_.scene = sceneFile;
    const std::string packageFile = options_.output.empty() ? "" : ExpandFileName(options_.output);
    report_.package = packageFile;
    const std::string installDir = WithoutTrailingDelimiter(
        options_.installDir.empty() ? ExtractFilePath(sceneFile) : ExpandFileName(options_.installDir));
    report_.installDir = installDir;

    if (!packageFile.empty()) {
        std::error_code unused;
        if (fs::equivalent(NativePath(sceneFile), NativePath(packageFile), unused))
            throw Error(Format("The package %s is the scene file itself.", packageFile.c_str()));
    }
    // Created first, so that a target that cannot be written fails before
    // any work; removed again on every path but success.
    std::unique_ptr<TemporaryPackage> output;
    if (!options_.dryRun) {
        output = std::make_unique<TemporaryPackage>(packageFile);
    } else if (!packageFile.empty()) {
        std::error_code error;
        const std::string folder = ExtractFilePath(packageFile);
        if (fs::is_directory(NativePath(packageFile), error))
            throw Error(Format("Cannot create file %s", packageFile.c_str()),
                        std::make_error_code(std::errc::is_a_directory).message());
        if (!fs::is_directory(NativePath(folder), error))
            throw Error(Format("Cannot create file %s", packageFile.c_str()),
                        std::make_error_code(std::errc::no_such_file_or_directory).message());
    }

    StandInHost host;
    {
        std::error_code error;
        const auto size = fs::file_size(NativePath(sceneFile), error);
        answerSize_ = error ? 0 : static_cast<std::int64_t>(size);
    }
    bar_->Begin("Reading", answerSize_);
    const std::string sceneName = ExtractFileName(sceneFile);
    host.LoadSceneFile(sceneFile);
    // Only our own copy of the answer is needed once it is fetched.
    host.SetHandOverScene(true);
    host.SetInstallDirectory(installDir);
    if (options_.highest) host.SetHighestIDs(*options_.highest);
    EnterFolder(installDir);

    std::unique_ptr<TScene> scene;
    {
        TXMLSceneReader reader(host);
        reader.Jobs = options_.jobs;
        // The reader reports 0-50 while it parses, in step with its place in
        // the text, and 50-100 for the model; the model is built as the
        // parser meets each element, so the second half follows the first
        // at once. The bar runs over the text.
        reader.OnProgress = [this, &sceneName](std::int32_t percent) {
            ThrowIfInterrupted();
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
    }
    bar_->Finish();
    ThrowIfInterrupted();

    TPackageBuilder builder(*scene, host);
    builder.ExportAllMaterials = options_.all;
    builder.SceneDocumentTime = options_.sceneTime;
    builder.Jobs = options_.jobs;
    report_.textureFolder = builder.TextureFolder();
    report_.textureFolderKnown = true;
    CheckTextureFolder(installDir, builder.TextureFolder());
    PlanTextures(*scene, builder);
    report_.plan = &*plan_;

    for (const TPlannedTexture& texture : plan_->Textures) {
        std::error_code unused;
        if (!packageFile.empty() && texture.Problem.empty() &&
            fs::equivalent(NativePath(texture.Source), NativePath(packageFile), unused)) {
            throw Error(Format("The package %s would replace the texture %s.", packageFile.c_str(),
                               texture.Source.c_str()));
        }
    }

    if (!plan_->Complete()) {
        bar_->Clear();
        for (const TPlannedTexture& texture : plan_->Textures) {
            if (texture.Problem.empty()) continue;
            PrintError(Format("material \"%s\": texture \"%s\": %s: %s", texture.Material.c_str(),
                              ShowControlCharacters(texture.Name).c_str(), texture.Source.c_str(),
                              texture.Problem.c_str()));
        }
        const int problems = plan_->ProblemCount();
        PrintError(Format("%d of %d textures cannot be packed; nothing was written", problems,
                          static_cast<int>(plan_->Textures.size())));
        report_.status = kExitTexturesMissing;
        report_.error = Format("%d of %d textures cannot be packed", problems, static_cast<int>(plan_->Textures.size()));
        return;
    }

    if (options_.dryRun) {
        // The document's size, exactly as the package would hold it.
        CountingSink sink;
        TXMLSceneWriter writer(host);
        writer.Jobs = options_.jobs;
        writer.WriteScene(*scene, sink);
        report_.entries.push_back(PlannedEntry(StoredName(kSceneEntry), "", sink.Size()));
        for (const TPlannedTexture& texture : plan_->Textures)
            report_.entries.push_back(
                PlannedEntry(StoredName(kTextureEntryFolder + texture.Name), texture.Source, texture.Size));
        if (!options_.json && !options_.quiet) PrintPlan(sink.Size());
        return;
    }

    Build(builder, *output);
    ThrowIfInterrupted();
    output->Commit();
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

void PackRun::PlanTextures(TScene& scene, TPackageBuilder& builder) {
    // The builder removes them again (there are none left by then); the plan
    // must see what the package will hold.
    if (!options_.all) scene.RemoveUnusedMaterials();
    plan_ = PlanPackage(scene, builder.TextureFolder());
    for (const TSharedEntry& shared : plan_->Shared) {
        Warn(Format("textures \"%s\" (%s) and \"%s\" (%s) are different files but share the entry %s; only the "
                    "first is packed",
                    shared.Kept.c_str(), shared.KeptSource.c_str(), shared.Dropped.c_str(),
                    shared.DroppedSource.c_str(), StoredName(kTextureEntryFolder + shared.Kept).c_str()));
    }
    for (const TPlannedTexture& texture : plan_->Textures) {
        if (texture.CaseMatched)
            Say(Format("matched: %s as %s (letter case ignored)", texture.Name.c_str(), texture.Source.c_str()));
    }
}

void PackRun::PrintPlan(std::int64_t documentSize) {
    std::size_t width = 0;
    for (const ReportEntry& entry : report_.entries) width = std::max(width, entry.name.size());
    std::printf("Package plan for %s (nothing written):\n",
                report_.package.empty() ? report_.scene.c_str() : report_.package.c_str());
    std::int64_t total = 0;
    for (const ReportEntry& entry : report_.entries) {
        std::printf("  %-*s %12lld  %s\n", static_cast<int>(width), entry.name.c_str(),
                    static_cast<long long>(entry.size),
                    entry.source.empty() ? "(the scene document)" : entry.source.c_str());
        total += entry.size;
    }
    std::printf("%d entries, %lld bytes: the scene document (%lld bytes) and %d textures (%lld bytes)\n",
                static_cast<int>(report_.entries.size()), static_cast<long long>(total),
                static_cast<long long>(documentSize), static_cast<int>(plan_->Textures.size()),
                static_cast<long long>(plan_->TextureBytes()));
}

void PackRun::Build(TPackageBuilder& builder, TemporaryPackage& output) {
    const TPackagePlan& plan = *plan_;
    builder.TextureSource = [&plan, &builder](const std::string& name) {
        const TPlannedTexture* texture = plan.Find(name);
        return texture != nullptr ? texture->Source : builder.TextureFolder() + name;
    };

    // The bar runs over the scene document twice (written, then compressed)
    // and over every texture once; until the document is written its size is
    // taken to be the scene answer's.
    struct Tally {
        std::int64_t document = 0;
        std::int64_t finished = 0;  // units of the entries before the current one
        std::string entry;
        std::int64_t entryTotal = 0;
        bool inHand = false;  // between the entry's first report and its addition
    } tally;
    tally.document = answerSize_;
    const std::int64_t textures = plan.TextureBytes();
    builder.OnProgress = [](std::int32_t) { ThrowIfInterrupted(); };
    builder.OnEntryProgress = [this, &tally, textures](const TEntryProgress& p) {
        ThrowIfInterrupted();
        if (p.Writing) {
            tally.document = std::max(tally.document, p.Done);
            bar_->Update(p.Done, 2 * tally.document + textures, StoredName(p.Entry), p.Done, -1);
            return;
        }
        if (p.Entry != tally.entry) {
            if (tally.entry.empty()) {
                tally.document = p.Total;
                tally.finished = p.Total;  // written
            } else {
                tally.finished += tally.entryTotal;
            }
            tally.entry = p.Entry;
            tally.entryTotal = p.Total;
            tally.inHand = true;
        }
        bar_->Update(tally.finished + p.Done, 2 * tally.document + textures, StoredName(p.Entry), p.Done, p.Total);
    };
    builder.OnEntryAdded = [this, &tally](const TZipItem& item) {
        tally.inHand = false;
        const int saved = SavedPercent(item.UncompressedSize, item.CompressedSize);
        Say(Format("  adding: %s (%s %d%%)", item.FileName.c_str(), item.CompressionMethod == 0 ? "stored" : "deflated",
                   item.CompressionMethod == 0 ? 0 : saved));
    };
    bar_->Begin("Packing", 2 * tally.document + textures);
    try {
        builder.Build(output.FileName());
    } catch (const EInterrupted&) {
        throw;
    } catch (const Error& e) {
        // The package is written under its temporary name: messages name the
        // package. An error that names no file and arose while a texture was
        // read and compressed (a file that changed its size meanwhile) is
        // about that texture; the archive's own errors are not.
        std::string message = e.what();
        for (std::size_t at; (at = message.find(output.FileName())) != std::string::npos;)
            message.replace(at, output.FileName().size(), report_.package);
        const TPlannedTexture* texture =
            tally.inHand && StartsWith(tally.entry, kTextureEntryFolder)
                ? plan.Find(tally.entry.substr(std::string(kTextureEntryFolder).size()))
                : nullptr;
        if (texture != nullptr && dynamic_cast<const EArchiveException*>(&e) == nullptr &&
            message == e.what() && message.find(texture->Source) == std::string::npos) {
            message = texture->Source + ": " + message;
        }
        throw Error(message, e.Reason());
    }
    bar_->Finish();
}

void PackRun::ReadBack() {
    PackageReader reader(report_.package);
    report_.packageSize = reader.FileSize();
    for (const ListedEntry& listed : reader.Entries()) {
        ReportEntry entry;
        entry.name = listed.name;
        if (StartsWith(listed.name, "Textures/")) {
            if (const TPlannedTexture* texture = plan_->Find(listed.name.substr(9))) entry.source = texture->Source;
        }
        entry.size = listed.size;
        entry.written = true;
        entry.compressedSize = listed.compressedSize;
        entry.method = listed.method == 0 ? "stored" : listed.method == 8 ? "deflated" : MethodName(listed);
        entry.crc = listed.crc;
        entry.modified = DosTimestamp(listed.dosDate, listed.dosTime);
        report_.entries.push_back(std::move(entry));
    }
}

void PackRun::PrintSummary() const {
    std::int64_t size = 0, compressed = 0;
    for (const ReportEntry& entry : report_.entries) {
        size += entry.size;
        compressed += entry.compressedSize;
    }
    std::printf("Packed %s in %.2f s\n", report_.package.c_str(), report_.seconds);
    std::printf("  %d entries, %lld bytes compressed to %lld (saved %d%%); package file %lld bytes\n",
                static_cast<int>(report_.entries.size()), static_cast<long long>(size),
                static_cast<long long>(compressed),
                SavedPercent(static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(compressed)),
                static_cast<long long>(report_.packageSize));
}

int RunPackCommand(const std::string& command, const Arguments& args) {
    PackOptions options;
    if (const int status = ParseOptions(command, args, options); status >= 0) return status;
    return PackRun(options).Run();
}

}  // namespace

int RunPack(const Arguments& args) { return RunPackCommand("pack", args); }
int RunCheck(const Arguments& args) { return RunPackCommand("check", args); }

}  // namespace quarvel::cli
