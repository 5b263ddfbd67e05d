// The parse: which literals and matches come out, in which blocks, and of
// which kind; checked on small cases by hand and on large inputs against a
// plain model of the same rules.
#include <gtest/gtest.h>

#include <numeric>

#include "deflate/deflate_encoder.h"
#include "deflate_test_util.h"
#include "zlib_inflate.h"
#include "reference_parser.h"

namespace quarvel::test {
namespace {

// Runs the parse with these settings, which it may adjust.
std::vector<RecordedBlock> ParseWith(const std::string& input, TDeflateHelper& settings,
                                     TDfMode mode = TDfMode::ChoosePerBlock, std::string* output = nullptr,
                                     TDfCodePath path = TDfCodePath::Best) {
    // The recorder receives the blocks as the encoder closes them, so a test can compare tokens
    // and block kinds without decoding the bytes. The settings go in by reference, and what the
    // parse changes in them stays visible to the caller afterwards.
    MemoryStream source(input);
    MemoryStream dest;
    BlockRecorder recorder;
    DeflateStaticDynamic(mode, &source, settings, &dest, &recorder, path);
    if (output != nullptr) *output = dest.Bytes();
    return recorder.blocks;
}

// Takes the settings by value, so adjustments made during the parse land in this copy. A test can
// therefore pass the same helper to several runs and start each from equal settings; one that
// wants to see the adjustments calls ParseWith.
std::vector<RecordedBlock> Parse(const std::string& input, TDeflateHelper settings,
                                 TDfMode mode = TDfMode::ChoosePerBlock, std::string* output = nullptr,
                                 TDfCodePath path = TDfCodePath::Best) {
    return ParseWith(input, settings, mode, output, path);
}

// Joins the tokens in block order and drops the block boundaries, for tests that care about the
// parse but not about where blocks close.
std::vector<TDfToken> AllTokens(const std::vector<RecordedBlock>& blocks) {
    std::vector<TDfToken> all;
    for (const auto& b : blocks) all.insert(all.end(), b.tokens.begin(), b.tokens.end());
    return all;
}

std::vector<TDfToken> Literals(const std::string& s) {
    std::vector<TDfToken> out;
    for (char c : s) out.push_back(Lit(c));
    return out;
}

// A token of length 0 is a literal and stands for one byte; a match stands for its length. A
// literal followed by a match of 258 thus covers 259 bytes.
std::uint64_t Covered(const std::vector<TDfToken>& tokens) {
    std::uint64_t n = 0;
    for (const auto& t : tokens) n += t.length == 0 ? 1 : t.length;
    return n;
}

TEST(DeflateParse, SmallInputsGiveTheExpectedTokens) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<TDfToken> tokens;
    };
    // The repeated bcde starts at position 10 and its first copy at position 4, hence length 4 at
    // distance 6. The a at position 9 is sent as a literal, because the match found there covers
    // only three bytes and the next position offers four.
    std::vector<TDfToken> lazy = Literals("abcXbcdeYa");
    lazy.push_back(Match(4, 6));
    // The second abc starts at position 6, six bytes after the first. No later position can offer
    // something longer, so the match being held back must be sent when the input runs out.
    std::vector<TDfToken> endsWaiting = Literals("abcXYZ");
    endsWaiting.push_back(Match(3, 6));
    // In the run of 300 the first A has nothing before it and is a literal. The other 299 bytes
    // are copied from distance 1, split at the longest match DEFLATE can express: 258 + 41 = 299.
    const Case cases[] = {
        {"two bytes", "ab", Literals("ab")},
        {"300 equal bytes", std::string(300, 'A'), {Lit('A'), Match(258, 1), Match(41, 1)}},
        // The search at the second a finds abc, the next one the longer bcde.
        {"lazy evaluation", "abcXbcdeYabcde", lazy},
        {"input ends while a match waits", "abcXYZabc", endsWaiting},
    };
    for (const Case& c : cases) {
        const auto blocks = Parse(c.input, TDeflateHelper{});
        EXPECT_EQ(AllTokens(blocks), c.tokens) << c.name;
        // The count is asserted before the first block is indexed. One block must hold everything,
        // and it must carry the final mark.
        ASSERT_EQ(blocks.size(), 1u) << c.name;
        EXPECT_TRUE(blocks[0].final) << c.name;
    }
}

