// Integer conversions that never depend on the process locale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel {

// Decimal text of a signed 32-bit integer: "-" for negatives, no "+", no leading zeros.
std::string IntToStr(std::int32_t value);

// The standard text-to-integer rule: optional leading blanks, an optional "+" or
// "-", then decimal digits, or hexadecimal digits introduced by "$", "x" or "0x"
// (either case); nothing after the digits. Decimal values must fit the signed
// 32-bit range; hexadecimal ones may use all 32 bits (0xFFFFFFFF reads as -1).
bool TryStrToInt(std::string_view text, std::int32_t& value);
std::int32_t StrToIntDef(std::string_view text, std::int32_t fallback);

// The nearest integer, halves going to the even neighbour (percentages and
// scaled values are rounded this way).
std::int32_t RoundHalfEven(double value);

}  // namespace quarvel
