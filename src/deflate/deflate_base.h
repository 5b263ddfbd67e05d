// Shared pieces of the encoder's units: the failing consistency check.
#pragma once

#include <cstdint>

namespace quarvel {

// Throws EDeflateCheckFailed with the check's text.
[[noreturn]] void DeflateCheckFailed(const char* text);

inline void DeflateCheck(bool condition, const char* text) {
    if (!condition) DeflateCheckFailed(text);
}

}  // namespace quarvel
