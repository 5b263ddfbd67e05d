// Compresses every file of a corpus with our encoder (as the zip writer calls
// it: preset "0", then "n"), zlib levels 6 and 9 and libdeflate level 6, and
// prints speed and size side by side. Our output is inflated with zlib and
// compared with the input before any figure is printed.
//
// Then the parallel encoder: a generated 200 MB scene document and a 50 MB
// TGA picture on 1, 2, 4, 8 and all workers, beside zlib 6 and libdeflate 6;
// every column must give the bytes of one worker.
//
// Usage: bench_deflate [corpus folder]   (default build/deflate-corpus; see make_corpus.sh)
//        bench_deflate --parallel        the parallel table only
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "deflate/deflate.h"
#include "platform/threads.h"

namespace {

using Clock = std::chrono::steady_clock;
using Compressor = std::function<std::size_t(const std::string& in)>;

// Streams over caller-owned memory, so that our encoder is timed on the same
// terms as the peers (which read from and write to plain buffers).
class ViewStream : public quarvel::Stream {
public:
    // Borrows the memory without copying it; the caller's buffer must outlive the stream.
    ViewStream(const void* data, std::size_t size) : data_(static_cast<const char*>(data)), size_(size) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        // Seek keeps position_ within 0 and size_, so the subtraction cannot wrap. At the end n is
        // 0, which reports the end of the input.
        const std::size_t n = std::min(count, size_ - position_);
        std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        return n;
    }
    // The view is read-only; 0 tells the caller that nothing was taken.
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, quarvel::SeekOrigin origin) override {
        const std::int64_t base = origin == quarvel::SeekOrigin::Begin ? 0
                                  : origin == quarvel::SeekOrigin::Current ? static_cast<std::int64_t>(position_)
                                                                            : static_cast<std::int64_t>(size_);
        // The target is clamped to the data instead of failing: with 100 bytes, -10 from the end
        // gives 90, and 50 from the end gives 100. The return value is the position actually
        // reached.
        position_ = static_cast<std::size_t>(std::clamp<std::int64_t>(base + offset, 0, static_cast<std::int64_t>(size_)));
        return static_cast<std::int64_t>(position_);
    }

private:
    const char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Collects output in a buffer allocated up front, so that writes within the expected capacity cost
// only a memcpy.
class SinkStream : public quarvel::Stream {
public:
    explicit SinkStream(std::size_t capacity) : bytes_(capacity) {}
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        // Grows only when the free tail is too short. The subtraction relies on position_ not
        // exceeding the buffer's size, which holds while output is written in sequence.
        if (count > bytes_.size() - position_) bytes_.resize(position_ + count);
        std::memcpy(bytes_.data() + position_, buffer, count);
        position_ += count;
        return count;
    }
    std::int64_t Seek(std::int64_t offset, quarvel::SeekOrigin origin) override {
        if (origin == quarvel::SeekOrigin::Current) offset += static_cast<std::int64_t>(position_);
        position_ = static_cast<std::size_t>(offset);
        return offset;
    }
    // Returns the bytes up to the current position, not the whole buffer, whose tail is unused
    // capacity. The position must therefore stand at the end of the output.
    std::string Bytes() const { return std::string(bytes_.data(), position_); }

private:
    std::vector<char> bytes_;
    std::size_t position_ = 0;
};

// Compresses in into dest as the zip writer calls the encoder; returns the size.
std::size_t OursInto(const std::string& in, SinkStream& dest, int workers = 1) {
    ViewStream source(in.data(), in.size());
    quarvel::TDeflateHelper helper;
    helper.SourceSize = static_cast<std::int32_t>(in.size());
    helper.SetPresetLetter('0');
    helper.SetPresetLetter('n');
    helper.Workers = workers;
    quarvel::Deflate(&source, &dest, &helper);
    // The size is read from the sink's position, so dest has to be fresh, with nothing written to
    // it before.
    return static_cast<std::size_t>(dest.Position());
}

std::string OursBytes(const std::string& in, int workers = 1) {
    // Room for input that does not compress: 1,000,000 bytes get 1,001,064. Should the output
    // still be larger, the sink grows.
    SinkStream dest(in.size() + in.size() / 1000 + 64);
    OursInto(in, dest, workers);
    return dest.Bytes();
}

// Timed: the output stays in the sink, as the peers' stays in their buffers.
std::size_t Ours(const std::string& in) {
    // Creating and zeroing the sink falls inside the timed call, just as the output vectors do in
    // the zlib and libdeflate functions.
    SinkStream dest(in.size() + in.size() / 1000 + 64);
    return OursInto(in, dest);
}

