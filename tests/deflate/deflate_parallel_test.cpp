// The parallel encoder gives the one-core encoder's bytes: the frozen outputs
// and inputs built to stress the joins of its segments, at segment sizes small
// enough that every input spans many of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "deflate/crc32.h"
#include "deflate_test_util.h"
#include "frozen_outputs.h"
#include "zlib_inflate.h"

namespace quarvel::test {
namespace {

struct Case {
    const char* name;
    std::string bytes;
};

std::string Compressed(const std::string& input, char preset, int workers, int segment, std::uint32_t* crc,
                       TDfCodePath path = TDfCodePath::Best) {
    TDeflateHelper h = Preset(preset);
    h.Workers = workers;
    h.SegmentSize = segment;
    return Compress(input, &h, crc, path);
}

constexpr char kAllPresets[] = {'n', 'x', 'f', 's', '2', '0'};

void ExpectSameAsOneWorker(const Case& c, const std::vector<int>& segments, const std::vector<int>& workers) {
    for (const char preset : kAllPresets) {
        std::uint32_t oneCrc = 0;
        const std::string one = Compressed(c.bytes, preset, 1, 0, &oneCrc);
        for (const int segment : segments) {
            for (const int n : workers) {
                std::uint32_t crc = 0;
                const std::string many = Compressed(c.bytes, preset, n, segment, &crc);
                EXPECT_EQ(many, one) << c.name << " preset " << preset << ", " << n << " workers, segments of "
                                     << segment;
                EXPECT_EQ(crc, oneCrc) << c.name;
            }
        }
    }
}

TEST(DeflateParallel, FrozenOutputsOnWorkers) {
    const std::vector<FrozenInput> inputs = FrozenInputs();
    for (const TDfCodePath path : {TDfCodePath::Best, TDfCodePath::Plain}) {
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            for (std::size_t k = 0; k < std::size(kFrozenPresets); ++k) {
                std::uint32_t crc = 0;
                const std::string out = Compressed(inputs[i].bytes, kFrozenPresets[k], 4, 65536, &crc, path);
                EXPECT_EQ(Digest(out), kFrozenDigests[i][k]) << inputs[i].name << " preset " << kFrozenPresets[k];
                EXPECT_EQ(crc, Crc32(inputs[i].bytes.data(), inputs[i].bytes.size()));
            }
        }
    }
}

TEST(DeflateParallel, JoinsAtSegmentEdges) {
    const std::string text = Text(40000, 7);
    std::string runs = Text(5000, 8);
    runs += std::string(20000, 'a');
    runs += Text(3000, 9);
    runs += std::string(700, '\0');
    const std::vector<Case> cases = {
        {"text", text},
        {"xml", Xml(40000, 3)},
        {"noise", RandomBytes(30000, 4)},
        {"runs", runs},
        {"mixed", Mixed(60000, 5)},
    };
    for (const Case& c : cases) ExpectSameAsOneWorker(c, {1000, 4096, 10007}, {2, 3, 8});
}

TEST(DeflateParallel, TinySegments) {
    // Segments of 1 byte, and inputs shorter than a segment or a match.
    ExpectSameAsOneWorker({"text", Text(400, 11)}, {1, 7, 61}, {3});
    ExpectSameAsOneWorker({"zeros", std::string(1500, '\0')}, {7, 61}, {3});
    ExpectSameAsOneWorker({"short", "abcabcabcabc"}, {1, 100}, {2});
    ExpectSameAsOneWorker({"two", "ab"}, {1}, {2});
}

// A source that gives its bytes in pieces of at most 1,000 and, with a limit,
// fails once it has given that many (a read error of the file below).
class FailingSource : public MemoryStream {
public:
    FailingSource(std::string bytes, std::size_t failAfter) : MemoryStream(std::move(bytes)), left_(failAfter) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        if (left_ == 0) throw Error("Cannot read from the scene file: Input/output error");
        const std::size_t n = MemoryStream::Read(buffer, std::min<std::size_t>({count, 1000, left_}));
        left_ -= n;
        return n;
    }

private:
    std::size_t left_;
};

