/*
 * Converts between 32-bit integers and text, and rounds doubles to integers. Parsing rests on
 * TryStrToInt, which reports bad input through its return value and then leaves the output
 * untouched; StrToIntDef turns that failure into the caller's fallback. The functions share no
 * state, so calls need no order.
 */
#include "platform/numbers.h"

#include <charconv>
#include <cmath>

namespace quarvel {

std::string IntToStr(std::int32_t value) {
    // The longest text, "-2147483648", takes 11 characters; to_chars adds no terminating zero, so
    // result.ptr marks the end.
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool TryStrToInt(std::string_view text, std::int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Refuses a text that ends before its first digit, such as "", "-" or "0x".
    if (i >= text.size()) return false;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0) return false;
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        // Testing after each digit keeps the next 64-bit multiplication from overflowing, however
        // long the text.
        if (magnitude > 0xFFFFFFFFull) return false;
    }
    if (hex) {
        auto bits = static_cast<std::uint32_t>(magnitude);
        // Negation wraps modulo 2^32: "-0x1" becomes 0xFFFFFFFF, hence -1.
        if (negative) bits = 0u - bits;
        value = static_cast<std::int32_t>(bits);
        return true;
    }
    if (negative ? magnitude > 2147483648ull : magnitude > 2147483647ull) return false;
    // Negated in 64 bits because 2147483648, allowed after a minus, does not fit the 32-bit type.
    value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                     : static_cast<std::int32_t>(magnitude);
    return true;
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback) {
    std::int32_t value = 0;
    return TryStrToInt(text, value) ? value : fallback;
}

std::int32_t RoundHalfEven(double value) {
    return static_cast<std::int32_t>(std::nearbyint(value));  // default rounding mode: ties to even
}

}  // namespace quarvel
