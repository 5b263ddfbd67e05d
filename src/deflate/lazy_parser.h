// The lazy parse: the rounds that turn the match finder's findings into
// literals and matches, built once per code path (code_paths.h). The one-core
// encoder runs it over the whole input (deflate_encoder_impl.h); the parallel
// encoder runs it over segments and joins the parses (deflate_parallel.cpp).
// Only the encoder's own sources include this header.
//
// One-step lazy evaluation. A match found at a position waits (pending) while
// the next position is searched for a strictly longer one; when that search
// succeeds, the waiting match gives way to its first byte as a literal. A
// match of LazyLimit or more is taken at once. A three-byte match farther back
// than 4,096 costs more than three literals and counts as none.
//
// Adaptation. Preset "n" looks at the block once it covers exactly 1,024
// bytes: a block that starts like text (no zero byte) runs with deeper
// searches from there on. The test is made at the first round whose block
// covers exactly 1,024 bytes, which may be in a later block when matches step
// over the mark.
//
// Noise. After a few literals in a row the next positions mostly start no
// match either, so they become literals a run at a time (PassUnmatched), up to
// the next block test or adaptation test. A match that ends the run is taken
// up by the next round (carried). A run gives the tokens that single rounds
// would, wherever it is cut.
//
// What a round depends on. The window's tables over the last historySize
// positions (every position enters the hash in order, so they follow from the
// bytes alone), the position, the pending match, a carried match, the
// literals in a row (up to kDfRunAfter), the settings and whether the
// adaptation test is still to come; while it is, also the counts of the block
// being collected. Nothing else: where the buffer slides changes no token (a
// slide comes at the first step past the window's 16 KB stretch, and a match
// starts before that step, so no position hashed before a refill reads past
// the data); where the blocks end changes no token once the adaptation test is
// made.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "deflate/deflate.h"
#include "deflate/deflate_base.h"
#include "deflate/input_window_impl.h"
#include "deflate/token_buffer.h"

namespace quarvel {

// A match of three bytes farther back than this costs more than three literals.
constexpr std::uint32_t kDfFarThree = 4096;
// Literals in a row after which the next positions are searched as a run.
constexpr std::uint32_t kDfRunAfter = 8;
// The covered bytes of a block at which preset "n" adapts.
constexpr std::uint32_t kDfAdaptAt = 1024;

// The state a round starts from, besides the window's tables (see above).
struct TDfRoundState {
    TDfMatch pending;     // length 0: none
    TDfMatch result;      // the match found at the position by a run, when carried
    bool carried = false;
    std::uint32_t literalsInRow = 0;
    bool adaptPending = true;
};

// Hooks of TDfLazyParser::Run:
//   bool Stop(position, state)  asked at the top of every round
//   std::uint32_t RunRoom(pos)  most positions a run may pass from pos on
//   void BlockFull()            the block is full: take its tokens, Reset
//   void Joined()               the literal just put and the match put next
//                               belong to one round (the block test is made
//                               after the match only)
template <typename Code>
class TDfLazyParser {
public:
    TDfLazyParser(TDfMatchFinder<Code>& window, TDfLZStream& tokens, TDeflateHelper& settings)
        : window_(window),
          tokens_(tokens),
          settings_(settings),
          literalStore_(std::make_unique_for_overwrite<std::uint8_t[]>(TDfLZStream::kCheckpoint)),
          sufficientLength_(settings.SufficientLength),
          lazyLimit_(settings.LazyLimit) {}

    // Rounds while at least 3 bytes are ahead and hooks.Stop is false.
    template <typename Hooks>
    void Run(Hooks& hooks);
    // The last one or two positions, after Run has passed the others.
    void Finish();
    // The adaptation test is behind (or was never to come).
    void Settle() { state.adaptPending = false; }

    TDfRoundState state;
    bool full = false;  // the block is to be written at the next round

private:
    void Adapt();

