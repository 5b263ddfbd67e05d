// Packs two sets of generated files and prints our time, bytes written and
// peak memory with 1, 2, 4 and all workers beside Info-ZIP's `zip -6 -r` and
// `7z a -tzip` on all cores on the same files, in one run (each figure the
// best of three, taken in turn; peaks the highest seen):
//
//   present      300 textures of about 300 KB (JPEG, PNG, BMP, TGA) and a
//                50 MB scene answer;
//   scene-heavy  700 textures of mixed sizes (about 100 MB) and a 200 MB
//                scene answer of meshes with two UV sets;
//   stress       a big real level's shape: 718 textures of mixed sizes and a
//                226 MB answer as scene-heavy's.
//
// Ours is the whole road of `quarvel pack`: the answer read into the model,
// then the package built. Its host hands the answer over as a host that
// makes it for the request would: no copy of it stays with the host, so the
// peak is the export's own. Figures only: nothing here is asserted.
// Usage: bench_package [DATA_DIR]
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
#include <random>
#include <string>
#include <vector>

#include "hostsim/stand_in_host.h"
#include "package/package_builder.h"
#include "platform/threads.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kExtensions[] = {".jpg", ".png", ".bmp", ".tga"};

std::string TextureName(int i) { return "tex" + std::to_string(i) + kExtensions[i % 4]; }

// Puts one material per texture into a single category. Ids count from 1 while names and files
// count from 0, so material 1 is m0 with tex0.jpg. Both scene writers draw their polygons' mid
// from 1 to textures, so each refers to a material listed here.
std::string MaterialsText(int textures, bool withColorLayer) {
    std::string text = "  <materials>\r\n    <category name=\"Bench\">\r\n";
    for (int i = 0; i < textures; ++i) {
        text += "      <material id=\"" + std::to_string(i + 1) + "\" name=\"m" + std::to_string(i) +
                "\" used=\"true\">\r\n        <layer type=\"texture\" blend=\"replace\">\r\n"
                "          <texture file=\"" + TextureName(i) + "\" />\r\n        </layer>\r\n";
        if (withColorLayer) {
            text += "        <layer type=\"color\" blend=\"modulate\">\r\n"
                    "          <color r=\"200\" g=\"100\" b=\"50\" a=\"255\" />\r\n        </layer>\r\n";
        }
        text += "      </material>\r\n";
    }
    return text + "    </category>\r\n  </materials>\r\n";
}

// The answer element stays open here; each scene writer closes it with its last piece of text.
const char kSettings[] = "<answer version=\"1.6\">\r\n  <settings name=\"Bench\" author=\"bench\" comments=\"\" "
                         "shadowOpacity=\"75\">\r\n    <ambient r=\"40\" g=\"40\" b=\"40\" />\r\n  </settings>\r\n";

