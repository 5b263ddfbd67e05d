// The match finder's hot inline code: the link entries, the insertions, the
// chain walks and the window's steps. Only the encoder's own sources include
// this header (the parse loop and the window's source).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// The four candidates of a link entry are screened with SSE2 where the target
// has it (x86-64 always); QUARVEL_DEFLATE_PORTABLE selects the plain code,
// which gives the same results.
#if defined(__SSE2__) && !defined(QUARVEL_DEFLATE_PORTABLE)
#define QUARVEL_DEFLATE_SSE2 1
#include <emmintrin.h>
#endif

#include "deflate/deflate_base.h"
#include "deflate/input_window.h"
#include "platform/bytes.h"

namespace quarvel {

namespace dfdetail {

// The first three bytes of a word loaded from memory.
constexpr std::uint32_t kFirstThree = std::endian::native == std::endian::big ? 0xFFFFFF00u : 0x00FFFFFFu;

// Index of the first differing byte of two words loaded from memory.
inline std::uint32_t FirstDifference(std::uint64_t x) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return static_cast<std::uint32_t>(__builtin_clzll(x)) >> 3;
#else
    return static_cast<std::uint32_t>(__builtin_ctzll(x)) >> 3;
#endif
}

// Equal bytes at a and b, at most limit; may read up to 7 bytes past a + limit.
inline std::uint32_t CountEqual(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit) {
    std::uint32_t n = 0;
    while (n + 8 <= limit) {
        const std::uint64_t x = Load64(a + n) ^ Load64(b + n);
        if (x != 0) return n + FirstDifference(x);
        n += 8;
    }
    if (n < limit) {
        const std::uint64_t x = Load64(a + n) ^ Load64(b + n);
        const std::uint32_t k = x != 0 ? FirstDifference(x) : 8;
        n += k < limit - n ? k : limit - n;
    }
    return n;
}

}  // namespace dfdetail

// Distance 0 (a position met again after 2^32 bytes) ends a walk as well.
inline TDfInputWindow::Link TDfInputWindow::Lane(std::uint32_t distance, std::uint32_t historySize) {
    return distance - 1 < historySize ? distance : kFar;
}

// The link entry of a position whose predecessor in the chain lies back bytes
// back and has the entry older.
inline TDfInputWindow::Link TDfInputWindow::NewEntry(std::uint32_t back, Link older, std::uint32_t historySize,
                                                     Link farBias) {
    if (OutOfReach(back, historySize)) return kAllButFirstFar | Lane(back, historySize);
    return NearLanes(back, older, farBias) | back;
}

// The same without a branch, for runs of noise, which takes either way at
// random.
inline TDfInputWindow::Link TDfInputWindow::NewEntryNoBranch(std::uint32_t back, Link older,
                                                             std::uint32_t historySize, Link farBias) {
    const Link allButFirst = OutOfReach(back, historySize) ? kAllButFirstFar : 0;
    return NearLanes(back, older, farBias) | allButFirst | Lane(back, historySize);
}

// A predecessor a window back or more (or none) has an entry that is no longer
// its own, and everything after it is out of reach: all lanes but the first
// are far.
inline bool TDfInputWindow::OutOfReach(std::uint32_t back, std::uint32_t historySize) {
    return back - 1 >= historySize - 1;
}

// Lanes 1 .. 3 of the entry of a position whose predecessor is within reach:
// the predecessor's first three lanes plus back, all at once. They hold 1 ..
// historySize or kFar and rise from lane to lane, so the sums of near lanes
// stay below 2^16. Adding 2^16 - 1 - historySize more carries out of exactly
// the lanes whose sum is beyond the window; those make a suffix, so no carry
// lands in a near lane. (The predecessor's last lane, and what carries into
// it, leave at the shift.)
inline TDfInputWindow::Link TDfInputWindow::NearLanes(std::uint32_t back, Link older, Link farBias) {
    constexpr Link kOnes = 0x000100010001;  // one in each of lanes 0 .. 2
    const Link add = back * kOnes;
    const Link biased = add + farBias;
    const Link carries = (older ^ biased ^ (older + biased)) & (kOnes << 16);
    const Link far = carries - (carries >> 16);  // 0xFFFF over each far lane
    return ((older + add) | far) << 16;
}

