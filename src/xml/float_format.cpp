#include "xml/float_format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "platform/bytes.h"

namespace quarvel {

namespace {

// Scientific digits of value from to_chars: "d.ddd...e[+-]xx". Fills digits
// (without the point) and returns the decimal exponent of the first digit.
int ScientificDigits(float value, int precision, char* digits, int& count) {
    char buffer[160];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, precision);
    const char* p = buffer;
    count = 0;
    for (; p < result.ptr && *p != 'e'; ++p) {
        if (*p >= '0' && *p <= '9') digits[count++] = *p;
    }
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), result.ptr, exponent);
    return exponent;
}

// Rounds the magnitude of a finite non-zero value at the 7th significant digit,
// half up on the exact value. Writes 7 digits and returns the exponent of the
// first one.
int RoundSevenDigits(float magnitude, char* seven) {
    // Nine correctly rounded digits decide the 7th digit unless digits 8 and 9
    // read exactly "50": then the exact tail may lie on either side of one half.
    // (A rounding of the nine digits that carries into the 7th digit leaves "00"
    // behind, which correctly means no further rounding.)
    char digits[128];
    int count = 0;
    int exponent = ScientificDigits(magnitude, 8, digits, count);
    const int tail = (digits[7] - '0') * 10 + (digits[8] - '0');
    bool up = tail > 50;
    if (tail == 50) {
        // Every float has at most 112 significant decimal digits: these are exact.
        exponent = ScientificDigits(magnitude, 120, digits, count);
        up = digits[7] >= '5';
    }
    std::memcpy(seven, digits, 7);
    if (up) {
        int i = 6;
        while (i >= 0 && seven[i] == '9') seven[i--] = '0';
        if (i >= 0) {
            ++seven[i];
        } else {
            seven[0] = '1';  // 9999999.5 -> 1000000 one decade higher
            ++exponent;
        }
    }
    return exponent;
}

// Unsigned 256-bit integer in 32-bit limbs, for building the tables at compile time.
struct Wide {
    std::uint32_t limb[8] = {};
    constexpr int BitWidth() const {
        for (int i = 7; i >= 0; --i) {
            if (limb[i]) return 32 * i + std::bit_width(limb[i]);
        }
        return 0;
    }
    constexpr void MultiplySmall(std::uint32_t factor) {
        std::uint64_t carry = 0;
        for (std::uint32_t& l : limb) {
            const std::uint64_t product = std::uint64_t{l} * factor + carry;
            l = static_cast<std::uint32_t>(product);
            carry = product >> 32;
        }
    }
    constexpr void AddOne() {
        for (std::uint32_t& l : limb) {
            if (++l != 0) break;
        }
    }
    constexpr void DivideSmall(std::uint32_t divisor) {
        std::uint64_t rest = 0;
        for (int i = 7; i >= 0; --i) {
            const std::uint64_t part = rest << 32 | limb[i];
            limb[i] = static_cast<std::uint32_t>(part / divisor);
            rest = part % divisor;
        }
    }
    // Shifts by n bits, left for n > 0 and right (dropping bits) for n < 0;
    // returns whether a dropped bit was set.
    constexpr bool Shift(int n) {
        bool dropped = false;
        for (; n > 0; --n) MultiplySmall(2);
        for (; n < 0; ++n) {
            dropped = dropped || (limb[0] & 1);
            DivideSmall(2);
        }
        return dropped;
    }
    constexpr std::uint64_t Low64() const { return std::uint64_t{limb[1]} << 32 | limb[0]; }
};

constexpr Wide PowerOfTen(int n) {
    Wide power;
    power.limb[0] = 1;
    for (int i = 0; i < n; ++i) power.MultiplySmall(10);
    return power;
}

// A positive finite float is v = m x 2^(b-23) with m in [2^23, 2^24) (the
// subnormals normalised), b being its binade.
constexpr int kMinBinade = -149;
constexpr int kMaxBinade = 127;

