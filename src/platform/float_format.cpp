#include "platform/float_format.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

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

// The fast path rounds with a table of powers of ten: 10^s = (P + r) x 2^q with
// P in [2^55, 2^56) and 0 <= r < 1 (r = 0 where 10^s has at most 56 significant
// bits). For v = m x 2^e the scaled value x = v x 10^s then lies in
// [m P, m P + m) x 2^(e+q), an interval narrow enough to decide floor(x + 1/2)
// unless x sits within the interval's width below a half.
struct PowerOfTen {
    std::uint64_t mantissa;  // P
    int exponent;            // q
    bool exact;              // r = 0
};

constexpr int kPowerBits = 56;
constexpr int kMinPower = -32;  // 6 - floor(log10 v) over all floats
constexpr int kMaxPower = 51;

// Unsigned 256-bit integer in 32-bit limbs, for building the table at compile time.
struct Wide {
    std::uint32_t limb[8] = {};
    constexpr int BitWidth() const {
        for (int i = 7; i >= 0; --i) {
            if (limb[i]) return 32 * i + std::bit_width(limb[i]);
        }
        return 0;
    }
    constexpr bool Bit(int i) const { return (limb[i / 32] >> (i % 32)) & 1; }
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
    // Bits [low, low + kPowerBits) as one number.
    constexpr std::uint64_t Top(int low) const {
        std::uint64_t value = 0;
        for (int i = kPowerBits - 1; i >= 0; --i) value = value << 1 | (low + i >= 0 && Bit(low + i) ? 1 : 0);
        return value;
    }
};

constexpr PowerOfTen MakePower(int s) {
    Wide number;
    if (s >= 0) {
        number.limb[0] = 1;
        for (int i = 0; i < s; ++i) number.MultiplySmall(10);
        const int low = number.BitWidth() - kPowerBits;  // q
        bool exact = true;
        for (int i = 0; i < low; ++i) exact = exact && !number.Bit(i);
        return {number.Top(low), low, exact};
    }
    // floor(2^n / 10^-s) with n chosen so that the quotient has kPowerBits bits:
    // n = kPowerBits - 1 + bit width of 10^-s. Dividing by 10 one step at a
    // time floors the quotient.
    Wide divisor;
    divisor.limb[0] = 1;
    for (int i = 0; i < -s; ++i) divisor.MultiplySmall(10);
    const int n = kPowerBits - 1 + divisor.BitWidth();
    number.limb[n / 32] = 1u << (n % 32);
    for (int i = 0; i < -s; ++i) number.DivideSmall(10);
    return {number.Top(0), -n, false};
}

struct PowerTable {
    PowerOfTen power[kMaxPower - kMinPower + 1];
    constexpr PowerTable() : power() {
        for (int s = kMinPower; s <= kMaxPower; ++s) power[s - kMinPower] = MakePower(s);
    }
};

constexpr PowerTable kPowers;

static_assert(kPowers.power[0 - kMinPower].mantissa == 1ull << 55 && kPowers.power[0 - kMinPower].exact);
static_assert(kPowers.power[24 - kMinPower].exact && !kPowers.power[25 - kMinPower].exact);  // 5^24 < 2^56 < 5^25
static_assert(kPowers.power[-1 - kMinPower].mantissa == 0xCCCCCCCCCCCCCCull);

// floor(log10 v) for v in [2^b, 2^(b+1)) is floor(b log10 2) or one more.
constexpr int FloorLog10Pow2(int b) { return (b * 78913) >> 18; }
static_assert(FloorLog10Pow2(-150) == -46 && FloorLog10Pow2(-149) == -45 && FloorLog10Pow2(-1) == -1 &&
              FloorLog10Pow2(0) == 0 && FloorLog10Pow2(3) == 0 && FloorLog10Pow2(4) == 1 && FloorLog10Pow2(127) == 38);

constexpr int kMinBinade = -149;  // v = m x 2^(b-23) with m in [2^23, 2^24), subnormals normalised
constexpr int kMaxBinade = 127;

// For the binade b, the smallest 24-bit m with m x 2^(b-23) >= 10^(floor(b log10 2) + 1),
// or 2^24 when the binade holds no such value: one comparison then gives floor(log10 v).
constexpr std::uint32_t DecadeThreshold(int b) {
    const int j = FloorLog10Pow2(b) + 1;
    Wide quotient;  // ceil(10^j / 2^(b-23))
    if (j >= 0) {
        quotient.limb[0] = 1;
        for (int i = 0; i < j; ++i) quotient.MultiplySmall(10);
        if (b >= 23) {
            bool rest = false;
            for (int i = 0; i < b - 23; ++i) {
                rest = rest || (quotient.limb[0] & 1);
                quotient.DivideSmall(2);
            }
            if (rest) quotient.AddOne();
        } else {
            for (int i = 0; i < 23 - b; ++i) quotient.MultiplySmall(2);
        }
    } else {
        // 2^(23-b) / 10^-j is never a whole number: the ceiling is the floor plus one.
        const int n = 23 - b;
        quotient.limb[n / 32] = 1u << (n % 32);
        for (int i = 0; i < -j; ++i) quotient.DivideSmall(10);
        quotient.AddOne();
    }
    return quotient.BitWidth() > 24 ? (1u << 24) : quotient.limb[0];
}

struct ThresholdTable {
    std::uint32_t threshold[kMaxBinade - kMinBinade + 1];
    constexpr ThresholdTable() : threshold() {
        for (int b = kMinBinade; b <= kMaxBinade; ++b) threshold[b - kMinBinade] = DecadeThreshold(b);
    }
};

constexpr ThresholdTable kThresholds;

