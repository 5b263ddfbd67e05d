#include "platform/float_format.h"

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

}  // namespace

std::string FloatToStr(float value) {
    if (std::isnan(value)) return std::signbit(value) ? "-NAN" : "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    if (value == 0) return "0";

    char seven[7];
    const int first = RoundSevenDigits(std::fabs(value), seven);
    int count = 7;
    while (count > 1 && seven[count - 1] == '0') --count;
    const int e = first + 1;  // the value is 0.d1d2... x 10^e

    std::string text;
    if (value < 0) text += '-';
    if (e >= -3 && e <= 7) {
        if (e >= 1) {
            for (int i = 0; i < e; ++i) text += i < count ? seven[i] : '0';
            if (count > e) {
                text += '.';
                text.append(seven + e, static_cast<std::size_t>(count - e));
            }
        } else {
            text += "0.";
            text.append(static_cast<std::size_t>(-e), '0');
            text.append(seven, static_cast<std::size_t>(count));
        }
        return text;
    }
    text += seven[0];
    if (count > 1) {
        text += '.';
        text.append(seven + 1, static_cast<std::size_t>(count - 1));
    }
    text += 'E';
    if (first < 0) text += '-';
    text += std::to_string(first < 0 ? -first : first);
    return text;
}

bool TryStrToFloat(std::string_view text, float& value) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    const std::size_t number_begin = i;
    std::size_t digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    const std::size_t number_end = i;
    while (i < n && text[i] == ' ') ++i;
    if (i != n) return false;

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