// floor(log10 v) for v in [2^b, 2^(b+1)) is floor(b log10 2) or one more.
constexpr int FloorLog10Pow2(int b) { return (b * 78913) >> 18; }
static_assert(FloorLog10Pow2(-150) == -46 && FloorLog10Pow2(-149) == -45 && FloorLog10Pow2(-1) == -1 &&
              FloorLog10Pow2(0) == 0 && FloorLog10Pow2(3) == 0 && FloorLog10Pow2(4) == 1 && FloorLog10Pow2(127) == 38);

// The fast path scales v to x = v x 10^(6-k), k = floor(log10 v), so that x
// lies in [10^6, 10^7), as the fixed-point number m x F with 40 fraction bits,
// F = floor(10^(6-k) x 2^(b-23+40)). Since F falls short of the exact factor by
// less than 1, the exact x x 2^40 lies in [m F, m F + m): floor(x + 1/2) is
// certain unless that interval reaches the next integer of x + 1/2.
constexpr int kFractionBits = 40;

struct Binade {
    std::uint64_t factor[2];  // F for k = decade and for k = decade + 1
    std::uint32_t threshold;  // the smallest m with v >= 10^(decade+1); 2^24 when none
    std::int32_t decade;      // floor(b log10 2)
};

// F for the binade b and k = floor(log10 v); 0 where it would not fit 64 bits.
constexpr std::uint64_t ScaleFactor(int b, int k) {
    const int s = 6 - k;
    Wide factor = PowerOfTen(s > 0 ? s : 0);
    const int shift = b - 23 + kFractionBits;
    if (shift > 0) factor.Shift(shift);
    // Dividing one step at a time floors the quotient as one division would.
    for (int i = s; i < 0; ++i) factor.DivideSmall(10);
    if (shift < 0) factor.Shift(shift);
    return factor.BitWidth() <= 64 ? factor.Low64() : 0;
}

// ceil(10^j / 2^(b-23)) for j = floor(b log10 2) + 1 as a 24-bit m, or 2^24
// when it has more bits.
constexpr std::uint32_t DecadeThreshold(int b) {
    const int j = FloorLog10Pow2(b) + 1;
    Wide quotient;
    if (j >= 0) {
        quotient = PowerOfTen(j);
        if (quotient.Shift(23 - b)) quotient.AddOne();
    } else {
        // 2^(23-b) / 10^-j is never a whole number: the ceiling is the floor plus one.
        const int n = 23 - b;
        quotient.limb[n / 32] = 1u << (n % 32);
        for (int i = 0; i < -j; ++i) quotient.DivideSmall(10);
        quotient.AddOne();
    }
    return quotient.BitWidth() > 24 ? (1u << 24) : quotient.limb[0];
}

struct BinadeTable {
    Binade binade[kMaxBinade - kMinBinade + 1];
    constexpr BinadeTable() : binade() {
        for (int b = kMinBinade; b <= kMaxBinade; ++b) {
            const int decade = FloorLog10Pow2(b);
            binade[b - kMinBinade] = {{ScaleFactor(b, decade), ScaleFactor(b, decade + 1)}, DecadeThreshold(b), decade};
        }
    }
    // Every factor fits comfortably: x x 2^40 < 10^7 x 2^40 < 2^64 - 2^39, and
    // F >= 10^6 x 2^40 / 2^24 > 2^35 keeps the interval narrow.
    // (The second factor of a binade without a power of ten goes unused.)
    constexpr bool FactorsInRange() const {
        for (const Binade& entry : binade) {
            for (int i = 0; i < (entry.threshold < (1u << 24) ? 2 : 1); ++i) {
                if (entry.factor[i] < (std::uint64_t{1} << 35) || entry.factor[i] >= (std::uint64_t{1} << 42)) return false;
            }
        }
        return true;
    }
};

constexpr BinadeTable kBinades;

