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
// walk. The price is an entry of 8 bytes instead of 4 and a little
// arithmetic per insertion.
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
// Most candidates fail it; the others are compared eight bytes at a time.
// Among equal lengths the newest candidate wins.
//
// Noise. Where no match begins (compressed pictures, random bytes), a run of
// literals is searched in a loop of its own that hashes one position ahead
// and tests the four candidates of a link entry together, with one branch
// (SSE2 where the target has it); only a position with a candidate that
// passes leaves the loop for a full walk.
//
// Buffer. historySize + 16 KB + 258 bytes: the window, a 16 KB stretch that
// the window start may run into before the bytes are moved to the front, and
// one longest match of look-ahead. Moving only every 16 KB keeps the copying
// to about one pass over the input. Two spare bytes after the end (always
// zero, never filled from the source) are what the hash reads for the last
// two positions before the next refill; eight more let the word compare read
// past the end without a bounds test.
//
// Costs. Memory for one call: the buffer (49 KB), the link table (256 KB)
// and the head table (64 KB, cleared at the start). Time: one insertion per
// input position, and per searched position a walk of at most chainLimit
// candidates, each a four-byte compare and, for those that pass it, a
// compare of up to 258 bytes.

#include "deflate/input_window.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "deflate/crc32.h"
#include "deflate/input_window_impl.h"
#include "platform/numbers.h"

namespace quarvel {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // distance current + 1: never in the window
constexpr std::uint32_t kSpareBytes = 2;
constexpr std::uint32_t kOverread = 8;

}  // namespace

TDfInputWindow::TDfInputWindow(Stream* source, std::int32_t chainLimitValue, std::int32_t historySize,
                               std::int32_t sourceSize)
    : chainLimit(chainLimitValue),
      source_(source),
      reader_(source),
      sourceStart_(source->Position()),
      sourceSize_(sourceSize),
      historySize_(static_cast<std::uint32_t>(historySize)),
      historyMask_(static_cast<std::uint32_t>(historySize) - 1),
      farBias_((0xFFFFu - static_cast<std::uint32_t>(historySize)) * std::uint64_t{0x000100010001}) {
    bufferSize_ = historySize_ + kSlideStretch + kMaxMatch;
    // Only the spare bytes need a value up front; the rest is filled from the
    // source before it is read (see Refill for the end of the input).
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize_ + kSpareBytes + kOverread);
    std::fill_n(buffer_.get() + bufferSize_, kSpareBytes + kOverread, std::uint8_t{0});
    // Link entries are written when their position is hashed, before any read,
    // except that a position with no predecessor ("none", which maps to the
    // last entry) looks there for the ones before that until it is written.
    linkTable_ = std::make_unique_for_overwrite<Link[]>(historySize_);
    linkTable_[historyMask_] = ~Link{0};
    headTable_ = std::make_unique_for_overwrite<std::uint32_t[]>(kHashSize);
    std::fill_n(headTable_.get(), kHashSize, kNone);
    Refill();
    if (dataEnd_ >= 2) rollingHash_ = NextHash(buffer_[0], buffer_[1]);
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
    const std::uint32_t got = reader_.Read(buffer_.get() + dataEnd_, room);
    if (got < room) {
        // The end of the input: what lies after it is read (and ignored) by
        // the last hash updates and by word compares, so it gets a value.
        moreInput_ = false;
        const std::uint32_t end = dataEnd_ + got;
        std::fill(buffer_.get() + end, buffer_.get() + std::min(end + 16, bufferSize_ + kSpareBytes + kOverread),
                  std::uint8_t{0});
    }
    dataEnd_ += got;
}

void TDfInputWindow::Slide() {
    const std::uint32_t delta = windowStart_;
    std::memmove(buffer_.get(), buffer_.get() + delta, dataEnd_ - delta);
    bufferOffset_ += delta;
    current_ -= delta;
    dataEnd_ -= delta;
    windowStart_ = 0;
    Refill();
}

std::uint32_t TDfInputWindow::PassUnmatched(std::uint32_t limit, std::int32_t sufficientLength, std::uint32_t farThree,
                                            std::uint8_t* literals, TDfMatch& result) {
    // The run ends at the first position whose step would slide the buffer,
    // make the window start follow or report progress: only the last step
    // of a run can do any of that, and it is done after the run.
    const bool follows = startFollows_;
    if (follows) {
        if (moreInput_ && kSlideStretch - windowStart_ < limit) limit = kSlideStretch - windowStart_;
    } else if (historySize_ - (current_ - windowStart_) < limit) {
        limit = historySize_ - (current_ - windowStart_);
    }
    if (progressHook_ && 4096 - bytesDone_ % 4096 < limit) limit = static_cast<std::uint32_t>(4096 - bytesDone_ % 4096);
    // Every position searched has at least 3 bytes ahead.
    if (dataEnd_ - 2 - current_ < limit) limit = dataEnd_ - 2 - current_;

    const std::uint32_t passed = follows ? PassRun<true>(limit, sufficientLength, farThree, literals, result)
                                         : PassRun<false>(limit, sufficientLength, farThree, literals, result);
    if (passed != 0) MoveOn(passed);
    return passed;
}

