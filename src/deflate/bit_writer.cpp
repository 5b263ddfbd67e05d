/*
 * Packs the bits of a deflate stream into bytes and hands them to a destination stream. Pending
 * bits wait in an accumulator, whole bytes in a buffer, and Flush empties the buffer into the
 * destination. Raw bytes need a byte boundary, so PadToByte comes before WriteBuffer, and Finish
 * or FinishBits comes last or the tail is never written.
 */
#include "deflate/bit_writer.h"

#include <cstring>

#include "deflate/deflate.h"
#include "deflate/deflate_base.h"

namespace quarvel {

TDfOutBitStream::TDfOutBitStream(Stream* destination) : destination_(destination) {
    DeflateCheck(destination != nullptr, "TDfOutBitStream.Create: Cannot create a bit stream wrapping a nil stream");
    buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize + kSlack);
}

void TDfOutBitStream::WriteBits(std::uint32_t bits, int count) {
    DeflateCheck(count >= 1 && count <= 16, "TDfOutBitStream.WriteBits: aCount should be from 1 to 16");
    // A bit above count would be ORed into the code written next.
    DeflateCheck(bits < (1u << count), "TDfOutBitStream.WriteBits: aBits has more than aCount bits");
    PutBits(bits, count);
}

void TDfOutBitStream::PadToByte() {
    // The bits above bitCount_ are already zero, so raising the count is enough: 13 becomes 16.
    // From 25 on it would reach 32, a full word, which PutBits has to move out.
    const int padded = (bitCount_ + 7) & ~7;
    if (padded == 32)
        PutBits(0, 32 - bitCount_);
    else
        bitCount_ = padded;
}

void TDfOutBitStream::MovePendingBytes() {
    while (bitCount_ > 0) {
        if (bufferPos_ == kBufferSize) Flush();
        buffer_[bufferPos_++] = static_cast<std::uint8_t>(bitBuffer_);
        bitBuffer_ >>= 8;
        bitCount_ -= 8;
    }
    bitCount_ = 0;
}

void TDfOutBitStream::WriteBuffer(const void* bytes, std::size_t n) {
    DeflateCheck(bitCount_ % 8 == 0, "TDfOutBitStream.WriteBuffer: must be byte aligned");
    MovePendingBytes();
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    const std::size_t room = kBufferSize - bufferPos_;
    if (n <= room) {
        std::memcpy(buffer_.get() + bufferPos_, p, n);
        bufferPos_ += n;
        Flush();
        return;
    }
    // Larger runs go to the destination directly, after what is buffered.
    Flush();
    if (n != 0 && destination_->Write(p, n) != n)
        throw EInternalDeflateError("could not write to the output stream [TDfInBitStream.obsEmptyBuffer]");
}

void TDfOutBitStream::Flush() {
    if (bufferPos_ == 0) return;
    const std::size_t n = bufferPos_;
    // Reset before the write, so bytes of a failed write are not sent again.
    bufferPos_ = 0;
    if (destination_->Write(buffer_.get(), n) != n)
        throw EInternalDeflateError("could not write to the output stream [TDfInBitStream.obsEmptyBuffer]");
}

int TDfOutBitStream::FinishBits() {
    // Taken before Finish clears the count: 13 pending bits give 5, 16 give 8.
    const int last = bitCount_ % 8;
    Finish();
    return last != 0 ? last : 8;
}

void TDfOutBitStream::Finish() {
    if (bitCount_ > 0) {
        bitCount_ = (bitCount_ + 7) & ~7;
        MovePendingBytes();
    }
    Flush();
}

}  // namespace quarvel
