// The match finder's hot code: the link entries, the insertions, the chain
// walks, the noise runs and the window's steps, as TDfMatchFinder<Code> on
// the window's data, once per code path (code_paths.h). Only the encoder's own
// sources include this header. How it all works is told at the top of
// input_window.cpp.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "deflate/code_paths.h"
#include "deflate/deflate_base.h"
#include "deflate/input_window.h"
#include "platform/bytes.h"

#ifdef QUARVEL_DEFLATE_SSE2_PATH
#include <emmintrin.h>
#endif

namespace quarvel {

// What a search found.
struct TDfMatch {
    std::uint32_t length = 0;  // 0: none
    std::uint32_t distance = 0;
    std::uint8_t byte = 0;     // the byte at the searched position, always set
};

template <typename Code>
class TDfMatchFinder : public TDfInputWindow {
public:
    using TDfInputWindow::TDfInputWindow;

    // Puts the current position into the hash and looks for a match longer
    // than pendingLength (or of at least 3 when it is 0).
    bool FindMatch(std::int32_t sufficientLength, std::uint32_t pendingLength, TDfMatch& result);
    // With no match pending: searches from the current position on and passes
    // each position where no match of 3 or more starts (or only one of 3
    // bytes farther back than farThree) as Step would, putting its byte into
    // literals. Stops after limit positions, where fewer than 3 bytes are
    // ahead, or at a position with a match: that one is hashed, not passed,
    // and its match is in result (length 0 when the run stopped otherwise).
    // Returns the positions passed. (Not inline: in the parse loop it would
    // crowd the search of text.)
    [[gnu::noinline]] std::uint32_t PassUnmatched(std::uint32_t limit, std::int32_t sufficientLength, std::uint32_t farThree,
                                std::uint8_t* literals, TDfMatch& result);
    // One position on; FindMatch has already hashed the current one.
    void Step() { MoveOn(1); }
    // count positions on, hashing hashCount of them (count, or count - 1 when
    // the first was hashed by FindMatch).
    void Advance(std::uint32_t count, std::uint32_t hashCount);

private:
    static constexpr std::uint64_t kFar = 0xFFFF;
    static constexpr Link kAllButFirstFar = 0xFFFFFFFFFFFF0000;
    // The entry of a position four or more bytes into a run of one byte value.
    static constexpr Link kSteadyRun = 0x0004000300020001;
    // The first three bytes of a word loaded from memory.
    static constexpr std::uint32_t kFirstThree = std::endian::native == std::endian::big ? 0xFFFFFF00u : 0x00FFFFFFu;

    // Index of the first differing byte of two words loaded from memory (x,
    // their exclusive or, is not 0). Without 64-bit registers, by halves: a
    // 64-bit count would be a library call.
    static std::uint32_t FirstDifference(std::uint64_t x) {
        if constexpr (std::endian::native == std::endian::big) {
            return static_cast<std::uint32_t>(__builtin_clzll(x)) >> 3;
        } else if constexpr (sizeof(void*) < 8) {
            const auto low = static_cast<std::uint32_t>(x);
            return low != 0 ? static_cast<std::uint32_t>(__builtin_ctz(low)) >> 3
                            : 4 + (static_cast<std::uint32_t>(__builtin_ctz(static_cast<std::uint32_t>(x >> 32))) >> 3);
        } else {
            return static_cast<std::uint32_t>(__builtin_ctzll(x)) >> 3;
        }
    }

    // Equal bytes at a and b, at most limit; may read up to 15 bytes past a +
    // limit (the buffer's spare bytes).
    static std::uint32_t CountEqual(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit) {
#if defined(QUARVEL_DEFLATE_SSE2_PATH)
        // Sixteen bytes at a time with SSE2.
        if constexpr (Code::kSse2) {
            std::uint32_t n = 0;
            for (;;) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n));
                const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n));
                const std::uint32_t differ = ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y))) & 0xFFFF;
                if (differ != 0 || n + 16 >= limit) {
                    const std::uint32_t k = differ != 0 ? static_cast<std::uint32_t>(__builtin_ctz(differ)) : 16;
                    return n + (k < limit - n ? k : limit - n);
                }
                n += 16;
            }
        }
