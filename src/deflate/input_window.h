// The encoder's view of its input: a buffer over the source, hash chains over
// the last historySize positions, and the longest-match search.
//
// Hashing. Every position p is put into one chain keyed by a 14-bit rolling
// hash of the bytes at p, p + 1 and p + 2 (h = ((h << 5) ^ byte[p + 2]) &
// 0x3FFF, updated once per position, in order). headTable[h] holds the newest
// position with hash h, linkTable[p mod historySize] the one before p. Old
// entries are never cleared: a chain walk stops at the first candidate outside
// the window, where entries may have been overwritten. The one candidate
// exactly one window back shares its entry with the current position, which
// leads back to the first candidate; the walk ends there too, since all that
// could follow has been seen (without this, an unlimited chain would cycle).
//
// Search. A walk examines at most chainLimit candidates (a quarter of them once
// the match to beat is already sufficientLength long) and stops at the first
// match of sufficientLength. Each candidate must first agree on the two bytes
// at the start and the two bytes at the end of the match to beat; that test
// rejects most of them with one word compare. Lengths are then counted eight
// bytes at a time. Among equal lengths the newest candidate wins. The walk is
// bound by the latency of its dependent loads, so each link entry holds the
// next four positions of the chain: one load per four candidates.
//
// Buffer. historySize + 16 KB + 258 bytes: the window, a 16 KB stretch that the
// window start may run into before the bytes are moved to the front, and one
// longest match of look-ahead. Moving only every 16 KB keeps the copying to
// about one pass over the input. Two spare bytes after the end (always zero,
// never filled from the source) are what the hash reads for the last two
// positions before the next refill; eight more let the word compare read past
// the end without a bounds test.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "deflate/deflate_base.h"
#include "platform/progress.h"
#include "platform/stream.h"

namespace quarvel {

struct TDfMatch {
    std::uint32_t length = 0;  // 0: none
    std::uint32_t distance = 0;
    std::uint8_t byte = 0;     // the byte at the searched position, always set
};

class TDfInputWindow {
public:
    static constexpr std::uint32_t kHashSize = 16384;
    static constexpr std::uint32_t kSlideStretch = 16384;
    static constexpr std::uint32_t kMaxMatch = 258;

    // Fills the buffer with one read of the source at its position.
    TDfInputWindow(Stream* source, std::int32_t chainLimit, std::int32_t historySize, std::int32_t sourceSize);
    TDfInputWindow(const TDfInputWindow&) = delete;
    TDfInputWindow& operator=(const TDfInputWindow&) = delete;

    void SetProgressHook(const ProgressCallback& hook) { progressHook_ = hook; }

    // Puts the current position into the hash and looks for a match longer
    // than pendingLength (or of at least 3 when it is 0).
    bool FindMatch(std::int32_t sufficientLength, std::uint32_t pendingLength, TDfMatch& result);
    // One position on; FindMatch has already hashed the current one.
    void Step();
    // count positions on, hashing hashCount of them (count, or count - 1 when
    // the first was hashed by FindMatch).
    void Advance(std::uint32_t count, std::uint32_t hashCount);
    // Bytes from the current position to the end of the data read, at most 3.
    std::uint32_t BytesAhead() const {
        const std::uint32_t ahead = dataEnd_ - current_;
        return ahead < 3 ? ahead : 3;
    }
    // The current byte, then one position on with no other bookkeeping (the
    // last one or two bytes of the input).
    std::uint8_t TakeByte() { return buffer_[current_++]; }
    std::uint32_t Crc() const { return ~crc_; }
    // Reads count bytes of the source at input offset offset, then restores
    // the source's position.
    void ReadSourceAt(std::uint64_t offset, std::size_t count, void* target);

    std::int32_t chainLimit;

private:
    // A position's link entry: the distances from it back to the next four
    // positions of its chain, as they were when it was hashed, in 16-bit
    // lanes (lane k in bits 16k .. 16k + 15). A distance above historySize
    // can never be in a later window, so it is kept as kFar, and so is every
    // lane after it. The walk waits for one load per four candidates. The
    // lanes stay right for as long as the walk can use them, since an entry
    // changes only when its position drops out of the window.
    using Link = std::uint64_t;
    static constexpr std::uint64_t kFar = 0xFFFF;

    // Distance 0 (a position met again after 2^32 bytes) ends a walk as well.
    static Link Lane(std::uint32_t distance, std::uint32_t historySize) {
        return distance - 1 < historySize ? distance : kFar;
    }

