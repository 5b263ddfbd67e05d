// A plain model of the encoder's parse, written for clarity, not speed: byte
// by byte comparisons, 64-bit positions, the whole input in memory. The
// encoder's word compares, modular positions and packed tokens must give the
// same blocks of tokens.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "deflate/token_buffer.h"

namespace quarvel::test {

// A positive chainLimit must be at least 4: findMatch may take a quarter of it, and a count that
// starts at 0 is already past the test for 0 after the first decrement.
struct ReferenceSettings {
    std::int64_t sufficientLength;
    std::int64_t chainLimit;
    std::int64_t lazyLimit;
    bool adapt;  // preset "n" still selected
    std::int64_t history = 32768;
};

// Returns the tokens block by block, in input order; empty input gives one empty block. The
// settings are passed by value because the adaptation below changes them.
inline std::vector<std::vector<TDfToken>> ReferenceParse(const std::string& text, ReferenceSettings s) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t size = static_cast<std::int64_t>(text.size());
    const std::int64_t history = s.history;
    // Sized so that a longest match always fits while input remains. With the default history,
    // current is at most 16383 + 32768 = 49151 past bufferOffset, which leaves 259 of the 49410
    // bytes ahead of it.
    const std::int64_t bufferSize = history + 16384 + 258;

    // Window state, as input offsets.
    std::int64_t bufferOffset = 0;
    std::int64_t dataEnd = std::min(size, bufferSize);
    bool moreInput = dataEnd > 0;
    std::int64_t current = 0;
    std::int64_t windowStart = 0;
    // False until the window holds history bytes; from then on windowStart moves along with
    // current.
    bool startFollows = false;
    std::vector<std::int64_t> head(16384, -1);
    std::vector<std::int64_t> link(history, -1);
    // Bytes not read yet are zero to the hash (the buffer's spare bytes).
    const auto at = [&](std::int64_t i) -> std::uint32_t { return i < dataEnd ? in[i] : 0; };
    std::uint32_t rolling = dataEnd >= 2 ? ((in[0] << 5) ^ in[1]) & 0x3FFF : 0;
    // Each position must be inserted once and in order, since only byte p + 2 is added to the
    // hash. Three shifts by 5 push a byte out of the 14 bits, so just the bytes p to p + 2 count:
    // "abc" gives 0x0823.
    const auto insert = [&](std::int64_t p) {
        rolling = ((rolling << 5) ^ at(p + 2)) & 0x3FFF;
        link[p % history] = head[rolling];
        head[rolling] = p;
    };
    // No bytes move here; only dataEnd, the limit of what the parse may see, grows. In a long
    // input the first slide, at windowStart 16384, takes it from 49410 to 65794.
    const auto slide = [&] {
        bufferOffset = windowStart;
        const std::int64_t got = std::min(size, bufferOffset + bufferSize) - dataEnd;
        if (got == 0) moreInput = false;
        dataEnd += got;
    };

    struct Found {
        std::int64_t length = 0, distance = 0;
        std::uint8_t byte = 0;
    };
    // Sets r.byte in every case, as the caller needs it for a literal, but length and distance
    // only when it returns true. With a match pending, only a longer one counts as found.
    const auto findMatch = [&](std::int64_t sufficient, std::int64_t pendingLength, Found& r) {
        insert(current);
        std::int64_t c = link[current % history];
        r.byte = in[current];
        const std::int64_t longest = std::min<std::int64_t>(258, dataEnd - current);
        sufficient = std::min(sufficient, longest);
        std::int64_t best = 2;
        if (pendingLength != 0) {
            if (pendingLength > longest) return false;
            best = pendingLength;
        }
        // A pending match that is already long enough gets a quarter of the search: 8 candidates
        // instead of 32.
        std::int64_t steps = best < sufficient ? s.chainLimit : s.chainLimit / 4;
        std::int64_t distance = 0;
        while (c != -1 && c >= windowStart && c < current) {
            // Filters out candidates that cannot beat best: a longer match must also agree at
            // offsets best - 1 and best.
            if (in[c] == in[current] && in[c + 1] == in[current + 1] && in[c + best - 1] == in[current + best - 1] &&
                at(c + best) == at(current + best)) {
                std::int64_t length = 2;
                while (length < longest && in[c + length] == in[current + length]) ++length;
                // The chain runs from newest to oldest, so the strict comparison keeps the nearest
                // of equally long matches.
                if (length > best) {
                    best = length;
                    distance = current - c;
                    if (best >= sufficient) break;
                }
            }
            if (--steps == 0) break;
            c = link[c % history];
        }
        if (best < 3 || pendingLength >= best) return false;
        r.length = best;
        r.distance = distance;
        return true;
    };
    const auto step = [&] {
        ++current;
        if (startFollows) {
            ++windowStart;
            if (moreInput && windowStart - bufferOffset >= 16384) slide();
        } else if (current - windowStart == history) {
            startFollows = true;
        }
    };
    const auto advance = [&](std::int64_t count, std::int64_t hashCount) {
        // A smaller hashCount means findMatch has already inserted current. For a match of 5 at
        // 100, the failed search at 101 hashed 101, so advance(4, 3) hashes 102 to 104 and ends at
        // 105.
        const std::int64_t first = hashCount < count ? current + 1 : current;
        for (std::int64_t p = first; p < first + hashCount; ++p) insert(p);
        current += count;
        if (startFollows) {
            windowStart += count;
            if (moreInput && windowStart - bufferOffset >= 16384) slide();
        } else if (current - windowStart >= history) {
            windowStart = current - history;
            startFollows = true;
        }
        if (windowStart - bufferOffset >= 16384) slide();
    };

