// Reads a generated scene answer of about 100 MB through the host link into a
// TScene and writes it back as a scene document into the sink packaging
// writes it into, on 1, 2, 4, 8 and all workers; prints times and peak memory
// beside pugixml merely parsing the same text, in the same run.
// Figures only: nothing here is asserted.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "platform/pipe_stream.h"
#include "platform/stream.h"
#include "platform/threads.h"
#include "host/host_link.h"
#include "scene/scene_reader.h"
#include "xml/xml_reader.h"
#include "scene/scene_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string g_answer;  // what the stand-in host answers to the scene request

// Serves a request in two steps: a size query gets the length, and a call of another kind gets the
// bytes copied into the caller's buffer, which must have room for them. g_answer must not change
// in between; main fills it once before the host exists. Other requests get size 0 and no bytes.
std::int32_t QUARVEL_STDCALL Answer(quarvel::HostRequest* request) {
    const bool scene_request = std::strstr(request->RequestText, "subset=\"all\"") != nullptr;
    const std::size_t size = scene_request ? g_answer.size() : 0;
    if (request->Kind == quarvel::kHostSizeQuery) {
        // The size field has 32 bits with a sign, so the generated answer has to stay below 2 GB.
        request->AnswerSize = static_cast<std::int32_t>(size);
    } else if (size > 0) {
        std::memcpy(request->Answer, g_answer.data(), size);
    }
    return 0;
}

// Like the host's answers: CR LF line breaks, two-space indentation.
std::string GenerateAnswer(std::size_t target_bytes) {
    std::string text;
    // The text passes the target by at most one mesh, around 0.6 MB, and the closing part; the
    // extra 1 MB holds both, so the string need not grow and copy itself.
    text.reserve(target_bytes + (1u << 20));
    char line[256];
    text += "<scene version=\"1.6\">\r\n";
    text += "  <settings name=\"Bench\" author=\"bench\" comments=\"generated\" shadowOpacity=\"75\">\r\n"
            "    <ambient r=\"40\" g=\"40\" b=\"40\" />\r\n  </settings>\r\n  <materials>\r\n";
    const int materials = 200;
    for (int c = 0; c < 20; ++c) {
        std::snprintf(line, sizeof line, "    <category name=\"Category %d\">\r\n", c);
        text += line;
        // Deals the materials out in steps of 20, ten to a category: category 3 holds materials 3,
        // 23 and so on up to 183. Ids are one higher than the number in the name, and therefore do
        // not rise steadily through the text.
        for (int m = c; m < materials; m += 20) {
            std::snprintf(line, sizeof line,
                          "      <material id=\"%d\" name=\"Material %d\" used=\"true\">\r\n"
                          "        <layer type=\"texture\" blend=\"replace\">\r\n"
                          "          <texture file=\"tex%d.bmp\" />\r\n        </layer>\r\n",
                          m + 1, m, m);
            text += line;
            text += "        <layer type=\"color\" blend=\"modulate\">\r\n"
                    "          <color r=\"200\" g=\"100\" b=\"50\" a=\"255\" />\r\n        </layer>\r\n"
                    "      </material>\r\n";
        }
        text += "    </category>\r\n";
    }
    text += "  </materials>\r\n  <primitives>\r\n";
    std::uint32_t seed = 12345;
    // A linear congruential generator that relies on unsigned wrap-around. Its lowest bits repeat
    // after short cycles, so the result is taken from bits 8 to 23, giving 0 to 65535.
    const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    for (int p = 0; text.size() < target_bytes; ++p) {
        std::snprintf(line, sizeof line,
                      "    <primitive id=\"%d\" name=\"Mesh %d\" type=\"userdefined\" visible=\"true\" snap=\"none\" "
                      "autoUV=\"false\">\r\n      <vertices>\r\n",
                      p + 1, p);
        text += line;
        const int vertices = 1000;
        for (int v = 0; v < vertices; ++v) {
            // The divisors map 0 to 65535 onto the ranges wanted: x runs from -500 to just under
            // 500, y from 0 to just under 500, and z from -5 to about 5.
            std::snprintf(line, sizeof line, "        <vertex id=\"%d\" x=\"%.3f\" y=\"%.3f\" z=\"%.2f\" />\r\n", v,
                          next() / 65.536 - 500, next() / 131.072, next() / 6553.6 - 5);
            text += line;
        }
        text += "      </vertices>\r\n      <polygons>\r\n";
        for (int g = 0; g < 2 * vertices; ++g) {
            // Adding 1 matches the material ids 1 to 200 above; the corners' vid needs no such
            // step, as vertex ids start at 0.
            std::snprintf(line, sizeof line, "        <poly mid=\"%u\">\r\n", next() % materials + 1);
            text += line;
            for (int corner = 0; corner < 3; ++corner) {
                std::snprintf(line, sizeof line,
                              "          <vertex vid=\"%u\" u0=\"%.4f\" v0=\"%.4f\" u1=\"%.3f\" v1=\"%.3f\" />\r\n",
                              next() % vertices, next() / 65536.0, next() / 65536.0, next() / 16384.0,
                              next() / 16384.0);
                text += line;
            }
            text += "        </poly>\r\n";
        }
        text += "      </polygons>\r\n    </primitive>\r\n";
    }
    text += "  </primitives>\r\n  <lights>\r\n";
    for (int l = 0; l < 50; ++l) {
        std::snprintf(line, sizeof line,
                      "    <light id=\"%d\" type=\"point\" name=\"Light %d\" range=\"1000\" active=\"true\" "
                      "intensity=\"100\">\r\n      <diffuse r=\"255\" g=\"255\" b=\"255\" />\r\n"
                      "      <position x=\"%d\" y=\"10\" z=\"0\" />\r\n    </light>\r\n",
                      l + 1, l, l * 10);
        text += line;
    }
    text += "  </lights>\r\n</scene>";
    return text;
}

