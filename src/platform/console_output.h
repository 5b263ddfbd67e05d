// Text for the standard streams written in one piece.
#pragma once

#include <cstdio>
#include <string_view>

namespace quarvel {

// Writes text to stream (stdout or stderr) after what the stream holds. On a
// Windows console it goes in one console call: the C library writes to a
// console, whose streams are unbuffered, one character at a time, and each
// character costs a round trip to the console (under Wine a fifth of a
// millisecond, so a line of a hundred characters takes 20 ms). Elsewhere it
// goes through the stream. Failures are the stream's, as for fputs.
void PutText(std::FILE* stream, std::string_view text);

}  // namespace quarvel