TEST(DeflateParse, ThreeByteMatchesFartherThan4096AreLiterals) {
    std::string filler = RandomBytes(4997, 7);
    // Folding the noise into lower-case letters keeps the capitals of the markers out of it, so
    // the only earlier copy of QRS is the one at the start. The cast to an unsigned byte comes
    // before the remainder, since a negative char would give a letter below a.
    for (auto& c : filler) c = static_cast<char>('a' + static_cast<std::uint8_t>(c) % 26);
    // Returns the last n tokens; the list must hold at least n.
    const auto tail = [](const std::vector<TDfToken>& t, std::size_t n) {
        return std::vector<TDfToken>(t.end() - static_cast<std::ptrdiff_t>(n), t.end());
    };
    // The markers are 3 + 4,997 = 5,000 bytes apart. That is inside the history but beyond 4,096,
    // so a match of only three bytes is not taken and the three letters end the list as literals.
    const auto three = AllTokens(Parse("QRS" + filler + "QRS", TDeflateHelper{}));
    EXPECT_EQ(tail(three, 3), Literals("QRS"));
    // One filler byte is dropped to make room for the T, which keeps the distance at 5,000. With
    // four bytes to copy, the same distance is accepted.
    const auto four = AllTokens(Parse("QRST" + filler.substr(1) + "QRST", TDeflateHelper{}));
    EXPECT_EQ(tail(four, 1), std::vector<TDfToken>{Match(4, 5000)});
}

TEST(DeflateParse, PresetNDeepensTheSearchAfter1024CoveredBytes) {
    const std::string text = Text(20000, 5);
    TDeflateHelper n = Preset('n');
    const auto blocks = Parse(text, n);
    // Precondition: some prefix of the first block's tokens covers exactly 1,024 bytes.
    std::uint64_t covered = 0;
    bool hits = false;
    // Replays the coverage count token by token, because the settings change only if a token ends
    // at 1,024 exactly. If a different text or seed stepped over that point, the expectations
    // below would fail for a reason unrelated to the encoder.
    for (const auto& t : blocks[0].tokens) {
        covered += t.length == 0 ? 1 : t.length;
        hits = hits || covered == 1024;
    }
    ASSERT_TRUE(hits);

    TDeflateHelper adapted = Preset('n');
    ParseWith(text, adapted);
    // Each limit is twice what the preset starts with: 16 becomes 32, 24 becomes 48 and 32 becomes
    // 64. The letter turns to '?' because the values no longer belong to a preset.
    EXPECT_EQ(adapted.SufficientLength, 32);
    EXPECT_EQ(adapted.LazyLimit, 48);
    EXPECT_EQ(adapted.ChainLimit, 64);
    EXPECT_EQ(adapted.PresetLetter, '?');

    struct Case {
        const char* name;
        std::string input;
        char preset;
    };
    // Each case breaks one condition for the change. In the run of A the covered count goes 1,
    // 259, 517, 775, 1,033 and so never equals 1,024.
    const Case unchanged[] = {
        {"a zero byte in the first 1,024", std::string(1, '\0') + text, 'n'},
        {"a match jumps over 1,024", std::string(2000, 'A'), 'n'},
        {"another preset", text, 'x'},
    };
    for (const Case& c : unchanged) {
        TDeflateHelper s = Preset(c.preset);
        // The starting values are copied first, since ParseWith works on s itself and would
        // overwrite what the comparison needs.
        const TDeflateHelper before = s;
        ParseWith(c.input, s);
        EXPECT_EQ(s.SufficientLength, before.SufficientLength) << c.name;
        EXPECT_EQ(s.LazyLimit, before.LazyLimit) << c.name;
        EXPECT_EQ(s.ChainLimit, before.ChainLimit) << c.name;
    }
}