// Binary mode keeps the CR LF pairs as they are. The stream is a temporary, so the file is flushed
// and closed when the statement ends.
void Save(const std::string& fileName, const std::string& text) {
    std::ofstream(fileName, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The present set's answer: one material per texture, padded with primitives
// of 200 vertices and 50 quads to about paddingBytes.
void WriteScene(const std::string& fileName, int textures, std::size_t paddingBytes) {
    std::string text = kSettings + MaterialsText(textures, false) + "  <primitives>\r\n";
    // The longest piece is the primitive's opening, 111 characters without its two numbers, so it
    // fits with any int. snprintf would cut a longer one short without notice, so the size has to
    // grow with the format.
    char line[160];
    // The size is checked only between primitives, so the text passes paddingBytes by up to one
    // primitive and the closing tags. Settings and materials count towards it.
    for (int p = 0; text.size() < paddingBytes; ++p) {
        std::snprintf(line, sizeof line,
                      "    <primitive id=\"%d\" name=\"p%d\" type=\"userdefined\" visible=\"true\" snap=\"none\" "
                      "autoUV=\"false\">\r\n      <vertices>\r\n", p + 1, p);
        text += line;
        for (int v = 0; v < 200; ++v) {
            // The numbers are plain arithmetic: for p = 0 and v = 2 the line holds x 6.25, y 2.5,
            // z -0.75. The remainder by 97 keeps z between -0.75 and -96.75.
            std::snprintf(line, sizeof line, "        <vertex id=\"%d\" x=\"%d.25\" y=\"%d.5\" z=\"-%d.75\" />\r\n",
                          v, v * 3 + p, v, p % 97);
            text += line;
        }
        text += "      </vertices>\r\n      <polygons>\r\n";
        for (int q = 0; q < 50; ++q) {
            // The material moves on with each quad and wraps round: with 300 textures, p = 299
            // gives mid 300 for q = 0 and mid 1 for q = 1. The inner choice avoids a remainder by
            // zero when there are no textures.
            std::snprintf(line, sizeof line, "        <poly mid=\"%d\">\r\n", (p + q) % (textures > 0 ? textures : 1) + 1);
            text += line;
            for (int k = 0; k < 4; ++k) {
                // Fifty quads of four corners use each of the 200 vertices exactly once; the last
                // one, q = 49 and k = 3, gives 199. v0 takes q as the digits after the point, so q
                // = 12 gives 0.12.
                std::snprintf(line, sizeof line, "          <vertex vid=\"%d\" u0=\"%d.5\" v0=\"0.%d\" />\r\n",
                              (q * 4 + k) % 200, k, q);
                text += line;
            }
            text += "        </poly>\r\n";
        }
        text += "      </polygons>\r\n    </primitive>\r\n";
    }
    text += "  </primitives>\r\n  <lights />\r\n</answer>\r\n";
    Save(fileName, text);
}

// The scene-heavy set's answer: materials with a texture and a colour layer,
// meshes of 1000 vertices and 2000 triangles with two UV sets (random
// coordinates, as a real level's), to about bytes.
void WriteHeavyScene(const std::string& fileName, int textures, std::size_t bytes) {
    std::ofstream out(fileName, std::ios::binary);
    std::string text = kSettings + MaterialsText(textures, true) + "  <primitives>\r\n";
    // The fixed seed gives the same sequence of numbers each time, so a set that is generated
    // again stays comparable with earlier figures.
    std::mt19937 random(12345);
    // Dividing the 32-bit draw by 2 to the 32nd gives a fraction from 0 to just below 1, which is
    // then scaled to the range: a draw of 2147483648 is 0.5, so from -500 to 500 it gives 0.
    const auto uniform = [&random](double from, double to) {
        return from + (to - from) * (static_cast<double>(random()) / 4294967296.0);
    };
    // Bytes already handed to the stream. The loop adds the text still waiting, so the opening
    // part counts from the first check on. Each mesh is written out and cleared, which keeps one
    // mesh in text instead of the whole 200 MB.
    std::size_t written = 0;
    char line[200];
    for (int p = 0; written + text.size() < bytes; ++p) {
        std::snprintf(line, sizeof line,
                      "    <primitive id=\"%d\" name=\"Mesh %d\" type=\"userdefined\" visible=\"true\" snap=\"none\" "
                      "autoUV=\"false\">\r\n      <vertices>\r\n", p + 1, p);
        text += line;
        for (int v = 0; v < 1000; ++v) {
            std::snprintf(line, sizeof line, "        <vertex id=\"%d\" x=\"%.3f\" y=\"%.3f\" z=\"%.2f\" />\r\n", v,
                          uniform(-500, 500), uniform(0, 500), uniform(-5, 5));
            text += line;
        }
        text += "      </vertices>\r\n      <polygons>\r\n";
        for (int g = 0; g < 2000; ++g) {
            // textures must be above zero, as the remainder is taken by it directly. Adding 1
            // turns the draw into a material id.
            std::snprintf(line, sizeof line, "        <poly mid=\"%u\">\r\n", static_cast<unsigned>(random() % textures) + 1);
            text += line;
            for (int corner = 0; corner < 3; ++corner) {
                std::snprintf(line, sizeof line,
                              "          <vertex vid=\"%u\" u0=\"%.4f\" v0=\"%.4f\" u1=\"%.3f\" v1=\"%.3f\" />\r\n",
                              static_cast<unsigned>(random() % 1000), uniform(0, 1), uniform(0, 1), uniform(0, 4),
                              uniform(0, 4));
                text += line;
            }
            text += "        </poly>\r\n";
        }
        text += "      </polygons>\r\n    </primitive>\r\n";
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        written += text.size();
        text.clear();
    }
    text += "  </primitives>\r\n  <lights />\r\n</answer>\r\n";
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Answers the scene request with the file's bytes, read for the request
// straight into the answer; everything else as the stand-in host does.
class HandOverHost : public quarvel::THostLink {
public:
    // The install directory is the set's own folder, where Prepare has put Vorna.ini.
    HandOverHost(std::string sceneFile, const std::string& installDirectory) : sceneFile_(std::move(sceneFile)) {
        inner_.SetInstallDirectory(installDirectory);
        inner_.SetHighestIDs({});
    }
    std::string Send(const std::string& request) override {
        // The scene request is told by this piece of its text alone; a change in how the reader
        // words it would send the request to the inner host instead.
        if (request.find("subset=\"all\"") == std::string::npos) return inner_.Send(request);
        std::ifstream in(sceneFile_, std::ios::binary);
        // The string gets its full size first and the file is read into it in place, so the bytes
        // are not held twice on the way out. file_size throws if the scene is not there.
        std::string answer(static_cast<std::size_t>(fs::file_size(sceneFile_)), '\0');
        in.read(answer.data(), static_cast<std::streamsize>(answer.size()));
        return answer;
    }

private:
    std::string sceneFile_;
    quarvel::StandInHost inner_;
};

constexpr int kRuns = 3;

// RunOurs sends this through a pipe as raw bytes, so it must stay trivially copyable: no strings
// or vectors in it. ok stays false until a run has finished in full.
struct Figures {
    double seconds = 0;
    long long bytes = 0;
    long peakKB = 0;
    bool ok = false;
};

// Our road in a child process, so that its peak memory is its own.
Figures RunOurs(const std::string& data, const std::string& scene, const std::string& package, int jobs) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // The child only writes and the parent only reads, so each closes the end it does not use.
        close(pipefd[0]);
        Figures f;
        try {
            // The host is set up before the clock starts. Reading its answer, building the model
            // and writing the package all fall inside the time.
            HandOverHost host(scene, data);
            const auto t0 = Clock::now();
            std::unique_ptr<quarvel::TScene> model = quarvel::TXMLSceneReader(host).ReadScene();
            quarvel::TPackageBuilder builder(*model, host);
            builder.Jobs = jobs;
            builder.Build(package);
            f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
            f.bytes = static_cast<long long>(fs::file_size(package));
            f.ok = true;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "ours failed: %s\n", e.what());
        }
        // Sent after a failure too, with ok still false, so the parent gets an answer either way.
        if (write(pipefd[1], &f, sizeof f) != sizeof f) _exit(1);
        // Leaves without running exit handlers or flushing stdio. The fork copied the parent's
        // unprinted output, and a normal exit could print it a second time.
        _exit(0);
    }
    // Must come before the read: while the parent held a write end itself, a child that died
    // without writing would leave the read waiting for ever.
    close(pipefd[1]);
    Figures f;
    if (read(pipefd[0], &f, sizeof f) != sizeof f) f.ok = false;
    close(pipefd[0]);
    int status = 0;
    rusage usage{};
    // Gives the resource use of this one child, which getrusage over all children would mix with
    // earlier runs. ru_maxrss is in kilobytes on Linux; the child left peakKB at 0, so it is
    // filled in here.
    wait4(pid, &status, 0, &usage);
    f.peakKB = usage.ru_maxrss;
    return f;
}