#endif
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

    // Distance 0 (a position met again after 2^32 bytes) ends a walk as well.
    static Link Lane(std::uint32_t distance, std::uint32_t historySize) {
        return distance - 1 < historySize ? distance : kFar;
    }

    // The link entry of a position whose predecessor in the chain lies back
    // bytes back and has the entry older.
    static Link NewEntry(std::uint32_t back, Link older, std::uint32_t historySize, Link farBias) {
        if (OutOfReach(back, historySize)) return kAllButFirstFar | Lane(back, historySize);
        return NearLanes(back, older, farBias) | back;
    }

    // The same without a branch, for runs of noise, which takes either way at
    // random.
    static Link NewEntryNoBranch(std::uint32_t back, Link older, std::uint32_t historySize, Link farBias) {
        const Link allButFirst = OutOfReach(back, historySize) ? kAllButFirstFar : 0;
        return NearLanes(back, older, farBias) | allButFirst | Lane(back, historySize);
    }

    // A predecessor a window back or more (or none) has an entry that is no
    // longer its own, and everything after it is out of reach: all lanes but
    // the first are far.
    static bool OutOfReach(std::uint32_t back, std::uint32_t historySize) { return back - 1 >= historySize - 1; }

    // Lanes 1 .. 3 of the entry of a position whose predecessor is within
    // reach: the predecessor's first three lanes plus back, all at once. They
    // hold 1 .. historySize or kFar and rise from lane to lane, so the sums of
    // near lanes stay below 2^16. Adding 2^16 - 1 - historySize more carries
    // out of exactly the lanes whose sum is beyond the window; those make a
    // suffix, so no carry lands in a near lane. (The predecessor's last lane,
    // and what carries into it, leave at the shift.)
    //
    // The SSE2 path adds with 16-bit saturation instead: a lane beyond the
    // window keeps its distance, or 0xFFFF, and the lanes still rise; every
    // walk stops at the first lane beyond the window either way.
#ifdef QUARVEL_DEFLATE_SSE2_PATH
    // back in the four 16-bit lanes of the low half (an entry's lanes), by
    // one shuffle; the high half is 0.
    static __m128i LowLanes(std::uint32_t back) {
        return _mm_shufflelo_epi16(_mm_cvtsi32_si128(static_cast<int>(back)), 0);
    }
#endif
    static Link NearLanes(std::uint32_t back, Link older, Link farBias) {
#ifdef QUARVEL_DEFLATE_SSE2_PATH
        if constexpr (Code::kSse2) {
            const __m128i sums = _mm_adds_epu16(_mm_set_epi64x(0, static_cast<long long>(older)),
                                                LowLanes(back));
            Link lanes;
            _mm_storel_epi64(reinterpret_cast<__m128i*>(&lanes), _mm_slli_epi64(sums, 16));
            return lanes;
        }
#endif
        constexpr Link kOnes = 0x000100010001;  // one in each of lanes 0 .. 2
        const Link add = back * kOnes;
        const Link biased = add + farBias;
        const Link carries = (older ^ biased ^ (older + biased)) & (kOnes << 16);
        const Link far = carries - (carries >> 16);  // 0xFFFF over each far lane
        return ((older + add) | far) << 16;
    }

    // Hashes the position at buffer index index; returns its new link entry,
    // and in back the distance to its predecessor in the chain.
    Link Insert(std::uint32_t index, std::uint32_t& back) {
        const std::uint32_t hash = NextHash(rollingHash_, buffer_[index + 2]);
        rollingHash_ = hash;
        const std::uint32_t position = static_cast<std::uint32_t>(bufferOffset_) + index;
        std::uint32_t* const head = &headTable_[hash];
        const std::uint32_t previous = *head;
        *head = position;
#if defined(QUARVEL_DEFLATE_SSE2_PATH) && !defined(__x86_64__)
        // As in InsertRun.
        if constexpr (Code::kSse2) {
            back = position - previous;
            Link* const slot = &linkTable_[position & historyMask_];
            // (Without a branch, as on x86-64 below: the far lanes by a mask.)
            const __m128i older = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&linkTable_[previous & historyMask_]));
            const __m128i sums = _mm_adds_epu16(older, LowLanes(back));
            const __m128i far = _mm_set1_epi32(OutOfReach(back, historySize_) ? -1 : 0);
            const __m128i entry = _mm_or_si128(_mm_or_si128(_mm_slli_epi64(sums, 16), _mm_slli_epi64(far, 16)),
                                               _mm_cvtsi32_si128(static_cast<int>(Lane(back, historySize_))));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(slot), entry);
            return static_cast<std::uint32_t>(_mm_cvtsi128_si32(entry)) |
                   Link{static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_epi64(entry, 32)))} << 32;
        }
