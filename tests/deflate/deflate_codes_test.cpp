// Code construction: package-merge lengths, canonical codes, run-length coding
// of code lengths, the symbol look-ups and the bit output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "deflate/bit_writer.h"
#include "deflate/code_length_runs.h"
#include "deflate/deflate.h"
#include "deflate/deflate_base.h"
#include "deflate/huffman_tree.h"
#include "deflate/package_merge.h"
#include "deflate/symbol_translator.h"
#include "deflate/token_buffer.h"
#include "support/test_support.h"

namespace quarvel {
namespace {

// Offset 1 into a buffer with one guard byte at each end shows that the call writes only its own
// range. The guard 0xEE is far above the longest length of 15, so a stray length would change it.
// The result comes back as ints, which a failed comparison prints as numbers rather than
// characters.
std::vector<int> Lengths(std::vector<std::uint32_t> weights, int maxLength) {
    std::vector<std::uint8_t> out(weights.size() + 2, 0xEE);
    GenerateCodeLengths(maxLength, weights.data(), static_cast<int>(weights.size()), out.data(), 1);
    EXPECT_EQ(out.front(), 0xEE);  // nothing outside the range is touched
    EXPECT_EQ(out.back(), 0xEE);
    return std::vector<int>(out.begin() + 1, out.end() - 1);
}

// The sum of 2^-l over the used symbols is 1 exactly when the code leaves no bit pattern unused:
// {3, 3, 2, 1} gives 1/8 + 1/8 + 1/4 + 1/2 = 1. Unused symbols are skipped because 2^0 would add a
// whole 1 for each. Sums of such powers of two are exact in a double, so the callers may compare
// with EXPECT_EQ.
double Kraft(const std::vector<int>& lengths) {
    double sum = 0;
    for (int l : lengths)
        if (l != 0) sum += std::ldexp(1.0, -l);
    return sum;
}

// Passes when f fails an internal consistency check with exactly this text.
template <typename F>
::testing::AssertionResult FailsCheck(F&& f, std::string_view text) {
    return test::Throws<EDeflateCheckFailed>(std::forward<F>(f), text);
}

TEST(PackageMerge, LengthTable) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> weights;
        int maxLength;
        std::vector<int> lengths;
    };
    // Equal weights have several optimal answers, and the table fixes one of them, as in "five
    // equal". With no weight at all, the first symbol still gets length 1. In "limited to 3" an
    // unlimited code would give the weight 100 one bit and some of the others four; the limit
    // pushes it to two bits, and 6/8 + 1/4 = 1 still fills the code.
    const Case cases[] = {
        {"1 2 3 4", {1, 2, 3, 4}, 15, {3, 3, 2, 1}},
        {"five equal: the sort order puts 2 and 3 deepest", {5, 5, 5, 5, 5}, 15, {2, 2, 3, 3, 2}},
        {"no weight", {0, 0, 0}, 15, {1, 0, 0}},
        {"one weight", {0, 0, 9, 0}, 15, {0, 0, 1, 0}},
        {"1 1 100", {1, 1, 100}, 15, {2, 2, 1}},
        {"zeros keep length 0", {3, 0, 1, 0, 1}, 15, {1, 0, 2, 0, 2}},
        {"limited to 3", {1, 1, 1, 1, 1, 1, 100}, 3, {3, 3, 3, 3, 3, 3, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(Lengths(c.weights, c.maxLength), c.lengths) << c.name;
}

TEST(PackageMerge, LimitsAndCompleteness) {
    // Fibonacci weights make the deepest trees: without a limit, these twenty would form a chain
    // 19 levels deep. Both limits below therefore really cut the tree, and the sum of 1.0 shows
    // that the shortened code is still complete.
    std::vector<std::uint32_t> fib = {1, 1};
    while (fib.size() < 20) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
    const auto l20 = Lengths(fib, 15);
    EXPECT_EQ(l20[0], 15);
    EXPECT_EQ(l20[1], 15);
    EXPECT_EQ(l20[18], 2);
    EXPECT_EQ(l20[19], 2);
    EXPECT_EQ(Kraft(l20), 1.0);

    const auto l19 = Lengths(std::vector<std::uint32_t>(fib.begin(), fib.begin() + 19), 7);
    EXPECT_EQ(std::count(l19.begin(), l19.end(), 7), 10);
    EXPECT_LE(*std::max_element(l19.begin(), l19.end()), 7);
    EXPECT_EQ(Kraft(l19), 1.0);

    // 286 equal weights do not fit in the 256 codes of 8 bits, so 30 of those codes are split into
    // 60 of 9 bits: 226 + 60 = 286 symbols.
    const auto flat = Lengths(std::vector<std::uint32_t>(286, 1), 15);
    EXPECT_EQ(std::count(flat.begin(), flat.end(), 8), 226);
    EXPECT_EQ(std::count(flat.begin(), flat.end(), 9), 60);
}

TEST(PackageMerge, ShortWayGivesTheMergesLengths) {
    // Weight sets with many ties (where the sort order and the leaf-first
    // rule decide), with huge weights, and skewed ones whose trees go deeper
    // than the limit (where only the lists give the answer). The digest of
    // all the lengths is the one the encoder has always given them, so that
    // neither way can drift (the order of equal weights included).
    std::uint64_t digest = 0xcbf29ce484222325ull;
    // The standard fixes the output of this generator but not that of the library's distributions,
    // so values are drawn with % to be the same on every platform. The digest depends on the
    // number and order of the draws: one more or one fewer changes all the cases after it.
    std::mt19937_64 rng(19);
    for (int c = 0; c < 30000; ++c) {
        const int count = 1 + static_cast<int>(rng() % 286);
        const int kind = static_cast<int>(rng() % 5);
        std::vector<std::uint32_t> w(static_cast<std::size_t>(count));
        for (auto& weight : w) {
            const std::uint64_t r = rng();
            // Kind 0 gives weights 0 to 3, so nearly everything ties. Kind 1 leaves about half the
            // symbols unused. Kind 2 gives powers of two, where 1 shifted right becomes another
            // unused symbol. Kind 3 mixes 1 and 2 with weights just below 2^32, so the sum of two
            // large ones no longer fits in 32 bits. The default spreads weights over all
            // magnitudes.
            switch (kind) {
            case 0: weight = static_cast<std::uint32_t>(r % 4); break;
            case 1: weight = r % 2 ? 0 : static_cast<std::uint32_t>(1 + (r >> 8) % 1000); break;
            case 2: weight = r % 3 == 0 ? 0 : (1u << ((r >> 8) % 31)) >> ((r >> 16) % 3); break;
            case 3: weight = (r >> 8) % 5 == 0 ? 0xFFFFFFFFu - static_cast<std::uint32_t>(r % 3) : 1 + r % 2; break;
            default: weight = static_cast<std::uint32_t>(r >> (r % 64)); break;
            }
        }
        // Finds the smallest length with 1 << length strictly above the count: 256 symbols give 9,
        // not 8. Taking the larger of this and a random 6 to 8 keeps the tight limits feasible,
        // even if every symbol is used.
        int shortest = 1;
        while ((1 << shortest) <= count) ++shortest;
        const int maxLength = rng() % 2 ? 15 : std::max(shortest, 7 + static_cast<int>(rng() % 3) - 1);
        std::vector<std::uint8_t> got(w.size()), merged(w.size());
        GenerateCodeLengths(maxLength, w.data(), count, got.data(), 0);
        GenerateCodeLengthsByMerge(maxLength, w.data(), count, merged.data(), 0);
        ASSERT_EQ(got, merged) << "case " << c << ", kind " << kind << ", limit " << maxLength;
        // Each step depends on the ones before it, so exchanging the lengths of two tied symbols
        // changes the digest. The comparison above cannot see a change made to both ways alike;
        // this can.
        for (std::uint8_t l : got) digest = (digest ^ l) * 0x100000001b3ull;
    }
    EXPECT_EQ(digest, 0x8bcbc3389a110b8bull);
}

TEST(PackageMerge, Checks) {
    // One element more than the allowed 286, so that the rejected count of 287 still describes
    // real storage.
    std::uint32_t w[287] = {1, 1, 1, 1};
    std::uint8_t l[287];
    EXPECT_TRUE(FailsCheck([&] { GenerateCodeLengths(0, w, 4, l, 0); },
                           "GenerateCodeLengths: the maximum code length should be in the range 1..15"));
    EXPECT_TRUE(FailsCheck([&] { GenerateCodeLengths(16, w, 4, l, 0); },
                           "GenerateCodeLengths: the maximum code length should be in the range 1..15"));
    EXPECT_TRUE(FailsCheck([&] { GenerateCodeLengths(15, w, 0, l, 0); },
                           "GenerateCodeLengths: the weight array must have 1..286 elements"));
    EXPECT_TRUE(FailsCheck([&] { GenerateCodeLengths(15, w, 287, l, 0); },
                           "GenerateCodeLengths: the weight array must have 1..286 elements"));
    // Four weights with a limit of 2 make 1 << 2 equal to the count, and this is already refused.
    // The limits drawn in the random test above stay clear of that boundary.
    EXPECT_TRUE(FailsCheck([&] { GenerateCodeLengths(2, w, 4, l, 0); },
                           "GenerateCodeLengths: the package-merge algorithm should always be feasible"));
}

TEST(HuffmanTree, CanonicalCodes) {
    // Canonical codes are given out by rising length, then by symbol: symbol 3 gets 0, symbol 2
    // gets 10, and symbols 0 and 1 get 110 and 111. An entry holds the code in its low 16 bits,
    // the length from bit 16 and the number of extra bits from bit 24. The code is reversed
    // because the bit stream fills bytes from the low bit up, while a Huffman code must go out
    // from its top bit.
    const std::uint8_t lengths[] = {3, 3, 2, 1};
    TDfDecodeHuffmanTree tree(4, TDfTreeUsage::Encoding, 15);
    tree.Build(lengths, 0, 4, 4, nullptr);
    // Codes 110, 111, 10, 0, stored bit-reversed with the length above them.
    EXPECT_EQ(tree.Encode(0), 0b011u | 3u << 16);
    EXPECT_EQ(tree.Encode(1), 0b111u | 3u << 16);
    EXPECT_EQ(tree.Encode(2), 0b01u | 2u << 16);
    EXPECT_EQ(tree.Encode(3), 0b0u | 1u << 16);
    EXPECT_EQ(tree.LongestLength(), 3);

    // The fixed codes of RFC 1951, with the extra bits of the length codes.
    const auto& fixed = TDfDecodeHuffmanTree::FixedLiteralTree();
    EXPECT_EQ(fixed.Encode(0), 0b00001100u | 8u << 16);      // 00110000
    EXPECT_EQ(fixed.Encode(144), 0b000010011u | 9u << 16);   // 110010000
    EXPECT_EQ(fixed.Encode(256), 0u | 7u << 16);             // 0000000
    EXPECT_EQ(fixed.Encode(265), 0b1001000u | 7u << 16 | 1u << 24);  // 0001001, 1 extra bit
    EXPECT_EQ(fixed.Encode(280), 0b00000011u | 8u << 16 | 4u << 24); // 11000000
    // Fixed distance codes are plain 5-bit numbers, so 29 is 11101, reversed to 10111, and 13
    // extra bits follow it.
    EXPECT_EQ(TDfDecodeHuffmanTree::FixedDistanceTree().Encode(29), 0b10111u | 5u << 16 | 13u << 24);
}

TEST(HuffmanTree, Checks) {
    EXPECT_TRUE(FailsCheck([] { TDfDecodeHuffmanTree t(1, TDfTreeUsage::Encoding, 15); },
                           "TDfDecodeHuffmanTree.Create: a huffman tree must be for at least two symbols"));
    TDfDecodeHuffmanTree tree(3, TDfTreeUsage::Encoding, 15);
    const std::uint8_t tooLong[] = {1, 16, 0};
    EXPECT_TRUE(FailsCheck([&] { tree.Build(tooLong, 0, 3, 3, nullptr); },
                           "TDfDecodeHuffmanTree.Build: a code length is greater than 15"));
    // The tree whose Build has just failed is built again, so the failure must not make it
    // unusable. Symbol 3 then lies outside the alphabet of 0 to 2, while symbol 2 is inside it but
    // has length 0; each has its own message.
    const std::uint8_t lengths[] = {1, 1, 0};
    tree.Build(lengths, 0, 3, 3, nullptr);
    EXPECT_TRUE(FailsCheck([&] { tree.Encode(3); },
                           "TDfDecodeHuffmanTree.Encode: trying to encode a symbol that is not in the alphabet"));
    EXPECT_TRUE(FailsCheck([&] { tree.Encode(2); },
                           "TDfDecodeHuffmanTree.Encode: trying to encode a symbol that was not used"));
}

TEST(CodeLengthRuns, RunTable) {
    using Entry = std::pair<int, int>;  // symbol, repeat field
    struct Case {
        const char* name;
        std::vector<std::uint8_t> lengths;
        std::vector<Entry> entries;
    };
    const auto run = [](std::initializer_list<std::pair<int, int>> parts) {
        std::vector<std::uint8_t> v;
        for (auto [value, count] : parts) v.insert(v.end(), static_cast<std::size_t>(count), static_cast<std::uint8_t>(value));
        return v;
    };
    // Symbol 18 stands for 11 to 138 zeros (field: count - 11), 17 for 3 to 10 zeros and 16 for 3
    // to 6 repeats of the previous length (field: count - 3). So 141 zeros are 138 + 3, but 139
    // leave a single zero to write plainly. Eight 5s are one plain 5, six repeats and a last plain
    // 5, as one left over is too short for a run. Three 7s stay plain because only two follow the
    // first.
    const Case cases[] = {
        {"139 zeros", run({{0, 139}}), {{18, 127}, {0, 0}}},
        {"141 zeros", run({{0, 141}}), {{18, 127}, {17, 0}}},
        {"two zeros", run({{0, 2}}), {{0, 0}, {0, 0}}},
        {"ten zeros", run({{0, 10}}), {{17, 7}}},
        {"eight equal lengths", run({{5, 8}}), {{5, 0}, {16, 3}, {5, 0}}},
        {"three equal lengths", run({{7, 3}}), {{7, 0}, {7, 0}, {7, 0}}},
        {"four equal lengths", run({{7, 4}}), {{7, 0}, {16, 0}}},
        {"mixed", run({{8, 2}, {0, 11}, {9, 1}}), {{8, 0}, {8, 0}, {18, 0}, {9, 0}}},
    };
    for (const Case& c : cases) {
        TDfCodeLenStream runs;
        runs.BuildRuns(c.lengths.data(), static_cast<int>(c.lengths.size()));
        std::vector<Entry> got;
        std::uint32_t counted = 0;
        for (const auto& e : runs) got.emplace_back(e.symbol, e.value);
        // The counts per symbol must add up to the number of entries, with a run counting once
        // however many lengths it covers.
        for (std::uint32_t n : runs.counts) counted += n;
        EXPECT_EQ(got, c.entries) << c.name;
        EXPECT_EQ(counted, got.size()) << c.name;
    }
}

TEST(SymbolTranslator, CodesAndChecks) {
    const auto& t = TDfTranslator::Shared();
    // Length 258 has a code of its own, so the range of 284 ends at 257. The other pairs mostly
    // sit on either side of a range's edge.
    const std::pair<int, int> lengths[] = {{3, 257}, {10, 264}, {11, 265}, {12, 265}, {227, 284}, {257, 284}, {258, 285}};
    for (auto [length, code] : lengths) EXPECT_EQ(t.Translate(length), code) << length;
    const std::pair<int, int> distances[] = {{1, 0}, {4, 3}, {5, 4}, {256, 15}, {257, 16}, {384, 16},
                                             {385, 17}, {24576, 28}, {24577, 29}, {32768, 29}};
    for (auto [distance, code] : distances) EXPECT_EQ(t.TranslateDistance(distance), code) << distance;
    // Checks each distance against the base table: it must be at or above the base of its code and
    // below the next base. Code 29 is the last and has no next base to compare with.
    for (int d = 1; d <= 32768; ++d) {
        const int code = t.DistanceCode(d);
        ASSERT_LE(kDistanceBase[static_cast<std::size_t>(code)], d);
        if (code < 29) {
            ASSERT_GT(kDistanceBase[static_cast<std::size_t>(code) + 1], d);
        }
    }
    EXPECT_TRUE(FailsCheck([&] { t.Translate(2); }, "TDfTranslator.Translate: length should be 3..65536"));
    EXPECT_TRUE(FailsCheck([&] { t.Translate(259); }, "TDfTranslator.Translate: length should be 3..65536"));
    EXPECT_TRUE(FailsCheck([&] { t.TranslateDistance(0); }, "TDfTranslator.Translate: distance should be 1..65536"));
    EXPECT_TRUE(FailsCheck([&] { t.TranslateDistance(32769); },
                           "TDfTranslator.Translate: distance should be 1..65536"));
}

TEST(OutBitStream, BitOrderPaddingAndChecks) {
    MemoryStream dest;
    {
        // The first field takes bit 0 and the second, 10 in binary, takes bits 1 and 2, which
        // makes 101, or 0x05, once padded. The rejected calls come while three bits are waiting,
        // which is why WriteBuffer refuses. The final byte 0x05 shows that they added nothing.
        TDfOutBitStream bits(&dest);
        bits.WriteBits(1, 1);
        bits.WriteBits(0b10, 2);
        bits.PadToByte();
        const std::uint8_t bytes[] = {0xAB, 0xCD};
        bits.WriteBuffer(bytes, 2);
        bits.WriteBits(0x1FFFF & 0xFFFF, 16);
        bits.WriteBits(0x5, 3);
        EXPECT_TRUE(FailsCheck([&] { bits.WriteBits(0, 17); },
                               "TDfOutBitStream.WriteBits: aCount should be from 1 to 16"));
        EXPECT_TRUE(FailsCheck([&] { bits.WriteBits(4, 2); },
                               "TDfOutBitStream.WriteBits: aBits has more than aCount bits"));
        EXPECT_TRUE(FailsCheck([&] { bits.WriteBuffer("x", 1); }, "TDfOutBitStream.WriteBuffer: must be byte aligned"));
        bits.Finish();
    }
    EXPECT_EQ(dest.Bytes(), std::string("\x05\xAB\xCD\xFF\xFF\x05", 6));
    EXPECT_TRUE(FailsCheck([] { TDfOutBitStream bits(nullptr); },
                           "TDfOutBitStream.Create: Cannot create a bit stream wrapping a nil stream"));
}

TEST(TokenCoder, WritesEveryFieldWhateverBitsWait) {
    // Codes of 15 bits for a literal, the two longest length codes, the end
    // of block and the farthest distance codes, so that a match may take 48
    // bits (15 + 5 + 15 + 13): the token coder must write exactly what the
    // checked bit writes of each field give, with 0 to 31 bits waiting.
    std::uint8_t lengths[286] = {};
    std::uint8_t distanceLengths[30] = {};
    // Lengths 1 to 13 leave 2^-13 of the code space free, which is exactly four codes of 15 bits.
    // Both trees are therefore complete, and changing one length here means rebalancing the
    // others.
    for (int s = 0; s < 13; ++s) lengths[s] = distanceLengths[s] = static_cast<std::uint8_t>(s + 1);
    for (int s : {static_cast<int>('a'), 256, 284, 285}) lengths[s] = 15;
    for (int s : {26, 27, 28, 29}) distanceLengths[s] = 15;
    TDfDecodeHuffmanTree litLen(286, TDfTreeUsage::Encoding, 15);
    litLen.Build(lengths, 0, 286, 257, kLengthExtra.data());
    TDfDecodeHuffmanTree distances(30, TDfTreeUsage::Encoding, 15);
    distances.Build(distanceLengths, 0, 30, 0, kDistanceExtra.data());

    struct Token {
        int length;  // 0: a literal
        int value;   // the literal, or the distance
    };
    const Token tokens[] = {{227, 32767}, {0, 'a'}, {0, 'a'}, {0, 'a'}, {258, 24577}, {0, 5},
                            {0, 'a'}, {250, 30000}, {240, 1}, {0, 'a'}};
    const auto& translator = TDfTranslator::Shared();
    for (int waiting = 0; waiting < 32; ++waiting) {
        const auto waitingBits = [&](TDfOutBitStream& bits) {
            // WriteBits takes at most 16 bits at a time, so 31 waiting bits are written as 16 +
            // 15. The pattern is masked because bits above the count are refused.
            for (int left = waiting; left > 0; left -= std::min(left, 16))
                bits.WriteBits(0x5A5A & ((1u << std::min(left, 16)) - 1), std::min(left, 16));
        };
        MemoryStream expected;
        {
            TDfOutBitStream bits(&expected);
            waitingBits(bits);
            // Splits a tree entry into code, length and number of extra bits, and writes the code
            // first, then the extra value. A field without extra bits must be skipped, as
            // WriteBits refuses a count of 0.
            const auto field = [&](std::uint32_t entry, int extraValue) {
                bits.WriteBits(entry & 0xFFFF, static_cast<int>((entry >> 16) & 0xFF));
                const int extra = static_cast<int>(entry >> 24);
                if (extra != 0) bits.WriteBits(static_cast<std::uint32_t>(extraValue), extra);
            };
            for (const Token& t : tokens) {
                if (t.length == 0) {
                    field(litLen.Encode(t.value), 0);
                    continue;
                }
                const int code = translator.Translate(t.length);
                // The extra value is the distance above the base of the code: length 240 belongs
                // to code 284, which starts at 227, so 13 is written in 5 bits.
                field(litLen.Encode(code), t.length - kLengthBase[static_cast<std::size_t>(code - 257)]);
                const int distanceCode = translator.TranslateDistance(t.value);
                field(distances.Encode(distanceCode), t.value - kDistanceBase[static_cast<std::size_t>(distanceCode)]);
            }
            bits.Finish();
        }
        // The tokens below are put in by hand and do not describe this text, so the source serves
        // only to set up the window.
        MemoryStream source(std::string(100000, 'a'));
        TDfInputWindow window(&source, 32, 32768, 0);
        TDfLZStream lz(window);
        for (const Token& t : tokens)
            t.length == 0 ? lz.PutLiteral(static_cast<std::uint8_t>(t.value))
                          : lz.PutMatch(static_cast<std::uint32_t>(t.length), static_cast<std::uint32_t>(t.value));
        MemoryStream coded;
        {
            TDfOutBitStream bits(&coded);
            waitingBits(bits);
            // The expected stream holds the tokens alone, so Encode must not write the
            // end-of-block symbol itself.
            lz.Encode(bits, litLen, distances);
            bits.Finish();
        }
        EXPECT_EQ(test::Hex(coded.Bytes()), test::Hex(expected.Bytes())) << waiting << " bits waiting";
    }
}

TEST(TokenCoder, SymbolWithoutCode) {
    // Trees that lack the code of one symbol of the tokens: the coder throws
    // the tree's message for it, whatever the tokens before it, in a small
    // block and in one long enough for the test of the counts.
    std::uint8_t lengths[286] = {};
    // Only 'a', 'b', 256 and 257 have literal or length codes, and only distance codes 0 and 1
    // exist. The match of length 3 at distance 2 put in before the failing token can therefore be
    // coded.
    lengths['a'] = lengths['b'] = lengths[256] = lengths[257] = 2;
    std::uint8_t distanceLengths[30] = {1, 1};
    TDfDecodeHuffmanTree litLen(286, TDfTreeUsage::Encoding, 15);
    litLen.Build(lengths, 0, 286, 257, kLengthExtra.data());
    TDfDecodeHuffmanTree distances(30, TDfTreeUsage::Encoding, 15);
    distances.Build(distanceLengths, 0, 30, 0, kDistanceExtra.data());
    struct Case {
        const char* name;
        int length;  // 0: a literal
        int value;   // the literal, or the distance
    };
    // Each case lacks just one code: the literal 'c' has none, length 4 needs symbol 258, and
    // distance 3 needs distance code 2 although its length can be coded.
    const Case cases[] = {{"literal", 0, 'c'}, {"length", 4, 1}, {"distance", 3, 3}};
    for (const Case& c : cases) for (const int before : {1, 2000}) {
        // (A source longer than the tokens: a short input read whole sizes
        // the token buffer to itself.)
        MemoryStream source(std::string(4000, 'a'));
        TDfInputWindow window(&source, 32, 32768, 0);
        TDfLZStream lz(window);
        for (int i = 0; i < before; ++i) lz.PutLiteral('a');
        lz.PutMatch(3, 2);
        c.length == 0 ? lz.PutLiteral(static_cast<std::uint8_t>(c.value))
                      : lz.PutMatch(static_cast<std::uint32_t>(c.length), static_cast<std::uint32_t>(c.value));
        // A token that can be coded follows the failing one, so the error must also be found when
        // it is not at the end of the block.
        lz.PutLiteral('b');
        MemoryStream coded;
        TDfOutBitStream bits(&coded);
        EXPECT_TRUE(FailsCheck([&] { lz.Encode(bits, litLen, distances); },
                               "TDfDecodeHuffmanTree.Encode: trying to encode a symbol that was not used"))
            << c.name << " after " << before;
    }
}

}  // namespace
}  // namespace quarvel