    // The link entry of a position whose predecessor in the chain lies back
    // bytes back and has the entry older.
    static Link NewEntry(std::uint32_t back, Link older, std::uint32_t historySize, Link farBias) {
        // The predecessor's own entry is still its own when it lies less than
        // a window back; otherwise everything after it is out of reach.
        if (back - 1 >= historySize - 1) {
            const std::uint32_t rest = back + static_cast<std::uint32_t>(kFar);
            return Lane(back, historySize) | Lane(rest, historySize) * 0x0001000100010000;
        }
        // The predecessor's first three lanes plus back, all at once. They
        // hold 1 .. historySize or kFar and rise from lane to lane, so the
        // sums of near lanes stay below 2^16. Adding 2^16 - 1 - historySize
        // more carries out of exactly the lanes whose sum is beyond the
        // window; those make a suffix, so no carry lands in a near lane.
        constexpr Link kOnes = 0x000100010001;  // one in each of lanes 0 .. 2
        older &= 0xFFFFFFFFFFFF;
        const Link add = back * kOnes;
        const Link biased = add + farBias;
        const Link carries = (older ^ biased ^ (older + biased)) & (kOnes << 16);
        const Link far = carries - (carries >> 16);  // 0xFFFF over each far lane
        return ((older + add) | far) << 16 | back;
    }

    // Hashes the position at buffer index index; returns its new link entry.
    Link Insert(std::uint32_t index) {
        const std::uint32_t hash = ((rollingHash_ << 5) ^ buffer_[index + 2]) & (kHashSize - 1);
        rollingHash_ = hash;
        const std::uint32_t position = static_cast<std::uint32_t>(bufferOffset_) + index;
        std::uint32_t* const head = &headTable_[hash];
        const std::uint32_t previous = *head;
        const Link entry =
            NewEntry(position - previous, linkTable_[previous & historyMask_], historySize_, farBias_);
        linkTable_[position & historyMask_] = entry;
        *head = position;
        return entry;
    }
    // Insert for count positions from buffer index first on. The members are
    // read once: to the compiler, the table stores could change any of them.
    void InsertRun(std::uint32_t first, std::uint32_t count) {
        const std::uint8_t* const buffer = buffer_.get();
        Link* const links = linkTable_.get();
        std::uint32_t* const heads = headTable_.get();
        const std::uint32_t offset = static_cast<std::uint32_t>(bufferOffset_);
        const std::uint32_t historySize = historySize_;
        const std::uint32_t mask = historyMask_;
        const Link farBias = farBias_;
        std::uint32_t hash = rollingHash_;
        for (std::uint32_t i = first; i < first + count; ++i) {
            hash = ((hash << 5) ^ buffer[i + 2]) & (kHashSize - 1);
            const std::uint32_t position = offset + i;
            const std::uint32_t previous = heads[hash];
            links[position & mask] = NewEntry(position - previous, links[previous & mask], historySize, farBias);
            heads[hash] = position;
        }
        rollingHash_ = hash;
    }
    void Passed(std::uint32_t count) {
        if (!progressHook_) return;
        bytesDone_ += count;
        if (bytesDone_ % 4096 == 0) ReportProgress();
    }
    void ReportProgress();
    void Slide();
    void Refill();