// Raw deflate, as in a zip entry.
std::size_t Zlib(const std::string& in, int level) {
    // Zeroing leaves the allocator hooks null, which makes zlib use its own.
    z_stream z{};
    // Negative window bits select raw deflate with a 32 KB window and no zlib header or checksum;
    // InflatesTo passes the same -15.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the stream's parameters, so it is asked for after the initialisation.
    // With that much room one Z_FINISH call completes the stream.
    std::vector<unsigned char> out(deflateBound(&z, in.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const std::size_t n = z.total_out;
    deflateEnd(&z);
    return n;
}

std::size_t Libdeflate(const std::string& in, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    // The buffer has the worst-case size for this compressor, so the call cannot run out of room,
    // which it would report as 0.
    std::vector<unsigned char> out(libdeflate_deflate_compress_bound(c, in.size()));
    const std::size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    return n;
}

bool InflatesTo(const std::string& compressed, const std::string& original) {
    z_stream z{};
    inflateInit2(&z, -15);
    // One spare byte exposes output that is too long: for an original of 100 bytes, a stream of
    // 101 ends with total_out 101 and fails the length test, and a longer one does not reach
    // Z_STREAM_END. It also gives an empty original a buffer that is not empty.
    std::string out(original.size() + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool ok = rc == Z_STREAM_END && z.total_out == original.size() && out.compare(0, original.size(), original) == 0;
    inflateEnd(&z);
    return ok;
}

struct Result {
    double seconds = 0;
    std::size_t size = 0;
};

// Seconds for one compression: the mean over repetitions lasting at least 50 ms.
Result TimeOnce(const Compressor& compress, const std::string& in) {
    Result r;
    int reps = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    // Runs at least once, however long that takes. A compression of 3 ms is repeated 17 times, to
    // 51 ms, and the division by the count gives back 3 ms, so short inputs do not depend on a
    // single clock reading.
    do {
        r.size = compress(in);
        ++reps;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.05);
    r.seconds = elapsed / reps;
    return r;
}

// A scene document as the scene writer makes it: materials, then meshes of
// vertices and triangles with two UV sets at random coordinates.
std::string SceneDocument(std::size_t bytes) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<scene version=\"1.6\">\r\n  <materials>\r\n";
    char line[200];
    for (int m = 1; m <= 700; ++m) {
        std::snprintf(line, sizeof line,
                      "    <material id=\"%d\" name=\"Material %d\"><layer type=\"texture\" "
                      "file=\"Textures\\tex%04d.bmp\" /></material>\r\n", m, m, m);
        text += line;
    }
    text += "  </materials>\r\n  <primitives>\r\n";
    // A fixed seed gives the same document on each run of a build, so its figures can be compared
    // between runs.
    std::uint64_t state = 12345;
    const auto uniform = [&state](double from, double to) {
        // A linear congruential generator modulo 2^64. Only the upper 32 bits are used, because
        // the low bits of such a generator repeat with short periods. Dividing by 2^32 gives a
        // fraction below 1, so the upper limit itself is not reached.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return from + (to - from) * (static_cast<double>(state >> 32) / 4294967296.0);
    };
    // The size is tested only between meshes, so the text overshoots by up to one mesh.
    for (int p = 0; text.size() < bytes; ++p) {
        std::snprintf(line, sizeof line, "    <primitive id=\"%d\" name=\"Mesh %d\" type=\"userdefined\">\r\n      <vertices>\r\n",
                      p + 1, p);
        text += line;
        for (int v = 0; v < 1000; ++v) {
            std::snprintf(line, sizeof line, "        <vertex id=\"%d\" x=\"%.3f\" y=\"%.3f\" z=\"%.2f\" />\r\n", v,
                          uniform(-500, 500), uniform(0, 500), uniform(-5, 5));
            text += line;
        }
        text += "      </vertices>\r\n      <polygons>\r\n";
        for (int g = 0; g < 2000; ++g) {
            // Truncation gives 1 to 699, within the 700 materials declared above; the vertex
            // numbers below run from 0 to 999 in the same way and match the 1000 vertices of the
            // mesh.
            std::snprintf(line, sizeof line, "        <poly mid=\"%d\">\r\n", static_cast<int>(uniform(1, 700)));
            text += line;
            for (int corner = 0; corner < 3; ++corner) {
                std::snprintf(line, sizeof line,
                              "          <vertex vid=\"%d\" u0=\"%.4f\" v0=\"%.4f\" u1=\"%.3f\" v1=\"%.3f\" />\r\n",
                              static_cast<int>(uniform(0, 1000)), uniform(0, 1), uniform(0, 1), uniform(0, 4),
                              uniform(0, 4));
                text += line;
            }
            text += "        </poly>\r\n";
        }
        text += "      </polygons>\r\n    </primitive>\r\n";
    }
    // Cuts the text to the exact size, usually in the middle of an element. The result need not be
    // well-formed, as it serves only as compressor input.
    text.resize(bytes);
    return text;
}

// An uncompressed 24-bit TGA of about bytes: smooth shading with grain, as
// a photograph's.
std::string Picture(std::size_t bytes) {
    const int width = 4096;
    // Rounded down to whole rows: 50 MB is 52,428,800 bytes, which at 12,288 bytes a row gives
    // 4266 rows and, with the header, a file of 52,420,626 bytes.
    const int height = static_cast<int>(bytes / (3 * width));
    std::string out(18, '\0');
    out[2] = 2;  // uncompressed true colour
    // TGA stores 16-bit sizes low byte first: width 4096 becomes 0 and 16, height 4266 becomes
    // 0xAA and 0x10.
    out[12] = static_cast<char>(width & 0xFF);
    out[13] = static_cast<char>(width >> 8);
    out[14] = static_cast<char>(height & 0xFF);
    out[15] = static_cast<char>(height >> 8);
    out[16] = 24;
    out.reserve(out.size() + std::size_t{3} * width * height);
    std::uint32_t state = 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1103515245u + 12345u;
            // Three of the upper bits give 0 to 7, shifted to -3 to 4. The value is drawn once per
            // pixel, so the three channels share their grain.
            const int grain = static_cast<int>((state >> 16) & 7) - 3;
            for (int c = 0; c < 3; ++c) {
                // Each channel has its own slope across and down: at x 64, y 48 the first gets 2 +
                // 6 plus the grain. The mask wraps sums outside a byte, so -3 in the first corner
                // becomes 253.
                const int v = (x * (c + 1) / 32 + y * (3 - c) / 24 + grain) & 0xFF;
                out.push_back(static_cast<char>(v));
            }
        }
    }
    return out;
}