#endif
        back = position - previous;
        // (Without a branch: a search waits for this entry, and a branch
        // taken either way, as at the first positions of a short input, would
        // add its misses to the wait.)
        const Link entry = NewEntryNoBranch(back, linkTable_[previous & historyMask_], historySize_, farBias_);
        linkTable_[position & historyMask_] = entry;
        return entry;
    }

    // The positions of InsertRun, count of them from the one at bytes and at
    // input position position on: each is hashed (hash is that of the one
    // before, and the last one's is returned) and made its bucket's head,
    // and body gets it with its predecessor. (A pointer to the byte hashed
    // and the position, counted along, and the head stored as soon as it is
    // read: the loop is bound by its instruction count, not by its loads.)
    template <typename Body>
    static std::uint32_t FileEach(const std::uint8_t* bytes, std::uint32_t* heads, std::uint32_t position,
                                  std::uint32_t count, std::uint32_t hash, const Body& body) {
        for (const std::uint8_t *byte = bytes + 2, *const end = byte + count; byte != end; ++byte, ++position) {
            hash = NextHash(hash, *byte);
            std::uint32_t* const head = &heads[hash];
            const std::uint32_t previous = *head;
            *head = position;
            body(position, previous);
        }
        return hash;
    }

    // Insert for count positions from buffer index first on. The members are
    // read once: to the compiler, the table stores could change any of them.
    void InsertRun(std::uint32_t first, std::uint32_t count) {
        const std::uint8_t* const buffer = buffer_;
        Link* const links = linkTable_;
        std::uint32_t* const heads = headTable_;
        const std::uint32_t offset = static_cast<std::uint32_t>(bufferOffset_);
        const std::uint32_t historySize = historySize_;
        const std::uint32_t mask = historyMask_;
        const Link farBias = farBias_;
        std::uint32_t hash = rollingHash_;
#if defined(QUARVEL_DEFLATE_SSE2_PATH) && !defined(__x86_64__)
        // 32-bit x86 has no 64-bit registers: the entries stay in SSE2
        // registers from load to store.
        // Four positions in a row whose predecessor is the one before make
        // the steady entry of a run of one byte value (as below).
        if constexpr (Code::kSse2) {
            const __m128i steady = _mm_set_epi32(0, 0, 0x00040003, 0x00020001);
            std::uint32_t inRun = 0;
            const auto insert = [&](std::uint32_t position, std::uint32_t previous) {
                const std::uint32_t back = position - previous;
                inRun = back == 1 ? inRun + 1 : 0;
                __m128i entry;
                if (inRun >= 4 && historySize >= 2) {
                    entry = steady;
                } else if (OutOfReach(back, historySize)) {
                    entry = _mm_set_epi32(0, 0, static_cast<int>(0xFFFFFFFFu), static_cast<int>(0xFFFF0000u | Lane(back, historySize)));
                } else {
                    const __m128i older = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&links[previous & mask]));
                    const __m128i sums = _mm_adds_epu16(older, LowLanes(back));
                    entry = _mm_or_si128(_mm_slli_epi64(sums, 16), _mm_cvtsi32_si128(static_cast<int>(back)));
                }
                _mm_storel_epi64(reinterpret_cast<__m128i*>(&links[position & mask]), entry);
            };
            rollingHash_ = FileEach(buffer + first, heads, offset + first, count, hash, insert);
            return;
        }
