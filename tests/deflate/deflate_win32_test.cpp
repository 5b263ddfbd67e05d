// The encoder in the 32-bit Windows build, run under Wine: the frozen outputs
// (on one worker and on several, with the platform's Win32 threads) and the
// parse model, on the best code path (SSE2 where the processor has it) and on
// the plain one, and the CRC-32 (folded where the processor can). No test
// framework is available for the target, so failures are counted by hand.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "deflate/crc32.h"
#include "deflate/deflate_encoder.h"
#include "deflate_test_util.h"
#include "frozen_outputs.h"
#include "reference_parser.h"

namespace quarvel::test {
namespace {

int failures = 0;

void Check(bool condition, const std::string& what) {
    if (!condition) {
        ++failures;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

const char* Name(TDfCodePath path) { return path == TDfCodePath::Best ? "best" : "plain"; }

void FrozenOutputs(TDfCodePath path, int workers) {
    const std::vector<FrozenInput> inputs = FrozenInputs();
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (std::size_t k = 0; k < std::size(kFrozenPresets); ++k) {
            TDeflateHelper h = Preset(kFrozenPresets[k]);
            h.Workers = workers;
            h.SegmentSize = 50000;
            const std::uint64_t digest = Digest(Compress(inputs[i].bytes, &h, nullptr, path));
            char what[160];
            std::snprintf(what, sizeof what, "%s preset %c, %s path, %d workers: digest 0x%016llx", inputs[i].name,
                          kFrozenPresets[k], Name(path), workers, static_cast<unsigned long long>(digest));
            Check(digest == kFrozenDigests[i][k], what);
        }
    }
}

void AgreesWithTheModel(TDfCodePath path) {
    struct Case {
        const char* name;
        std::string input;
        char preset;
        ReferenceSettings model;
    };
    const Case cases[] = {
        {"text n", Text(200000, 1), 'n', {16, 32, 24, true}},
        {"mixed n", Mixed(400000, 3), 'n', {16, 32, 24, true}},
        {"xml 2", Xml(200000, 2), '2', {8, 32, 16, false}},
        {"mixed s", Mixed(300000, 3), 's', {4, 4, 4, false}},
    };
    for (const Case& c : cases) {
        TDeflateHelper settings = Preset(c.preset);
        MemoryStream source(c.input);
        MemoryStream dest;
        BlockRecorder recorder;
        DeflateStaticDynamic(TDfMode::ChoosePerBlock, &source, settings, &dest, &recorder, path);
        const auto model = ReferenceParse(c.input, c.model);
        bool same = recorder.blocks.size() == model.size();
        for (std::size_t i = 0; same && i < model.size(); ++i) same = recorder.blocks[i].tokens == model[i];
        Check(same, std::string(c.name) + ", " + Name(path) + " path: the tokens of the parse model");
    }
}

// The CRC-32 bit by bit.
std::uint32_t BitwiseCrc(const std::string& data) {
    std::uint32_t reg = 0xFFFFFFFFu;
    for (const unsigned char byte : data) {
        reg ^= byte;
        for (int k = 0; k < 8; ++k) reg = (reg >> 1) ^ (0xEDB88320u & (0u - (reg & 1u)));
    }
    return ~reg;
}

// Whole, and in pieces of any length: short ones, and ones around the 64 and
// 16 bytes that long stretches are folded by.
void CrcAgreesBitByBit() {
    const std::string data = RandomBytes(100003, 50);
    const std::uint32_t expected = BitwiseCrc(data);
    Check(Crc32(data.data(), data.size()) == expected, "the CRC-32 of 100,003 bytes");
    for (const std::size_t step : {37u, 300u}) {
        std::uint32_t reg = 0xFFFFFFFFu;
        for (std::size_t at = 0, n = 1; at < data.size(); at += n, n = n % step + 1)
            reg = Crc32Update(reg, data.data() + at, std::min(n, data.size() - at));
        Check(~reg == expected, "the CRC-32 in pieces of up to " + std::to_string(step) + " bytes");
    }
}

}  // namespace
}  // namespace quarvel::test

int main() {
    using namespace quarvel;
    using namespace quarvel::test;
    try {
        // The best path is the SSE2 one exactly when the processor has SSE2
        // (asked here of the compiler's own feature test).
        __builtin_cpu_init();
        const bool sse2 = __builtin_cpu_supports("sse2");
        Check(DeflateHasSse2Path() == sse2, "the best path is the SSE2 one where the processor has SSE2");
        std::printf("best path: %s\n", DeflateHasSse2Path() ? "SSE2" : "plain");
        CrcAgreesBitByBit();
        for (const TDfCodePath path : {TDfCodePath::Best, TDfCodePath::Plain}) {
            FrozenOutputs(path, 1);
            FrozenOutputs(path, 4);
            AgreesWithTheModel(path);
        }
    } catch (const std::exception& e) {
        std::printf("FAIL: unexpected error: %s\n", e.what());
        ++failures;
    }
    std::printf("%s\n", failures ? "failed" : "passed");
    return failures ? 1 : 0;
}