TEST(DeflateParse, BlockKinds) {
    // An empty or tiny block is cheapest with the fixed codes.
    for (const std::string& input : {std::string(), std::string("abc")}) {
        const auto blocks = Parse(input, TDeflateHelper{});
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].kind, TDfBlockKind::Fixed);
    }
    // Noise: blocks close at 32,768 tokens, nearly all literals, and are stored.
    const std::string noise = RandomBytes(150000, 11);
    std::string out;
    const auto blocks = Parse(noise, Preset('n'), TDfMode::ChoosePerBlock, &out);
    // 150,000 bytes at about one byte per token fill four blocks of 32,768 tokens, which take some
    // 131,000 bytes, and leave a remainder for the last one.
    ASSERT_GE(blocks.size(), 4u);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].kind, TDfBlockKind::Stored) << i;
        EXPECT_EQ(blocks[i].final, i + 1 == blocks.size());
        // The last block is left out because it closes when the input ends, with however many
        // tokens it has by then.
        if (i + 1 < blocks.size()) {
            EXPECT_EQ(blocks[i].tokens.size(), 32768u);
            // Coverage may exceed the token count a little: random bytes contain a few chance
            // repeats, and each match adds its length minus one to the difference.
            EXPECT_NEAR(static_cast<double>(Covered(blocks[i].tokens)), 32768.0, 200.0);
        }
    }
    EXPECT_EQ(Inflate(out), noise);
    // Text: dynamic blocks.
    for (const auto& b : Parse(Text(100000, 5), Preset('n'))) EXPECT_EQ(b.kind, TDfBlockKind::Dynamic);
    // The modes that allow one kind only.
    for (const auto& b : Parse(noise, Preset('n'), TDfMode::FixedCodesOnly)) EXPECT_EQ(b.kind, TDfBlockKind::Fixed);
    for (const auto& b : Parse("", Preset('n'), TDfMode::DynamicCodesOnly)) EXPECT_EQ(b.kind, TDfBlockKind::Dynamic);
}

// The estimates of the block made of the given tokens over input.
TDfBlockEstimates EstimatesOf(const std::string& input, const std::vector<TDfToken>& tokens) {
    // The window and the token store are set up by hand, without running a parse, so that the
    // estimates belong to exactly the tokens passed in.
    MemoryStream source(input);
    TDfInputWindow window(&source, 32, 32768, 0);
    TDfLZStream lz(window);
    for (const auto& t : tokens) t.length != 0 ? lz.PutMatch(t.length, t.distance) : lz.PutLiteral(t.literal);
    // The block writer needs a bit stream to be constructed; the bytes that reach this sink are
    // not looked at.
    MemoryStream sink;
    TDfOutBitStream bits(&sink);
    return TDfBlockWriter(bits, lz).Estimates();
}

TEST(DeflateBlocks, EstimatesAreTheBitsWritten) {
    const std::string inputs[] = {"", "abc", Text(20000, 1), Xml(20000, 2), RandomBytes(5000, 3),
                                  std::string(10000, '\0'), Mixed(30000, 4)};
    for (const std::string& input : inputs) {
        const auto blocks = Parse(input, TDeflateHelper{});
        // Each token covers at least one byte and the longest input has 30,000, so the limit of
        // 32,768 tokens is never reached. The size formulas below hold for a single block only.
        ASSERT_EQ(blocks.size(), 1u);
        const TDfBlockEstimates e = EstimatesOf(input, blocks[0].tokens);
        std::string dynamic, fixed;
        // The tokens come from the run that chooses per block, the sizes from two runs with a
        // forced kind. The comparison therefore also relies on the mode leaving the parse itself
        // unchanged.
        Parse(input, TDeflateHelper{}, TDfMode::DynamicCodesOnly, &dynamic);
        Parse(input, TDeflateHelper{}, TDfMode::FixedCodesOnly, &fixed);
        // The estimate leaves out the three header bits, and the stream is padded to a whole byte.
        // For abc with the fixed codes it is three literals of 8 bits and a 7-bit end code, 31
        // bits: (3 + 31 + 7) / 8 = 5 bytes.
        EXPECT_EQ(dynamic.size(), (3 + e.dynamic + 7) / 8) << input.size();
        EXPECT_EQ(fixed.size(), (3 + e.fixed + 7) / 8) << input.size();
        // The stored estimate counts the data plus the four bytes of length and complement, but
        // neither the header bits nor the padding. For abc it is (3 + 4) * 8 = 56 bits.
        EXPECT_EQ(e.stored, (input.size() + 4) * 8);
        EXPECT_EQ(Inflate(dynamic), input);
        EXPECT_EQ(Inflate(fixed), input);
    }
}