static_assert(kThresholds.threshold[3 - kMinBinade] == 0xA00000);   // 10 = 0xA00000 x 2^-20
static_assert(kThresholds.threshold[0 - kMinBinade] == 1u << 24);   // [1, 2) holds no 10
static_assert(kThresholds.threshold[-4 - kMinBinade] == 0xCCCCCD);  // the float nearest above 0.1

// The 7-digit half-up rounding of the exact value of a finite, positive float
// given by its bits: rounded = the digits as one integer in [10^6, 10^7), first
// = the decimal exponent of the first digit. False where the fast path cannot
// prove the result; the caller then takes the exact path.
bool RoundSevenDigitsFast(std::uint32_t bits, std::uint32_t& rounded, int& first) {
    const std::uint32_t biased = bits >> 23;
    const std::uint32_t fraction = bits & 0x7FFFFF;
    std::uint64_t m = biased ? (fraction | 0x800000) : fraction;
    int e = biased ? static_cast<int>(biased) - 150 : -149;
    const int normalize = 24 - std::bit_width(m);  // subnormals: m gets 24 bits too
    m <<= normalize;
    e -= normalize;
    const int b = e + 23;
    if (b < kMinBinade || b > kMaxBinade) return false;
    const int k = FloorLog10Pow2(b) + (m >= kThresholds.threshold[b - kMinBinade] ? 1 : 0);  // floor(log10 v)
    const int s = 6 - k;  // x = v x 10^s lies in [10^6, 10^7)
    if (s < kMinPower || s > kMaxPower) return false;
    const PowerOfTen& power = kPowers.power[s - kMinPower];
    // X = m x P in two 64-bit halves (X < 2^80), then x = X / 2^t with t in
    // 55..60: shifted by 64 - t, the integer part is in high and the fraction
    // in low, as units of 2^-64.
    const int t = -(e + power.exponent);
    if (t < 55 || t > 63) return false;
    const int d = 64 - t;
    const std::uint64_t low_product = m * (power.mantissa & 0xFFFFFFFF);
    const std::uint64_t high_product = m * (power.mantissa >> 32);
    const std::uint64_t x_low = low_product + (high_product << 32);
    const std::uint64_t x_high = (high_product >> 32) + (x_low < low_product ? 1 : 0);
    const std::uint64_t high = x_high << d | x_low >> (64 - d);
    const std::uint64_t low = x_low << d;
    const std::uint64_t width = power.exact ? 0 : m << d;  // x lies in [high.low, high.low + width)

    constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
    if (low < kHalf && kHalf - low <= width) return false;  // a half may lie within reach
    rounded = static_cast<std::uint32_t>(high) + (low >= kHalf ? 1 : 0);
    first = k;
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

// The seven digits of rounded (in [10^6, 10^7)) and an eighth "0", as text
// bytes: the integer is split into halves of four digits, pairs and single
// digits, side by side in the lanes of one word.
std::uint64_t SevenDigitText(std::uint32_t rounded) {
    // Eight digits with a leading zero: lanes of 32 bits hold 0ddd and dddd.
    std::uint64_t x = rounded / 10000 | std::uint64_t{rounded % 10000} << 32;
    const std::uint64_t hundreds = ((x * 5243) >> 19) & 0x0000007F0000007Full;  // lane / 100
    x = hundreds | (x - hundreds * 100) << 16;                                 // 16-bit lanes of two digits
    const std::uint64_t tens = ((x * 103) >> 10) & 0x000F000F000F000Full;       // lane / 10
    x = tens | (x - tens * 10) << 8;                                            // one digit a byte
    return (x >> 8) + 0x3030303030303030ull;  // the leading zero dropped, a zero byte on top
}

// How many of the seven digits remain once trailing zeros are dropped (at
// least one: the first digit is never a zero). The eighth byte is "0".
int SignificantDigits(std::uint64_t text) {
    return 8 - std::countl_zero(text ^ 0x3030303030303030ull) / 8;
}

}  // namespace

char* FloatToChars(char* out, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = bits >> 31;
    bits &= 0x7FFFFFFF;
    const auto put = [&out](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        return out + text.size();
    };
    if (bits > 0x7F800000) return put(negative ? "-NAN" : "NAN");
    if (bits == 0x7F800000) return put(negative ? "-INF" : "INF");
    if (bits == 0) return put("0");

    int first = 0;  // the value is d1.d2d3... x 10^first
    std::uint32_t rounded = 0;
    std::uint64_t digits = 0;  // the seven digit bytes and a "0"
    if (RoundSevenDigitsFast(bits, rounded, first)) {
        digits = SevenDigitText(rounded);
    } else {
        char seven[8];
        first = RoundSevenDigits(std::fabs(value), seven);
        seven[7] = '0';
        digits = LoadText(seven);
    }
    const int count = SignificantDigits(digits);
    const int e = first + 1;  // the value is 0.d1d2... x 10^e

    // The layouts store whole words and then count only the bytes of the text.
    if (negative) *out++ = '-';
    if (e >= 1 && e <= 7) {
        // The first e digits (zeros past the significant ones), then "." and the rest if any.
        StoreText(out, digits);
        out[e] = '.';
        StoreText(out + e + 1, digits >> (8 * e));
        return out + (count > e ? count + 1 : e);
    }
    if (e <= 0 && e >= -3) {
        std::memcpy(out, "0.000000", 8);
        StoreText(out + 2 - e, digits);
        return out + 2 - e + count;
    }
    out[0] = static_cast<char>(digits & 0xFF);
    out[1] = '.';
    StoreText(out + 2, digits >> 8);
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

std::string FloatToStr(float value) {
    char text[kFloatTextMax];
    return std::string(text, FloatToChars(text, value));
}

bool TryStrToFloat(std::string_view text, float& value) {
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
    constexpr double kPowers10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10};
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

}  // namespace quarvel