// Resident-set figures of this process, in bytes; "5" into clear_refs resets
// the high-water mark so that each run is measured on its own.
long StatusField(const char* field) {
    // The field is matched as a whole first word, so the name has to carry its colon, as in
    // "VmRSS:". The kernel gives these values in kB, hence the factor 1024. A field that is not
    // found gives 0.
    std::ifstream status("/proc/self/status");
    std::string name;
    long value = 0;
    while (status >> name) {
        if (name == field) {
            status >> value;
            return value * 1024;
        }
        status.ignore(1 << 12, '\n');
    }
    return 0;
}

struct Figures {
    double seconds = 0;
    long peak_bytes = 0;
};

// The best of a few runs: the machine is shared, and the first touch of fresh
// memory costs whichever run comes first.
constexpr int kRuns = 3;

// Time and peak are kept apart: the shortest time and the highest growth may come from different
// runs. What run creates and destroys inside itself is timed with its teardown.
Figures Measure(const std::function<void()>& run) {
    Figures best;
    for (int i = 0; i < kRuns; ++i) {
        // Hands free heap pages back to the system first; left in place, they would raise the
        // baseline and hide part of the memory the next run uses.
        malloc_trim(0);
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        // Read after the reset and just before the run. Taking it off the high-water mark leaves
        // out what was resident already, the generated answer included.
        const long baseline = StatusField("VmRSS:");
        const auto start = Clock::now();
        run();
        const auto stop = Clock::now();
        const double seconds = std::chrono::duration<double>(stop - start).count();
        // The first run is taken as it is, since seconds starts at 0 and no time would be below
        // that.
        if (i == 0 || seconds < best.seconds) best.seconds = seconds;
        best.peak_bytes = std::max(best.peak_bytes, StatusField("VmHWM:") - baseline);
    }
    return best;
}

// megabytes is the answer's size, the base for both speed and memory: a peak of 250 MB on a 100 MB
// answer prints 2.50x.
void Print(const char* what, const Figures& figures, double megabytes) {
    std::printf("%-40s %8.3f s %9.1f MB/s %9.1f MB peak (%4.2fx the answer)\n", what, figures.seconds,
                megabytes / figures.seconds, figures.peak_bytes / 1048576.0,
                figures.peak_bytes / (megabytes * 1048576.0));
}

