// Canonical prefix codes (RFC 1951) from code lengths, stored ready for output.
#pragma once

#include <array>
#include <cstdint>

namespace quarvel {

enum class TDfTreeUsage { Encoding, Decoding, Both };

// Code table of one alphabet. An entry holds, for a used symbol, the code
// bit-reversed in bits 0..15 (so that sending it least significant bit first
// sends the code's first bit first), the code length in bits 16..23 and the
// number of extra bits after the symbol in bits 24..31; an unused symbol's
// entry is all ones.
class TDfDecodeHuffmanTree {
public:
    static constexpr int kMaxAlphabet = 288;
    static constexpr std::uint32_t kUnused = 0xFFFFFFFFu;

    TDfDecodeHuffmanTree(int alphabetSize, TDfTreeUsage usage, int maxCodeLength);

    // Codes for symbols 0..n-1 from lengths[start..]; symbols from extraBase up
    // carry extraBits[symbol - extraBase].
    void Build(const std::uint8_t* lengths, int start, int n, int extraBase, const std::uint8_t* extraBits);
    // The symbol's entry (checked).
    std::uint32_t Encode(int symbol) const;
    // Unchecked entry for the token loop, whose symbols all have codes.
    std::uint32_t Entry(int symbol) const { return codes_[static_cast<std::size_t>(symbol)]; }

    int AlphabetSize() const { return alphabetSize_; }
    int LongestLength() const { return longestLength_; }

    // The RFC 1951 fixed codes, built once: 288 literal/length symbols and 32
    // distance symbols.
    static const TDfDecodeHuffmanTree& FixedLiteralTree();
    static const TDfDecodeHuffmanTree& FixedDistanceTree();

private:
    int alphabetSize_;
    int maxCodeLength_;
    std::array<std::uint32_t, kMaxAlphabet> codes_;  // zero up to the alphabet size until built
    int longestLength_ = 0;
    TDfTreeUsage usage_;
};

}  // namespace quarvel
