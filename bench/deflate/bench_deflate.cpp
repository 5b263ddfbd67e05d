// Compresses every file of a corpus with our encoder (as the zip writer calls
// it: preset "0", then "n"), zlib levels 6 and 9 and libdeflate level 6, and
// prints speed and size side by side. Our output is inflated with zlib and
// compared with the input before any figure is printed.
//
// Usage: bench_deflate [corpus folder]   (default build/deflate-corpus; see make_corpus.sh)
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

namespace {

using Clock = std::chrono::steady_clock;
using Compressor = std::function<std::size_t(const std::string& in)>;

// Streams over caller-owned memory, so that our encoder is timed on the same
// terms as the peers (which read from and write to plain buffers).
class ViewStream : public quarvel::Stream {
public:
    // Only the pointer and length are kept, so the caller's buffer must outlive the stream.
    ViewStream(const void* data, std::size_t size) : data_(static_cast<const char*>(data)), size_(size) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        // Read and Seek both keep position_ within 0..size_, so the subtraction cannot wrap. With
        // 10 bytes, position 8 and count 4, n is 2; at the end it is 0.
        const std::size_t n = std::min(count, size_ - position_);
        std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        return n;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, quarvel::SeekOrigin origin) override {
        const std::int64_t base = origin == quarvel::SeekOrigin::Begin ? 0
                                  : origin == quarvel::SeekOrigin::Current ? static_cast<std::int64_t>(position_)
                                                                            : static_cast<std::int64_t>(size_);
        // The sum is clamped while still signed: from position 3, an offset of -5 lands on 0
        // instead of wrapping to a huge size_t.
        position_ = static_cast<std::size_t>(std::clamp<std::int64_t>(base + offset, 0, static_cast<std::int64_t>(size_)));
        return static_cast<std::int64_t>(position_);
    }

private:
    const char* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

// Collects the encoder's output in a vector allocated up front. position_ marks how much of it
// counts as output; bytes_.size() is only the room available.
class SinkStream : public quarvel::Stream {
public:
    explicit SinkStream(std::size_t capacity) : bytes_(capacity) {}
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        // Grows only when the room left is too small, and then just to the new end: at position 90
        // of 100, a write of 20 resizes to 110.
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
    // Copies out the part before position_, leaving the spare room behind.
    std::string Bytes() const { return std::string(bytes_.data(), position_); }

private:
    std::vector<char> bytes_;
    std::size_t position_ = 0;
};

// Compresses in into dest as the zip writer calls the encoder; returns the size.
std::size_t OursInto(const std::string& in, SinkStream& dest) {
    ViewStream source(in.data(), in.size());
    quarvel::TDeflateHelper helper;
    // The encoder takes the size as a signed 32-bit number, so an input must stay below 2 GiB.
    helper.SourceSize = static_cast<std::int32_t>(in.size());
    helper.SetPresetLetter('0');
    helper.SetPresetLetter('n');
    quarvel::Deflate(&source, &dest, &helper);
    // The sink starts at position 0, so its position after the call is the compressed size.
    return static_cast<std::size_t>(dest.Position());
}

// Untimed twin of Ours: main uses it to get the bytes it checks with InflatesTo.
std::string OursBytes(const std::string& in) {
    // Room for slight growth on incompressible input: 1,000,000 bytes get 1,001,064. Too low a
    // guess costs a resize in Write, not an error.
    SinkStream dest(in.size() + in.size() / 1000 + 64);
    OursInto(in, dest);
    return dest.Bytes();
}

// Timed: the output stays in the sink, as the peers' stays in their buffers.
std::size_t Ours(const std::string& in) {
    // The sink is allocated inside the timed call because Zlib and Libdeflate allocate their
    // output buffers inside theirs.
    SinkStream dest(in.size() + in.size() / 1000 + 64);
    return OursInto(in, dest);
}

// Raw deflate, as in a zip entry.
std::size_t Zlib(const std::string& in, int level) {
    // Zeroed allocator fields make zlib use its default allocation functions.
    z_stream z{};
    // Negative window bits select a raw stream with a 32 KB window, without zlib's header and
    // checksum, to match what a zip entry holds.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound depends on the settings made by deflateInit2, so it is asked for afterwards. With
    // that much room, the single Z_FINISH call below can complete the stream.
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

// The compressor is created and freed on each call, so its setup is part of the time, as
// deflateInit2 is in Zlib.
std::size_t Libdeflate(const std::string& in, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    std::vector<unsigned char> out(libdeflate_deflate_compress_bound(c, in.size()));
    const std::size_t n = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    return n;
}

bool InflatesTo(const std::string& compressed, const std::string& original) {
    z_stream z{};
    inflateInit2(&z, -15);
    // The spare byte exposes output that is too long: one extra byte makes total_out differ from
    // the original size. It also gives an empty original a buffer that is not empty.
    std::string out(original.size() + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    // The stream must reach its end marker, have the exact length and match byte for byte. The
    // length test comes first, so the spare byte never enters the comparison.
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
    // Runs at least once, however slow the compressor: 2 ms per call gives about 25 repetitions,
    // 80 ms gives one.
    do {
        r.size = compress(in);
        ++reps;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < 0.05);
    r.seconds = elapsed / reps;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path folder = argc > 1 ? argv[1] : "build/deflate-corpus";
    std::vector<std::filesystem::path> files;
    // With an error code, a folder that cannot be opened yields no entries instead of throwing,
    // and the message below is printed.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.is_regular_file()) files.push_back(entry.path());
    if (files.empty()) {
        std::fprintf(stderr, "no files in %s (run bench/deflate/make_corpus.sh first)\n", folder.string().c_str());
        return 1;
    }
    // Directory order is unspecified; sorting keeps the rows comparable between runs.
    std::sort(files.begin(), files.end());

    struct Peer {
        const char* name;
        Compressor compress;
    };
    // The order matters: the closing ratio line takes index 0 as ours and index 1 as zlib 6.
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
        // The whole file is in memory before timing starts, so disk speed stays out of the
        // figures.
        std::ifstream f(path, std::ios::binary);
        const std::string in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (!InflatesTo(OursBytes(in), in)) {
            std::fprintf(stderr, "%s: our output does not inflate to the input\n", path.string().c_str());
            return 1;
        }
        totalInput += in.size();
        std::printf("%-32s %10zu", path.filename().string().c_str(), in.size());
        // Rounds over all peers, keeping each one's best: a busy machine then
        // slows all of them alike.
        Result best[kPeers];
        // A start value larger than real timings, so that the first round replaces it.
        for (auto& b : best) b.seconds = 1e30;
        for (int round = 0; round < 5; ++round) {
            for (std::size_t k = 0; k < kPeers; ++k) {
                const Result r = TimeOnce(peers[k].compress, in);
                best[k].size = r.size;
                best[k].seconds = std::min(best[k].seconds, r.seconds);
            }
        }
        for (std::size_t k = 0; k < kPeers; ++k) {
            totalSeconds[k] += best[k].seconds;
            totalSize[k] += best[k].size;
            // Speed is input bytes per second in decimal megabytes: 5,000,000 bytes in 0.05 s
            // print as 100.0.
            std::printf(" | %17.1f %10zu", static_cast<double>(in.size()) / best[k].seconds / 1e6, best[k].size);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("%-32s %10zu", "total", totalInput);
    // Total bytes over the summed best times, so large files weigh more than they would in a mean
    // of the per-file speeds.
    for (std::size_t k = 0; k < kPeers; ++k)
        std::printf(" | %17.1f %10zu", static_cast<double>(totalInput) / totalSeconds[k] / 1e6, totalSize[k]);
    // Above 1 in throughput means ours is faster: 2 s for zlib against 1 s for ours gives 2.00x.
    // Below 1 in size means our output is smaller.
    std::printf("\n\nours / zlib 6 throughput: %.2fx, size: %.3f\n", totalSeconds[1] / totalSeconds[0],
                static_cast<double>(totalSize[0]) / static_cast<double>(totalSize[1]));
    return 0;
}
