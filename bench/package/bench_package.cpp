// Packs a folder of 300 generated textures of about 300 KB each (JPEG, PNG,
// BMP, TGA) plus a 50 MB scene, and prints our time, bytes written and peak
// memory beside Info-ZIP's `zip -6 -r` and `7z a -tzip` on the same files, in
// one run (each figure the best of three); then our time for 150 against 300
// entries. Figures only: nothing here is asserted. Usage: bench_package [DATA_DIR]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "hostsim/stand_in_host.h"
#include "package/package_builder.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kExtensions[] = {".jpg", ".png", ".bmp", ".tga"};

std::string TextureName(int i) { return "tex" + std::to_string(i) + kExtensions[i % 4]; }

// A scene answer with one material per texture, padded with primitives to
// about paddingBytes.
void WriteScene(const std::string& fileName, int textures, std::size_t paddingBytes) {
    std::string text = "<answer version=\"1.6\">\r\n  <settings name=\"Bench\" author=\"bench\" comments=\"\" "
                       "shadowOpacity=\"75\">\r\n    <ambient r=\"40\" g=\"40\" b=\"40\" />\r\n  </settings>\r\n"
                       "  <materials>\r\n    <category name=\"Bench\">\r\n";
    for (int i = 0; i < textures; ++i) {
        text += "      <material id=\"" + std::to_string(i + 1) + "\" name=\"m" + std::to_string(i) +
                "\" used=\"true\">\r\n        <layer type=\"texture\" blend=\"replace\">\r\n"
                "          <texture file=\"" + TextureName(i) + "\" />\r\n        </layer>\r\n      </material>\r\n";
    }
    text += "    </category>\r\n  </materials>\r\n  <primitives>\r\n";
    char line[160];
    for (int p = 0; text.size() < paddingBytes; ++p) {
        std::snprintf(line, sizeof line,
                      "    <primitive id=\"%d\" name=\"p%d\" type=\"userdefined\" visible=\"true\" snap=\"none\" "
                      "autoUV=\"false\">\r\n      <vertices>\r\n", p + 1, p);
        text += line;
        for (int v = 0; v < 200; ++v) {
            std::snprintf(line, sizeof line, "        <vertex id=\"%d\" x=\"%d.25\" y=\"%d.5\" z=\"-%d.75\" />\r\n",
                          v, v * 3 + p, v, p % 97);
            text += line;
        }
        text += "      </vertices>\r\n      <polygons>\r\n";
        for (int q = 0; q < 50; ++q) {
            std::snprintf(line, sizeof line, "        <poly mid=\"%d\">\r\n", (p + q) % (textures > 0 ? textures : 1) + 1);
            text += line;
            for (int k = 0; k < 4; ++k) {
                std::snprintf(line, sizeof line, "          <vertex vid=\"%d\" u0=\"%d.5\" v0=\"0.%d\" />\r\n",
                              (q * 4 + k) % 200, k, q);
                text += line;
            }
            text += "        </poly>\r\n";
        }
        text += "      </polygons>\r\n    </primitive>\r\n";
    }
    text += "  </primitives>\r\n  <lights />\r\n</answer>\r\n";
    std::ofstream(fileName, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

constexpr int kRuns = 3;

struct Figures {
    double readSeconds = 0;
    double buildSeconds = 0;
    double totalSeconds = 0;
    long long bytes = 0;
    long peakKB = 0;
    long readPeakKB = 0;  // ours: the peak once the scene is read
    bool ok = false;
};

// Our road in a child process, so that its peak memory is its own.
Figures RunOurs(const std::string& data, const std::string& scene, const std::string& package) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        Figures f;
        try {
            quarvel::StandInHost host;
            host.LoadSceneFile(scene);
            host.SetInstallDirectory(data);
            auto t0 = Clock::now();
            std::unique_ptr<quarvel::TScene> model = quarvel::TXMLSceneReader(host).ReadScene();
            auto t1 = Clock::now();
            rusage self{};
            getrusage(RUSAGE_SELF, &self);
            f.readPeakKB = self.ru_maxrss;
            quarvel::TPackageBuilder builder(*model, host);
            builder.Build(package);
            auto t2 = Clock::now();
            f.readSeconds = std::chrono::duration<double>(t1 - t0).count();
            f.buildSeconds = std::chrono::duration<double>(t2 - t1).count();
            f.totalSeconds = std::chrono::duration<double>(t2 - t0).count();
            f.bytes = static_cast<long long>(fs::file_size(package));
            f.ok = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ours failed: %s\n", e.what());
        }
        if (write(pipefd[1], &f, sizeof f) != sizeof f) _exit(1);
        _exit(0);
    }
    close(pipefd[1]);
    Figures f;
    if (read(pipefd[0], &f, sizeof f) != sizeof f) f.ok = false;
    close(pipefd[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    f.peakKB = usage.ru_maxrss;
    return f;
}

Figures RunCommand(const std::string& command, const std::string& output) {
    Figures f;
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    f.totalSeconds = f.buildSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    f.peakKB = usage.ru_maxrss;
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(output);
    f.bytes = f.ok ? static_cast<long long>(fs::file_size(output)) : 0;
    return f;
}

void Print(const char* name, const Figures& f) {
    if (!f.ok) {
        std::printf("  %-28s failed\n", name);
        return;
    }
    std::printf("  %-28s %8.2f s %14lld bytes %9.1f MB peak\n", name, f.totalSeconds, f.bytes, f.peakKB / 1024.0);
}

long long FolderBytes(const std::string& folder) {
    long long total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) total += static_cast<long long>(entry.file_size());
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string data = fs::absolute(argc > 1 ? argv[1] : QUARVEL_BINARY_DIR "/bench-package-data").string();
    const std::string textures = data + "/Textures";
    fs::create_directories(textures);
    std::printf("generating textures in %s ...\n", textures.c_str());
    std::fflush(stdout);
    const std::string make = std::string("'") + QUARVEL_SOURCE_DIR + "/bench/package/make_textures.sh' '" + textures + "' 300";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "texture generation failed (ImageMagick's convert is needed)\n");
        return 1;
    }
    std::ofstream(data + "/Vorna.ini") << "[Dirs]\r\ntexturefiles=" << textures << "/\r\n";

    // The peers pack the same files: the 50 MB scene file and the textures.
    const std::string peerInput = data;
    WriteScene(peerInput + "/scene.xml", 300, 50u << 20);
    const std::string scene300 = data + "/scene300.xml", scene150 = data + "/scene150.xml";
    WriteScene(scene300, 300, 0);
    WriteScene(scene150, 150, 0);

    const std::string out = data + "/out";
    const long long inputBytes = FolderBytes(textures) + static_cast<long long>(fs::file_size(peerInput + "/scene.xml"));
    std::printf("input: 300 textures + %.1f MB scene, %.1f MB in all\n\n",
                fs::file_size(peerInput + "/scene.xml") / 1048576.0, inputBytes / 1048576.0);

    // Each figure is the best of a few runs, taken in turn (the machine is
    // shared); peaks are the highest seen. Outputs go before each run: the
    // peers would add to an existing archive.
    const auto keep_best = [](Figures& best, const Figures& run) {
        if (!run.ok) return;
        const long peak = std::max(best.peakKB, run.peakKB);
        const long readPeak = std::max(best.readPeakKB, run.readPeakKB);
        if (!best.ok || run.totalSeconds < best.totalSeconds) best = run;
        best.peakKB = peak;
        best.readPeakKB = readPeak;
    };
    Figures ours, zip, sevenZip, small150, small300;
    for (int run = 0; run < kRuns; ++run) {
        fs::remove_all(out);
        fs::create_directories(out);
        keep_best(ours, RunOurs(data, peerInput + "/scene.xml", out + "/ours.vnp"));
        keep_best(zip, RunCommand("cd '" + peerInput + "' && zip -6 -r -q '" + out + "/zip.zip' scene.xml Textures/",
                                  out + "/zip.zip"));
        keep_best(sevenZip,
                  RunCommand("cd '" + peerInput + "' && 7z a -tzip -bd -bso0 '" + out + "/7z.zip' scene.xml Textures/ >/dev/null",
                             out + "/7z.zip"));
        keep_best(small150, RunOurs(data, scene150, out + "/ours150.vnp"));
        keep_best(small300, RunOurs(data, scene300, out + "/ours300.vnp"));
    }
    std::printf("301 entries (300 textures + 50 MB scene):\n");
    Print("quarvel (read + package)", ours);
    if (ours.ok)
        std::printf("  %-28s %8.2f s read the scene (peak %.1f MB so far), %.2f s build the package\n", "",
                    ours.readSeconds, ours.readPeakKB / 1024.0, ours.buildSeconds);
    Print("zip -6 -r", zip);
    Print("7z a -tzip (all cores)", sevenZip);

    std::printf("\ntextures only (scene of a few KB), our package build:\n");
    Print("150 entries", small150);
    Print("300 entries", small300);
    if (small150.ok && small300.ok && small150.buildSeconds > 0)
        std::printf("  300 / 150 time ratio: %.2f (2.00 is linear)\n", small300.buildSeconds / small150.buildSeconds);
    fs::remove_all(out);
    return 0;
}
