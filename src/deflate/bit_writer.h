// The bit writer of the deflate stream.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/stream.h"

namespace quarvel {

// Bits leave in the order written, each byte filled from its least significant
// bit. Whole 32-bit words go to a 16 KB byte buffer, which goes to the
// destination when full.
class TDfOutBitStream {
public:
    explicit TDfOutBitStream(Stream* destination);
    TDfOutBitStream(const TDfOutBitStream&) = delete;
    TDfOutBitStream& operator=(const TDfOutBitStream&) = delete;

    // Checked: count 1..16 and bits < 2^count.
    void WriteBits(std::uint32_t bits, int count);
    // Unchecked, for codes taken from our own trees: count 0..32, bits < 2^count.
    void PutBits(std::uint64_t bits, int count) {
        bitBuffer_ |= bits << bitCount_;
        bitCount_ += count;
        if (bitCount_ >= 32) {
            if (bufferPos_ + 4 > kBufferSize) Flush();
            const auto word = static_cast<std::uint32_t>(bitBuffer_);
            buffer_[bufferPos_] = static_cast<std::uint8_t>(word);
            buffer_[bufferPos_ + 1] = static_cast<std::uint8_t>(word >> 8);
            buffer_[bufferPos_ + 2] = static_cast<std::uint8_t>(word >> 16);
            buffer_[bufferPos_ + 3] = static_cast<std::uint8_t>(word >> 24);
            bufferPos_ += 4;
            bitBuffer_ >>= 32;
            bitCount_ -= 32;
        }
    }
    // Run::Put stores whole bytes at once where a 64-bit word can take them.
    static constexpr bool kWholeBytes = sizeof(void*) >= 8 && std::endian::native == std::endian::little;
    // The bit output held in registers for a loop of many codes (PutBits's
    // state lives in the object, where every byte stored could change it, to
    // the compiler). The stream's state is taken on construction and given
    // back on destruction; the stream is not to be used in between.
    class Run {
    public:
        // Where whole bytes leave at once, the pending ones leave first, so
        // that at most 7 bits wait before each Put.
        explicit Run(TDfOutBitStream& stream)
            : stream_(stream), bits_(stream.bitBuffer_), count_(stream.bitCount_), pos_(stream.bufferPos_),
              buffer_(stream.buffer_.get()) {
            if constexpr (kWholeBytes) Put(0, 0);
        }
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        ~Run() {
            stream_.bitBuffer_ = bits_;
            stream_.bitCount_ = count_;
            stream_.bufferPos_ = pos_;
        }
        // The most bits one Put takes (with at most 7 waiting, or 31).
        static constexpr int kMaxPut = kWholeBytes ? 56 : 32;
        // As PutBits, count at most kMaxPut. On 64-bit little-endian
        // machines the whole bytes leave at once, without a branch: eight
        // bytes are stored (the buffer has room for them past its end) and
        // the position moves on by the whole bytes among them.
        void Put(std::uint64_t bits, int count) {
            if (Room() == 0) FlushBuffer();
            PutInRoom(bits, count);
        }
        // How many Puts the buffer takes from here on before it must go to
        // the destination: each stores 8 bytes and moves on by at most 7, or
        // stores at most 4.
        std::size_t Room() const {
            if constexpr (kWholeBytes) return pos_ + 8 <= kBufferSize ? (kBufferSize - 8 - pos_) / 7 + 1 : 0;
            return (kBufferSize - pos_) / 4;
        }
        // The buffered bytes go to the destination.
        void FlushBuffer() {
            stream_.bufferPos_ = pos_;
            stream_.Flush();
            pos_ = 0;
        }
        // Put with no test of the buffer: at most Room() of them in a row.
        void PutInRoom(std::uint64_t bits, int count) {
            bits_ |= bits << count_;
            count_ += count;
            if constexpr (kWholeBytes) {
                std::memcpy(buffer_ + pos_, &bits_, 8);
                pos_ += static_cast<std::size_t>(count_ >> 3);
                bits_ >>= count_ & ~7;
                count_ &= 7;
                return;
            }
            if (count_ >= 32) {
                const auto word = static_cast<std::uint32_t>(bits_);
                if constexpr (std::endian::native == std::endian::little) {
                    std::memcpy(buffer_ + pos_, &word, 4);
                } else {
                    buffer_[pos_] = static_cast<std::uint8_t>(word);
                    buffer_[pos_ + 1] = static_cast<std::uint8_t>(word >> 8);
                    buffer_[pos_ + 2] = static_cast<std::uint8_t>(word >> 16);
                    buffer_[pos_ + 3] = static_cast<std::uint8_t>(word >> 24);
                }
                pos_ += 4;
                bits_ >>= 32;
                count_ -= 32;
            }
        }

    private:
        TDfOutBitStream& stream_;
        std::uint64_t bits_;
        int count_;
        std::size_t pos_;
        std::uint8_t* const buffer_;
    };
    // Zero bits up to the next byte boundary.
    void PadToByte();
    // Byte-aligned bytes; everything is with the destination afterwards.
    void WriteBuffer(const void* bytes, std::size_t n);
    // Pads the last byte and hands every pending byte to the destination.
    void Finish();
    // Finish, for a stream that has bits; returns how many bits of its last
    // byte were written (1 .. 8).
    int FinishBits();

private:
    static constexpr std::size_t kBufferSize = 16384;
    static constexpr std::size_t kSlack = 8;  // Run::Put's eight-byte stores at the end
    void MovePendingBytes();
    void Flush();

    std::uint64_t bitBuffer_ = 0;  // pending bits, oldest lowest; below 2^bitCount_
    int bitCount_ = 0;             // 0..31 between calls
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t bufferPos_ = 0;
    Stream* destination_;
};

}  // namespace quarvel
