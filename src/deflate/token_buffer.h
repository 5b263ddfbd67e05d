// The token buffer of the block being collected.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "deflate/bit_writer.h"
#include "deflate/deflate_base.h"
#include "deflate/huffman_tree.h"
#include "deflate/input_window.h"
#include "deflate/symbol_translator.h"
#include "platform/stream.h"

namespace quarvel {

// One token as a test or a tool sees it: length 0 is a literal.
struct TDfToken {
    std::uint16_t length;
    std::uint16_t distance;
    std::uint8_t literal;
    bool operator==(const TDfToken&) const = default;
};

// Where a block's covered bytes are read again, for a stored block, when
// they are not the window's source.
class TDfCoveredSource {
public:
    virtual void ReadCovered(std::uint64_t offset, std::size_t count, void* target) = 0;

protected:
    ~TDfCoveredSource() = default;
};

// The literals and matches of the block being collected, with the symbol
// counts that the code construction and the size estimates need.
class TDfLZStream {
public:
    explicit TDfLZStream(TDfInputWindow& window);
    explicit TDfLZStream(TDfCoveredSource& covered);

    bool PutLiteral(std::uint8_t byte) {
        tokens_[writePos_++] = byte;
        ++literalCount;
        ++litLenCounts[byte];
        ++coveredBytes;
        return BlockFull();
    }
    // count literals at once; at most LiteralRoom() of them.
    bool PutLiterals(const std::uint8_t* bytes, std::uint32_t count) {
        std::uint32_t* const tokens = tokens_.get() + writePos_;
        for (std::uint32_t i = 0; i < count; ++i) {
            tokens[i] = bytes[i];
            ++litLenCounts[bytes[i]];
        }
        writePos_ += count;
        literalCount += count;
        coveredBytes += count;
        return BlockFull();
    }
    // Literals that PutLiterals may take: up to the next token count at which
    // the block may be full, so only the last one can fill it.
    std::uint32_t LiteralRoom() const {
        const std::uint32_t tokens = literalCount + matchCount;
        return tokens < 32768 ? kCheckpoint - tokens % kCheckpoint : 1;
    }
    bool PutMatch(std::uint32_t length, std::uint32_t distance) {
        tokens_[writePos_++] = kMatchFlag | (length - 3) << 16 | (distance - 1);
        ++matchCount;
        coveredBytes += length;
        ++litLenCounts[257 + translator_.LengthCode(static_cast<int>(length))];
        ++distCounts[translator_.DistanceCode(static_cast<int>(distance))];
        return BlockFull();
    }
    // Full at 32,768 tokens or matches; at every 8,192 tokens also when the
    // block is already small (mostly literals that halve the covered bytes).
    static constexpr std::uint32_t kCheckpoint = 8192;
    bool BlockFull() const {
        const std::uint32_t tokens = literalCount + matchCount;
        if (tokens % kCheckpoint != 0 && tokens < 32768) return false;
        return FullAtCheckpoint();
    }
    std::uint32_t CoveredBytes() const { return coveredBytes; }
    void Reset();

    // The tokens put since the last Reset, as stored.
    const std::uint32_t* TokenData() const { return tokens_.get(); }
    std::size_t TokenCount() const { return writePos_; }
    // Marks the last token, a literal, with mark (above the literal's 8 bits);
    // for a record of the tokens, never for Encode.
    void MarkLast(std::uint32_t mark) { tokens_[writePos_ - 1] |= mark; }
    // A token is a literal byte, or kMatchFlag | (length - 3) << 16 | (distance - 1).
    static constexpr std::uint32_t kMatchFlag = 0x80000000u;

    // Bits of the block's codes under the fixed codes, without the header.
    std::uint64_t FixedCodeBits() const;
    // A quick size in bytes: 13 bits a match, 8 a literal, plus distance extras.
    std::uint32_t RoughBytes() const;
    void Encode(TDfOutBitStream& bits, const TDfDecodeHuffmanTree& litLenTree,
                const TDfDecodeHuffmanTree& distTree) const;
    // The next count covered bytes of the block, read again from the source.
    void ReadCoveredBytes(void* target, std::size_t count);
    std::vector<TDfToken> Tokens() const;

    std::uint32_t distCounts[kDistanceCodes] = {};
    std::uint32_t matchCount = 0;
    std::uint32_t litLenCounts[286] = {};
    std::uint32_t literalCount = 0;
    std::uint64_t blockStart = 0;  // input offset of the block's first byte
    std::uint32_t coveredBytes = 0;

private:
    bool FullAtCheckpoint() const;
    // Throws what coding token would: a symbol of it has no code.
    [[noreturn, gnu::cold, gnu::noinline]] void Unencodable(std::uint32_t token, const TDfDecodeHuffmanTree& litLenTree,
                                                            const TDfDecodeHuffmanTree& distTree) const;
    // 32,768 tokens close a block; up to three more may follow the one that
    // filled it before it is written.
    static constexpr std::size_t kCapacity = 32768 + 3;

    TDfInputWindow* window_ = nullptr;
    TDfCoveredSource* covered_ = nullptr;
    const TDfTranslator& translator_;
    std::unique_ptr<std::uint32_t[]> tokens_;
    std::size_t writePos_ = 0;
    std::uint64_t reread_ = 0;  // covered bytes of the block read again so far
};

}  // namespace quarvel