// Hashes the position at buffer index index; returns its new link entry.
inline TDfInputWindow::Link TDfInputWindow::Insert(std::uint32_t index) {
    const std::uint32_t hash = NextHash(rollingHash_, buffer_[index + 2]);
    rollingHash_ = hash;
    const std::uint32_t position = static_cast<std::uint32_t>(bufferOffset_) + index;
    std::uint32_t* const head = &headTable_[hash];
    const std::uint32_t previous = *head;
    const Link entry = NewEntry(position - previous, linkTable_[previous & historyMask_], historySize_, farBias_);
    linkTable_[position & historyMask_] = entry;
    *head = position;
    return entry;
}

// Insert for count positions from buffer index first on. The members are read
// once: to the compiler, the table stores could change any of them.
inline void TDfInputWindow::InsertRun(std::uint32_t first, std::uint32_t count) {
    const std::uint8_t* const buffer = buffer_.get();
    Link* const links = linkTable_.get();
    std::uint32_t* const heads = headTable_.get();
    const std::uint32_t offset = static_cast<std::uint32_t>(bufferOffset_);
    const std::uint32_t historySize = historySize_;
    const std::uint32_t mask = historyMask_;
    const Link farBias = farBias_;
    std::uint32_t hash = rollingHash_;
    for (std::uint32_t i = first; i < first + count; ++i) {
        hash = NextHash(hash, buffer[i + 2]);
        const std::uint32_t position = offset + i;
        const std::uint32_t previous = heads[hash];
        links[position & mask] = NewEntry(position - previous, links[previous & mask], historySize, farBias);
        heads[hash] = position;
    }
    rollingHash_ = hash;
}

// One search: the current position, the match to beat and what is left of the
// walk.
class TDfInputWindow::Search {
public:
    Search(const std::uint8_t* p, std::uint32_t ahead, std::int32_t sufficientLength, std::uint32_t historySize,
           std::int64_t steps, std::uint32_t best);
    // Examines the candidate at distance d; true when the walk ends there.
    bool Examine(std::uint32_t d);
    // The quick test of the candidate at q: zero when it may be longer than
    // best.
    std::uint32_t Differs(const std::uint8_t* q) const { return (Load32(q + offset_) ^ key_) & keyMask_; }
    // The quick test reads offset bytes after a candidate.
    std::uint32_t Offset() const { return offset_; }
    std::uint32_t Key() const { return key_; }
    std::uint32_t KeyMask() const { return keyMask_; }

    const std::uint8_t* const p;
    std::int64_t steps;
    std::uint32_t best;
    std::uint32_t distance = 0;

private:
    void SetKey();

    std::uint32_t ahead_;
    std::int32_t sufficientLength_;
    std::uint32_t historySize_;
    std::uint32_t offset_ = 0;
    std::uint32_t keyMask_ = 0;
    std::uint32_t key_ = 0;
};

// Lane k of the result has its top bit set when lane k of x is at least lane
// k of t, which must be at most 0x8000; all other bits are clear.
inline TDfInputWindow::Link TDfInputWindow::LanesAtLeast(Link x, Link t) {
    constexpr Link kHigh = 0x8000800080008000;
    return (x | ((x | kHigh) - t)) & kHigh;
}

// The lanes' top bits (bit 16k + 15 for lane k) as bits 0 .. 3.
inline std::uint32_t TDfInputWindow::LaneBits(Link x) {
    return static_cast<std::uint32_t>(((x >> 15) * 0x0001000200040008) >> 48) & 15;
}

// The quick test of the four candidates of an entry at once, and which of them
// the walk examines.
struct TDfInputWindow::EntryTest {
    std::uint32_t passes;  // bit k: lane k is examined and passes the quick test
    bool closes;           // a lane is outside the window or one window back: the walk ends here
    std::uint32_t last;    // lane 3 if inside the window, else 0
};

