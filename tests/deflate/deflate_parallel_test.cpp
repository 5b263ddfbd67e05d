// The parallel encoder gives the one-core encoder's bytes: the frozen outputs
// and inputs built to stress the joins of its segments, at segment sizes small
// enough that every input spans many of them.
#include <gtest/gtest.h>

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
    const std::vector<Case> cases = {
        {"text", Text(3000, 11)},
        {"short", "abcabcabcabc"},
        {"two", "ab"},
        {"zeros", std::string(3000, '\0')},
    };
    for (const Case& c : cases) ExpectSameAsOneWorker(c, {1, 2, 7}, {2, 5});
}

}  // namespace
}  // namespace quarvel::test
