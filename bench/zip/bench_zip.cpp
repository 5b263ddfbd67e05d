// Entry-count scaling of the zip writer: packs folders of 1,000, 4,000, 16,384
// and 65,535 files of about 2 KB each (texture names under "Textures\", as
// the package builder adds them) and prints our time per entry beside
// Info-ZIP's `zip -r` on the same files. Each figure is the best of three runs
// taken in turn. Figures only: nothing here is asserted.
// Usage: bench_zip [DATA_DIR] [COUNT...]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/file_stream.h"
#include "zip/zipper.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr std::size_t kFileBytes = 2048;

std::string FileName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "tex%05d.bmp", i);
    return name;
}

// About 2 KB that deflate can shrink somewhat, different in every file: words
// of a small vocabulary with a few random bytes between them.
std::string FileBytes(std::mt19937& generator) {
    static const char* const words[] = {"wall ", "floor ", "stone ", "brick ", "moss ", "light ", "shade ", "tile "};
    std::string out;
    while (out.size() < kFileBytes) {
        out += words[generator() % 8];
        if (generator() % 4 == 0) out += static_cast<char>(generator() & 0xFF);
    }
    out.resize(kFileBytes);
    return out;
}

// DATA_DIR/COUNT holds COUNT files; made once and kept.
std::string MakeFolder(const std::string& data, int count) {
    const std::string folder = data + "/" + std::to_string(count);
    const std::string done = folder + "/.complete";
    if (fs::exists(done)) return folder;
    fs::create_directories(folder);
    std::mt19937 generator(static_cast<std::uint32_t>(count));
    for (int i = 0; i < count; ++i) {
        const std::string bytes = FileBytes(generator);
        std::ofstream(folder + "/" + FileName(i), std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::ofstream(done) << "ok\n";
    return folder;
}

double RunOurs(const std::string& folder, int count, const std::string& package) {
    fs::remove(package);
    const auto t0 = Clock::now();
    quarvel::TZipper zipper;
    zipper.SetArchiveKind(quarvel::akZip);
    zipper.SetFixedKind(true);
    zipper.SetArchiveFileName(package);
    for (int i = 0; i < count; ++i) {
        const std::string name = FileName(i);
        quarvel::FileStream file(folder + "/" + name, quarvel::FileMode::OpenRead, quarvel::ShareMode::DenyNone);
        zipper.AddEntryFromStream("Textures\\" + name, file);
    }
    // Naming no archive closes this one: the file is then complete.
    zipper.SetArchiveFileName("");
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double RunZip(const std::string& folder, const std::string& package) {
    fs::remove(package);
    const std::string command = "cd '" + folder + "' && zip -q -r '" + package + "' . -x .complete";
    const auto t0 = Clock::now();
    const int status = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string data = fs::absolute(argc > 1 ? argv[1] : QUARVEL_BINARY_DIR "/bench-zip-data").string();
    std::vector<int> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(std::atoi(argv[i]));
    if (counts.empty()) counts = {1000, 4000, 16384, 65535};
    fs::create_directories(data);

    std::printf("files of %zu bytes in %s; time per entry, best of %d\n\n", kFileBytes, data.c_str(), kRuns);
    std::printf("  %8s  %12s %12s  %12s %12s\n", "entries", "ours s", "ours us/e", "zip -r s", "zip us/e");
    for (const int count : counts) {
        const std::string folder = MakeFolder(data, count);
        const std::string ours = data + "/ours.zip", peer = data + "/zip.zip";
        double best = -1, bestZip = -1;
        for (int run = 0; run < kRuns; ++run) {
            const double s = RunOurs(folder, count, ours);
            if (best < 0 || s < best) best = s;
            const double z = RunZip(folder, peer);
            if (z >= 0 && (bestZip < 0 || z < bestZip)) bestZip = z;
        }
        std::printf("  %8d  %12.3f %12.1f  %12.3f %12.1f\n", count, best, best * 1e6 / count, bestZip,
                    bestZip * 1e6 / count);
        std::fflush(stdout);
        fs::remove(ours);
        fs::remove(peer);
    }
    return 0;
}
