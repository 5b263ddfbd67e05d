// The compressing loop (DeflateStaticDynamic, deflate_encoder.h), built once
// per code path (code_paths.h) by deflate_plain.cpp and deflate_sse2.cpp.
// Only those two sources include this header.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "deflate/code_paths.h"
#include "deflate/deflate_base.h"
#include "deflate/deflate_encoder.h"
#include "deflate/input_window_impl.h"
#include "deflate/token_buffer.h"

namespace quarvel {

// A match of three bytes farther back than this costs more than three literals.
constexpr std::uint32_t kDfFarThree = 4096;
// Literals in a row after which the next positions are searched as a run.
constexpr std::uint32_t kDfRunAfter = 8;

template <typename Code>
std::uint32_t DeflateStaticDynamicWith(TDfMode mode, Stream* source, TDeflateHelper& settings, Stream* destination,
                                       TDfObserver* observer) {

    TDfMatchFinder<Code> window(source, settings.ChainLimit, settings.HistorySize, settings.SourceSize);
    window.SetProgressHook(settings.ProgressHook);
    TDfOutBitStream bits(destination);
    TDfLZStream tokens(window);
    TDfBlockWriter writer(bits, tokens, observer);
    const auto writeBlock = [&](bool final) {
        if (mode == TDfMode::FixedCodesOnly)
            writer.WriteStaticBlock(final);
        else
            writer.WriteBlock(final, mode == TDfMode::ChoosePerBlock);
    };

    // One-step lazy evaluation: a match found at a position waits (pending)
    // while the next position is searched for a strictly longer one; when
    // that search succeeds, the waiting match gives way to its first byte as
    // a literal. A match of LazyLimit or more is taken at once. A three-byte
    // match farther back than 4,096 costs more than three literals and counts
    // as none.
    // Doubles a limit through its setter without running past the 32-bit
    // range.
    const auto doubled = [](std::int32_t value) {
        const std::int64_t twice = std::int64_t{value} * 2;
        constexpr std::int64_t kMin = std::numeric_limits<std::int32_t>::min();
        constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
        return static_cast<std::int32_t>(twice < kMin ? kMin : twice > kMax ? kMax : twice);
    };
    TDfMatch pending;
    TDfMatch result;
    const auto literalStore = std::make_unique_for_overwrite<std::uint8_t[]>(TDfLZStream::kCheckpoint);
    std::uint8_t* const literals = literalStore.get();
    bool full = false;
    bool carried = false;  // result holds the match found at the current position by a run of literals
    std::uint32_t literalsInRow = 0;
    bool adaptPending = true;
    std::int32_t sufficientLength = settings.SufficientLength;
    std::int64_t lazyLimit = settings.LazyLimit;
    while (window.BytesAhead() == 3) {
        if (adaptPending && tokens.CoveredBytes() == 1024) {
            // A block that starts like text runs with deeper searches from here on.
            if (settings.PresetLetter == 'n' && tokens.litLenCounts[0] == 0) {
                settings.SetSufficientLength(doubled(settings.SufficientLength));
                settings.SetLazyLimit(doubled(settings.LazyLimit));
                settings.SetChainLimit(doubled(settings.ChainLimit));
                window.chainLimit = settings.ChainLimit;
                sufficientLength = settings.SufficientLength;
                lazyLimit = settings.LazyLimit;
            }
            adaptPending = false;
        }
        if (full) {
            writeBlock(false);
            tokens.Reset();
            full = false;
        }
        bool found = carried;
        if (!carried) {
            found = window.FindMatch(sufficientLength, pending.length, result);
            if (found && result.length == 3 && result.distance > kDfFarThree) found = false;
        }
        carried = false;
        if (found) {
            literalsInRow = 0;
            if (pending.length != 0) full = tokens.PutLiteral(pending.byte);
            pending = result;
            window.Step();
            if (pending.length >= lazyLimit) {
                full = tokens.PutMatch(pending.length, pending.distance);
                window.Advance(pending.length - 1, pending.length - 1);
                pending.length = 0;
            }
        } else if (pending.length != 0) {
            full = tokens.PutMatch(pending.length, pending.distance);
            window.Advance(pending.length - 1, pending.length - 2);
            pending.length = 0;
        } else {
            full = tokens.PutLiteral(result.byte);
            window.Step();
            // Noise: after a few literals in a row the next positions mostly
            // start no match either, so they become literals a run at a time,
            // up to the next block test or adaptation test. A match that ends
            // the run is taken up by the next round. (Between the matches of
            // text, a run would not pay for itself.)
            const std::uint32_t covered = tokens.CoveredBytes();
            if (++literalsInRow >= kDfRunAfter && !full && window.BytesAhead() == 3 &&
                !(adaptPending && covered == 1024)) {
                std::uint32_t limit = tokens.LiteralRoom();
                if (adaptPending && covered < 1024 && 1024 - covered < limit) limit = 1024 - covered;
                const std::uint32_t passed =
                    window.PassUnmatched(limit, sufficientLength, kDfFarThree, literals, result);
                if (passed != 0) full = tokens.PutLiterals(literals, passed);
                carried = result.length != 0;
            }
        }
    }
    if (pending.length != 0) {
        DeflateCheck(pending.length == 3 && window.BytesAhead() == 2,
                     "DeflateStaticDynamic: previous match should be length 3");
        tokens.PutMatch(pending.length, pending.distance);
    } else {
        while (window.BytesAhead() > 0) tokens.PutLiteral(window.TakeByte());
    }
    writeBlock(true);
    bits.Finish();
    return window.Crc();
}

}  // namespace quarvel