static_assert(kBinades.FactorsInRange());
static_assert(kBinades.binade[3 - kMinBinade].threshold == 0xA00000);   // 10 = 0xA00000 x 2^-20
static_assert(kBinades.binade[0 - kMinBinade].threshold == 1u << 24);   // [1, 2) holds no 10
static_assert(kBinades.binade[-4 - kMinBinade].threshold == 0xCCCCCD);  // the float nearest above 0.1
static_assert(kBinades.binade[0 - kMinBinade].factor[0] == 1000000ull << 17);  // 1 = 2^23 x 2^-23

// The 7-digit half-up rounding of the exact value of a finite, positive float
// given by its bits: rounded = the digits as one integer in [10^6, 10^7), first
// = the decimal exponent of the first digit. False where the fast path cannot
// prove the result; the caller then takes the exact path.
inline bool RoundSevenDigitsFast(std::uint32_t bits, std::uint32_t& rounded, int& first) {
    const std::uint32_t biased = bits >> 23;
    std::uint64_t m = (bits & 0x7FFFFF) | 0x800000;
    // The binade's entry, b - kMinBinade: biased + 22 for a normal float, one
    // addition that the address takes in.
    std::uint32_t entry = biased + static_cast<std::uint32_t>(-127 - kMinBinade);
    if (biased == 0) [[unlikely]] {  // subnormal: m x 2^-149 with fewer than 24 bits
        const int normalize = 24 - std::bit_width(bits);
        m = std::uint64_t{bits} << normalize;
        entry = static_cast<std::uint32_t>(-126 - normalize - kMinBinade);
    }
    const Binade& binade = kBinades.binade[entry];
    const int next_decade = m >= binade.threshold ? 1 : 0;
    const std::uint64_t factor = binade.factor[next_decade];
    constexpr std::uint64_t kOne = std::uint64_t{1} << kFractionBits;
    // x + 1/2 lies in [g, g + m) / 2^40.
    const std::uint64_t g = m * factor + kOne / 2;
    rounded = static_cast<std::uint32_t>(g >> kFractionBits);
    if (((g + m) >> kFractionBits) != rounded) return false;  // the interval may reach the next integer
    first = binade.decade + next_decade;
    if (rounded == 10000000) {  // 9999999.5 and above: 1000000 one decade higher
        rounded = 1000000;
        ++first;
    }
    return true;
}

// Whether a well-formed unsigned number text ("12.5e3") is at least 1 in
// magnitude, from the place of its first significant digit and its exponent.
bool MagnitudeAtLeastOne(std::string_view number) {
    std::size_t i = 0;
    long long place = 0;  // decimal place of the first significant digit: 1 for "1", 0 for "0.1"
    bool significant = false;
    long long leading_zeros = 0;
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
        if (number[i] != '0') significant = true;
        if (significant) ++place;
    }
    if (i < number.size() && number[i] == '.') {
        for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
            if (significant) continue;
            if (number[i] != '0') {
                significant = true;
                place = -leading_zeros;
            } else {
                ++leading_zeros;
            }
        }
    }
    if (!significant) return false;
    long long exponent = 0;
    bool exponent_negative = false;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) exponent_negative = number[i++] == '-';
        for (; i < number.size(); ++i) {
            if (exponent < 1000000000000LL) exponent = exponent * 10 + (number[i] - '0');
        }
    }
    if (exponent_negative) exponent = -exponent;
    return place + exponent >= 1;
}

// Eight text bytes held in one 64-bit word, the first byte in the low bits.
std::uint64_t LoadText(const char* text) {
    std::uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, text, 8);
    } else {
        for (int i = 7; i >= 0; --i) word = word << 8 | static_cast<unsigned char>(text[i]);
    }
    return word;
}

void StoreText(char* out, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &word, 8);
    } else {
        for (int i = 0; i < 8; ++i, word >>= 8) out[i] = static_cast<char>(word & 0xFF);
    }
}

// Every number below 1000 as three digit values, the first in the low byte.
struct TripleTable {
    std::uint32_t digits[1000];
    constexpr TripleTable() : digits() {
        for (std::uint32_t i = 0; i < 1000; ++i) digits[i] = i / 100 | (i / 10 % 10) << 8 | (i % 10) << 16;
    }
};

constexpr TripleTable kTriples;