// The clock covers starting the shell and the program as well as the packing, unlike RunOurs,
// which times inside the child. Success needs a normal exit with status 0 and the output file in
// place.
Figures RunCommand(const std::string& command, const std::string& output) {
    Figures f;
    const auto t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only if the shell could not be started; 127 then makes the run count as failed.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // The usage takes in the programs the shell has waited for, with the peak being that of the
    // largest single process and not a sum. That is how the archiver's memory is seen through the
    // shell.
    wait4(pid, &status, 0, &usage);
    f.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    f.peakKB = usage.ru_maxrss;
    f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(output);
    f.bytes = f.ok ? static_cast<long long>(fs::file_size(output)) : 0;
    return f;
}

// Counts regular files at every depth. The iterator throws if the folder does not exist.
long long FolderBytes(const std::string& folder) {
    long long total = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) total += static_cast<long long>(entry.file_size());
    return total;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Keeps the fastest run and the highest peak.
void KeepBest(Figures& best, const Figures& run) {
    // A failed run changes nothing, so a row reads as failed only when all its runs failed.
    if (!run.ok) return;
    // Taken before best may be overwritten, or the older peak would be lost. A run of 2.0 s and
    // 900 KB followed by one of 1.5 s and 800 KB leaves 1.5 s and 900 KB.
    const long peak = std::max(best.peakKB, run.peakKB);
    if (!best.ok || run.seconds < best.seconds) best = run;
    best.peakKB = peak;
}

