/*
 * Changes the deflate settings and raises the encoder's errors. Each single-value setter ignores
 * an unchanged value and otherwise marks the preset letter '?', while SetPresetLetter sets the
 * options and the three limits together from a table. The fields are public, so a direct
 * assignment skips both the raising to 4 and the letter.
 */
#include "deflate/deflate_base.h"

#include <limits>

#include "deflate/deflate.h"

namespace quarvel {

namespace {

// A limit changed through a setter: below 4 means 4, except -1 ("no limit").
std::int32_t RaisedLimit(std::int32_t value) { return value < 4 && value != -1 ? 4 : value; }

// Twice value without running past the 32-bit range.
std::int32_t Doubled(std::int32_t value) {
    // Doubled in 64 bits, then clamped: 1500000000 gives 2147483647.
    const std::int64_t twice = std::int64_t{value} * 2;
    constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(twice < kMin ? kMin : twice > kMax ? kMax : twice);
}

}  // namespace

void DeflateCheckFailed(const char* text) { throw EDeflateCheckFailed(text); }

EDeflateError::EDeflateError(const std::string& cause)
    : Error("Deflate error. (Internal cause: " + cause + ")"), cause_(cause) {}

void TDeflateHelper::SetSufficientLength(std::int32_t value) {
    // Compares the value before it is raised: 2 on a limit of 4 leaves 4 but still turns the
    // letter to '?'.
    if (value == SufficientLength) return;
    SufficientLength = RaisedLimit(value);
    PresetLetter = '?';
}

void TDeflateHelper::SetChainLimit(std::int32_t value) {
    if (value == ChainLimit) return;
    ChainLimit = RaisedLimit(value);
    PresetLetter = '?';
}

void TDeflateHelper::SetLazyLimit(std::int32_t value) {
    if (value == LazyLimit) return;
    LazyLimit = RaisedLimit(value);
    PresetLetter = '?';
}

// From preset "n", 16, 24 and 32 become 32, 48 and 64, and the letter ends as '?'.
void TDeflateHelper::DoubleSearchLimits() {
    SetSufficientLength(Doubled(SufficientLength));
    SetLazyLimit(Doubled(LazyLimit));
    SetChainLimit(Doubled(ChainLimit));
}

void TDeflateHelper::SetOptions(std::int32_t bits) {
    if (bits == Options) return;
    Options = bits;
    PresetLetter = '?';
}

void TDeflateHelper::SetPresetLetter(char letter) {
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    // A new helper already carries 'n', so choosing "n" on it keeps the field defaults 8, 32 and
    // 16, not the table's row.
    if (letter == PresetLetter) return;
    struct Preset {
        char letter;
        std::int32_t clear, set;  // Options bits
        std::int32_t sufficient, chain, lazy;
    };
    static constexpr Preset kPresets[] = {
        {'0', 15, 1, 8, 32, 16}, {'2', 0, 15, 8, 32, 16}, {'f', 0, 7, 4, 32, 6},
        {'n', 0, 15, 16, 32, 24}, {'s', 0, 7, 4, 4, 4},   {'x', 0, 15, 64, 4096, 258},
    };
    for (const Preset& p : kPresets) {
        if (p.letter != letter) continue;
        PresetLetter = letter;
        // Only "0" clears bits. "f" and "s" leave the lazy bit as it was: options 15 stay 15, but
        // 1, left by "0", becomes 7.
        Options = (Options & ~p.clear) | p.set;
        SufficientLength = p.sufficient;
        ChainLimit = p.chain;
        LazyLimit = p.lazy;
        return;
    }
}

// A setting added to the class must be copied here too, or it is silently lost.
void TDeflateHelper::TakeSettings(const TDeflateHelper& other) {
    SufficientLength = other.SufficientLength;
    ChainLimit = other.ChainLimit;
    LazyLimit = other.LazyLimit;
    ProgressHook = other.ProgressHook;
    Options = other.Options;
    SourceSize = other.SourceSize;
    HistorySize = other.HistorySize;
    PresetLetter = other.PresetLetter;
    Workers = other.Workers;
    SegmentSize = other.SegmentSize;
}

}  // namespace quarvel
