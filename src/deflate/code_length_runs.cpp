#include "deflate/code_length_runs.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quarvel {

namespace {

// The end of the run of value from j on, before count. Eight lengths are
// compared at once where the machine takes them so: run ends come at
// random, and a test per length missed at each.
int RunEnd(const std::uint8_t* lengths, int j, int count, int value) {
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t pattern = 0x0101010101010101ull * static_cast<std::uint64_t>(value);
        for (; j + 8 <= count; j += 8) {
            std::uint64_t word;
            std::memcpy(&word, lengths + j, 8);
            const std::uint64_t differ = word ^ pattern;
            if (differ != 0) return j + std::countr_zero(differ) / 8;
        }
    }
    while (j < count && lengths[j] == value) ++j;
    return j;
}

}  // namespace

void TDfCodeLenStream::BuildRuns(const std::uint8_t* lengths, int count) {
    int i = 0;
    while (i < count) {
        const int value = lengths[i];
        const int j = RunEnd(lengths, i + 1, count, value);
        int run = j - i;
        if (value == 0) {
            while (run > 0) {
                if (run >= 11) {
                    const int n = std::min(run, 138);
                    Emit(18, n - 11);
                    run -= n;
                } else if (run >= 3) {
                    Emit(17, run - 3);
                    run = 0;
                } else {
                    for (; run > 0; --run) Emit(0);
                }
            }
        } else {
            Emit(value);
            int left = run - 1;
            while (left > 0) {
                if (left >= 3) {
                    const int n = std::min(left, 6);
                    Emit(16, n - 3);
                    left -= n;
                } else {
                    for (; left > 0; --left) Emit(value);
                }
            }
        }
        i = j;
    }
}

void TDfCodeLenStream::WriteRuns(TDfOutBitStream& bits, const TDfDecodeHuffmanTree& codeLenTree) const {
    // A symbol's code (at most 7 bits) and its repeat field (at most 7) in
    // one Put; the field of a plain length is 0.
    static constexpr int kRepeatBits[3] = {2, 3, 7};
    TDfOutBitStream::Run out(bits);
    for (const Entry& e : *this) {
        const std::uint32_t code = codeLenTree.Encode(e.symbol);
        const int length = static_cast<int>((code >> 16) & 0xFF);
        const int repeat = e.symbol >= 16 ? kRepeatBits[e.symbol - 16] : 0;
        out.Put((code & 0xFFFF) | std::uint64_t{e.value} << length, length + repeat);
    }
}

}  // namespace quarvel