#endif
        // In a run of one byte value each position's predecessor is the one
        // before, whose entry is still in a register (last always holds the
        // entry of the position before): no wait for a store to reach a load.
        // Four positions into the run the entry repeats (kSteadyRun), so no
        // arithmetic waits for the one before either. (A window of fewer than
        // 4 bytes cannot hold its last lane; steady is then 0, which no entry
        // is.)
        Link last = links[(offset + first - 1) & mask];
        const Link steady = historySize >= 4 ? kSteadyRun : 0;
        const auto insert = [&](std::uint32_t position, std::uint32_t previous) {
            const std::uint32_t back = position - previous;
            if (back == 1) {
                if (last != steady) last = NewEntry(1, last, historySize, farBias);
            } else {
                last = NewEntry(back, links[previous & mask], historySize, farBias);
            }
            links[position & mask] = last;
        };
        rollingHash_ = FileEach(buffer + first, heads, offset + first, count, hash, insert);
    }

    // One search of the noise walks: the current position, the match to beat
    // and what is left of the walk.
    class Search {
    public:
        Search(const std::uint8_t* position, std::uint32_t ahead, std::int32_t sufficientLength,
               std::uint32_t historySize, std::int64_t stepsLeft, std::uint32_t toBeat)
            : p(position), steps(stepsLeft), best(toBeat), ahead_(ahead), sufficientLength_(sufficientLength),
              historySize_(historySize) {
            SetKey();
        }
        // Examines the candidate at distance d; true when the walk ends there.
        bool Examine(std::uint32_t d) {
            // A candidate one window back shares its link entry with the
            // current position, which leads back to the first candidate:
            // every later candidate would be one already seen, so nothing can
            // change.
            return Sufficient(d) || d == historySize_ || --steps <= 0;
        }
        // Examines the candidate at distance d; true when its match is long
        // enough to end the walk.
        bool Sufficient(std::uint32_t d) {
            const std::uint8_t* const q = p - d;
            if (Differs(q) == 0) {
                const std::uint32_t longest = ahead_ < kMaxMatch ? ahead_ : kMaxMatch;
                const std::uint32_t length = CountEqual(p, q, longest);
                if (length > best) {
                    best = length;
                    distance = d;
                    if (best >= (sufficientLength_ < static_cast<std::int64_t>(longest) ? sufficientLength_ : longest))
                        return true;
                    SetKey();
                }
            }
            return false;
        }
        // The quick test of the candidate at q: zero when it may be longer
        // than best.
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
        // The quick test compares four bytes in one word: the first three
        // while the match to beat is 2 bytes long, else its last three and
        // the byte after. A failed test only saves work: a longer match
        // agrees on every byte up to offset best.
        void SetKey() {
            offset_ = best < 3 ? 0 : best - 3;
            keyMask_ = best < 3 ? kFirstThree : ~0u;
            key_ = Load32(p + offset_) & keyMask_;
        }

        std::uint32_t ahead_;
        std::int32_t sufficientLength_;
        std::uint32_t historySize_;
        std::uint32_t offset_ = 0;
        std::uint32_t keyMask_ = 0;
        std::uint32_t key_ = 0;
    };

    // Lane k of the result has its top bit set when lane k of x is at least
    // lane k of t, which must be at most 0x8000; all other bits are clear.
    static Link LanesAtLeast(Link x, Link t) {
        constexpr Link kHigh = 0x8000800080008000;
        return (x | ((x | kHigh) - t)) & kHigh;
    }

    // The lanes' top bits (bit 16k + 15 for lane k) as bits 0 .. 3.
    static std::uint32_t LaneBits(Link x) {
        return static_cast<std::uint32_t>(((x >> 15) * 0x0001000200040008) >> 48) & 15;
    }

    // The quick test of the four candidates of an entry at once, and which of
    // them the walk examines.
    struct EntryTest {
        std::uint32_t passes;  // bit k: lane k is examined and passes the quick test
        bool closes;           // a lane is outside the window or one window back: the walk ends here
        std::uint32_t last;    // lane 3 if inside the window, else 0
    };

    // The distances a walk may take, from the current position: 1 .. span,
    // going on after a candidate only when its distance - 1 is below open.
    struct Reach {
        std::uint32_t span;
        std::uint32_t open;
    };

    static Reach ReachOf(std::uint32_t span, std::uint32_t historySize) {
        return {span, span < historySize ? span : historySize - 1};
    }

    // from: the current position, base bytes back, plus the quick test's
    // offset; span, open: those of the Reach less base; stepStop: the bit of
    // the first lane beyond the steps left, if within the entry.
    static EntryTest TestEntry(const std::uint8_t* from, std::uint32_t key, std::uint32_t keyMask, Link link,
                               std::uint32_t span, std::uint32_t open, std::uint32_t stepStop) {
#ifdef QUARVEL_DEFLATE_SSE2_PATH
        if constexpr (Code::kSse2) return TestEntrySse2(from, key, keyMask, link, span, open, stepStop);
#endif
        // A lane's distance (less base) is outside the window when it is above
        // span, and closes the walk when it is above open. Lanes outside the
        // window are read base bytes back instead (the current position, or
        // the last candidate of the entry before): the bytes there may lie
        // before the buffer. The lanes from the lowest stop on are not
        // examined: outside the window, after one a window back, or beyond
        // the steps left. All four lanes at once, in the lanes' top bits:
        // lanes hold 1 .. 0xFFFF, so distance - 1 - base needs no borrow.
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
        EntryTest test;
        test.closes = closing != 0;
        test.last = static_cast<std::uint32_t>(safe >> 48);
        test.passes = passes & (stops - 1) & ~stops;
        return test;
    }

