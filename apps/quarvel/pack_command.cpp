// quarvel pack: the plug-in's export road with a file-backed host.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "hostsim/stand_in_host.h"
#include "package/package_builder.h"
#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "quarvel/commands.h"
#include "quarvel/progress_bar.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"

namespace quarvel::cli {

namespace {

struct PackOptions {
    std::string scene;
    std::string package;
    std::string installDir;
    bool all = false;
    bool quiet = false;
    std::optional<HighestIDs> highest;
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

// Returns 0 when the options are complete, else the usage error's exit code.
int ParseOptions(const Arguments& args, PackOptions& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& target) {
            if (i + 1 >= args.size()) return false;
            target = args[++i];
            return true;
        };
        if (arg == "-o" || arg == "--output") {
            if (!value(options.package)) return UsageError(arg + " needs a file name");
        } else if (arg == "--install-dir") {
            if (!value(options.installDir)) return UsageError("--install-dir needs a folder");
        } else if (arg == "--all") {
            options.all = true;
        } else if (arg == "--quiet" || arg == "-q") {
            options.quiet = true;
        } else if (arg == "--highest") {
            std::string text;
            HighestIDs ids;
            if (!value(text) || !ParseHighest(text, ids))
                return UsageError("--highest needs three integers M,P,L");
            options.highest = ids;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return UsageError("unknown option '" + arg + "'");
        } else if (options.scene.empty()) {
            options.scene = arg;
        } else {
            return UsageError("more than one scene given");
        }
    }
    if (options.scene.empty()) return UsageError("pack needs a SCENE");
    if (options.package.empty()) return UsageError("pack needs -o PACKAGE");
    return 0;
}

// Ctrl-C during a pack: the next progress report raises an error, so that
// the stack unwinds and the zip layer removes its swap files. A second signal
// ends the process at once.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int signal) {
    g_interrupted = 1;
    std::signal(signal, SIG_DFL);
}

void CheckInterrupted() {
    if (g_interrupted) throw Error("Interrupted.");
}

std::string WithoutTrailingDelimiter(std::string folder) {
    while (folder.size() > 1 && IsPathDelimiter(folder.back())) folder.pop_back();
    return folder;
}

// The host runs in its install folder; a relative texture folder in its
// settings file is taken against it.
void EnterFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::current_path(std::filesystem::path(NativePath(folder)), error);
    if (error) throw Error(Format("Cannot open folder %s", folder.c_str()));
}

std::int64_t FileSize(const std::string& fileName) {
    FileStream file(fileName, FileMode::OpenRead, ShareMode::DenyNone);
    return file.Size();
}

void PrintSummary(const std::string& package, const TPackageStats& stats, std::int64_t bytesOut,
                  double seconds) {
    double ratio = stats.BytesIn > 0 ? 100.0 * static_cast<double>(bytesOut) / static_cast<double>(stats.BytesIn) : 0.0;
    std::printf("Packed %s\n", package.c_str());
    std::printf("  entries    %d\n", static_cast<int>(stats.Entries));
    std::printf("  bytes in   %lld\n", static_cast<long long>(stats.BytesIn));
    std::printf("  bytes out  %lld\n", static_cast<long long>(bytesOut));
    std::printf("  ratio      %.1f%%\n", ratio);
    std::printf("  time       %.3f s\n", seconds);
}

}  // namespace

int RunPack(const Arguments& args) {
    PackOptions options;
    if (int usage = ParseOptions(args, options)) return usage;

    auto start = std::chrono::steady_clock::now();
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    try {
        // Every name is made absolute before the packer changes its folder.
        std::string sceneFile = ExpandFileName(options.scene);
        std::string packageFile = ExpandFileName(options.package);
        std::string installDir = WithoutTrailingDelimiter(
            options.installDir.empty() ? ExtractFilePath(sceneFile) : ExpandFileName(options.installDir));
        // The builder replaces the file at the package's name.
        std::error_code unused;
        if (std::filesystem::equivalent(NativePath(sceneFile), NativePath(packageFile), unused))
            throw Error(Format("The package %s is the scene file itself.", packageFile.c_str()));

        StandInHost host;
        host.LoadSceneFile(sceneFile);
        host.SetInstallDirectory(installDir);
        if (options.highest) host.SetHighestIDs(*options.highest);
        EnterFolder(installDir);

        ProgressBar bar(!options.quiet);
        TXMLSceneReader reader(host);
        reader.OnProgress = [&bar](std::int32_t percent) {
            CheckInterrupted();
            bar.Update(percent);
        };
        bar.Begin("Reading");
        std::unique_ptr<TScene> scene = reader.ReadScene();
        bar.Finish();

        TPackageBuilder builder(*scene, host);
        builder.ExportAllMaterials = options.all;
        builder.OnProgress = [&bar](std::int32_t percent) {
            CheckInterrupted();
            bar.Update(percent);
        };
        bar.Begin("Packaging");
        builder.Build(packageFile);
        bar.Finish();

        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        PrintSummary(packageFile, builder.Stats(), FileSize(packageFile), elapsed.count());
        return 0;
    } catch (const std::exception& e) {
        PrintError(e);
        return 1;
    }
}

}  // namespace quarvel::cli