TEST(DeflateBlocks, TiesGoToDynamicThenToCoded) {
    // Short inputs over narrow alphabets, searched for equal estimates.
    Rng rng(5);
    int fixedDynamicTies = 0;
    int storedCodedTies = 0;
    // The search stops as soon as both kinds of tie have turned up twice, and gives up after 3,000
    // inputs.
    for (int i = 0; i < 3000 && (fixedDynamicTies < 2 || storedCodedTies < 2); ++i) {
        // The base is drawn from what the alphabet leaves of the 256 byte values, so that base
        // plus offset still fits in one byte.
        const std::uint32_t alphabet = 1 + rng.Below(40);
        const std::uint32_t base = rng.Below(256 - alphabet);
        std::string input(1 + rng.Below(60), '\0');
        for (auto& c : input) c = static_cast<char>(base + rng.Below(alphabet));
        const auto blocks = Parse(input, TDeflateHelper{});
        const TDfBlockEstimates e = EstimatesOf(input, blocks[0].tokens);
        const std::uint64_t coded = std::min(e.fixed, e.dynamic);
        // A tie between the two codes shows in the block kind only when storing is not cheaper
        // than both. With stored equal to them as well, dynamic must still win.
        if (e.fixed == e.dynamic && e.stored >= coded) {
            ++fixedDynamicTies;
            EXPECT_EQ(blocks[0].kind, TDfBlockKind::Dynamic) << i;
        }
        if (e.stored == coded) {
            ++storedCodedTies;
            // Storing loses a tie to the cheaper code. Fixed is then expected only when it is
            // strictly smaller, which keeps the rule above intact when all three estimates are
            // equal.
            EXPECT_EQ(blocks[0].kind, e.fixed < e.dynamic ? TDfBlockKind::Fixed : TDfBlockKind::Dynamic) << i;
        }
    }
    // Without these counts the test would pass even if no tie had ever been found.
    EXPECT_GE(fixedDynamicTies, 2);
    EXPECT_GE(storedCodedTies, 2);
}

TEST(DeflateBlocks, LongStoredBlocksAreWrittenInChunks) {
    const std::string input(70000, 'A');
    MemoryStream source(input);
    TDfInputWindow window(&source, 32, 32768, 0);
    TDfLZStream lz(window);
    lz.PutLiteral('A');
    // One literal and 271 matches of 258 cover 69,919 bytes; the last match takes the other 81.
    // The remainder has to be at least 3, the shortest match the format has.
    for (int left = 69999; left > 0; left -= std::min(left, 258)) lz.PutMatch(static_cast<std::uint32_t>(std::min(left, 258)), 1);
    MemoryStream dest;
    TDfOutBitStream bits(&dest);
    TDfBlockWriter writer(bits, lz);
    // The stored writer is called directly, since the normal choice would code 70,000 equal bytes.
    // The argument marks the block as final, but only its last chunk may carry that mark in the
    // stream.
    writer.WriteStoredBlock(true);
    bits.Finish();
    const std::string out = dest.Bytes();
    // A stored chunk holds at most 65,535 bytes, so 70,000 bytes need two. Each has a five-byte
    // header here: the header bits padded to one byte, then the length and its complement in two
    // bytes each.
    ASSERT_EQ(out.size(), 70000u + 10);
    EXPECT_EQ(out.substr(0, 5), std::string("\x00\xFF\xFF\x00\x00", 5));  // not final
    // The second header follows 5 + 65,535 bytes. Its length 0x1171 is 4,465, low byte first, and
    // 0xEE8E is the complement. The explicit count of 5 keeps zero bytes in such a literal from
    // ending the string.
    EXPECT_EQ(out.substr(65540, 5), std::string("\x01\x71\x11\x8E\xEE", 5));  // 4,465 bytes, final
    EXPECT_EQ(Inflate(out), input);
}

TEST(DeflateParse, EveryBlockCoversTheBytesAfterThePreviousOne) {
    // Blocks closed while a match waits still line up: inflating the output of
    // stored and coded blocks gives the input back, and the covered counts add up.
    const std::string input = Text(100000, 21) + RandomBytes(100000, 22) + Xml(100000, 23) + std::string(50000, '\0');
    std::string out;
    const auto blocks = Parse(input, Preset('n'), TDfMode::ChoosePerBlock, &out);
    std::uint64_t total = 0;
    // Counts blocks by the numeric value of their kind. The two checks below make sure that the
    // input really exercised stored and dynamic blocks.
    int kinds[3] = {};
    for (const auto& b : blocks) {
        total += Covered(b.tokens);
        ++kinds[static_cast<int>(b.kind)];
    }
    // A byte covered twice or skipped where one block ends and the next begins would change this
    // sum.
    EXPECT_EQ(total, input.size());
    EXPECT_GT(kinds[static_cast<int>(TDfBlockKind::Stored)], 0);
    EXPECT_GT(kinds[static_cast<int>(TDfBlockKind::Dynamic)], 0);
    EXPECT_EQ(Inflate(out), input);
}

