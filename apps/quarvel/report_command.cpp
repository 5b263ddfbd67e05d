// quarvel report: one HTML page (or, with --json, its data) that shows what
// a package holds, what it costs and what is wrong with it; of a scene, what
// its package would hold; of two packages, what changed.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "hostsim/stand_in_host.h"
#include "package/package_builder.h"
#include "package/package_entries.h"
#include "package/package_plan.h"
#include "package/texture_names.h"
#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/strings.h"
#include "platform/threads.h"
#include "quarvel/command_line.h"
#include "quarvel/commands.h"
#include "quarvel/counting_sink.h"
#include "quarvel/entry_data.h"
#include "quarvel/interrupt.h"
#include "quarvel/package_reader.h"
#include "quarvel/temporary_package.h"
#include "report/report_model.h"
#include "report/report_page.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"
#include "scene/scene_writer.h"

namespace quarvel::cli {

namespace {

namespace fs = std::filesystem;
using namespace quarvel::report;

// Entries larger than this are checked (CRC, size) but their bytes are not
// kept for a look at the image: no texture is that large, and a worker must
// not hold more.
constexpr std::uint64_t kMaxExamined = 256u << 20;

// Filled by ParseOptions and only read afterwards. A jobs of 0 lasts only until ParseOptions
// replaces it with HardwareThreads(), and an empty installDir means the scene's own folder.
struct ReportOptions {
    std::vector<std::string> inputs;
    std::string output = "report.html";
    std::string installDir;
    bool all = false;
    bool json = false;
    bool quiet = false;
    int jobs = 0;
    TReportOptions checks;
};

bool EndsWithTga(const std::string& name) { return LowerAscii(ExtractFileExt(name)) == ".tga"; }

// Decides whether a single input is a package or a scene from its first four bytes: "PK" 3 4 opens
// a local file header, "PK" 5 6 the end record with which an archive without entries starts. A
// file that is shorter than four bytes or cannot be opened counts as a scene.
bool LooksLikeZip(const std::string& fileName) {
    char head[4] = {};
    try {
        FileStream file(fileName, FileMode::OpenRead, ShareMode::DenyNone);
        if (file.Read(head, 4) != 4) return false;
    } catch (const Error&) {
        return false;  // the reader that follows says why it cannot be opened
    }
    return head[0] == 'P' && head[1] == 'K' && ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

// Runs work(i) for every i below count on up to jobs threads; the first
// exception a worker meets is raised again here once all have stopped.
template <typename Work>
void ForEachParallel(std::size_t count, int jobs, Work work) {
    // Hands out each index once. Items may finish in any order and run at the same time, so work
    // may write only to what belongs to index i, or must take a lock itself.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr failure;
    TMutex failureLock;
    auto body = [&] {
        // The flags are tested before an index is taken: after a failure or an interruption no
        // worker starts another item, but items already running are finished.
        for (std::size_t i; !failed && !Interrupted() && (i = next++) < count;) {
            try {
                work(i);
            } catch (...) {
                TLock lock(failureLock);
                if (!failure) failure = std::current_exception();
                failed = true;
            }
        }
    };
    // Never more threads than items: 3 entries with 8 jobs give 3 workers. A jobs below 1 counts
    // as 1. A count of 0 gives 0 workers, which runs body on this thread, where it ends at once.
    const int workers = static_cast<int>(std::min<std::size_t>(count, static_cast<std::size_t>(std::max(jobs, 1))));
    if (workers <= 1) {
        body();
    } else {
        std::vector<std::unique_ptr<TThread>> threads;
        for (int k = 0; k < workers; ++k) threads.push_back(std::make_unique<TThread>(body));
        // The body refers to this function's locals, so every thread has to end before the
        // function returns.
        for (auto& thread : threads) thread->Join();
    }
    // With all threads joined, failure is read without the lock. A worker's exception goes before
    // the interruption; without the call that follows, an interrupted loop would return normally
    // with items left undone.
    if (failure) std::rethrow_exception(failure);
    ThrowIfInterrupted();
}

// An entry's data checked against the directory (size and CRC-32). Keeps
// the bytes in data when the entry is at most kMaxExamined; returns what is
// wrong, or "" when the data matches.
std::string CheckEntryData(PackageReader& reader, TMutex& readerLock, const ListedEntry& entry, std::string& data) {
    std::int64_t start;
    {
        // The workers share one reader, so the header is read under the lock. The scope ends
        // before ReadEntryData is handed the same mutex, which nobody could take while it was held
        // here.
        TLock lock(readerLock);
        start = reader.ReadLocalHeader(entry).dataOffset;
    }
    // An entry too large to keep is still read for its size and CRC, but data stays empty; the
    // caller notices by comparing lengths.
    const bool keep = entry.size <= kMaxExamined;
    // A deflate stream grows at most about 1032 times: the claimed size is
    // reserved only as far as the bytes in the file allow.
    const std::int64_t available = std::clamp<std::int64_t>(reader.FileSize() - start, 0, entry.compressedSize);
    // With 1000 compressed bytes available and a claimed size of 200000000, this reserves 1032 *
    // 1000 + 64 = 1032064 bytes. A start beyond the end of the file clamps available to 0, which
    // leaves at most 64.
    if (keep) data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, 1032ull * available + 64)));
    const EntryData read = ReadEntryData(
        reader, entry, start,
        [&](const unsigned char* bytes, std::size_t count) {
            if (keep && data.size() + count <= kMaxExamined) data.append(reinterpret_cast<const char*>(bytes), count);
        },
        &readerLock, entry.size);
    if (!read.problem.empty()) return read.problem;
    if (read.size != entry.size)
        return Format("%s%llu bytes of data, the directory says %u", read.size > entry.size ? "more than " : "",
                      static_cast<unsigned long long>(read.size), entry.size);
    if (read.crc != entry.crc) return Format("CRC-32 of the data is %08x, the directory says %08x", read.crc, entry.crc);
    return "";
}