// The distances a walk may take, from the current position: 1 .. span, going
// on after a candidate only when its distance - 1 is below open.
struct TDfInputWindow::Reach {
    std::uint32_t span;
    std::uint32_t open;
};

inline void TDfInputWindow::Passed(std::uint32_t count) {
    if (!progressHook_) return;
    bytesDone_ += count;
    if (bytesDone_ % 4096 == 0) ReportProgress();
}

inline TDfInputWindow::Search::Search(const std::uint8_t* position, std::uint32_t ahead, std::int32_t sufficientLength,
                                     std::uint32_t historySize, std::int64_t stepsLeft, std::uint32_t toBeat)
    : p(position), steps(stepsLeft), best(toBeat), ahead_(ahead), sufficientLength_(sufficientLength),
      historySize_(historySize) {
    SetKey();
}

// The quick test compares four bytes in one word: the first three while the
// match to beat is 2 bytes long, else its last three and the byte after. A
// failed test only saves work: a longer match agrees on every byte up to
// offset best.
inline void TDfInputWindow::Search::SetKey() {
    offset_ = best < 3 ? 0 : best - 3;
    keyMask_ = best < 3 ? dfdetail::kFirstThree : ~0u;
    key_ = Load32(p + offset_) & keyMask_;
}

inline bool TDfInputWindow::Search::Examine(std::uint32_t d) {
    const std::uint8_t* const q = p - d;
    if (Differs(q) == 0) {
        const std::uint32_t longest = ahead_ < kMaxMatch ? ahead_ : kMaxMatch;
        const std::uint32_t length = dfdetail::CountEqual(p, q, longest);
        if (length > best) {
            best = length;
            distance = d;
            if (best >= (sufficientLength_ < static_cast<std::int64_t>(longest) ? sufficientLength_ : longest))
                return true;
            SetKey();
        }
    }
    // A candidate one window back shares its link entry with the current
    // position, which leads back to the first candidate: every later
    // candidate would be one already seen, so nothing can change.
    return d == historySize_ || --steps <= 0;
}

inline TDfInputWindow::Reach TDfInputWindow::ReachOf(std::uint32_t span, std::uint32_t historySize) {
    return {span, span < historySize ? span : historySize - 1};
}

// Walk the chain of the position at input position position, whose new link
// entry is link, for a longer match than search.best. WalkEach examines the
// candidates one by one (text, where most pass the quick test); WalkEntries
// tests the four of an entry at once and examines one by one only from a
// candidate that passes (noise, where nearly all fail). WalkEntries may start
// later in the chain, at the entry link of the candidate base bytes back.
inline void TDfInputWindow::WalkEach(Search& search, const Link* links, std::uint32_t historyMask,
                                     std::uint32_t position, Link link, std::uint32_t window) {
    // Distances in an entry are counted from the candidate it belongs to,
    // base bytes back.
    std::uint32_t base = 0;
    for (;;) {
        const std::uint32_t last = base + static_cast<std::uint32_t>(link >> 48);
        // The next entry is needed after these four candidates; it is fetched
        // now (the entry of a lane outside the window is never read: the
        // walk ends first).
        const Link* const next = &links[(last <= window ? position - last : position) & historyMask];
        __builtin_prefetch(next);
        std::uint32_t d = base + static_cast<std::uint32_t>(link & 0xFFFF);
        if (d - 1 >= window || search.Examine(d)) return;
        d = base + static_cast<std::uint32_t>((link >> 16) & 0xFFFF);
        if (d - 1 >= window || search.Examine(d)) return;
        d = base + static_cast<std::uint32_t>((link >> 32) & 0xFFFF);
        if (d - 1 >= window || search.Examine(d)) return;
        if (last - 1 >= window || search.Examine(last)) return;
        base = last;
        link = *next;
    }
}