// The seven digits of rounded (in [10^6, 10^7)) as values in the low seven
// bytes of a word, the first digit lowest: the first digit, then two groups
// of three from the table. The top byte is zero.
std::uint64_t SevenDigits(std::uint32_t rounded) {
    const std::uint32_t first = rounded / 1000000;
    const std::uint32_t thousands = rounded / 1000;
    return first | std::uint64_t{kTriples.digits[thousands - first * 1000]} << 8 |
           std::uint64_t{kTriples.digits[rounded - thousands * 1000]} << 32;
}

// Digit values to text bytes ("0" for the top byte's zero).
constexpr std::uint64_t kZeroCharacters = 0x3030303030303030ull;

// How many of the seven digits remain once trailing zeros are dropped: the
// highest non-zero byte is the last of them, and the first digit is never a
// zero (so "| 1" changes nothing but tells the compiler the word is not 0).
int SignificantDigits(std::uint64_t digits) { return (std::bit_width(digits | 1) + 7) / 8; }

// For the rare paths: kept out of line, the fast path needs no stack frame.
#if defined(__GNUC__)
#define QUARVEL_OUT_OF_LINE __attribute__((noinline))
#else
#define QUARVEL_OUT_OF_LINE
#endif

// The text of a finite non-zero float from its seven digit values (digits,
// as SevenDigits gives them) and the decimal exponent of the first digit. The
// layouts store whole words and then count only the bytes of the text; out
// has room for kFloatTextMax bytes.
inline char* PutDigits(char* out, bool negative, std::uint64_t digits, int first) {
    const int count = SignificantDigits(digits);
    const std::uint64_t text = digits + kZeroCharacters;
    const int e = first + 1;  // the value is 0.d1d2... x 10^e
    *out = '-';
    out += negative ? 1 : 0;
    if (e >= 1 && e <= 7) {
        // The first e digits (zeros past the significant ones), then "." and the rest if any.
        StoreText(out, text);
        out[e] = '.';
        StoreText(out + e + 1, text >> (8 * e));
        return out + (count > e ? count + 1 : e);
    }
    if (e <= 0 && e >= -3) {
        StoreText(out, LoadText("0.000000"));
        StoreText(out + 2 - e, text);
        return out + 2 - e + count;
    }
    out[0] = static_cast<char>(text & 0xFF);
    out[1] = '.';
    StoreText(out + 2, text >> 8);
    out += count > 1 ? count + 1 : 1;
    *out++ = 'E';
    int exponent = first;
    if (exponent < 0) {
        *out++ = '-';
        exponent = -exponent;
    }
    if (exponent >= 10) *out++ = static_cast<char>('0' + exponent / 10);
    *out++ = static_cast<char>('0' + exponent % 10);
    return out;
}

// The text by the exact path, where the fast one cannot prove its rounding.
QUARVEL_OUT_OF_LINE char* PutExact(char* out, float value) {
    char seven[8];
    const int first = RoundSevenDigits(std::fabs(value), seven);
    seven[7] = '0';
    return PutDigits(out, std::signbit(value), LoadText(seven) - kZeroCharacters, first);
}

// "NAN", "INF" and "0" with the sign they take.
QUARVEL_OUT_OF_LINE char* PutSpecial(char* out, std::uint32_t magnitude_bits, bool negative) {
    std::string_view text = "0";
    if (magnitude_bits > 0x7F800000) {
        text = negative ? "-NAN" : "NAN";
    } else if (magnitude_bits == 0x7F800000) {
        text = negative ? "-INF" : "INF";
    }
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

}  // namespace

char* FloatToChars(char* out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = bits >> 31;
    bits &= 0x7FFFFFFF;
    if (bits - 1 >= 0x7F800000 - 1) return PutSpecial(out, bits, negative);  // 0, INF and NAN
    std::uint32_t rounded = 0;
    int first = 0;  // the value is d1.d2d3... x 10^first
    if (!RoundSevenDigitsFast(bits, rounded, first)) return PutExact(out, value);
    return PutDigits(out, negative, SevenDigits(rounded), first);
}