TEST(DeflateParse, TokensAgreeWithThePlainModel) {
    struct Case {
        const char* name;
        std::string input;
        char preset;
        ReferenceSettings model;  // the effective settings Deflate works with
    };
    const std::string text = Text(400000, 1);
    const std::string xml = Xml(300000, 2);
    const std::string mixed = Mixed(700000, 3);
    const std::string zeros(200000, '\0');
    std::string periodic;
    // The letter repeats every 20 steps and the number every 97, so the whole pattern repeats
    // after 1,940 steps, or 5,620 bytes. That is well inside the history, so long matches at a
    // large distance exist.
    for (int i = 0; periodic.size() < 150000; ++i) periodic += "0123456789abcdefghij"[i % 20 + 0] + std::to_string(i % 97);
    // The values in braces are sufficient length, chain limit and lazy limit, then whether the
    // model deepens its search after 1,024 bytes, which only preset n does.
    const Case cases[] = {
        {"text n", text, 'n', {16, 32, 24, true}},
        {"xml n", xml, 'n', {16, 32, 24, true}},
        {"mixed n", mixed, 'n', {16, 32, 24, true}},
        {"zeros n", zeros, 'n', {16, 32, 24, true}},
        {"periodic n", periodic, 'n', {16, 32, 24, true}},
        {"text f", text, 'f', {4, 32, 4, false}},
        {"mixed s", mixed, 's', {4, 4, 4, false}},
        {"xml 2", xml, '2', {8, 32, 16, false}},
        {"text x", text.substr(0, 120000), 'x', {64, 4096, 258, false}},
        {"mixed x", mixed.substr(0, 200000), 'x', {64, 4096, 258, false}},
        {"zeros x", zeros, 'x', {64, 4096, 258, false}},
    };
    for (const Case& c : cases) {
        TDeflateHelper settings = Preset(c.preset);
        // Deflate does this to its private copy, and these runs bypass Deflate. Preset f arrives
        // with a lazy limit of 6 but without the lazy option; setting 0 is raised to the minimum
        // of 4, the value in its model entry.
        if ((settings.Options & kDeflateLazyMatching) == 0) settings.SetLazyLimit(0);
        // The model does not depend on the code path, so one run of it serves as the reference for
        // both.
        const auto model = ReferenceParse(c.input, c.model);
        for (const TDfCodePath path : {TDfCodePath::Best, TDfCodePath::Plain}) {
            const auto blocks = Parse(c.input, settings, TDfMode::ChoosePerBlock, nullptr, path);
            const char* const pathName = path == TDfCodePath::Best ? "best" : "plain";
            // The block counts have to agree before the loop uses one index for both lists. The
            // tokens are then compared block by block, which also checks where blocks close.
            ASSERT_EQ(blocks.size(), model.size()) << c.name << ", " << pathName << " path";
            for (std::size_t i = 0; i < blocks.size(); ++i)
                ASSERT_EQ(blocks[i].tokens, model[i]) << c.name << ", " << pathName << " path, block " << i;
        }
    }
}

TEST(DeflateParse, InputsReadWholeAgreeWithThePlainModel) {
    // An input that the window's first fill reads whole runs on a history of
    // the next power of two above its size; one shorter than the first read
    // stays in a small block, and a shorter one still sets up only the hash
    // buckets it touches: every length from none to past those bounds, and
    // the lengths about each power of two, on both paths, each after a call
    // on other bytes whose memory it may reuse.
    const std::string text = Text(40000, 21);
    const std::string runs = std::string(300, 'a') + Text(300, 23) + std::string(300, 'b') + RandomBytes(300, 24) +
                             Xml(40000, 22);
    // Every length from 0 to 1,099 is tried, followed by the four lengths from two below to one
    // above each power of two from 1,024 to 32,768.
    std::vector<std::size_t> sizes(1100);
    std::iota(sizes.begin(), sizes.end(), 0);
    for (std::size_t power = 1024; power <= 32768; power *= 2)
        for (std::size_t size = power - 2; size <= power + 1; ++size) sizes.push_back(size);
    const std::string* const kinds[] = {&text, &runs};
    for (const std::size_t size : sizes) {
        for (std::size_t k = 0; k < 2; ++k) {
            // The starting offset varies with the size, so neighbouring lengths do not all begin
            // with the same bytes. At most 96 + 32,769 bytes are needed, and both sources are
            // longer, so substr never returns less than asked for.
            const std::string input = kinds[k]->substr(size % 97, size);
            for (const char preset : {'n', 'x'}) {
                TDeflateHelper settings = Preset(preset);
                std::vector<TDfToken> model;
                // The model is given the preset's starting values, and the last flag lets it
                // deepen the search itself in the case of n.
                for (const auto& block : ReferenceParse(input, {settings.SufficientLength, settings.ChainLimit,
                                                                settings.LazyLimit, preset == 'n'}))
                    model.insert(model.end(), block.begin(), block.end());
                for (const TDfCodePath path : {TDfCodePath::Best, TDfCodePath::Plain}) {
                    // The result of this call is dropped; it only leaves other bytes behind in any
                    // memory that is reused. Parse copies the settings, so the call that follows
                    // still starts from the preset.
                    Parse(kinds[1 - k]->substr(0, 700), settings, TDfMode::ChoosePerBlock, nullptr, path);
                    const auto blocks = Parse(input, settings, TDfMode::ChoosePerBlock, nullptr, path);
                    // Only the joined tokens are compared here, not the block boundaries.
                    ASSERT_EQ(AllTokens(blocks), model) << size << " bytes of kind " << k << ", preset " << preset
                                                        << ", path " << static_cast<int>(path);
                }
            }
        }
    }
}

