// Text forms of 32-bit floats with "." as the decimal separator, independent of
// the process locale.
#pragma once

#include <string>
#include <string_view>

namespace quarvel {

// The general format with 7 significant digits: the exact binary value is
// rounded at the 7th significant digit, a following digit of 5 or more rounding
// the magnitude up (not half-to-even). Fixed notation when the decimal exponent
// E of 0.d1d2... x 10^E lies in -3..7, else d1.d2...E<E-1> ("1E-5", "1.234568E7").
// Trailing zeros are dropped; 0 and -0 give "0"; "INF", "-INF", "NAN", "-NAN".
std::string FloatToStr(float value);

// The same text written to out, which must hold kFloatTextMax bytes (the text
// is at most 13, "-1.234567E-45"; the bytes past it are scratch); returns the
// end of the text.
inline constexpr int kFloatTextMax = 24;
char* FloatToChars(char* out, float value);

// Optional leading spaces, optional "+" or "-", digits with an optional "." and
// fraction digits (".5" and "5." are accepted, a lone "." is not), an optional
// exponent ("E" or "e", optional sign, at least one digit), optional trailing
// spaces. The value is rounded to the nearest float. Anything else fails, and so
// does a value beyond the float range; a value too small for a float gives 0.
bool TryStrToFloat(std::string_view text, float& value);

}  // namespace quarvel
