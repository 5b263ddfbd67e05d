#include "deflate/token_buffer.h"

#include <algorithm>
#include <cstring>

#include "deflate/deflate.h"

namespace quarvel {

// A block holds at most one token a byte of the input: an input read whole
// takes room in proportion to its size.
TDfLZStream::TDfLZStream(TDfInputWindow& window)
    : window_(&window), translator_(TDfTranslator::Shared()),
      tokens_(std::make_unique_for_overwrite<std::uint32_t[]>(
          std::min<std::uint64_t>(kCapacity, std::uint64_t{window.InputBound()} + 3))) {
    Reset();
}

TDfLZStream::TDfLZStream(TDfCoveredSource& covered)
    : covered_(&covered), translator_(TDfTranslator::Shared()), tokens_(std::make_unique_for_overwrite<std::uint32_t[]>(kCapacity)) {
    Reset();
}

void TDfLZStream::Reset() {
    // Has to come before coveredBytes is cleared, since the next block starts where this one ends.
    // In the constructor both are zero, so the first block starts at offset 0.
    blockStart += coveredBytes;
    std::fill(std::begin(distCounts), std::end(distCounts), 0u);
    std::fill(std::begin(litLenCounts), std::end(litLenCounts), 0u);
    litLenCounts[256] = 1;  // the end-of-block code, counted in advance
    literalCount = 0;
    matchCount = 0;
    coveredBytes = 0;
    writePos_ = 0;
    reread_ = 0;
}

bool TDfLZStream::FullAtCheckpoint() const {
    const std::uint32_t tokens = literalCount + matchCount;
    // With 8000 literals and 192 matches without distance extras, RoughBytes gives (2496 + 64000)
    // / 8 = 8312, so the block closes early once it covers at least 16626 bytes.
    if (tokens % 8192 == 0 && matchCount < literalCount && RoughBytes() < coveredBytes / 2) return true;
    return matchCount >= 32768 || tokens >= 32768;
}

std::uint32_t TDfLZStream::RoughBytes() const {
    // The extra bits of lengths are not added, so this is only an estimate; FixedCodeBits counts
    // them.
    std::uint64_t bits = 13ull * matchCount + 8ull * literalCount;
    for (int code = 0; code < kDistanceCodes; ++code) bits += std::uint64_t{distCounts[code]} * kDistanceExtra[code];
    return static_cast<std::uint32_t>(bits / 8);
}

std::uint64_t TDfLZStream::FixedCodeBits() const {
    // Literals 0..143 take 8 bits, 144..255 take 9, the end of block 7, and
    // length codes 7 or 8 with their extra bits; the literals' loops have
    // fixed counts, so that the compiler can sum them several at a time.
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    for (int s = 0; s < 144; ++s) low += litLenCounts[s];
    for (int s = 144; s < 256; ++s) high += litLenCounts[s];
    std::uint64_t bits = 8 * low + 9 * high + 7ull * litLenCounts[256];
    for (int s = 257; s < 286; ++s) {
        const int codeBits = s < 280 ? 7 : 8;
        bits += std::uint64_t{litLenCounts[s]} * static_cast<std::uint64_t>(codeBits + kLengthExtra[s - 257]);
    }
    for (int code = 0; code < kDistanceCodes; ++code)
        bits += std::uint64_t{distCounts[code]} * (5u + kDistanceExtra[code]);
    return bits;
}

namespace {

// A distance code's field for the token loop: the code, then distance -
// base in the extra bits above it, which is (distance << shift) + offset.
struct TDistanceField {
    std::uint64_t offset;  // code - (base << shift), modulo 2^64
    std::uint32_t shift;   // the code's length
    std::uint32_t count;   // the code's length and extra bits
    bool unused;
};

// The token loop; with kChecked, a token with a symbol that has no code
// goes to unencodable, which throws.
template <bool kChecked, typename Unencodable>
void EncodeTokens(TDfOutBitStream& bits, const std::uint32_t* t, const std::uint32_t* const end,
                  const TDfDecodeHuffmanTree& litLenTree, const std::uint32_t* lengthCodes,
                  const TDistanceField* distanceFields, const TDfTranslator& translator, Unencodable unencodable) {
    constexpr std::uint32_t kMatchFlag = TDfLZStream::kMatchFlag;
    constexpr std::uint32_t kUnused = TDfDecodeHuffmanTree::kUnused;
    // The tokens go in stretches that the bit buffer has room for, so that
    // the loop neither tests the buffer nor calls out.
    constexpr std::size_t kPutsPerToken = TDfOutBitStream::Run::kMaxPut >= 48 ? 1 : 2;
    TDfOutBitStream::Run out(bits);
    while (t != end) {
        if (out.Room() < 64 * kPutsPerToken) out.FlushBuffer();
        const std::size_t room = out.Room() / kPutsPerToken;
        const std::uint32_t* const stop = t + std::min<std::size_t>(room, static_cast<std::size_t>(end - t));
        while (t < stop) {
            const std::uint32_t token = *t;
            if ((token & kMatchFlag) == 0) {
                const std::uint32_t entry = litLenTree.Entry(static_cast<int>(token));
                if (kChecked && entry == kUnused) unencodable(token);
                const int count = static_cast<int>((entry >> 16) & 0xFF);
                // Two literals in a row (at most 15 bits each) leave in one Put.
                if (t + 1 != end && (t[1] & kMatchFlag) == 0) {
                    const std::uint32_t second = litLenTree.Entry(static_cast<int>(t[1]));
                    if (kChecked && second == kUnused) unencodable(t[1]);
                    out.PutInRoom((entry & 0xFFFF) | std::uint64_t{second & 0xFFFF} << count,
                                  count + static_cast<int>((second >> 16) & 0xFF));
                    t += 2;
                    continue;
                }
                out.PutInRoom(entry & 0xFFFF, count);
                ++t;
                continue;
            }
            const std::uint32_t lengthCode = lengthCodes[((token >> 16) & 0xFF) + 3];
            const int distance = static_cast<int>(token & 0xFFFF) + 1;
            const int distanceCode = translator.DistanceCode(distance);
            if (kChecked && (lengthCode == kUnused || distanceCode >= 30 || distanceFields[distanceCode].unused))
                unencodable(token);
            const TDistanceField& field = distanceFields[distanceCode];
            const std::uint64_t distanceCodeBits = (static_cast<std::uint64_t>(distance) << field.shift) + field.offset;
            const int distanceCount = static_cast<int>(field.count);  // at most 15 + 13
            const int lengthCount = static_cast<int>(lengthCode >> 24);  // at most 15 + 5
            if constexpr (TDfOutBitStream::Run::kMaxPut >= 48) {
                out.PutInRoom((lengthCode & 0xFFFFFF) | distanceCodeBits << lengthCount, lengthCount + distanceCount);
            } else {
                out.PutInRoom(lengthCode & 0xFFFFFF, lengthCount);
                out.PutInRoom(distanceCodeBits, distanceCount);
            }
            ++t;
        }
    }
}

}  // namespace

void TDfLZStream::Encode(TDfOutBitStream& bits, const TDfDecodeHuffmanTree& litLenTree,
                         const TDfDecodeHuffmanTree& distTree) const {
    // The code of every length with its extra bits behind it, once per block:
    // code bits in 0 .. 23, their count from bit 24 on (at most 15 + 5). A
    // length whose code is unused has kUnused. Lengths whose code the block
    // does not count are left out: no token has them, and a small block
    // counts few.
    std::uint32_t lengthCodes[kMaxMatch + 1];
    for (int lengthCode = 0; lengthCode < kLengthCodes; ++lengthCode) {
        if (litLenCounts[257 + lengthCode] == 0) continue;
        const int base = kLengthBase[static_cast<std::size_t>(lengthCode)];
        const int end = lengthCode == kLengthCodes - 1 ? kMaxMatch + 1 : kLengthBase[static_cast<std::size_t>(lengthCode) + 1];
        const std::uint32_t entry = litLenTree.Entry(257 + lengthCode);
        if (entry == TDfDecodeHuffmanTree::kUnused) {
            std::fill(lengthCodes + base, lengthCodes + end, TDfDecodeHuffmanTree::kUnused);
            continue;
        }
        const std::uint32_t bits = (entry >> 16) & 0xFF;
        const std::uint32_t extra = lengthCode == kLengthCodes - 1 ? 0 : entry >> 24;
        const std::uint32_t code = (entry & 0xFFFF) | (bits + extra) << 24;
        for (int length = base; length < end; ++length)
            lengthCodes[length] = code | static_cast<std::uint32_t>(length - base) << bits;
    }
    TDistanceField distanceFields[kDistanceCodes];
    for (int code = 0; code < kDistanceCodes; ++code) {
        // (An unused code's field is all zeros but its mark.)
        const std::uint32_t entry = distTree.Entry(code);
        const bool unused = entry == TDfDecodeHuffmanTree::kUnused;
        const std::uint32_t shift = unused ? 0 : (entry >> 16) & 0xFF;
        const std::uint64_t base = unused ? 0 : kDistanceBase[static_cast<std::size_t>(code)];
        distanceFields[code] = {(unused ? 0 : entry & 0xFFFF) - (base << shift), shift, unused ? 0 : shift + (entry >> 24),
                                unused};
    }
    // The counts name every symbol of the tokens: when each counted one has
    // a code, no token needs the loop's tests for one without. (Without a
    // branch: counted symbols come and go at random. A small block has fewer
    // tokens than the test would take steps.)
    bool coded = false;
    if (writePos_ >= 1024) {
        int uncoded = 0;
        for (int s = 0; s < 286; ++s)
            uncoded |= (litLenCounts[s] != 0) & (litLenTree.Entry(s) == TDfDecodeHuffmanTree::kUnused);
        for (int code = 0; code < kDistanceCodes; ++code) uncoded |= (distCounts[code] != 0) & distanceFields[code].unused;
        coded = uncoded == 0;
    }
    const std::uint32_t* const tokens = tokens_.get();
    const auto unencodable = [&](std::uint32_t token) { Unencodable(token, litLenTree, distTree); };
    if (coded)
        EncodeTokens<false>(bits, tokens, tokens + writePos_, litLenTree, lengthCodes, distanceFields, translator_,
                            unencodable);
    else
        EncodeTokens<true>(bits, tokens, tokens + writePos_, litLenTree, lengthCodes, distanceFields, translator_,
                           unencodable);
}

void TDfLZStream::Unencodable(std::uint32_t token, const TDfDecodeHuffmanTree& litLenTree,
                              const TDfDecodeHuffmanTree& distTree) const {
    if ((token & kMatchFlag) == 0) litLenTree.Encode(static_cast<int>(token));  // throws
    const int length = static_cast<int>((token >> 16) & 0xFF) + 3;
    const int distance = static_cast<int>(token & 0xFFFF) + 1;
    litLenTree.Encode(257 + translator_.LengthCode(length));
    const int distanceCode = translator_.DistanceCode(distance);
    DeflateCheck(distanceCode < 30, "TDfLZStream.Encode: a Deflate64 distance symbol has been generated for Deflate");
    distTree.Encode(distanceCode);
    DeflateCheckFailed("TDfLZStream.Encode: a token with codes was taken for one without");
}

void TDfLZStream::ReadCoveredBytes(void* target, std::size_t count) {
    if (window_ != nullptr)
        window_->ReadSourceAt(blockStart + reread_, count, target);
    else
        covered_->ReadCovered(blockStart + reread_, count, target);
    reread_ += count;
}

std::vector<TDfToken> TDfLZStream::Tokens() const {
    std::vector<TDfToken> out;
    out.reserve(writePos_);
    for (std::size_t i = 0; i < writePos_; ++i) {
        const std::uint32_t token = tokens_[i];
        // A match is at least 3 long, so length 0 marks a literal without doubt.
        if (token & kMatchFlag)
            out.push_back({static_cast<std::uint16_t>(((token >> 16) & 0xFF) + 3),
                           static_cast<std::uint16_t>((token & 0xFFFF) + 1), 0});
        else
            out.push_back({0, 0, static_cast<std::uint8_t>(token)});
    }
    return out;
}

}  // namespace quarvel
