#include "deflate/huffman_tree.h"

#include <algorithm>
#include <cstring>

#include "deflate/deflate_base.h"
#include "deflate/deflate.h"
#include "deflate/symbol_translator.h"
#include "platform/error.h"

namespace quarvel {

namespace {

constexpr std::array<std::uint8_t, 256> MakeReversedBytes() {
    std::array<std::uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b)) r |= 0x80 >> b;
        t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(r);
    }
    return t;
}

constexpr std::array<std::uint8_t, 256> kReversed = MakeReversedBytes();

}  // namespace

TDfDecodeHuffmanTree::TDfDecodeHuffmanTree(int alphabetSize, TDfTreeUsage usage, int maxCodeLength)
    : alphabetSize_(alphabetSize), maxCodeLength_(maxCodeLength), usage_(usage) {
    DeflateCheck(alphabetSize >= 2,
                 "TDfDecodeHuffmanTree.Create: a huffman tree must be for at least two symbols");
    DeflateCheck(alphabetSize <= kMaxAlphabet && maxCodeLength >= 1 && maxCodeLength <= 15,
                 "TDfDecodeHuffmanTree.Create: unsupported alphabet or code length");
    // Only the alphabet's entries: a block's distance and code-length trees
    // use a tenth of the array.
    std::fill_n(codes_.begin(), alphabetSize_, 0u);
}

void TDfDecodeHuffmanTree::Build(const std::uint8_t* lengths, int start, int n, int extraBase,
                                 const std::uint8_t* extraBits) {
    DeflateCheck(n >= 0 && n <= alphabetSize_, "TDfDecodeHuffmanTree.Build: too many code lengths");
    const std::uint8_t* const length = lengths + start;
    // The used symbols first, in order and without a branch: a small
    // block's codes use few of the 286 literal/length symbols, and those
    // alternate unpredictably with the unused ones. Only the used ones are
    // counted and given codes.
    //
    // Eight unused symbols in a row (the control bytes, the upper half of
    // the bytes in text, the long length codes) are passed at once.
    std::uint16_t used[kMaxAlphabet + 1];
    int usedCount = 0;
    int s = 0;
    for (; s + 8 <= n; s += 8) {
        std::uint64_t eight;
        std::memcpy(&eight, length + s, 8);
        if (eight == 0) continue;
        for (int k = s; k < s + 8; ++k) {
            used[usedCount] = static_cast<std::uint16_t>(k);
            usedCount += length[k] != 0 ? 1 : 0;
        }
    }
    for (; s < n; ++s) {
        used[usedCount] = static_cast<std::uint16_t>(s);
        usedCount += length[s] != 0 ? 1 : 0;
    }
    // Four counts per length, one for each used symbol modulo 4: a run of
    // equal lengths on one counter would make each step wait on the one
    // before through memory. Lengths above 15 share the last.
    int lengthCount[4][17] = {};
    int longest = 0;
    for (int k = 0; k < usedCount; ++k) {
        const int l = length[used[k]];
        ++lengthCount[k & 3][std::min(l, 16)];
        longest = std::max(longest, l);
    }
    if (longest > maxCodeLength_) {
        longestLength_ = 0;
        throw EDeflateCheckFailed(Format("TDfDecodeHuffmanTree.Build: a code length is greater than %d", maxCodeLength_));
    }
    longestLength_ = longest;
    if (usage_ == TDfTreeUsage::Decoding) return;
    std::uint32_t nextCode[16] = {};
    std::uint32_t code = 0;
    for (int l = 1; l <= maxCodeLength_; ++l) {
        // (Length 0 has no count: only the used symbols were counted.)
        const int shorter = lengthCount[0][l - 1] + lengthCount[1][l - 1] + lengthCount[2][l - 1] + lengthCount[3][l - 1];
        code = (code + static_cast<std::uint32_t>(shorter)) << 1;
        nextCode[l] = code;
    }
    std::fill_n(codes_.begin(), n, kUnused);
    for (int k = 0; k < usedCount; ++k) {
        const int s = used[k];
        const int l = length[s];
        const std::uint32_t c = nextCode[l]++ & 0xFFFF;
        const std::uint32_t reversed =
            ((static_cast<std::uint32_t>(kReversed[c & 0xFF]) << 8) | kReversed[c >> 8]) >> (16 - l);
        std::uint32_t entry = reversed + (static_cast<std::uint32_t>(l) << 16);
        if (s >= extraBase) entry += static_cast<std::uint32_t>(extraBits[s - extraBase]) << 24;
        codes_[static_cast<std::size_t>(s)] = entry;
    }
}

std::uint32_t TDfDecodeHuffmanTree::Encode(int symbol) const {
    DeflateCheck(symbol >= 0 && symbol < alphabetSize_,
                 "TDfDecodeHuffmanTree.Encode: trying to encode a symbol that is not in the alphabet");
    const std::uint32_t entry = codes_[static_cast<std::size_t>(symbol)];
    DeflateCheck(entry != kUnused, "TDfDecodeHuffmanTree.Encode: trying to encode a symbol that was not used");
    return entry;
}

const TDfDecodeHuffmanTree& TDfDecodeHuffmanTree::FixedLiteralTree() {
    static const TDfDecodeHuffmanTree tree = [] {
        TDfDecodeHuffmanTree t(288, TDfTreeUsage::Both, 15);
        std::uint8_t lengths[288];
        // Symbols 286 and 287 get lengths too, because they take part in numbering the 8-bit
        // codes. Build reads 31 extra-bit counts here, for symbols 257 to 287.
        for (int s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        t.Build(lengths, 0, 288, 257, kLengthExtra.data());
        return t;
    }();
    return tree;
}

const TDfDecodeHuffmanTree& TDfDecodeHuffmanTree::FixedDistanceTree() {
    static const TDfDecodeHuffmanTree tree = [] {
        TDfDecodeHuffmanTree t(32, TDfTreeUsage::Both, 15);
        std::uint8_t lengths[32];
        // With equal lengths, each symbol's code is its own number in five bits, before reversal.
        for (auto& length : lengths) length = 5;
        t.Build(lengths, 0, 32, 0, kDistanceExtra.data());
        return t;
    }();
    return tree;
}

}  // namespace quarvel
