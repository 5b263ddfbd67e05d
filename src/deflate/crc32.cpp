#include "deflate/crc32.h"

#include <array>
#include <cstring>

// On x86 long stretches are folded with carry-less multiplication where the
// processor has it (PCLMULQDQ and SSE2, asked once of CPUID); everything
// else, and every other machine, takes the tables. QUARVEL_DEFLATE_PORTABLE
// keeps to the tables.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__) && !defined(QUARVEL_DEFLATE_PORTABLE)
#define QUARVEL_CRC32_FOLD 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace quarvel {

namespace {

// Slice-by-16: table k maps a byte to its CRC contribution when k more bytes
// follow it, so sixteen input bytes cost sixteen independent look-ups and one
// loop-carried step.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr CrcTables MakeTables() {
    CrcTables t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
        t[0][i] = c;
    }
    for (std::size_t i = 0; i < 256; ++i)
        for (std::size_t k = 1; k < 16; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    return t;
}

constexpr CrcTables kTables = MakeTables();

inline std::uint32_t LoadLE32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

#ifdef QUARVEL_CRC32_FOLD

bool ProcessorFolds() {
    static const bool folds = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_PCLMUL) != 0 && (d & bit_SSE2) != 0;
    }();
    return folds;
}

// Sixteen bytes from anywhere. (A function with the target's instructions:
// on 32-bit x86 a lambda in FoldUpdate would not have them.)
[[gnu::target("pclmul,sse2"), gnu::always_inline]] inline __m128i Load128(const std::uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// x * k, each 64-bit half by the same half of k, plus y: one 128-bit lane of
// the message moved forward by the distance that k stands for.
[[gnu::target("pclmul,sse2"), gnu::always_inline]] inline __m128i Fold(__m128i x, __m128i k, __m128i y) {
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), y);
}

// The register after size bytes (at least 64, a multiple of 16): four 128-bit
// lanes are folded forward 512 bits at a time, then into one lane and down to
// 64 bits, then reduced to 32 by Barrett's method. The constants are powers of
// x modulo the polynomial, bit-reflected like the CRC: x^(4*128+32) and
// x^(4*128-32) for four lanes, x^(128+32) and x^(128-32) for one, x^64, and
// the polynomial with its Barrett quotient x^64 / P. (The 32-bit Windows ABI
// keeps the stack aligned to 4 bytes only; a register spilled here needs 16.)
#if defined(__i386__)
[[gnu::force_align_arg_pointer]]
#endif
[[gnu::target("pclmul,sse2")]] std::uint32_t FoldUpdate(std::uint32_t reg, const std::uint8_t* p, std::size_t size) {
    const __m128i byFour = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);
    const __m128i byOne = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
    const __m128i by64 = _mm_set_epi64x(0, 0x163cd6124);
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);
    __m128i x1 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i x2 = Load128(p + 16);
    __m128i x3 = Load128(p + 32);
    __m128i x4 = Load128(p + 48);
    p += 64;
    size -= 64;
    while (size >= 64) {
        x1 = Fold(x1, byFour, Load128(p));
        x2 = Fold(x2, byFour, Load128(p + 16));
        x3 = Fold(x3, byFour, Load128(p + 32));
        x4 = Fold(x4, byFour, Load128(p + 48));
        p += 64;
        size -= 64;
    }
    x1 = Fold(Fold(Fold(x1, byOne, x2), byOne, x3), byOne, x4);
    for (; size >= 16; p += 16, size -= 16) x1 = Fold(x1, byOne, Load128(p));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, byOne, 0x10), _mm_srli_si128(x1, 8));
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), by64, 0x00), _mm_srli_si128(x1, 4));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), barrett, 0x00);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(_mm_xor_si128(t, x1), 4)));
}

#endif

}  // namespace

std::uint32_t Crc32Update(std::uint32_t reg, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
#ifdef QUARVEL_CRC32_FOLD
    if (size >= 64 && ProcessorFolds()) {
        const std::size_t folded = size & ~std::size_t{15};
        reg = FoldUpdate(reg, p, folded);
        p += folded;
        size -= folded;
    }
#endif
    while (size >= 16) {
        const std::uint32_t a = LoadLE32(p) ^ reg;
        const std::uint32_t b = LoadLE32(p + 4);
        const std::uint32_t c = LoadLE32(p + 8);
        const std::uint32_t d = LoadLE32(p + 12);
        reg = kTables[15][a & 0xFF] ^ kTables[14][(a >> 8) & 0xFF] ^ kTables[13][(a >> 16) & 0xFF] ^
              kTables[12][a >> 24] ^ kTables[11][b & 0xFF] ^ kTables[10][(b >> 8) & 0xFF] ^
              kTables[9][(b >> 16) & 0xFF] ^ kTables[8][b >> 24] ^ kTables[7][c & 0xFF] ^
              kTables[6][(c >> 8) & 0xFF] ^ kTables[5][(c >> 16) & 0xFF] ^ kTables[4][c >> 24] ^
              kTables[3][d & 0xFF] ^ kTables[2][(d >> 8) & 0xFF] ^ kTables[1][(d >> 16) & 0xFF] ^
              kTables[0][d >> 24];
        p += 16;
        size -= 16;
    }
    while (size >= 8) {
        const std::uint32_t lo = LoadLE32(p) ^ reg;
        const std::uint32_t hi = LoadLE32(p + 4);
        reg = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
              kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
              kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
        p += 8;
        size -= 8;
    }
    while (size-- > 0) reg = (reg >> 8) ^ kTables[0][(reg ^ *p++) & 0xFF];
    return reg;
}

}  // namespace quarvel
