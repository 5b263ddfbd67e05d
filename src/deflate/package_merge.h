// Length-limited prefix code lengths by the package-merge algorithm.
#pragma once

#include <cstdint>

namespace quarvel {

// Writes the optimal code length (at most maxLength) of each of the count
// symbols with the given weights into lengths[start] .. lengths[start + count - 1].
// Unused symbols get 0; with fewer than two used symbols the used one (or
// symbol 0 when none is) gets length 1.
void GenerateCodeLengths(int maxLength, const std::uint32_t* weights, int count, std::uint8_t* lengths,
                         int start);
// The same lengths, always from the lists of the package merge (for tests:
// GenerateCodeLengths takes a shorter way to them where it can).
void GenerateCodeLengthsByMerge(int maxLength, const std::uint32_t* weights, int count, std::uint8_t* lengths,
                                int start);

}  // namespace quarvel