// Joins the scene's texture users to the entries by EntryKey, so Entries has to be filled before
// the call. An entry without a user keeps its Materials as they were.
void AttachMaterials(TReport& report, const TScene& scene) {
    const auto users = MaterialsByTexture(scene);
    for (TReportEntry& entry : report.Entries) {
        const auto found = users.find(EntryKey(entry.Name));
        if (found != users.end()) entry.Materials = found->second;
    }
    // Set even when nothing matched, so that an empty list can be told from a scene that could not
    // be read, where this function is not reached.
    report.MaterialsKnown = true;
}

// Damage in one entry goes into its DataProblem and the other entries are still checked; damage
// that stops PackageReader from opening the file passes through to Report. A scene document that
// is missing or does not read sets SceneProblem, and the report is made without materials.
TReport ReadPackage(const std::string& fileName, const ReportOptions& options) {
    TReport report;
    report.Package = fileName;
    PackageReader reader(fileName);
    report.PackageSize = reader.FileSize();
    const std::vector<ListedEntry>& listed = reader.Entries();
    // Both vectors get their full length before the workers start. Each worker writes only at its
    // own index, so no lock is needed and no element moves under another worker.
    report.Entries.resize(listed.size());
    std::vector<std::string> documents(listed.size());
    TMutex readerLock;
    ForEachParallel(listed.size(), options.jobs, [&](std::size_t i) {
        const ListedEntry& source = listed[i];
        TReportEntry& entry = report.Entries[i];
        entry.Name = source.name;
        entry.Size = source.size;
        entry.Packed = true;
        entry.CompressedSize = source.compressedSize;
        entry.Method = source.method == 0 ? "stored" : source.method == 8 ? "deflated" : MethodName(source);
        entry.Crc = source.crc;
        entry.IsSceneDocument = source.name == StoredSceneEntry();
        std::string data;
        try {
            entry.DataProblem = CheckEntryData(reader, readerLock, source, data);
        } catch (const EDamagedPackage& e) {
            // Only damage is turned into a finding; any other exception leaves the worker and ends
            // the whole run through ForEachParallel.
            entry.DataProblem = e.what();
        }
        // When there is no problem, a differing length means that the entry was above kMaxExamined
        // and its bytes were not kept. It stays unexamined without being marked as damaged.
        if (!entry.DataProblem.empty() || data.size() != source.size) return;
        if (entry.IsSceneDocument) {
            // Put aside until the loop is over: entries finish in no fixed order, and the first
            // scene document by index is the one to read.
            documents[i] = std::move(data);
            entry.Examined = true;
            entry.Image.Format = "XML";
            return;
        }
        entry.Image = ProbeImage(data, EndsWithTga(entry.Name), TImageLimits{});
        entry.Examined = true;
    });
    // The first entry of that name is the document (a second is a problem of its own).
    std::size_t documentIndex = 0;
    while (documentIndex < listed.size() && !report.Entries[documentIndex].IsSceneDocument) ++documentIndex;
    if (documentIndex < listed.size() && !report.Entries[documentIndex].Examined) {
        report.SceneProblem = "the scene document's data does not read: " + report.Entries[documentIndex].DataProblem;
    } else if (documentIndex < listed.size()) {
        try {
            StandInHost host;
            host.SetSceneAnswer(std::move(documents[documentIndex]));
            // The scene is a temporary that lives until the end of this statement, so nothing in
            // the report may point into it.
            AttachMaterials(report, *TXMLSceneReader(host).ReadScene());
        } catch (const std::exception& e) {
            report.SceneProblem = ErrorText(e);
        }
    } else {
        report.SceneProblem = "no scene document (" + StoredSceneEntry() + ")";
    }
    return report;
}