// The document goes where packaging sends it: on one worker into memory, on
// more into the pipe that the compression drains as it is written (here a
// thread that only reads it). Returns the document's size.
std::size_t WriteAsPackaging(quarvel::TXMLSceneWriter& writer, quarvel::TScene& scene, int jobs) {
    if (jobs == 1) {
        quarvel::MemoryStream document;
        writer.WriteScene(scene, document);
        return static_cast<std::size_t>(document.Size());
    }
    quarvel::TPipeStream document(std::size_t{4} << 20, nullptr);
    std::size_t drained = 0;
    // Started before the writing, so that the pipe is emptied while it fills. Only this thread
    // changes drained, and the function reads it after Join, so it needs no lock.
    quarvel::TThread reader([&] {
        std::vector<char> block(1 << 16);
        while (const std::size_t n = document.Read(block.data(), block.size())) drained += n;
    });
    try {
        writer.WriteScene(scene, document);
        // Marks the end of the document: the reader's next empty read returns 0 and ends its loop.
        // Without it Join would go on waiting.
        document.CloseWriting();
    } catch (...) {
        // The pipe is told of the failure before the exception leaves, as the reader thread is
        // still using the pipe and drained.
        document.AbandonWriting();
        throw;
    }
    reader.Join();
    return drained;
}

}  // namespace

int main(int argc, char** argv) {
    // The argument is in MB. Text that is not a number reads as 0, which gives a document with
    // materials and lights but no meshes.
    const std::size_t target = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100) * 1048576ul;
    g_answer = GenerateAnswer(target);
    const double megabytes = static_cast<double>(g_answer.size()) / 1048576.0;
    quarvel::TCallbackHostLink host(&Answer);

    const Figures pugi = Measure([&] {
        pugi::xml_document doc;
        // load_buffer parses a copy of its own, so g_answer stays whole for the later measurements
        // and the copy counts towards pugixml's peak.
        const pugi::xml_parse_result result = doc.load_buffer(g_answer.data(), g_answer.size());
        if (!result) std::printf("pugixml: %s\n", result.description());
    });

    // Where the time goes: the host link's copy and the XML parse alone.
    const Figures fetch = Measure([&] { host.Send("<request subset=\"all\" />"); });
    const Figures parse = Measure([] {
        quarvel::TXMLStringReader reader(g_answer);
        reader.GetRootNode();
    });

    const int all = quarvel::HardwareThreads();
    std::vector<int> workers = {1, 2, 4, 8};
    // Keeps the last row the one for all threads: 16 threads add a row, and with 8 the row is
    // there already. A machine with 2 or 4 threads measures that count twice.
    if (all != 8) workers.push_back(all);
    std::size_t document_size = 0;
    std::int64_t polygons = 0;
    std::printf("scene answer: %.1f MB; %d hardware threads\n\n", megabytes, all);
    std::printf("%-34s %8s %8s %8s %9s %10s %8s %12s\n", "quarvel read + write (host link)", "workers", "total s",
                "read s", "write s", "MB/s", "peak MB", "vs pugixml");
    for (const int jobs : workers) {
        // Starts above any real time, so the first run's value replaces it.
        double read_seconds = 1e300;  // the best run's
        const Figures ours = Measure([&] {
            const auto start = Clock::now();
            quarvel::TXMLSceneReader reader(host);
            reader.Jobs = jobs;
            std::unique_ptr<quarvel::TScene> scene = reader.ReadScene();
            read_seconds = std::min(read_seconds, std::chrono::duration<double>(Clock::now() - start).count());
            // Set back in each run; otherwise the three runs would add up to three times the
            // count.
            polygons = 0;
            for (int i = 0; i < scene->PrimitiveCount(); ++i) polygons += scene->GetPrimitive(i).PolygonCount();
            quarvel::TXMLSceneWriter writer(host);
            writer.Jobs = jobs;
            document_size = WriteAsPackaging(writer, *scene, jobs);
        });
        // The write column is the best total less the best read, which may stem from different
        // runs, and it includes the polygon count. The last column is pugixml's time over ours:
        // 0.5 s against 0.25 s prints 2.00x.
        std::printf("%-34s %8d %8.3f %8.3f %9.3f %10.1f %8.1f %11.2fx\n", "", jobs, ours.seconds, read_seconds,
                    ours.seconds - read_seconds, megabytes / ours.seconds, ours.peak_bytes / 1048576.0,
                    pugi.seconds / ours.seconds);
    }
    std::printf("\n%lld polygons; document written: %.1f MB\n", static_cast<long long>(polygons),
                static_cast<double>(document_size) / 1048576.0);
    Print("  host link fetch alone", fetch, megabytes);
    Print("  XML parse into the node tree alone", parse, megabytes);
    Print("pugixml parse (DOM)", pugi, megabytes);
    std::printf("vs pugixml: its DOM parse time over our read + write (goals: >= 1.0 on one worker, >= 2.0 on all)\n");
    return 0;
}