    bool startFollows_ = false;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::uint32_t bufferSize_;  // bytes the source may fill (without the spare ones)
    std::uint64_t bytesDone_ = 0;
    std::unique_ptr<Link[]> linkTable_;
    std::unique_ptr<std::uint32_t[]> headTable_;
    std::uint32_t rollingHash_ = 0;
    std::uint32_t crc_ = 0xFFFFFFFFu;
    // Buffer indexes; the input offset of index i is bufferOffset_ + i.
    std::uint32_t current_ = 0;      // next byte to encode
    std::uint32_t dataEnd_ = 0;      // just past the last byte read
    std::uint32_t windowStart_ = 0;  // oldest byte a match may refer to
    bool moreInput_ = true;
    ProgressCallback progressHook_;
    std::uint64_t bufferOffset_ = 0;
    Stream* source_;
    std::int64_t sourceStart_;
    std::int32_t sourceSize_;
    std::uint32_t historySize_;
    std::uint32_t historyMask_;
    std::uint64_t farBias_;  // 2^16 - 1 - historySize in lanes 0 .. 2
};

namespace dfdetail {

inline std::uint16_t Load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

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

inline bool TDfInputWindow::FindMatch(std::int32_t sufficientLength, std::uint32_t pendingLength,
                                      TDfMatch& result) {
    const std::uint32_t here = current_;
    Link link = Insert(here);
    // The next search or insertion starts with the head entry of the next
    // position and the link entry that it names; both can be fetched now (a
    // head changed by this insertion names an entry that is at hand anyway).
    {
        const std::uint32_t nextHead = headTable_[((rollingHash_ << 5) ^ buffer_[here + 3]) & (kHashSize - 1)];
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
    std::int64_t steps = best < sufficient ? chainLimit : chainLimit / 4;

    // A candidate lies in the window when its distance is 1 .. current - windowStart;
    // positions are compared modulo 2^32, and "none" is a distance of current + 1.
    const std::uint32_t span = here - windowStart_;
    std::uint32_t distance = 0;
    // The quick test compares the two bytes at the start and the two at the
    // end of the match to beat, all four in one word and one rarely taken
    // branch (a failed test only saves work: such a candidate cannot be
    // longer than best).
    const std::uint32_t head = dfdetail::Load16(p);
    std::uint32_t key = head | static_cast<std::uint32_t>(dfdetail::Load16(p + best - 1)) << 16;
    // Examines the candidate at distance d; true when the walk ends there.
    const auto examine = [&](std::uint32_t d) {
        const std::uint8_t* const q = p - d;
        const std::uint32_t candidateKey =
            dfdetail::Load16(q) | static_cast<std::uint32_t>(dfdetail::Load16(q + best - 1)) << 16;
        if (candidateKey == key) {
            const std::uint32_t length = 2 + dfdetail::CountEqual(p + 2, q + 2, longest - 2);
            if (length > best) {
                best = length;
                distance = d;
                if (best >= sufficient) return true;
                key = head | static_cast<std::uint32_t>(dfdetail::Load16(p + best - 1)) << 16;
            }
        }
        // A candidate one window back shares its link entry with the current
        // position, which leads back to the first candidate: every later
        // candidate would be one already seen, so nothing can change.
        return d == historySize_ || --steps <= 0;
    };
    // Distances in the entry are counted from the candidate it belongs to,
    // base bytes back.
    std::uint32_t base = 0;
    for (;;) {
        const std::uint32_t last = base + static_cast<std::uint32_t>(link >> 48);
        // The next entry is needed after these four candidates; it is fetched
        // now (the entry of a far lane is never read: the walk ends first).
        const Link* const next = &linkTable_[(last <= historySize_ ? position - last : position) & historyMask_];
        __builtin_prefetch(next);
        std::uint32_t d = base + static_cast<std::uint32_t>(link & 0xFFFF);
        if (d - 1 >= span || examine(d)) break;
        d = base + static_cast<std::uint32_t>((link >> 16) & 0xFFFF);
        if (d - 1 >= span || examine(d)) break;
        d = base + static_cast<std::uint32_t>((link >> 32) & 0xFFFF);
        if (d - 1 >= span || examine(d)) break;
        if (last - 1 >= span || examine(last)) break;
        base = last;
        link = *next;
    }
    if (best < 3 || pendingLength >= best) return false;
    result.length = best;
    result.distance = distance;
    return true;
}

inline void TDfInputWindow::Step() {
    ++current_;
    if (startFollows_) {
        ++windowStart_;
        if (moreInput_ && windowStart_ >= kSlideStretch) Slide();
    } else if (current_ - windowStart_ == historySize_) {
        startFollows_ = true;
    }
    Passed(1);
}

inline void TDfInputWindow::Advance(std::uint32_t count, std::uint32_t hashCount) {
    DeflateCheck(count <= dataEnd_ - current_, "TDfInputWindow.Advance: seem to be advancing into the unknown");
    DeflateCheck(hashCount == count || hashCount + 1 == count, "TDfInputWindow.Advance: the parameters are plain wrong");
    const std::uint32_t first = hashCount < count ? current_ + 1 : current_;
    InsertRun(first, hashCount);
    current_ += count;
    if (startFollows_) {
        windowStart_ += count;
        if (moreInput_ && windowStart_ >= kSlideStretch) Slide();
    } else if (current_ - windowStart_ >= historySize_) {
        windowStart_ = current_ - historySize_;
        startFollows_ = true;
    }
    Passed(count);
    if (windowStart_ >= kSlideStretch) Slide();
}

}  // namespace quarvel