// The plan of the package that pack would write: the scene read through the
// stand-in host, the textures planned and each one's file examined.
TReport ReadPlan(const std::string& sceneFile, const ReportOptions& options) {
    TReport report;
    report.Mode = TReportMode::Plan;
    report.Scene = sceneFile;
    // Made absolute before the current folder changes below, after which a relative path would
    // mean another place. Trailing delimiters are then cut, but a lone "/" is kept by the length
    // test.
    std::string installDir = options.installDir.empty() ? ExtractFilePath(sceneFile) : ExpandFileName(options.installDir);
    while (installDir.size() > 1 && IsPathDelimiter(installDir.back())) installDir.pop_back();

    StandInHost host;
    host.LoadSceneFile(sceneFile);
    host.SetInstallDirectory(installDir);
    std::error_code error;
    // Changes the folder for the whole process, and nothing here changes it back. The caller must
    // have expanded all its file names before, as Report does for its inputs and its output.
    fs::current_path(fs::path(NativePath(installDir)), error);
    if (error) throw Error(Format("Cannot open folder %s", installDir.c_str()), error.message());
    std::unique_ptr<TScene> scene;
    try {
        scene = TXMLSceneReader(host).ReadScene();
    } catch (const Error& e) {
        throw Error(sceneFile + ": " + e.what(), e.Reason());
    }
    TPackageBuilder builder(*scene, host);
    report.TextureFolder = builder.TextureFolder();
    // Has to come before the plan and the writing below, or the textures and the document's size
    // would still include the materials that are left out.
    if (!options.all) scene->RemoveUnusedMaterials();
    const TPackagePlan plan = PlanPackage(*scene, builder.TextureFolder());
    CountingSink sink;
    // The document is written in full only to learn its length; no file is made.
    TXMLSceneWriter(host).WriteScene(*scene, sink);
    TReportEntry document;
    document.Name = StoredSceneEntry();
    document.IsSceneDocument = true;
    document.Size = static_cast<std::uint64_t>(sink.Size());
    document.Image.Format = "XML";
    report.Entries.push_back(std::move(document));
    // Two spellings of one entry that name different files: the plan keeps
    // the first. Listed before the checks' own problems, with the kept
    // texture's entry (the document is entry 0, the textures follow in order).
    for (const TSharedEntry& shared : plan.Shared) {
        TProblem problem{TSeverity::Warning, "case",
                         Format("textures \"%s\" (%s) and \"%s\" (%s) are different files but share one entry; "
                                "only the first is packed",
                                ShowControlCharacters(shared.Kept).c_str(), shared.KeptSource.c_str(),
                                ShowControlCharacters(shared.Dropped).c_str(), shared.DroppedSource.c_str()),
                         {}};
        // kept points into plan.Textures, so the difference is its index: the third texture has
        // index 2 and is entry 1 + 2 = 3. When the plan does not find the name, the problem is
        // listed without an entry.
        if (const TPlannedTexture* kept = plan.Find(shared.Kept))
            problem.Entries.push_back(1 + static_cast<std::size_t>(kept - plan.Textures.data()));
        report.Problems.push_back(std::move(problem));
    }
    for (const TPlannedTexture& texture : plan.Textures) {
        TReportEntry entry;
        entry.Name = PackageStoredName(TextureEntryName(texture.Name));
        std::replace(entry.Name.begin(), entry.Name.end(), '\\', '/');
        entry.Source = texture.Source;
        entry.Material = texture.Material;
        entry.Texture = ShowControlCharacters(texture.Name);
        entry.Missing = !texture.Problem.empty();
        entry.MissingReason = ShowControlCharacters(texture.Problem);
        // A negative size becomes 0; cast directly, -1 would turn into 18446744073709551615.
        entry.Size = static_cast<std::uint64_t>(std::max<std::int64_t>(texture.Size, 0));
        report.Entries.push_back(std::move(entry));
    }
    ForEachParallel(report.Entries.size(), options.jobs, [&](std::size_t i) {
        TReportEntry& entry = report.Entries[i];
        // A texture above kMaxExamined is left unexamined, but its size still counts in the
        // report.
        if (entry.IsSceneDocument || entry.Missing || entry.Size > kMaxExamined) return;
        std::string data;
        try {
            FileStream file(entry.Source, FileMode::OpenReadRegular, ShareMode::DenyWrite);
            data.resize(static_cast<std::size_t>(entry.Size));
            // ReadAt may give fewer bytes than planned, as when the file has shrunk since; the
            // second resize cuts the buffer to what was read, so that ProbeImage sees no zeros
            // that are not in the file.
            data.resize(file.ReadAt(0, data.data(), data.size()));
        } catch (const Error& e) {
            // A texture that cannot be read is a finding about that texture; caught here, it does
            // not stop the other workers.
            entry.Image.Problem = std::string("cannot be read: ") + ErrorText(e);
            return;
        }
        entry.Image = ProbeImage(data, EndsWithTga(entry.Name), TImageLimits{});
        entry.Examined = true;
    });
    AttachMaterials(report, *scene);
    return report;
}