    // Block state.
    std::vector<std::vector<TDfToken>> blocks(1);
    std::int64_t literals = 0, matches = 0, covered = 0, zeros = 0, distanceExtraBits = 0;
    const auto blockFull = [&] {
        const std::int64_t tokens = literals + matches;
        // Estimated size in bytes. With 3000 matches, 5192 literals and 24000 extra bits it is
        // 104536 / 8 = 13067, so the block ends early if it covers at least 26136 bytes.
        const std::int64_t rough = (13 * matches + 8 * literals + distanceExtraBits) / 8;
        if (tokens % 8192 == 0 && matches < literals && rough < covered / 2) return true;
        // Uses >= because a full block can still receive tokens before the main loop opens the
        // next one.
        return matches >= 32768 || tokens >= 32768;
    };
    const auto putLiteral = [&](std::uint8_t b) {
        blocks.back().push_back({0, 0, b});
        ++literals;
        ++covered;
        if (b == 0) ++zeros;
        return blockFull();
    };
    const auto putMatch = [&](std::int64_t length, std::int64_t distance) {
        blocks.back().push_back({static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance), 0});
        ++matches;
        covered += length;
        int code = 29;
        while (kDistanceBase[static_cast<std::size_t>(code)] > distance) --code;
        distanceExtraBits += kDistanceExtra[static_cast<std::size_t>(code)];
        return blockFull();
    };

    Found pending, result;
    bool full = false, adaptPending = true;
    while (dataEnd - current >= 3) {
        // Decided once, at exactly 1024 bytes covered in a block. A match that jumps from 1020 to
        // 1028 misses the point, and the check stays open for the next block.
        if (adaptPending && covered == 1024) {
            if (s.adapt && zeros == 0) {
                s.sufficientLength *= 2;
                s.lazyLimit *= 2;
                s.chainLimit *= 2;
            }
            adaptPending = false;
        }
        if (full) {
            blocks.emplace_back();
            literals = matches = covered = zeros = distanceExtraBits = 0;
            full = false;
        }
        bool found = findMatch(s.sufficientLength, pending.length, result);
        // Distances above 4096 need 11 or more extra bits, so a match of only 3 bytes gains little
        // there.
        if (found && result.length == 3 && result.distance > 4096) found = false;
        if (found) {
            // The new match starts one byte later and is longer, so the pending one shrinks to its
            // first byte as a literal.
            if (pending.length != 0) full = putLiteral(pending.byte);
            pending = result;
            step();
            if (pending.length >= s.lazyLimit) {
                full = putMatch(pending.length, pending.distance);
                advance(pending.length - 1, pending.length - 1);
                pending.length = 0;
            }
        } else if (pending.length != 0) {
            full = putMatch(pending.length, pending.distance);
            advance(pending.length - 1, pending.length - 2);
            pending.length = 0;
        } else {
            full = putLiteral(result.byte);
            step();
        }
    }
    // A match still pending here began 3 bytes before the end and has length 3, so it covers the
    // rest exactly. Otherwise at most 2 bytes remain, as literals.
    if (pending.length != 0)
        putMatch(pending.length, pending.distance);
    else
        while (current < dataEnd) putLiteral(in[current++]);
    return blocks;
}

}  // namespace quarvel::test