// RunWalk: the full walk of one position of a noise run, once a candidate of
// its chain has passed the run's quick test; it is out of the run's loop,
// which it would only crowd. A longest-match search with no match pending:
//
//   links             the link table: position q's entry is links[q & historyMask].
//   historyMask       historySize - 1.
//   position          the current position (input offset, modulo 2^32).
//   link              its new link entry, which names its first four candidates.
//   reach             how far back the walk may go: candidates 1 .. reach.span
//                     bytes back are in the window, and the walk goes on after
//                     a candidate only while its distance - 1 is below
//                     reach.open (one window back a candidate shares its entry
//                     with the current position).
//   p                 the current position in the buffer.
//   ahead             bytes of data from p on.
//   sufficientLength  a match this long ends the walk at once.
//   historySize       the window's size, a power of two.
//   steps             how many candidates the walk may examine: the chain
//                     limit, or a quarter of it when sufficientLength is 2 or
//                     less.
//   distance          receives the distance of the match found.
//
// Preconditions: the current position is hashed and link is its entry; ahead
// is at least 3; the chain's entries within reach are those of earlier
// positions still in the buffer; the buffer has 8 readable bytes past its
// data (the word compares read past the end).
//
// Returns the length of the longest match found, at most min(258, ahead), or
// 2 when none reaches 3 (distance is then not set). Among equal lengths the
// nearest candidate wins; every candidate examined counts as a step, whether
// or not it passes the quick test.
//
// (The arguments are passed one by one on purpose: bundled into structures,
// they cost the run's loop 2 to 5% on noise.)
[[gnu::noinline]] std::uint32_t TDfInputWindow::RunWalk(const Link* links, std::uint32_t historyMask,
                                                        std::uint32_t position, Link link, Reach reach,
                                                        const std::uint8_t* p, std::uint32_t ahead,
                                                        std::int32_t sufficientLength, std::uint32_t historySize,
                                                        std::int64_t steps, std::uint32_t& distance) {
    Search search(p, ahead, sufficientLength, historySize, steps, 2);
    WalkEntries(search, links, historyMask, position, link, 0, reach);
    distance = search.distance;
    return search.best;
}

// The positions of a run, with the window start following the current
// position (the window a full history) or not (the window grows).
template <bool kFollows>
std::uint32_t TDfInputWindow::PassRun(std::uint32_t limit, std::int32_t sufficientLength, std::uint32_t farThree,
                                      std::uint8_t* literals, TDfMatch& result) {
    // The members in registers: to the compiler, the table stores could
    // change any of them.
    Link* const links = linkTable_.get();
    std::uint32_t* const heads = headTable_.get();
    const std::uint8_t* const buffer = buffer_.get();
    const std::uint32_t offset = static_cast<std::uint32_t>(bufferOffset_);
    const std::uint32_t dataEnd = dataEnd_;
    const std::uint32_t historySize = historySize_;
    const std::uint32_t mask = historyMask_;
    const Link farBias = farBias_;
    const std::uint32_t windowStart = windowStart_;
    // With at least 3 bytes ahead, the match to beat (2) is below the
    // sufficient length exactly when that is above 2.
    const std::int64_t steps = sufficientLength > 2 ? chainLimit : chainLimit / 4;
    const Reach full = ReachOf(historySize, historySize);
    const std::uint32_t stepStop = StepStop(steps);
    const bool goesOn = steps > 4;  // the walk may go on after the first entry
    const std::uint32_t first = current_;
    const std::uint32_t stop = first + limit;
    std::uint32_t here = first;
    // The loop is one position ahead with the hashing: each round finds the
    // next position's link entry while it searches the current one, whose
    // entry is then at hand from the start. An entry is stored only after the
    // search before it, which may still read the entry it replaces.
    std::uint32_t hash = NextHash(rollingHash_, buffer[here + 2]);
    std::uint32_t position = offset + here;
    std::uint32_t previous = heads[hash];
    Link link = NewEntryNoBranch(position - previous, links[previous & mask], historySize, farBias);
    result.length = 0;
    for (;;) {
        links[position & mask] = link;
        heads[hash] = position;
        const std::uint32_t nextHash = NextHash(hash, buffer[here + 3]);
        previous = heads[nextHash];
        const Link nextLink = NewEntryNoBranch(position + 1 - previous, links[previous & mask], historySize, farBias);
        // The entries that the round after next starts with.
        __builtin_prefetch(&links[heads[NextHash(nextHash, buffer[here + 4])] & mask]);

        // Most positions of noise are settled by the first entry alone: no
        // candidate in it passes the quick test, and the walk ends in it.
        // Entries after it are tested here too, as long as none passes.
        const std::uint8_t* const p = buffer + here;
        const Reach reach = kFollows ? full : ReachOf(here - windowStart, historySize);
        const std::uint32_t key = Load32(p) & dfdetail::kFirstThree;
        EntryTest test = TestEntry(p, key, dfdetail::kFirstThree, link, reach.span, reach.open, stepStop);
        if (test.passes == 0 && goesOn && !test.closes) {
            std::int64_t left = steps;
            std::uint32_t base = 0;
            Link entry = link;
            do {
                const Link* const next = &links[(position - base - test.last) & mask];
                left -= 4;
                base += static_cast<std::uint32_t>(entry >> 48);
                entry = *next;
                test = TestEntry(p - base, key, dfdetail::kFirstThree, entry, reach.span - base, reach.open - base,
                                 StepStop(left));
            } while (test.passes == 0 && left > 4 && !test.closes);
        }
        if (test.passes != 0) {
            std::uint32_t distance;
            const std::uint32_t best = RunWalk(links, mask, position, link, reach, p, dataEnd - here,
                                               sufficientLength, historySize, steps, distance);
            if (best >= 3 && (best > 3 || distance <= farThree)) {
                result.length = best;
                result.distance = distance;
                result.byte = *p;
                break;
            }
        }
        literals[here - first] = *p;
        if (++here == stop) break;
        hash = nextHash;
        ++position;
        link = nextLink;
    }
    rollingHash_ = hash;
    return here - first;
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