// The error of one call, as type and text; "" when there was none.
template <typename Call>
std::string ErrorOf(Call call) {
    try {
        call();
    } catch (const EDeflateError& e) {
        return std::string("EDeflateError: ") + e.what();
    } catch (const EAbortProgress& e) {
        return std::string("EAbortProgress: ") + e.what();
    } catch (const Error& e) {
        return std::string("Error: ") + e.what();
    }
    return "";
}

TEST(DeflateParallel, ErrorsAndProgressAsOnOneWorker) {
    const std::string input = Mixed(400000, 21);
    struct Failure {
        const char* name;
        std::size_t readable;  // bytes the source gives before failing
        std::size_t room;      // bytes the destination takes
        int abortAt;           // the progress hook aborts at this percentage (-1: never)
    };
    const Failure failures[] = {
        {"read error at the start", 0, 1u << 30, -1},
        {"read error later on", 150000, 1u << 30, -1},
        {"destination full at once", 1u << 30, 0, -1},
        {"destination full later", 1u << 30, 20000, -1},
        {"aborted by the hook", 1u << 30, 1u << 30, 30},
        {"no failure", 1u << 30, 1u << 30, -1},
    };
    for (const Failure& f : failures) {
        std::string errors[2];
        std::vector<std::int32_t> calls[2];
        std::string outputs[2];
        for (int run = 0; run < 2; ++run) {
            FailingSource source(input, f.readable);
            ShortStream dest(f.room);
            TDeflateHelper h = Preset('n');
            h.Workers = run == 0 ? 1 : 4;
            h.SegmentSize = 30000;
            h.SourceSize = static_cast<std::int32_t>(input.size());
            std::vector<std::int32_t>& seen = calls[run];
            h.ProgressHook = [&seen, &f](std::int32_t percent) {
                seen.push_back(percent);
                if (percent == f.abortAt) throw EAbortProgress("Process aborted by user");
            };
            errors[run] = ErrorOf([&] { Deflate(&source, &dest, &h); });
            outputs[run] = dest.Bytes();
        }
        EXPECT_EQ(errors[1], errors[0]) << f.name;
        if (f.abortAt >= 0 || errors[0].empty()) {
            EXPECT_EQ(calls[1], calls[0]) << f.name;
        }
        if (errors[0].empty()) {
            EXPECT_EQ(outputs[1], outputs[0]) << f.name;
        }
    }
}

TEST(DeflateParallel, ParsesThatNeverMeetAndLateAdaptation) {
    // A run of one byte whose matches the segment's cold start cuts in
    // another phase: the parses meet only after the run.
    std::string run = Text(3000, 31) + std::string(200000, 'z') + Text(3000, 32);
    // Text whose first block steps over 1,024 covered bytes: the test of
    // preset "n" comes in a later block, or never.
    std::string late;
    for (int i = 0; late.size() < 150000; ++i) late += "<vertex id=\"" + std::to_string(i % 7) + "\" x=\"1.5\"/>\n";
    // The same, with zero bytes only after the first segment: the settings
    // guessed from the first segment prove wrong once the test is made.
    std::string zeroedLater = late;
    std::replace(zeroedLater.begin() + 60000, zeroedLater.end(), '\n', '\0');
    const std::vector<Case> cases = {
        {"run in another phase", run},
        {"late adaptation", late},
        {"late adaptation, zero bytes later", zeroedLater},
        {"all literals", RandomBytes(100000, 33)},
        {"zeros after text", Text(2000, 34) + std::string(100000, '\0')},
    };
    for (const Case& c : cases) ExpectSameAsOneWorker(c, {997, 20000}, {3});
    // Parses that never meet over many segments: the one-core parse goes on
    // in order while the segments ahead are read and parsed.
    ExpectSameAsOneWorker({"long run", Text(1000, 35) + std::string(400000, 'z') + Text(1000, 36)}, {20000}, {4});
}

}  // namespace
}  // namespace quarvel::test
