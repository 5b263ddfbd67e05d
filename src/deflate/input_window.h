// The encoder's view of its input: a buffer over the source, hash chains over
// the last historySize positions, and the longest-match search. How the match
// finder works and what it costs is told at the top of input_window.cpp; its
// hot code is in input_window_impl.h, which only the encoder's own sources
// include.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/progress.h"
#include "platform/stream.h"

namespace quarvel {

// The window's buffer, tables and bookkeeping over the source, and what the
// block layer reads of it. The search and the steps are the match finder's
// (TDfMatchFinder, input_window_impl.h), which is built on this class once per
// code path.
class TDfInputWindow {
public:
    static constexpr std::uint32_t kHashSize = 16384;
    static constexpr std::uint32_t kSlideStretch = 16384;
    static constexpr std::uint32_t kMaxMatch = 258;
    static constexpr std::uint32_t kMaxHistory = 32768;  // Deflate refuses a larger historySize
    // Up to this many bytes of input in all, the construction clears only
    // the head buckets that the input hashes to.
    static constexpr std::uint32_t kSmallInput = 512;
    // The least history that an input read whole at once runs on.
    static constexpr std::uint32_t kFittedHistory = 16;
    // Bytes of the source's first read, onto the stack: a shorter input is
    // then read whole and never needs the full block.
    static constexpr std::uint32_t kFirstRead = 1024;

    // Fills the buffer from the source at its position.
    TDfInputWindow(Stream* source, std::int32_t chainLimit, std::int32_t historySize, std::int32_t sourceSize);
    TDfInputWindow(const TDfInputWindow&) = delete;
    TDfInputWindow& operator=(const TDfInputWindow&) = delete;

    void SetProgressHook(const ProgressCallback& hook) { progressHook_ = hook; }

    // Bytes from the current position to the end of the data read, at most 3.
    std::uint32_t BytesAhead() const {
        const std::uint32_t ahead = dataEnd_ - current_;
        return ahead < 3 ? ahead : 3;
    }
    // The current position, counted from the source's position at the start.
    std::uint64_t Position() const { return bufferOffset_ + current_; }
    // The current byte, then one position on with no other bookkeeping (the
    // last one or two bytes of the input).
    std::uint8_t TakeByte() { return buffer_[current_++]; }
    // The most bytes the input can have: its size when the first fill read it
    // whole, else the most a 32-bit count holds.
    std::uint32_t InputBound() const { return inputBound_; }
    // The CRC-32 of every byte read from the source so far.
    std::uint32_t Crc() const { return reader_.Crc(); }
    // Reads count bytes of the source at input offset offset, then restores
    // the source's position.
    void ReadSourceAt(std::uint64_t offset, std::size_t count, void* target);

    std::int32_t chainLimit;

protected:
    // A position's link entry: the distances from it back to the next four
    // positions of its chain, as they were when it was hashed, in 16-bit
    // lanes (lane k in bits 16k .. 16k + 15). A distance above historySize
    // can never be in a later window, so it is kept as kFar, and so is every
    // lane after it. The walk waits for one load per four candidates. The
    // lanes stay right for as long as the walk can use them, since an entry
    // changes only when its position drops out of the window.
    using Link = std::uint64_t;
    static_assert(sizeof(Link) * 8 >= 4 * 16, "four 16-bit lanes fit a link entry");
    // A near lane holds 1 .. historySize and the predecessor's distance adds
    // at most historySize - 1: the sum must fit a lane before the far test.
    static_assert(2 * kMaxHistory - 1 <= 0xFFFF, "the history fits the 16-bit lanes");

    // The rolling hash one position on, from the hash of the position before
    // and the byte two places after the new one. Two steps from any value
    // give the hash of the three bytes alone; the first one starts from the
    // position's first byte.
    static_assert((kHashSize & (kHashSize - 1)) == 0, "kHashSize is a power of two: NextHash masks with it");
    static_assert(kMaxMatch == 258, "the longest match of the format");
    static constexpr std::uint32_t NextHash(std::uint32_t hash, std::uint32_t byte) {
        return ((hash << 5) ^ byte) & (kHashSize - 1);
    }

    // The source as the window reads it: each read is repeated until it has
    // the count asked for or the source ends, so that a source giving short
    // reads loses nothing; every byte that comes through goes into the CRC.
    class Reader {
    public:
        explicit Reader(Stream* source) : source_(source) {}
        // Fewer than count bytes only at the end of the source.
        std::uint32_t Read(std::uint8_t* target, std::uint32_t count);
        std::uint32_t Crc() const { return ~crc_; }

    private:
        Stream* source_;
        std::uint32_t crc_ = 0xFFFFFFFFu;
    };

    // Allocates the block for bufferSize_ and linkEntries link entries.
    void LayOut(std::uint32_t linkEntries);
    void ClearHeads();
    void ReportProgress();
    void Slide();
    void Refill();
    // The input has ended at dataEnd_.
    void EndInput();

    // The head table, the buffer and the link table, in one block.
    std::unique_ptr<std::uint8_t[]> storage_;
    Link* linkTable_;
    std::uint32_t* headTable_;
    std::uint8_t* buffer_;
    bool startFollows_ = false;
    std::uint32_t bufferSize_;  // bytes the source may fill (without the spare ones)
    std::uint64_t bytesDone_ = 0;
    std::uint32_t rollingHash_ = 0;
    // Buffer indexes; the input offset of index i is bufferOffset_ + i.
    std::uint32_t current_ = 0;      // next byte to encode
    std::uint32_t dataEnd_ = 0;      // just past the last byte read
    std::uint32_t windowStart_ = 0;  // oldest byte a match may refer to
    bool moreInput_ = true;
    ProgressCallback progressHook_;
    std::uint64_t bufferOffset_ = 0;
    Stream* source_;
    Reader reader_;
    std::int64_t sourceStart_;
    std::int32_t sourceSize_;
    std::uint32_t inputBound_ = 0xFFFFFFFFu;
    std::uint32_t historySize_;
    std::uint32_t historyMask_;
    std::uint64_t farBias_;  // 2^16 - 1 - historySize in lanes 0 .. 2
};

}  // namespace quarvel
