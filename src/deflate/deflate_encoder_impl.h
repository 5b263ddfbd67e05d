// The compressing loop (DeflateStaticDynamic, deflate_encoder.h) and the
// parallel encoder's segment parser (deflate_parallel.h), built once per code
// path (code_paths.h) by deflate_plain.cpp and deflate_sse2.cpp. Only those
// two sources include this header.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

#include "deflate/code_paths.h"
#include "deflate/deflate_base.h"
#include "deflate/deflate_encoder.h"
#include "deflate/deflate_parallel.h"
#include "deflate/input_window_impl.h"
#include "deflate/lazy_parser.h"
#include "deflate/token_buffer.h"

namespace quarvel {

// The one-core parse: it never stops early, and each block is written as
// soon as the round after the one that filled it begins.
template <typename Code>
class TDfWriteAsFull {
public:
    TDfWriteAsFull(TDfMode mode, TDfBlockWriter& writer, TDfLZStream& tokens)
        : mode_(mode), writer_(writer), tokens_(tokens) {}

    bool Stop(std::uint64_t, const TDfRoundState&) const { return false; }
    std::uint32_t RunRoom(std::uint64_t) const { return std::numeric_limits<std::uint32_t>::max(); }
    void Joined() const {}
    void BlockFull() {
        Write(false);
        tokens_.Reset();
    }
    void Write(bool final) {
        if (mode_ == TDfMode::FixedCodesOnly)
            writer_.WriteStaticBlock(final);
        else
            writer_.WriteBlock(final, mode_ == TDfMode::ChoosePerBlock);
    }

private:
    TDfMode mode_;
    TDfBlockWriter& writer_;
    TDfLZStream& tokens_;
};

template <typename Code>
std::uint32_t DeflateStaticDynamicWith(TDfMode mode, Stream* source, TDeflateHelper& settings, Stream* destination,
                                       TDfObserver* observer) {
    TDfMatchFinder<Code> window(source, settings.ChainLimit, settings.HistorySize, settings.SourceSize);
    window.SetProgressHook(settings.ProgressHook);
    TDfOutBitStream bits(destination);
    TDfLZStream tokens(window);
    TDfBlockWriter writer(bits, tokens, observer);
    TDfWriteAsFull<Code> hooks(mode, writer, tokens);
    TDfLazyParser<Code> parser(window, tokens, settings);
    parser.Run(hooks);
    parser.Finish();
    hooks.Write(true);
    bits.Finish();
    return window.Crc();
}

// A segment parse's hooks: a state recorded at each round in the two zones,
// the tokens moved to the record as each block fills, and a stop at the end
// of the tail zone (or once the adaptation test is made, when asked).
template <typename Code>
class TDfRecordRounds {
public:
    TDfRecordRounds(TDfParseRecord& record, TDfLZStream& tokens, std::size_t& moved)
        : record_(record), tokens_(tokens), moved_(moved) {}

    bool Stop(std::uint64_t position, const TDfRoundState& state) {
        const std::uint64_t at = record_.base + position;
        if (at >= record_.stopAt) return true;
        if (record_.stopWhenSettled && !state.adaptPending) return true;
        const std::size_t token = record_.TokenCount() + (tokens_.TokenCount() - moved_);
        record_.lastRound = static_cast<std::int64_t>(token);
        const bool head = at < record_.headEnd;
        const bool tail = at >= record_.tailStart;
        if (head || tail) record_.AddSnapshot(Snapshot(at, token, state), head, tail);
        return false;
    }
    std::uint32_t RunRoom(std::uint64_t position) const {
        const std::uint64_t room = record_.stopAt - (record_.base + position);
        return room < std::numeric_limits<std::uint32_t>::max() ? static_cast<std::uint32_t>(room)
                                                                : std::numeric_limits<std::uint32_t>::max();
    }
    void Joined() { tokens_.MarkLast(kDfJoinedLiteral); }
    void BlockFull() {
        MoveTokens();
        tokens_.Reset();
        moved_ = 0;
    }
    // The tokens put since the last move go to the record.
    void MoveTokens() {
        record_.AddTokens(tokens_.TokenData() + moved_, tokens_.TokenCount() - moved_);
        moved_ = tokens_.TokenCount();
    }

private:
    static TDfSnapshot Snapshot(std::uint64_t at, std::size_t token, const TDfRoundState& state) {
        TDfSnapshot s;
        s.position = at;
        s.token = token;
        s.pendingLength = state.pending.length;
        s.pendingDistance = s.pendingLength != 0 ? state.pending.distance : 0;
        s.pendingByte = s.pendingLength != 0 ? state.pending.byte : 0;
        s.carriedLength = state.carried ? state.result.length : 0;
        s.carriedDistance = state.carried ? state.result.distance : 0;
        s.carriedByte = state.carried ? state.result.byte : 0;
        s.literalsInRow = static_cast<std::uint8_t>(state.literalsInRow < kDfRunAfter ? state.literalsInRow : kDfRunAfter);
        s.adaptPending = state.adaptPending ? 1 : 0;
        return s;
    }

    TDfParseRecord& record_;
    TDfLZStream& tokens_;
    std::size_t& moved_;
};

// TDfSegmentParser on one code path.
template <typename Code>
class TDfSegmentParserOn final : public TDfSegmentParser {
public:
    TDfSegmentParserOn(Stream* input, TDeflateHelper& settings, bool settled, std::uint32_t prime)
        : window_(input, settings.ChainLimit, settings.HistorySize, 0),
          tokens_(window_),
          parser_(window_, tokens_, settings) {
        if (settled) parser_.Settle();
        if (prime != 0) window_.Advance(prime, prime);
    }

    // Runs on the encoder's own threads; with SSE2 on 32-bit x86 the stack
    // is realigned as at the path's other entry.
#if defined(__i386__)
    [[gnu::force_align_arg_pointer]]
#endif
    void Run(TDfParseRecord& record) override {
        TDfRecordRounds<Code> hooks(record, tokens_, moved_);
        parser_.Run(hooks);
        if (window_.BytesAhead() < 3 && !record.ended) {
            hooks.MoveTokens();
            record.tailTokens = record.TokenCount();
            parser_.Finish();
            record.ended = true;
        }
        hooks.MoveTokens();
    }
    bool Settled() const override { return !parser_.state.adaptPending; }

private:
    TDfMatchFinder<Code> window_;
    TDfLZStream tokens_;
    TDfLazyParser<Code> parser_;
    std::size_t moved_ = 0;  // tokens of the block buffer already in the record
};

}  // namespace quarvel