TEST(DeflateParse, UnlimitedSettingsAgreeWithThePlainModel) {
    TDeflateHelper settings;
    settings.SetSufficientLength(-1);
    settings.SetChainLimit(-1);
    settings.SetLazyLimit(-1);
    const std::string input = Text(12000, 9) + std::string(3000, 'z') + Xml(8000, 4);
    // Deflate turns -1 into the largest 32-bit value before the parse.
    MemoryStream source(input);
    MemoryStream viaDeflate;
    Deflate(&source, &viaDeflate, &settings);
    // These setters also turn the preset letter to '?', so the deeper search of preset n stays
    // off. That is why the model's last flag is false.
    TDeflateHelper effective;
    effective.SetSufficientLength(2147483647);
    effective.SetChainLimit(2147483647);
    effective.SetLazyLimit(2147483647);
    std::string direct;
    const auto blocks = Parse(input, effective, TDfMode::ChoosePerBlock, &direct);
    // Equal bytes show that Deflate turned -1 into the same limits that are set by hand here, so
    // the token comparison below holds for the public call as well.
    EXPECT_EQ(viaDeflate.Bytes(), direct);
    const auto model = ReferenceParse(input, {2147483647, 2147483647, 2147483647, false});
    ASSERT_EQ(blocks.size(), model.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(blocks[i].tokens, model[i]) << i;
}

TEST(DeflateParse, SmallHistoriesAndUnlimitedChainsAgreeWithThePlainModel) {
    // No chain holds more candidates than the window has positions, so a limit
    // of a window and more is as good as none; the walk must not cycle.
    // Distances beyond a small window are where the code paths keep their
    // link entries differently (kFar, or a saturated distance).
    const std::string input = Text(6000, 12) + std::string(700, 'q') + Xml(3000, 13);
    for (std::int32_t history : {2, 4, 256, 4096}) {
        // The model gets a finite chain limit of the history plus 1,000 while the encoder gets the
        // largest value. Both must find the same matches, because neither can meet more candidates
        // than the history has positions.
        const auto model = ReferenceParse(input, {2147483647, history + 1000, 16, false, history});
        for (const TDfCodePath path : {TDfCodePath::Best, TDfCodePath::Plain}) {
            TDeflateHelper settings;
            // The history has no setter in use here and is assigned directly. The lazy limit stays
            // at its default of 16, the value given to the model.
            settings.HistorySize = history;
            settings.SetChainLimit(2147483647);
            settings.SetSufficientLength(2147483647);
            std::string out;
            const auto blocks = Parse(input, settings, TDfMode::ChoosePerBlock, &out, path);
            const int pathNumber = static_cast<int>(path);
            ASSERT_EQ(blocks.size(), model.size()) << history << " path " << pathNumber;
            for (std::size_t i = 0; i < blocks.size(); ++i)
                EXPECT_EQ(blocks[i].tokens, model[i]) << history << " path " << pathNumber << " block " << i;
            EXPECT_EQ(Inflate(out), input);
            // Inflating alone would not prove that the small history was respected, since the
            // format itself allows distances up to 32,768.
            for (const auto& b : blocks)
                for (const auto& t : b.tokens) ASSERT_LE(t.distance, history);
        }
    }
}

}  // namespace
}  // namespace quarvel::test