// from: the current position, base bytes back, plus the quick test's offset;
// span, open: those of the Reach less base; stepStop: the bit of the first
// lane beyond the steps left, if within the entry.
inline TDfInputWindow::EntryTest TDfInputWindow::TestEntry(const std::uint8_t* from, std::uint32_t key,
                                                           std::uint32_t keyMask, Link link, std::uint32_t span,
                                                           std::uint32_t open, std::uint32_t stepStop) {
    // A lane's distance (less base) is outside the window when it is above
    // span, and closes the walk when it is above open. Lanes outside the
    // window are read base bytes back instead (the current position, or the
    // last candidate of the entry before): the bytes there may lie before
    // the buffer. The lanes from the lowest stop on are not examined: outside
    // the window, after one a window back, or beyond the steps left.
    EntryTest test;
#ifdef QUARVEL_DEFLATE_SSE2
    // Lanes hold 1 .. 0xFFFF, which compare right as signed 32-bit values.
    const __m128i zero = _mm_setzero_si128();
    const __m128i lanes = _mm_unpacklo_epi16(_mm_set_epi64x(0, static_cast<long long>(link)), zero);
    const __m128i beyond = _mm_cmpgt_epi32(lanes, _mm_set1_epi32(static_cast<int>(span)));
    const __m128i closing = _mm_cmpgt_epi32(lanes, _mm_set1_epi32(static_cast<int>(open)));
    const __m128i safe = _mm_andnot_si128(beyond, lanes);
    const auto candidate = [&](std::uint32_t distance) {
        return _mm_cvtsi32_si128(static_cast<int>(Load32(from - distance)));
    };
    test.last = static_cast<std::uint32_t>(_mm_extract_epi16(safe, 6));
    const __m128i words = _mm_unpacklo_epi64(
        _mm_unpacklo_epi32(candidate(static_cast<std::uint32_t>(_mm_cvtsi128_si32(safe))),
                           candidate(static_cast<std::uint32_t>(_mm_extract_epi16(safe, 2)))),
        _mm_unpacklo_epi32(candidate(static_cast<std::uint32_t>(_mm_extract_epi16(safe, 4))), candidate(test.last)));
    const __m128i differ = _mm_and_si128(_mm_xor_si128(words, _mm_set1_epi32(static_cast<int>(key))),
                                         _mm_set1_epi32(static_cast<int>(keyMask)));
    const auto bits = [](__m128i x) { return static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(x))); };
    const std::uint32_t passes = bits(_mm_cmpeq_epi32(differ, zero));
    const std::uint32_t closes = bits(closing);
    const std::uint32_t stops = bits(beyond) | closes << 1 | stepStop;
    test.closes = closes != 0;
#else
    // The same on all four lanes at once, in the lanes' top bits. Lanes hold
    // 1 .. 0xFFFF, so distance - 1 - base needs no borrow.
    constexpr Link kOnes = 0x0001000100010001;
    const Link lanes = link - kOnes;
    const Link beyond = LanesAtLeast(lanes, span * kOnes);
    const Link closing = LanesAtLeast(lanes, open * kOnes);
    const Link safe = link & ~((beyond >> 15) * 0xFFFF);
    std::uint32_t passes = 0;  // bit k: lane k passes
    for (int k = 3; k >= 0; --k) {
        const std::uint32_t x = Load32(from - static_cast<std::uint32_t>((safe >> 16 * k) & 0xFFFF));
        passes = passes * 2 + (((x ^ key) & keyMask) < 1);
    }
    const std::uint32_t stops = LaneBits(beyond | closing << 16) | stepStop;
    test.closes = closing != 0;
    test.last = static_cast<std::uint32_t>(safe >> 48);
#endif
    test.passes = passes & (stops - 1) & ~stops;
    return test;
}

// The bit of the first lane beyond the steps left, if within the entry.
inline std::uint32_t TDfInputWindow::StepStop(std::int64_t steps) {
    return steps < 4 ? 1u << (steps > 1 ? steps : 1) : 0;
}

// Examines the candidates of an entry from the first that passes the quick
// test; true when the walk ends there.
inline bool TDfInputWindow::FinishEntry(Search& search, Link link, std::uint32_t base, std::uint32_t passes,
                                        std::uint32_t window) {
    int k = std::countr_zero(passes);
    search.steps -= k;
    for (; k < 4; ++k) {
        const std::uint32_t d = base + static_cast<std::uint32_t>((link >> 16 * k) & 0xFFFF);
        if (d - 1 >= window || search.Examine(d)) return true;
    }
    return false;
}

