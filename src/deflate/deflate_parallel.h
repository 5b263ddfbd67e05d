// The parallel encoder's pieces that the code paths build on (the segment
// parser, deflate_encoder_impl.h) and that the coordinator joins
// (deflate_parallel.cpp). Only the encoder's own sources include this header.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "deflate/deflate.h"
#include "deflate/deflate_encoder.h"

namespace quarvel {

// A round's state as two parses compare it (the window's tables follow from
// the bytes, see lazy_parser.h).
struct TDfSnapshot {
    std::uint64_t position;  // input offset of the round
    std::size_t token;       // tokens of the record before the round
    std::uint32_t pendingLength, pendingDistance, carriedLength, carriedDistance;
    std::uint8_t pendingByte, carriedByte, literalsInRow, adaptPending;

    bool SameRound(const TDfSnapshot& other) const;
};

// Sums over a parse's tokens that the block replay needs.
struct TDfTokenSums {
    std::uint64_t matches = 0, covered = 0, extraBits = 0;

    void Add(std::uint32_t token) {
        const std::uint32_t match = token >> 31;
        // A match's distance - 1 is in the low 16 bits; a distance code's
        // extra bits are 0 up to distance 4, then the bit width of
        // distance - 1, less 2.
        const auto width = static_cast<std::uint32_t>(std::bit_width(token & 0xFFFF));
        matches += match;
        covered += match != 0 ? ((token >> 16) & 0xFF) + 3 : 1;
        extraBits += match != 0 && width > 2 ? width - 2 : 0;
    }
    TDfTokenSums operator-(const TDfTokenSums& other) const {
        return {matches - other.matches, covered - other.covered, extraBits - other.extraBits};
    }
};

// What a segment parse found: its tokens (a literal that shares its round
// with the match after it carries kDfJoinedLiteral) and the states of its
// rounds in two zones: the head zone, from its start, where the parse before
// it may meet it, and the tail zone, where it may meet the parse after it.
struct TDfParseRecord {
    std::uint64_t base = 0;       // input offset of the window's position 0
    std::uint64_t headEnd = 0;    // rounds before this are in the head zone
    std::uint64_t tailStart = 0;  // rounds from this on are in the tail zone
    std::uint64_t stopAt = 0;     // the parse stops at the first round from here on
    bool stopWhenSettled = false; // ... or at the first round after the adaptation test
    bool ended = false;           // the parse reached the end of the input
    std::size_t tailTokens = 0;   // when ended: the tokens put after the last round begin here
    std::int64_t lastRound = -1;  // tokens before the last round (negative: before these tokens)

    std::vector<std::uint32_t> tokens;
    std::vector<TDfTokenSums> sums;  // sums[m]: over tokens [0, kSumStride m)
    std::vector<TDfSnapshot> head, tail;
    static constexpr std::size_t kSumStride = 64;

    std::size_t TokenCount() const { return tokens.size(); }
    void AddTokens(const std::uint32_t* first, std::size_t count);
    void AddSnapshot(const TDfSnapshot& snapshot, bool inHead, bool inTail);
};

// The literal token's mark for "the match token after it is of the same round".
constexpr std::uint32_t kDfJoinedLiteral = 0x100;

// A parse over a stretch of the input that can be stopped and carried on.
class TDfSegmentParser {
public:
    virtual ~TDfSegmentParser() = default;
    // Rounds until the record says stop or the input ends; then the last
    // positions too.
    virtual void Run(TDfParseRecord& record) = 0;
    virtual bool Settled() const = 0;
};

// A parser over input from its position on, with the given settings (which it
// keeps using and, unless settled, may adapt); the first prime positions are
// hashed and passed without tokens. On each code path (deflate_plain.cpp,
// deflate_sse2.cpp); the caller owns the result.
TDfSegmentParser* NewSegmentParserPlain(Stream* input, TDeflateHelper& settings, bool settled, std::uint32_t prime);
TDfSegmentParser* NewSegmentParserSse2(Stream* input, TDeflateHelper& settings, bool settled, std::uint32_t prime);

// NewSegmentParserPlain or NewSegmentParserSse2, as DeflateStaticDynamic
// chooses for path.
TDfSegmentParser* NewSegmentParser(TDfCodePath path, Stream* input, TDeflateHelper& settings, bool settled,
                                   std::uint32_t prime);

// Deflate's parallel road (deflate_parallel.cpp): settings as DeflateOn has
// made them effective, mode not store-only.
std::uint32_t DeflateParallel(TDfCodePath path, TDfMode mode, Stream* source, Stream* destination,
                              const TDeflateHelper& settings, int workers, std::size_t segmentSize);

}  // namespace quarvel