// Returns -1 when the command is to go on, else the exit status to end with. The caller tells the
// two apart by the sign, so exit statuses must not be negative.
int ParseOptions(const Arguments& args, ReportOptions& options) {
    ParsedOptions parsed;
    std::string error;
    const std::vector<OptionSpec> specs = {
        {"output", 'o', true},  {"json", 0, false},   {"install-dir", 0, true}, {"all", 0, false},
        {"large", 0, true},     {"thumbnails", 0, true}, {"jobs", 'j', true},   {"quiet", 'q', false},
        {"help", 'h', false},
    };
    if (!OptionParser(specs).Parse(args, parsed, error)) return UsageError(error, "report");
    if (parsed.Has("help")) {
        std::fputs(HelpText("report"), stdout);
        return kExitDone;
    }
    options.inputs = parsed.Operands();
    options.json = parsed.Has("json");
    options.quiet = parsed.Has("quiet");
    options.all = parsed.Has("all");
    if (parsed.Has("output")) options.output = parsed.Value("output");
    if (parsed.Has("install-dir")) options.installDir = parsed.Value("install-dir");
    // Reads a numeric option into value. An absent option succeeds and leaves the default alone;
    // text that is no number, or a number below least, fails and leaves value untouched.
    const auto count = [&](const char* name, int least, int& value) {
        std::int32_t n = 0;
        if (!parsed.Has(name)) return true;
        if (!TryStrToInt(parsed.Value(name), n) || n < least) return false;
        value = n;
        return true;
    };
    if (!count("jobs", 1, options.jobs)) return UsageError("--jobs needs a number of workers, 1 or more", "report");
    if (!count("large", 1, options.checks.LargeSide))
        return UsageError("--large needs a number of pixels, 1 or more", "report");
    if (!count("thumbnails", 0, options.checks.MaxThumbnails))
        return UsageError("--thumbnails needs a count, 0 or more", "report");
    if (options.inputs.empty()) return UsageError("report needs a PACKAGE, a SCENE or two packages", "report");
    if (options.inputs.size() > 2) return UsageError("report takes at most two packages (OLD NEW)", "report");
    for (const std::string& input : options.inputs) {
        if (input.empty()) return UsageError("an input name is empty", "report");
    }
    if (options.output.empty() || options.output == "-")
        return UsageError("the report goes to a file: name one with -o, or use --json for standard output", "report");
    // Only the default can be 0 here, as --jobs 0 has been refused above.
    if (options.jobs == 0) options.jobs = HardwareThreads();
    return -1;
}

