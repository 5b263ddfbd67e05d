// The match finder
//
// For every position it searches, the encoder asks where in the last
// historySize bytes the longest string that also starts here begins.
// Comparing with every earlier position would cost up to 32,768 compares per
// byte; hash chains bring that down to a few likely candidates.
//
// Head table and chain links. Each position p is filed under a 14-bit hash of
// its first three bytes, rolled along the input (NextHash: h = ((h << 5) ^
// byte[p + 2]) & 0x3FFF, once per position, in order). headTable[h] holds the
// newest position filed under h, and linkTable[p mod historySize] leads from
// p to the positions filed under the same hash before it. Following the
// links from the head visits every earlier position with that hash, newest
// first: the chain. A chain holds positions whose first three bytes hash
// alike, not necessarily equal ones (16,384 hashes for 2^24 triples), so each
// candidate is tested before it counts. Inserting a position costs a few
// loads and two stores. Nothing is ever removed: the link table is indexed
// modulo the window, so an entry is overwritten exactly when its position
// leaves the window, and a walk stops at the first candidate outside the
// window, before it could follow an overwritten link. The candidate exactly
// one window back shares its entry with the current position, which leads
// back to the first candidate; the walk ends there as well, or an unlimited
// chain would cycle.
//
// Link entries. A walk is a chain of dependent loads: the next candidate is
// known only once the link of the last one has been read. So a link entry
// holds not one predecessor but the distances to the next four positions of
// the chain, 16 bits each, as they were when the position was inserted: the
// predecessor's entry moved on by one lane, plus the distance to the
// predecessor, all lanes in one go (NearLanes). The walk waits for one load
// per four candidates, and the four quick tests of an entry do not wait for
// each other. A distance beyond the window is kept as kFar, which ends the
// walk (on the SSE2 path the lanes saturate at 0xFFFF instead, and a lane
// beyond the window may keep its distance: the walk ends at it all the same).
// The price is an entry of 8 bytes instead of 4 and a little arithmetic per
// insertion: with SSE2, one saturating add of 16-bit lanes and a shift.
//
// Why the chain is capped. Chains of repetitive data are long: in a run of
// zeros every earlier position of the window is on the chain, and walking
// whole chains would make the encoder quadratic in the worst case. A walk
// examines at most chainLimit candidates (32 with the normal preset, 64 once
// it has adapted to text, 4,096 with the maximum one), which bounds the time
// per position whatever the input. The newest candidates come first, and they
// are also the nearest, whose distances cost the fewest bits; the cap loses
// little, since the longest match is usually a recent one. Every candidate
// examined counts, whether or not it passes the quick test.
//
// What the sufficient length buys. A match of sufficientLength (the "nice"
// length) ends the walk at once: a longer one would save a few bits at most,
// and on repetitive data, where long matches are everywhere, this is what
// keeps a search from walking the whole capped chain at each position. When
// the match to beat (one waiting for the lazy evaluation of the next
// position) is already that long, only a quarter of the chain is walked.
//
// Quick test. A candidate is first compared in one four-byte word: its first
// three bytes while the match to beat is 2 long, else the last three bytes of
// the match to beat and the one after, where any longer match must agree.
// Most candidates fail it; the others are compared eight bytes at a time
// (sixteen on the SSE2 path). Among equal lengths the newest
// candidate wins.
//
// Noise. Where no match begins (compressed pictures, random bytes), a run of
// literals is searched in a loop of its own that hashes one position ahead
// and tests the four candidates of a link entry together, with one branch
// (in SSE2 on the SSE2 path); only a position with a candidate that passes
// leaves the loop for a full walk.
//
// Code paths. The search, the insertions and the parse loop are templates
// built twice on x86, plain and with SSE2 (code_paths.h), and the processor
// chooses; both keep the same chains and find the same matches.
//
// Buffer. historySize + 16 KB + 258 bytes: the window, a 16 KB stretch that
// the window start may run into before the bytes are moved to the front, and
// one longest match of look-ahead. Moving only every 16 KB keeps the copying
// to about one pass over the input. Two spare bytes after the end (always
// zero, never filled from the source) are what the hash reads for the last
// two positions before the next refill; sixteen more let the compares of 8 or
// 16 bytes read past the end without a bounds test.
//
// Costs. Memory for one call, in one block: the head table (64 KB, cleared
// at the start, or in the buckets of a short input only), the buffer (49 KB)
// and the link table (256 KB, of which an input read whole that is shorter
// than the history uses at most 16 bytes a position). Time: one insertion per
// input position, and per searched position a walk of at most chainLimit
// candidates, each a four-byte compare and, for those that pass it, a
// compare of up to 258 bytes. The walk waits on its loads of link entries,
// one per four candidates, most of them from the second-level cache: that
// latency, more than any arithmetic, is what a search costs.

#include "deflate/input_window.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "deflate/crc32.h"
#include "platform/numbers.h"

namespace quarvel {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // distance current + 1: never in the window
constexpr std::uint32_t kSpareBytes = 2;
constexpr std::uint32_t kOverread = 16;

}  // namespace