struct Set {
    const char* name;
    std::string folder;  // holds scene.xml and Textures/
    long long answerBytes = 0;
    long long inputBytes = 0;
    int textures = 0;
};

void RunSet(const Set& set, const std::vector<int>& workerCounts) {
    // The output lies inside the set's folder, but the archivers are given only scene.xml and
    // Textures/, so they do not pack each other's results.
    const std::string out = set.folder + "/out";
    const std::string scene = set.folder + "/scene.xml";
    std::vector<Figures> ours(workerCounts.size());
    Figures zip, sevenZip;
    for (int run = 0; run < kRuns; ++run) {
        // Each round starts with an empty folder, because zip and 7z would otherwise update the
        // archive left by the round before instead of making a new one.
        fs::remove_all(out);
        fs::create_directories(out);
        for (std::size_t w = 0; w < workerCounts.size(); ++w) {
            KeepBest(ours[w], RunOurs(set.folder, scene, out + "/ours" + std::to_string(w) + ".vnp", workerCounts[w]));
        }
        // The cd gives the entries short relative names, so the output path has to be absolute;
        // main sees to that.
        KeepBest(zip, RunCommand("cd '" + set.folder + "' && zip -6 -r -q '" + out + "/zip.zip' scene.xml Textures/",
                                 out + "/zip.zip"));
        KeepBest(sevenZip, RunCommand("cd '" + set.folder + "' && 7z a -tzip -mmt=on -bd -bso0 '" + out +
                                          "/7z.zip' scene.xml Textures/ >/dev/null",
                                      out + "/7z.zip"));
    }
    fs::remove_all(out);

    std::printf("\n%s: %d textures + %.1f MB scene answer, %.1f MB in all\n", set.name, set.textures,
                set.answerBytes / 1048576.0, set.inputBytes / 1048576.0);
    std::printf("  %-26s %8s %9s %8s %8s %14s %10s %8s\n", "", "time", "MB/s", "x zip", "x 7z", "bytes", "peak MB",
                "x answer");
    // The x columns divide the other tool's time by this row's: 12 s for zip against 3 s here
    // prints 4.00, and zip's own row prints 1.00. A tool that failed prints 0.00. The last column
    // is the peak as a multiple of the answer.
    const auto row = [&](const std::string& name, const Figures& f) {
        if (!f.ok) {
            std::printf("  %-26s failed\n", name.c_str());
            return;
        }
        const double mb = set.inputBytes / 1048576.0;
        std::printf("  %-26s %6.2f s %9.1f %8.2f %8.2f %14lld %10.1f %8.2f\n", name.c_str(), f.seconds, mb / f.seconds,
                    zip.ok ? zip.seconds / f.seconds : 0.0, sevenZip.ok ? sevenZip.seconds / f.seconds : 0.0, f.bytes,
                    f.peakKB / 1024.0, f.peakKB * 1024.0 / static_cast<double>(set.answerBytes));
    };
    for (std::size_t w = 0; w < workerCounts.size(); ++w) {
        row("quarvel, " + std::to_string(workerCounts[w]) + (workerCounts[w] == 1 ? " worker" : " workers"), ours[w]);
    }
    row("zip -6 -r", zip);
    row("7z a -tzip (all cores)", sevenZip);
    // For a 200 MB answer this comes to 464 MB. It is printed for comparison by eye and decides
    // nothing.
    std::printf("  peak goal: 2 x the answer + 64 MB = %.1f MB\n", (2.0 * set.answerBytes) / 1048576.0 + 64);
}