// Usage checks come before the output is claimed, and all reading comes before the page is
// written. Leaving early, by return or exception, destroys page, which removes the temporary file
// unless Commit has succeeded.
int Report(const ReportOptions& options) {
    std::vector<std::string> files;
    for (const std::string& input : options.inputs) files.push_back(ExpandFileName(input));
    const std::string output = ExpandFileName(options.output);
    const bool scene = files.size() == 1 && !LooksLikeZip(files[0]);
    if (!scene && !options.installDir.empty())
        return UsageError("--install-dir is for a SCENE; a package needs none", "report");
    if (!scene && options.all) return UsageError("--all is for a SCENE", "report");
    if (!options.json) {
        for (const std::string& file : files) {
            std::error_code unused;
            // Compares the files themselves, so a link or another spelling of the path is noticed
            // too. An output that does not exist yet gives an error and false, which is why the
            // error is ignored.
            if (fs::equivalent(NativePath(file), NativePath(output), unused))
                throw Error(Format("The report %s would replace its input.", output.c_str()));
        }
    }
    // Created first, so that a target that cannot be written fails before any work.
    std::unique_ptr<TemporaryPackage> page;
    if (!options.json) page = std::make_unique<TemporaryPackage>(output);

    TReport report;
    // Follows the package being read, so that a damaged second package is named in the message and
    // not the first.
    const std::string* current = &files[0];
    try {
        if (scene) {
            report = ReadPlan(files[0], options);
        } else {
            report = ReadPackage(files[0], options);
            if (files.size() == 2) {
                current = &files[1];
                report = DiffReports(report, ReadPackage(files[1], options));
            }
        }
    } catch (const EDamagedPackage& e) {
        PrintError(*current + ": " + e.what());
        return kExitFailed;
    }
    report.Generated = VersionText();
    while (!report.Generated.empty() && report.Generated.back() == '\n') report.Generated.pop_back();
    // Has to run before either output, since the JSON and the page are both made from the report
    // it completes.
    FindProblems(report, options.checks);

    if (options.json) {
        const std::string json = ReportJson(report) + "\n";
        std::fwrite(json.data(), 1, json.size(), stdout);
        return kExitDone;
    }
    {
        // Made again, so that the page gets the rights of any new file (the
        // temporary file has the owner's alone) unless it replaces one.
        RemoveFile(page->FileName());
        // The file keeps its temporary name, so Commit and the destructor still find it. The
        // enclosing block closes the stream before the rename.
        FileStream file(page->FileName(), FileMode::Create, ShareMode::Exclusive);
        const std::string html = ReportPage(report);
        file.WriteBuffer(html.data(), html.size());
    }
    // The last point at which an interruption leaves an earlier report in place.
    ThrowIfInterrupted();
    page->Commit();
    if (!options.quiet) {
        // The values of TSeverity serve as indexes, so they have to stay within 0 to 2, in the
        // order error, warning, notice that the line below prints.
        int severities[3] = {0, 0, 0};
        for (const TProblem& problem : report.Problems) ++severities[static_cast<int>(problem.Severity)];
        std::printf("Wrote %s: %llu entries; %d errors, %d warnings, %d notices\n", output.c_str(),
                    static_cast<unsigned long long>(report.Entries.size()), severities[0], severities[1],
                    severities[2]);
    }
    return kExitDone;
}

}  // namespace

int RunReport(const Arguments& args) {
    ReportOptions options;
    if (const int status = ParseOptions(args, options); status >= 0) return status;
    InterruptGuard guard;
    try {
        return Report(options);
    } catch (const EInterrupted&) {
        // Caught ahead of the general handler to give an interruption its own exit status.
        // Unwinding has already destroyed Report's page, and the temporary file with it.
        ReportInterrupted();
        return kExitInterrupted;
    } catch (const std::exception& e) {
        PrintError(e);
        return kExitFailed;
    }
}

}  // namespace quarvel::cli