TDfInputWindow::TDfInputWindow(Stream* source, std::int32_t chainLimitValue, std::int32_t historySize,
                               std::int32_t sourceSize)
    : chainLimit(chainLimitValue),
      source_(source),
      reader_(source),
      sourceStart_(source->Position()),
      sourceSize_(sourceSize),
      historySize_(static_cast<std::uint32_t>(historySize)) {
    // The first kilobyte is read onto the stack: a shorter input is then read
    // whole and gets a small block of its own; a longer one is copied into
    // the full block, whose first fill goes on from there. (Under Wine the
    // 32-bit build gets a block of a few hundred kilobytes as fresh pages at
    // every call, which cost a short call most of its time; the bytes read
    // and their CRC are the same either way.)
    static_assert(kFirstRead <= kSlideStretch, "the first read fits the full buffer");
    std::uint8_t first[kFirstRead];
    const std::uint32_t got = reader_.Read(first, kFirstRead);
    const bool whole = got < kFirstRead;
    bufferSize_ = whole ? kFirstRead : historySize_ + kSlideStretch + kMaxMatch;
    LayOut(whole ? std::min(historySize_, std::bit_ceil(kFirstRead)) : historySize_);
    std::memcpy(buffer_, first, got);
    dataEnd_ = got;
    if (whole)
        EndInput();
    else
        Refill();
    // An input that the first fill read whole and that is shorter than the
    // history runs on the least window of a power of two that is longer: its
    // positions and distances, and the distance of "none" from any of them
    // (position + 1), stay below that window as below the one asked for, so
    // every test and every lane of the walks comes out the same, and the link
    // entries in use are the first ones, at most 16 bytes a position.
    if (!moreInput_) {
        inputBound_ = dataEnd_;
        historySize_ = std::min(historySize_, std::max(std::bit_ceil(dataEnd_ + 1), kFittedHistory));
    }
    historyMask_ = historySize_ - 1;
    farBias_ = (0xFFFFu - historySize_) * std::uint64_t{0x000100010001};
    // Link entries are written when their position is hashed, before any read,
    // except that a position with no predecessor ("none", which maps to the
    // last entry) looks there for the ones before that until it is written.
    linkTable_[historyMask_] = ~Link{0};
    ClearHeads();
    if (dataEnd_ >= 2) rollingHash_ = NextHash(buffer_[0], buffer_[1]);
}

void TDfInputWindow::LayOut(std::uint32_t linkEntries) {
    // One block: the head table, the buffer, then the link table, of which a
    // short input uses only the start (see the constructor). The pages that
    // a short call touches so lie together at the start of the block: under
    // Wine a page touched far into a large block cost several times one near
    // its start.
    const std::size_t headBytes = std::size_t{kHashSize} * sizeof(std::uint32_t);
    const std::size_t bufferBytes = (bufferSize_ + kSpareBytes + kOverread + 63) & ~std::size_t{63};
    storage_ = std::make_unique_for_overwrite<std::uint8_t[]>(headBytes + bufferBytes +
                                                              std::size_t{linkEntries} * sizeof(Link));
    headTable_ = reinterpret_cast<std::uint32_t*>(storage_.get());
    buffer_ = storage_.get() + headBytes;
    linkTable_ = reinterpret_cast<Link*>(storage_.get() + headBytes + bufferBytes);
    // Only the spare bytes need a value up front; the rest is filled from the
    // source before it is read (see Refill for the end of the input).
    std::fill_n(buffer_ + bufferSize_, kSpareBytes + kOverread, std::uint8_t{0});
}

void TDfInputWindow::ClearHeads() {
    // Every bucket the call reads must hold "none" first. An input that the
    // first fill read whole touches only the buckets of its own positions
    // (the last ones hash the zeros after the data); with no refill between,
    // a position's hash is that of its three bytes alone. Clearing the whole
    // table (64 KB) costs as much as the parse of a few hundred bytes, and one
    // scattered store per position pays up to about kSmallInput of them.
    if (moreInput_ || dataEnd_ > kSmallInput) {
        std::fill_n(headTable_, kHashSize, kNone);
        return;
    }
    const std::uint8_t* const buffer = buffer_;
    std::uint32_t* const heads = headTable_;
    for (std::uint32_t i = 0, end = dataEnd_; i < end; ++i)
        heads[NextHash(NextHash(buffer[i], buffer[i + 1]), buffer[i + 2])] = kNone;
}

std::uint32_t TDfInputWindow::Reader::Read(std::uint8_t* target, std::uint32_t count) {
    std::uint32_t got = 0;
    while (got < count) {
        const std::size_t n = source_->Read(target + got, count - got);
        if (n == 0) break;
        got += static_cast<std::uint32_t>(n);
    }
    crc_ = Crc32Update(crc_, target, got);
    return got;
}

void TDfInputWindow::Refill() {
    if (!moreInput_) return;
    // The source must deliver all it is asked for unless it ends.
    const std::uint32_t room = bufferSize_ - dataEnd_;
    const std::uint32_t got = reader_.Read(buffer_ + dataEnd_, room);
    dataEnd_ += got;
    if (got < room) EndInput();
}

void TDfInputWindow::EndInput() {
    // What lies after the input's end is read (and ignored) by the last hash
    // updates and by word compares, so it gets a value.
    moreInput_ = false;
    std::fill(buffer_ + dataEnd_, buffer_ + std::min(dataEnd_ + 16, bufferSize_ + kSpareBytes + kOverread),
              std::uint8_t{0});
}

void TDfInputWindow::Slide() {
    const std::uint32_t delta = windowStart_;
    std::memmove(buffer_, buffer_ + delta, dataEnd_ - delta);
    bufferOffset_ += delta;
    current_ -= delta;
    dataEnd_ -= delta;
    windowStart_ = 0;
    Refill();
}

void TDfInputWindow::ReportProgress() {
    if (sourceSize_ <= 0) return;
    double percent = static_cast<double>(bytesDone_) * 100.0 / static_cast<double>(sourceSize_);
    percent = std::min(percent, static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    progressHook_(RoundHalfEven(percent));
}

void TDfInputWindow::ReadSourceAt(std::uint64_t offset, std::size_t count, void* target) {
    const std::int64_t saved = source_->Position();
    source_->SetPosition(sourceStart_ + static_cast<std::int64_t>(offset));
    source_->ReadBuffer(target, count);
    source_->SetPosition(saved);
}

}  // namespace quarvel