#ifdef QUARVEL_DEFLATE_SSE2_PATH
    // TestEntry in SSE2: lane compares by two compares, quick tests by one,
    // lane bits by movemask.
    static EntryTest TestEntrySse2(const std::uint8_t* from, std::uint32_t key, std::uint32_t keyMask, Link link,
                                   std::uint32_t span, std::uint32_t open, std::uint32_t stepStop) {
        // Lanes hold 1 .. 0xFFFF, which compare right as signed 32-bit values.
        const __m128i zero = _mm_setzero_si128();
        const __m128i lanes = _mm_unpacklo_epi16(_mm_set_epi64x(0, static_cast<long long>(link)), zero);
        const __m128i beyond = _mm_cmpgt_epi32(lanes, _mm_set1_epi32(static_cast<int>(span)));
        const __m128i closing = _mm_cmpgt_epi32(lanes, _mm_set1_epi32(static_cast<int>(open)));
        const __m128i safe = _mm_andnot_si128(beyond, lanes);
        const auto candidate = [&](std::uint32_t distance) {
            return _mm_cvtsi32_si128(static_cast<int>(Load32(from - distance)));
        };
        EntryTest test;
        test.last = static_cast<std::uint32_t>(_mm_extract_epi16(safe, 6));
        const __m128i words = _mm_unpacklo_epi64(
            _mm_unpacklo_epi32(candidate(static_cast<std::uint32_t>(_mm_cvtsi128_si32(safe))),
                               candidate(static_cast<std::uint32_t>(_mm_extract_epi16(safe, 2)))),
            _mm_unpacklo_epi32(candidate(static_cast<std::uint32_t>(_mm_extract_epi16(safe, 4))),
                               candidate(test.last)));
        const __m128i differ = _mm_and_si128(_mm_xor_si128(words, _mm_set1_epi32(static_cast<int>(key))),
                                             _mm_set1_epi32(static_cast<int>(keyMask)));
        const auto bits = [](__m128i x) { return static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(x))); };
        const std::uint32_t passes = bits(_mm_cmpeq_epi32(differ, zero));
        const std::uint32_t closes = bits(closing);
        const std::uint32_t stops = bits(beyond) | closes << 1 | stepStop;
        test.closes = closes != 0;
        test.passes = passes & (stops - 1) & ~stops;
        return test;
    }