// The parallel encoder beside zlib 6 and libdeflate 6 on large inputs.
int ParallelTable() {
    const int all = quarvel::HardwareThreads();
    std::vector<int> counts = {1, 2, 4, 8};
    // The machine's own count is added only if it is not in the list yet, and at the end, because
    // the speedup below reads the columns by index.
    if (all != 1 && all != 2 && all != 4 && all != 8) counts.push_back(all);
    struct Input {
        const char* name;
        std::string bytes;
    };
    const Input inputs[] = {{"scene document", SceneDocument(200u << 20)}, {"picture.tga", Picture(50u << 20)}};
    std::printf("\n%-16s %10s", "input", "bytes");
    for (const int n : counts) std::printf(" | %3d worker%s MB/s", n, n == 1 ? " " : "s");
    std::printf(" | %8s | %12s | %12s\n", "8: speedup", "zlib 6 MB/s", "libdeflate 6");
    for (const Input& input : inputs) {
        const std::string& in = input.bytes;
        // The output of one worker is the reference: it is inflated once, and equality then
        // carries that proof over to the other worker counts without inflating again.
        const std::string one = OursBytes(in, 1);
        if (!InflatesTo(one, in)) {
            std::fprintf(stderr, "%s: our output does not inflate to the input\n", input.name);
            return 1;
        }
        // The count of 1 is compared too, which checks that a second run gives the same bytes.
        for (const int n : counts) {
            if (OursBytes(in, n) != one) {
                std::fprintf(stderr, "%s: %d workers give other bytes than one\n", input.name, n);
                return 1;
            }
        }
        std::printf("%-16s %10zu", input.name, in.size());
        std::vector<double> seconds;
        for (const int n : counts) {
            // The best of three rounds is kept, as interference from other programs only adds
            // time; the huge start value loses to the first round.
            double best = 1e30;
            for (int round = 0; round < 3; ++round) {
                // The sink's 200 MB are zeroed before the clock starts: that
                // is the benchmark's cost, not the encoder's.
                SinkStream dest(in.size() + in.size() / 1000 + 64);
                const auto start = Clock::now();
                OursInto(in, dest, n);
                best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
            }
            seconds.push_back(best);
            std::printf(" | %15.1f", static_cast<double>(in.size()) / best / 1e6);
        }
        // A peer gets a single timed run here, with its output buffer allocated inside the
        // measured time.
        const auto peer = [&in](const Compressor& compress) {
            const auto start = Clock::now();
            compress(in);
            return std::chrono::duration<double>(Clock::now() - start).count();
        };
        const double zlib = peer([](const std::string& s) { return Zlib(s, 6); });
        const double libdeflate = peer([](const std::string& s) { return Libdeflate(s, 6); });
        // Index 0 is one worker and index 3 is eight, from the fixed start of counts; inserting a
        // count before them would change what this column shows.
        std::printf(" | %9.2fx | %12.1f | %12.1f\n", seconds[0] / seconds[3], static_cast<double>(in.size()) / zlib / 1e6,
                    static_cast<double>(in.size()) / libdeflate / 1e6);
        std::printf("%-16s %10s", "  size", "");
        // One size serves all columns because the outputs were found identical above. The peers
        // compress once more here, untimed, as the lambda discards their sizes.
        std::printf(" | %15zu (all columns)  zlib 6 %zu, libdeflate 6 %zu\n", one.size(), Zlib(in, 6),
                    Libdeflate(in, 6));
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Any other first argument is taken as the corpus folder.
    if (argc > 1 && std::strcmp(argv[1], "--parallel") == 0) return ParallelTable();
    const std::filesystem::path folder = argc > 1 ? argv[1] : "build/deflate-corpus";
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // With ec a folder that cannot be opened gives an empty range instead of an exception, and the
    // run ends in the message below.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    if (files.empty()) {
        std::fprintf(stderr, "no files in %s (run bench/deflate/make_corpus.sh first)\n", folder.string().c_str());
        return 1;
    }
    // Directory order is unspecified; sorting keeps the rows in the same order from run to run.
    std::sort(files.begin(), files.end());

    struct Peer {
        const char* name;
        Compressor compress;
    };
    // The order matters: the closing ratio takes index 0 as our encoder and index 1 as zlib 6.
    const Peer peers[] = {
        {"ours n", Ours},
        {"zlib 6", [](const std::string& in) { return Zlib(in, 6); }},
        {"zlib 9", [](const std::string& in) { return Zlib(in, 9); }},
        {"libdeflate 6", [](const std::string& in) { return Libdeflate(in, 6); }},
    };
    constexpr std::size_t kPeers = std::size(peers);

    std::printf("%-32s %10s", "file", "bytes");
    for (const Peer& p : peers) std::printf(" | %12s MB/s %10s", p.name, "size");
    std::printf("\n");
    double totalSeconds[kPeers] = {};
    std::size_t totalSize[kPeers] = {};
    std::size_t totalInput = 0;
    for (const auto& path : files) {
        std::ifstream f(path, std::ios::binary);
        const std::string in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // Checked outside the timing; one mismatch ends the whole run before this file's row is
        // printed.
        if (!InflatesTo(OursBytes(in), in)) {
            std::fprintf(stderr, "%s: our output does not inflate to the input\n", path.string().c_str());
            return 1;
        }
        totalInput += in.size();
        std::printf("%-32s %10zu", path.filename().string().c_str(), in.size());
        // Rounds over all peers, keeping each one's best: a busy machine then
        // slows all of them alike.
        Result best[kPeers];
        for (auto& b : best) b.seconds = 1e30;
        // With four peers and at least 50 ms for each measurement, the five rounds take at least
        // one second per file, even a tiny one.
        for (int round = 0; round < 5; ++round) {
            for (std::size_t k = 0; k < kPeers; ++k) {
                const Result r = TimeOnce(peers[k].compress, in);
                best[k].size = r.size;
                best[k].seconds = std::min(best[k].seconds, r.seconds);
            }
        }
        for (std::size_t k = 0; k < kPeers; ++k) {
            // Times are summed rather than speeds averaged: 10 MB in 0.1 s and 10 MB in 0.4 s make
            // 20 MB in 0.5 s, or 40 MB/s, not the mean of 100 and 25.
            totalSeconds[k] += best[k].seconds;
            totalSize[k] += best[k].size;
            std::printf(" | %17.1f %10zu", static_cast<double>(in.size()) / best[k].seconds / 1e6, best[k].size);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("%-32s %10zu", "total", totalInput);
    for (std::size_t k = 0; k < kPeers; ++k)
        std::printf(" | %17.1f %10zu", static_cast<double>(totalInput) / totalSeconds[k] / 1e6, totalSize[k]);
    // Both encoders read the same input, so the throughput ratio is the inverse ratio of the
    // times: 2 s for zlib against 1 s for ours prints 2.00x. A size ratio below 1 means that our
    // output is smaller.
    std::printf("\n\nours / zlib 6 throughput: %.2fx, size: %.3f\n", totalSeconds[1] / totalSeconds[0],
                static_cast<double>(totalSize[0]) / static_cast<double>(totalSize[1]));
    // A failed check in the parallel table thus becomes the exit code of the full run as well.
    return ParallelTable();
}