bool MakeTextures(const std::string& folder, int count, const char* sizes) {
    const std::string make = std::string("'") + QUARVEL_SOURCE_DIR + "/bench/package/make_textures.sh' '" + folder +
                             "' " + std::to_string(count) + " " + sizes;
    if (std::system(make.c_str()) == 0) return true;
    std::fprintf(stderr, "texture generation failed (ImageMagick's convert is needed)\n");
    return false;
}

// Needs scene.xml and Textures/ in place already, since both sizes are read here. The input is
// what the archivers get too: the textures and the answer, without Vorna.ini.
Set Prepare(const char* name, const std::string& folder, int textures) {
    Set set;
    set.name = name;
    set.folder = folder;
    set.textures = textures;
    set.answerBytes = static_cast<long long>(fs::file_size(folder + "/scene.xml"));
    set.inputBytes = FolderBytes(folder + "/Textures") + set.answerBytes;
    // Written afresh each time because it holds the folder's full path, which changes when the
    // data directory does.
    std::ofstream(folder + "/Vorna.ini") << "[Dirs]\r\ntexturefiles=" << folder << "/Textures/\r\n";
    return set;
}

}  // namespace

int main(int argc, char** argv) {
    // Made absolute because the archive commands change directory before they use paths built from
    // it.
    const std::string data = fs::absolute(argc > 1 ? argv[1] : QUARVEL_BINARY_DIR "/bench-package-data").string();
    const std::string present = data + "/present", heavy = data + "/scene-heavy", stress = data + "/stress";
    std::printf("generating the sets in %s ...\n", data.c_str());
    std::fflush(stdout);
    if (!MakeTextures(present + "/Textures", 300, "same") || !MakeTextures(heavy + "/Textures", 700, "mixed") ||
        !MakeTextures(stress + "/Textures", 718, "mixed"))
        return 1;
    // A scene that is already there is kept, so a change to the writers or sizes shows only after
    // the old scene.xml is deleted. The shifts turn MB into bytes: 50u << 20 is 52428800.
    if (!fs::exists(present + "/scene.xml")) WriteScene(present + "/scene.xml", 300, 50u << 20);
    if (!fs::exists(heavy + "/scene.xml")) WriteHeavyScene(heavy + "/scene.xml", 700, 200u << 20);
    if (!fs::exists(stress + "/scene.xml")) WriteHeavyScene(stress + "/scene.xml", 718, 226u << 20);

    const int all = quarvel::HardwareThreads();
    std::vector<int> workerCounts = {1, 2, 4};
    // Added only above 4, so no count runs twice: 16 threads give 1, 2, 4 and 16, while 2 threads
    // still give 1, 2 and 4.
    if (all > 4) workerCounts.push_back(all);
    std::printf("%d hardware threads; load average before: %s\n", all, LoadAverage().c_str());
    RunSet(Prepare("present", present, 300), workerCounts);
    RunSet(Prepare("scene-heavy", heavy, 700), workerCounts);
    RunSet(Prepare("stress", stress, 718), workerCounts);
    std::printf("\nload average after: %s\n", LoadAverage().c_str());
    return 0;
}