#endif

    // The bit of the first lane beyond the steps left, if within the entry.
    static std::uint32_t StepStop(std::int64_t steps) { return steps < 4 ? 1u << (steps > 1 ? steps : 1) : 0; }

    // Walk the chain of the position at input position position, whose new
    // link entry is link, for a longer match than the one to beat (best, or
    // search.best). WalkEach examines the candidates one by one (text, where
    // most pass the quick test); WalkEntries tests the four of an entry at
    // once and examines one by one only from a candidate that passes (noise,
    // where nearly all fail). WalkEntries may start later in the chain, at
    // the entry link of the candidate base bytes back.
    //
    // WalkEach searches p, with ahead bytes of data and window bytes before
    // it in the window, examining at most steps candidates (at least one);
    // it keeps what a Search holds in locals (see below). It takes the first
    // candidate's distance apart (first: the distance from the current
    // position to its predecessor, as hashed), so that its test need not
    // wait for the rest of the entry. A distance beyond the window ends the
    // walk whether it is kept as such or as kFar; so do the candidates after
    // one exactly a window back, which all are beyond it (the lanes rise, and
    // the next entry would be the current position's), and the walk needs no
    // test of its own for that one.

    // What WalkEach found: the longest match (best, or the length to beat
    // when none is longer) and its distance (0 then).
    struct Found {
        std::uint32_t best;
        std::uint32_t distance;
    };

    static Found WalkEach(const Link* links, std::uint32_t historyMask, std::uint32_t position, Link link,
                          std::uint32_t window, std::uint32_t first, const std::uint8_t* p, std::uint32_t ahead,
                          std::int32_t sufficientLength, std::int32_t steps, std::uint32_t best) {
        // Only two values change from entry to entry, so that they stay in
        // registers (spilled, the entry index alone added a store and a
        // reload to each wait for the next entry): keyed, where the quick
        // test's word is for the current position base bytes back (a lane's
        // candidate word is at keyed - lane), and room, window less base,
        // which a lane within the window does not exceed (lanes hold 1 ..
        // 0xFFFF). Distances in an entry are counted from the candidate it
        // belongs to, base bytes back; the input position base bytes back,
        // whose entry leads on, is keyed plus toPosition, which changes only
        // with the test's offset, where a candidate passes the quick test.
        std::uint32_t offset = best < 3 ? 0 : best - 3;
        std::uint32_t keyMask = best < 3 ? kFirstThree : ~0u;
        std::uint32_t key = Load32(p + offset) & keyMask;
        const std::uint8_t* keyed = p + offset;
        std::uint32_t room = window;
        std::uint32_t toPosition = position - static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(keyed));
        std::uint32_t distance = 0;
        const std::uint32_t longest = ahead < kMaxMatch ? ahead : kMaxMatch;
        const std::uint32_t sufficient =
            sufficientLength < static_cast<std::int64_t>(longest) ? static_cast<std::uint32_t>(sufficientLength) : longest;
        // The candidate lane bytes before keyed passed the quick test: its
        // match, and true when the walk ends there.
        const auto longer = [&](std::uint32_t lane) {
            const std::uint32_t d = window - room + lane;
            const std::uint32_t length = CountEqual(p, p - d, longest);
            if (length <= best) return false;
            best = length;
            distance = d;
            if (best >= sufficient) return true;
            keyed += best - 3 - offset;
            toPosition -= best - 3 - offset;
            offset = best - 3;
            keyMask = ~0u;
            key = Load32(p + offset);
            return false;
        };
        const auto differs = [&](std::uint32_t lane) { return ((Load32(keyed - lane) ^ key) & keyMask) != 0; };
        // The first candidate apart (see above); every candidate examined
        // counts as a step, and the walk examines at least one.
        if (first - 1 >= window) return {best, distance};
        if ((!differs(first) && longer(first)) || --steps <= 0) return {best, distance};
        for (;;) {
            const std::uint32_t step = static_cast<std::uint32_t>(link >> 48);
            // The next entry is needed after these candidates; it is
            // fetched now. Its index is masked into the table whatever the
            // lane holds, and the entry of a lane outside the window is never
            // read: the walk ends first. (No test on the way from one entry
            // to the next, the walk's longest wait.)
            const std::uint32_t from = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(keyed)) + toPosition;
            const Link* const next = &links[(from - step) & historyMask];
            __builtin_prefetch(next);
            std::uint32_t lane = static_cast<std::uint32_t>(link >> 16) & 0xFFFF;
            if (lane > room || (!differs(lane) && longer(lane)) || --steps <= 0) break;
            lane = static_cast<std::uint32_t>(link >> 32) & 0xFFFF;
            if (lane > room || (!differs(lane) && longer(lane)) || --steps <= 0) break;
            if (step > room || (!differs(step) && longer(step)) || --steps <= 0) break;
            keyed -= step;
            room -= step;
            link = *next;
            lane = static_cast<std::uint32_t>(link) & 0xFFFF;
            if (lane > room || (!differs(lane) && longer(lane)) || --steps <= 0) break;
        }
        return {best, distance};
    }

    // Examines the candidates of an entry from the first that passes the quick
    // test; true when the walk ends there.
    static bool FinishEntry(Search& search, Link link, std::uint32_t base, std::uint32_t passes,
                            std::uint32_t window) {
        int k = std::countr_zero(passes);
        search.steps -= k;
        for (; k < 4; ++k) {
            const std::uint32_t d = base + static_cast<std::uint32_t>((link >> 16 * k) & 0xFFFF);
            if (d - 1 >= window || search.Examine(d)) return true;
        }
        return false;
    }

    static void WalkEntries(Search& search, const Link* links, std::uint32_t historyMask, std::uint32_t position,
                            Link link, std::uint32_t base, const Reach& reach) {
        for (;;) {
            const EntryTest test = TestEntry(search.p - base + search.Offset(), search.Key(), search.KeyMask(), link,
                                             reach.span - base, reach.open - base, StepStop(search.steps));
            // The next entry is needed after these four candidates; it is
            // fetched now (an entry after a lane outside the window is never
            // read).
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

    // RunWalk: the full walk of one position of a noise run, once a candidate
    // of its chain has passed the run's quick test; it is out of the run's
    // loop, which it would only crowd. A longest-match search with no match
    // pending:
    //
    //   links             the link table: position q's entry is links[q & historyMask].
    //   historyMask       historySize - 1.
    //   position          the current position (input offset, modulo 2^32).
    //   link              its new link entry, which names its first four candidates.
    //   reach             how far back the walk may go: candidates 1 ..
    //                     reach.span bytes back are in the window, and the walk
    //                     goes on after a candidate only while its distance - 1
    //                     is below reach.open (one window back a candidate
    //                     shares its entry with the current position).
    //   p                 the current position in the buffer.
    //   ahead             bytes of data from p on.
    //   sufficientLength  a match this long ends the walk at once.
    //   historySize       the window's size, a power of two.
    //   steps             how many candidates the walk may examine: the chain
    //                     limit, or a quarter of it when sufficientLength is 2
    //                     or less.
    //   distance          receives the distance of the match found.
    //
    // Preconditions: the current position is hashed and link is its entry;
    // ahead is at least 3; the chain's entries within reach are those of
    // earlier positions still in the buffer; the buffer has 8 readable bytes
    // past its data (the word compares read past the end).
    //
    // Returns the length of the longest match found, at most min(258, ahead),
    // or 2 when none reaches 3 (distance is then not set). Among equal lengths
    // the nearest candidate wins; every candidate examined counts as a step,
    // whether or not it passes the quick test.
    //
    // (The arguments are passed one by one on purpose: bundled into
    // structures, they cost the run's loop 2 to 5% on noise.)
    [[gnu::noinline]] static std::uint32_t RunWalk(const Link* links, std::uint32_t historyMask,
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
    std::uint32_t PassRun(std::uint32_t limit, std::int32_t sufficientLength, std::uint32_t farThree,
                          std::uint8_t* literals, TDfMatch& result);

    // The bookkeeping of count positions passed: the current position moves
    // on, and so does the window start once the window holds a whole history;
    // the buffer then slides as soon as 16 KB have left the window, unless the
    // input has ended. Progress is reported.
    void MoveOn(std::uint32_t count) {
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

    void Passed(std::uint32_t count) {
        if (!progressHook_) return;
        bytesDone_ += count;
        if (bytesDone_ % 4096 == 0) ReportProgress();
    }
};

template <typename Code>
inline bool TDfMatchFinder<Code>::FindMatch(std::int32_t sufficientLength, std::uint32_t pendingLength,
                                            TDfMatch& result) {
    const std::uint32_t here = current_;
    std::uint32_t back;
    const Link link = Insert(here, back);
    // The next search or insertion starts with the head entry of the next
    // position and the link entry that it names; both can be fetched now (a
    // head changed by this insertion names an entry that is at hand anyway).
    {
        const std::uint32_t nextHead = headTable_[NextHash(rollingHash_, buffer_[here + 3])];
        __builtin_prefetch(&linkTable_[nextHead & historyMask_]);
    }
    const std::uint32_t position = static_cast<std::uint32_t>(bufferOffset_) + here;
    const std::uint8_t* const p = buffer_ + here;
    result.byte = *p;

    const std::uint32_t ahead = dataEnd_ - here;
    const std::uint32_t longest = ahead < kMaxMatch ? ahead : kMaxMatch;
    const std::int64_t sufficient = sufficientLength < static_cast<std::int64_t>(longest) ? sufficientLength : longest;
    std::uint32_t best = 2;
    if (pendingLength != 0) {
        if (pendingLength > longest) return false;
        best = pendingLength;
    }
    const std::int32_t steps = best < sufficient ? chainLimit : chainLimit / 4;
    // (Assigned rather than initialized: with GCC 12 the parse loop then
    // gets the register allocation that measured best, by 1 to 2% on
    // pictures.)
    Found found;
    found = WalkEach(linkTable_, historyMask_, position, link, here - windowStart_, back, p, ahead,
                     sufficientLength, steps, best);
    if (found.best < 3 || pendingLength >= found.best) return false;
    result.length = found.best;
    result.distance = found.distance;
    return true;
}

template <typename Code>
inline void TDfMatchFinder<Code>::Advance(std::uint32_t count, std::uint32_t hashCount) {
    DeflateCheck(count <= dataEnd_ - current_, "TDfInputWindow.Advance: seem to be advancing into the unknown");
    DeflateCheck(hashCount == count || hashCount + 1 == count, "TDfInputWindow.Advance: the parameters are plain wrong");
    const std::uint32_t first = hashCount < count ? current_ + 1 : current_;
    InsertRun(first, hashCount);
    MoveOn(count);
    // A match can carry the window start past the stretch at the end of the
    // input too; the bytes are moved all the same.
    if (windowStart_ >= kSlideStretch) Slide();
}

template <typename Code>
std::uint32_t TDfMatchFinder<Code>::PassUnmatched(std::uint32_t limit, std::int32_t sufficientLength,
                                                  std::uint32_t farThree, std::uint8_t* literals, TDfMatch& result) {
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

template <typename Code>
template <bool kFollows>
std::uint32_t TDfMatchFinder<Code>::PassRun(std::uint32_t limit, std::int32_t sufficientLength,
                                            std::uint32_t farThree, std::uint8_t* literals, TDfMatch& result) {
    // The members in registers: to the compiler, the table stores could
    // change any of them.
    Link* const links = linkTable_;
    std::uint32_t* const heads = headTable_;
    const std::uint8_t* const buffer = buffer_;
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
        const std::uint32_t key = Load32(p) & kFirstThree;
        EntryTest test = TestEntry(p, key, kFirstThree, link, reach.span, reach.open, stepStop);
        if (test.passes == 0 && goesOn && !test.closes) {
            std::int64_t left = steps;
            std::uint32_t base = 0;
            Link entry = link;
            do {
                const Link* const next = &links[(position - base - test.last) & mask];
                left -= 4;
                base += static_cast<std::uint32_t>(entry >> 48);
                entry = *next;
                test = TestEntry(p - base, key, kFirstThree, entry, reach.span - base, reach.open - base,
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

}  // namespace quarvel