    TDfMatchFinder<Code>& window_;
    TDfLZStream& tokens_;
    TDeflateHelper& settings_;
    const std::unique_ptr<std::uint8_t[]> literalStore_;
    std::int32_t sufficientLength_;
    std::int64_t lazyLimit_;
};

template <typename Code>
void TDfLazyParser<Code>::Adapt() {
    if (settings_.PresetLetter == 'n' && tokens_.litLenCounts[0] == 0) {
        settings_.DoubleSearchLimits();
        window_.chainLimit = settings_.ChainLimit;
        sufficientLength_ = settings_.SufficientLength;
        lazyLimit_ = settings_.LazyLimit;
    }
    state.adaptPending = false;
}

template <typename Code>
template <typename Hooks>
void TDfLazyParser<Code>::Run(Hooks& hooks) {
    // The round state in locals for the loop: to the compiler, the stores
    // into the tables and the token buffer could change the members.
    TDfMatchFinder<Code>& window = window_;
    TDfLZStream& tokens = tokens_;
    // (Each piece of the state a local of its own: the address of result goes
    // to PassUnmatched, and the rest is best kept apart from it.)
    TDfMatch pending = state.pending;
    TDfMatch result = state.result;
    bool carried = state.carried;
    std::uint32_t literalsInRow = state.literalsInRow;
    bool adaptPending = state.adaptPending;
    bool blockFull = full;
    std::int32_t sufficientLength = sufficientLength_;
    std::int64_t lazyLimit = lazyLimit_;
    std::uint8_t* const literals = literalStore_.get();
    while (window.BytesAhead() == 3) {
        if (hooks.Stop(window.Position(), TDfRoundState{pending, result, carried, literalsInRow, adaptPending})) break;
        if (adaptPending && tokens.CoveredBytes() == kDfAdaptAt) {
            Adapt();
            adaptPending = false;
            sufficientLength = sufficientLength_;
            lazyLimit = lazyLimit_;
        }
        if (blockFull) {
            hooks.BlockFull();
            blockFull = false;
        }
        // The search's finding in a local of its own: result lives in memory
        // for PassUnmatched, and a copy out of it just after the search's
        // stores into it would wait for them.
        TDfMatch match;
        bool found = carried;
        if (carried) {
            match = result;
        } else {
            found = window.FindMatch(sufficientLength, pending.length, match);
            if (found && match.length == 3 && match.distance > kDfFarThree) found = false;
        }
        carried = false;
        if (found) {
            literalsInRow = 0;
            const bool gaveWay = pending.length != 0;
            if (gaveWay) blockFull = tokens.PutLiteral(pending.byte);
            pending = match;
            window.Step();
            if (pending.length >= lazyLimit) {
                if (gaveWay) hooks.Joined();
                blockFull = tokens.PutMatch(pending.length, pending.distance);
                window.Advance(pending.length - 1, pending.length - 1);
                pending.length = 0;
            }
        } else if (pending.length != 0) {
            blockFull = tokens.PutMatch(pending.length, pending.distance);
            window.Advance(pending.length - 1, pending.length - 2);
            pending.length = 0;
        } else {
            blockFull = tokens.PutLiteral(match.byte);
            window.Step();
            // (Between the matches of text, a run would not pay for itself.)
            const std::uint32_t covered = tokens.CoveredBytes();
            if (++literalsInRow >= kDfRunAfter && !blockFull && window.BytesAhead() == 3 &&
                !(adaptPending && covered == kDfAdaptAt)) {
                std::uint32_t limit = tokens.LiteralRoom();
                if (adaptPending && covered < kDfAdaptAt && kDfAdaptAt - covered < limit)
                    limit = kDfAdaptAt - covered;
                const std::uint32_t room = hooks.RunRoom(window.Position());
                if (room < limit) limit = room;
                if (limit != 0) {
                    const std::uint32_t passed =
                        window.PassUnmatched(limit, sufficientLength, kDfFarThree, literals, result);
                    if (passed != 0) blockFull = tokens.PutLiterals(literals, passed);
                    carried = result.length != 0;
                }
            }
        }
    }
    state = TDfRoundState{pending, result, carried, literalsInRow, adaptPending};
    full = blockFull;
}

template <typename Code>
void TDfLazyParser<Code>::Finish() {
    TDfMatch& pending = state.pending;
    if (pending.length != 0) {
        DeflateCheck(pending.length == 3 && window_.BytesAhead() == 2,
                     "DeflateStaticDynamic: previous match should be length 3");
        tokens_.PutMatch(pending.length, pending.distance);
        pending.length = 0;
    } else {
        while (window_.BytesAhead() > 0) tokens_.PutLiteral(window_.TakeByte());
    }
}

}  // namespace quarvel