inline void TDfInputWindow::WalkEntries(Search& search, const Link* links, std::uint32_t historyMask,
                                        std::uint32_t position, Link link, std::uint32_t base, const Reach& reach) {
    for (;;) {
        const EntryTest test = TestEntry(search.p - base + search.Offset(), search.Key(), search.KeyMask(), link,
                                         reach.span - base, reach.open - base, StepStop(search.steps));
        // The next entry is needed after these four candidates; it is fetched
        // now (an entry after a lane outside the window is never read).
        const Link* const next = &links[(position - base - test.last) & historyMask];
        __builtin_prefetch(next);
        if (test.passes == 0) {
            if (test.closes || search.steps <= 4) return;
            search.steps -= 4;
        } else if (FinishEntry(search, link, base, test.passes, reach.span)) {
            return;
        }
        base += static_cast<std::uint32_t>(link >> 48);
        link = *next;
    }
}

inline bool TDfInputWindow::FindMatch(std::int32_t sufficientLength, std::uint32_t pendingLength,
                                      TDfMatch& result) {
    const std::uint32_t here = current_;
    const Link link = Insert(here);
    // The next search or insertion starts with the head entry of the next
    // position and the link entry that it names; both can be fetched now (a
    // head changed by this insertion names an entry that is at hand anyway).
    {
        const std::uint32_t nextHead = headTable_[NextHash(rollingHash_, buffer_[here + 3])];
        __builtin_prefetch(&linkTable_[nextHead & historyMask_]);
    }
    const std::uint32_t position = static_cast<std::uint32_t>(bufferOffset_) + here;
    const std::uint8_t* const p = buffer_.get() + here;
    result.byte = *p;

    const std::uint32_t ahead = dataEnd_ - here;
    const std::uint32_t longest = ahead < kMaxMatch ? ahead : kMaxMatch;
    const std::int64_t sufficient = sufficientLength < static_cast<std::int64_t>(longest) ? sufficientLength : longest;
    std::uint32_t best = 2;
    if (pendingLength != 0) {
        if (pendingLength > longest) return false;
        best = pendingLength;
    }
    Search search(p, ahead, sufficientLength, historySize_, best < sufficient ? chainLimit : chainLimit / 4, best);
    WalkEach(search, linkTable_.get(), historyMask_, position, link, here - windowStart_);
    if (search.best < 3 || pendingLength >= search.best) return false;
    result.length = search.best;
    result.distance = search.distance;
    return true;
}

// The bookkeeping of count positions passed: the current position moves on,
// and so does the window start once the window holds a whole history; the
// buffer then slides as soon as 16 KB have left the window, unless the input
// has ended. Progress is reported.
inline void TDfInputWindow::MoveOn(std::uint32_t count) {
    current_ += count;
    if (startFollows_) {
        windowStart_ += count;
        if (moreInput_ && windowStart_ >= kSlideStretch) Slide();
    } else if (current_ - windowStart_ >= historySize_) {
        windowStart_ = current_ - historySize_;
        startFollows_ = true;
    }
    Passed(count);
}

inline void TDfInputWindow::Step() { MoveOn(1); }

inline void TDfInputWindow::Advance(std::uint32_t count, std::uint32_t hashCount) {
    DeflateCheck(count <= dataEnd_ - current_, "TDfInputWindow.Advance: seem to be advancing into the unknown");
    DeflateCheck(hashCount == count || hashCount + 1 == count, "TDfInputWindow.Advance: the parameters are plain wrong");
    const std::uint32_t first = hashCount < count ? current_ + 1 : current_;
    InsertRun(first, hashCount);
    MoveOn(count);
    // A match can carry the window start past the stretch at the end of the
    // input too; the bytes are moved all the same.
    if (windowStart_ >= kSlideStretch) Slide();
}

}  // namespace quarvel