std::string FloatToStr(float value) {
    char text[kFloatTextMax];
    return std::string(text, FloatToChars(text, value));
}

namespace {

// Powers of ten that a double holds exactly, for the quotients below.
constexpr double kPowers10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};

// The plain form "[-]digits[.digits]" of at most nine digits that make a
// float-exact integer, as nearly every number of a scene reads: one pass, and
// the same quotient as the general reading below. False for anything else,
// which that reading then takes from the start.
inline QUARVEL_INLINE bool TryPlainDecimal(std::string_view text, float& value) {
    const char* p = text.data();
    const char* const end = p + text.size();
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    const char* const first = p;
    std::uint32_t mantissa = 0;  // wraps past nine digits, which are refused below
    while (p < end && static_cast<unsigned>(*p - '0') <= 9) {
        mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
    }
    std::ptrdiff_t digits = p - first;
    std::ptrdiff_t fraction = 0;
    if (p < end && *p == '.') {
        const char* const point = ++p;
        while (p < end && static_cast<unsigned>(*p - '0') <= 9) {
            mantissa = mantissa * 10 + static_cast<unsigned>(*p++ - '0');
        }
        fraction = p - point;
        digits += fraction;
    }
    if (p != end || digits == 0 || digits > 9 || mantissa > (std::uint32_t{1} << 24)) return false;
    const auto result = static_cast<float>(static_cast<double>(mantissa) / kPowers10[fraction]);
    value = negative ? -result : result;
    return true;
}

// The rest of the grammar: spaces, "+", exponents, long digit strings.
QUARVEL_OUT_OF_LINE bool TryGeneralDecimal(std::string_view text, float& value) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t number_begin = i;
    std::size_t digits = 0;
    // The digits as one integer while it stays small (it only grows, so once
    // past kExactFloatInteger it stays past), and how many follow the point.
    constexpr std::uint64_t kExactFloatInteger = std::uint64_t{1} << 24;
    std::uint64_t mantissa = 0;
    std::size_t fraction_digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') {
        if (mantissa <= kExactFloatInteger) mantissa = mantissa * 10 + static_cast<unsigned>(text[i] - '0');
        ++i, ++digits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            if (mantissa <= kExactFloatInteger) mantissa = mantissa * 10 + static_cast<unsigned>(text[i] - '0');
            ++i, ++digits, ++fraction_digits;
        }
    }
    if (digits == 0) return false;
    bool exponent = false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        exponent = true;
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    const std::size_t number_end = i;
    while (i < n && text[i] == ' ') ++i;
    if (i != n) return false;

    // Most texts are a float-exact integer over a float-exact power of ten
    // (10^10 = 2^10 x 9765625 is the last): one division rounds the quotient
    // correctly. It runs in double (or wider), and rounding the quotient of two
    // 24-bit numbers first to 50 bits or more and then to 24 gives the same
    // float as rounding it once.
    if (!exponent && mantissa <= kExactFloatInteger && fraction_digits <= 10) {
        const auto result = static_cast<float>(static_cast<double>(mantissa) / kPowers10[fraction_digits]);
        value = negative ? -result : result;
        return true;
    }

    const char* begin = text.data() + number_begin;
    const char* end = text.data() + number_end;
    float result = 0;
    const auto parsed = std::from_chars(begin, end, result, std::chars_format::general);
    if (parsed.ec == std::errc::result_out_of_range) {
        // Too large for a float fails; too small becomes zero.
        if (MagnitudeAtLeastOne(std::string_view(begin, static_cast<std::size_t>(end - begin)))) return false;
        result = 0;
    } else if (parsed.ec != std::errc() || parsed.ptr != end) {
        return false;
    }
    value = negative ? -result : result;
    return true;
}

}  // namespace

bool TryStrToFloat(std::string_view text, float& value) {
    // The plain path alone keeps this frame small: no register to save.
    return TryPlainDecimal(text, value) || TryGeneralDecimal(text, value);
}

}  // namespace quarvel
