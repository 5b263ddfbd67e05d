// Deflate as its callers see it: settings and presets, the argument checks,
// the worked examples, round trips through an independent inflater, errors of
// the streams, progress, and frozen digests of the output.
#include <gtest/gtest.h>

#include <thread>

#include "deflate/crc32.h"
#include "deflate/deflate.h"
#include "deflate_test_util.h"
#include "frozen_outputs.h"
#include "zlib_inflate.h"
#include "platform/numbers.h"
#include "support/test_support.h"

namespace quarvel::test {
namespace {

// Gathers the five settings that presets and setters influence into one value, so that a single
// comparison checks them together. Of fills it from a helper.
struct Limits {
    std::int32_t options, sufficient, chain, lazy;
    char letter;
    bool operator==(const Limits&) const = default;
};

Limits Of(const TDeflateHelper& h) { return {h.Options, h.SufficientLength, h.ChainLimit, h.LazyLimit, h.PresetLetter}; }

TEST(DeflateSettings, Presets) {
    const TDeflateHelper fresh;
    // A new helper carries the letter n but the limits 8, 32 and 16, not the 16, 32 and 24 that
    // choosing n sets. The first rows below depend on this difference.
    EXPECT_EQ(Of(fresh), (Limits{15, 8, 32, 16, 'n'}));
    struct Case {
        std::string letters;
        Limits expected;
    };
    // The letters are applied one after another to a new helper. Setting the letter it already has
    // does nothing, so n alone keeps the starting limits, while 0 followed by n applies the preset
    // in full. Choosing 0 changes the options and leaves the limits alone.
    const Case cases[] = {
        {"n", {15, 8, 32, 16, 'n'}},  // already "n": nothing changes
        {"N", {15, 8, 32, 16, 'n'}},
        {"0", {1, 8, 32, 16, '0'}},
        {"0n", {15, 16, 32, 24, 'n'}},
        {"0x", {15, 64, 4096, 258, 'x'}},
        {"0f", {7, 4, 32, 6, 'f'}},
        {"0s", {7, 4, 4, 4, 's'}},
        {"0S", {7, 4, 4, 4, 's'}},
        {"02", {15, 8, 32, 16, '2'}},
        {"f", {15, 4, 32, 6, 'f'}},  // bit 8 kept
        {"0q", {1, 8, 32, 16, '0'}},  // unknown letters change nothing
    };
    for (const Case& c : cases) {
        TDeflateHelper h;
        for (char l : c.letters) h.SetPresetLetter(l);
        EXPECT_EQ(Of(h), c.expected) << c.letters;
    }
    // Choosing 0 replaces only the low four option bits: 0x10F becomes 0x101, and the higher bit
    // survives.
    TDeflateHelper wide;
    wide.Options = 0x100 | 15;
    wide.SetPresetLetter('0');
    EXPECT_EQ(wide.Options, 0x101);
}

TEST(DeflateSettings, Setters) {
    TDeflateHelper h;
    // This has to be the first call, while the letter is still n: any later setter that changes a
    // value turns it to '?' for good.
    h.SetChainLimit(32);
    EXPECT_EQ(h.PresetLetter, 'n');  // same value: no change at all
    h.SetChainLimit(2);
    EXPECT_EQ(h.ChainLimit, 4);
    EXPECT_EQ(h.PresetLetter, '?');
    // -1 means no limit and is kept as it is. Other values below 4 are raised to 4, as the 2 above
    // and the -5 and 0 below show.
    h.SetChainLimit(-1);
    EXPECT_EQ(h.ChainLimit, -1);
    h.SetSufficientLength(-5);
    EXPECT_EQ(h.SufficientLength, 4);
    h.SetLazyLimit(0);
    EXPECT_EQ(h.LazyLimit, 4);
    h.SetLazyLimit(1000);
    EXPECT_EQ(h.LazyLimit, 1000);

    // A new helper is needed, because the letter of the first one has already been lost.
    TDeflateHelper o;
    o.SetOptions(15);
    EXPECT_EQ(o.PresetLetter, 'n');
    o.SetOptions(3);
    EXPECT_EQ(o.Options, 3);
    EXPECT_EQ(o.PresetLetter, '?');

    // The counters get values other than zero so that the checks below can tell results, which
    // must stay behind, from settings, which must be taken over together with the hook.
    TDeflateHelper source = Preset('x');
    source.SourceSize = 77;
    source.HistorySize = 1024;
    source.BytesRead = 5;
    source.BytesWritten = 6;
    source.ProgressHook = [](std::int32_t) {};
    TDeflateHelper copy;
    copy.TakeSettings(source);
    EXPECT_EQ(Of(copy), Of(source));
    EXPECT_EQ(copy.SourceSize, 77);
    EXPECT_EQ(copy.HistorySize, 1024);
    EXPECT_TRUE(static_cast<bool>(copy.ProgressHook));
    EXPECT_EQ(copy.BytesRead, 0);
    EXPECT_EQ(copy.BytesWritten, 0);
}

TEST(Deflate, WorkedExamples) {
    struct Case {
        std::string input;
        const char* bytes;
        std::uint32_t crc;
    };
    const Case cases[] = {
        {"", "03 00", 0},
        {"abc", "4B 4C 4A 06 00", 0x352441C2},
    };
    for (const Case& c : cases) {
        TDeflateHelper normal = Preset('n');
        // A null helper and preset n must give the same bytes for these inputs. Inputs this short
        // offer no match, so the different limits behind the two cannot show.
        for (TDeflateHelper* helper : {static_cast<TDeflateHelper*>(nullptr), &normal}) {
            MemoryStream source(c.input);
            MemoryStream dest;
            dest.Write("pre", 3);  // output goes at the position
            EXPECT_EQ(Deflate(&source, &dest, helper), c.crc);
            // The three bytes written beforehand are cut off. For abc, 3 header bits, three codes
            // of 8 bits and a 7-bit end code make 34 bits, hence five bytes; the empty input needs
            // 10 bits, hence two.
            EXPECT_EQ(Hex(dest.Bytes().substr(3)), c.bytes);
            if (helper != nullptr) {
                EXPECT_EQ(helper->BytesRead, static_cast<std::int32_t>(c.input.size()));
                // The count covers what this call wrote, not the size of the destination, which
                // already held three bytes.
                EXPECT_EQ(helper->BytesWritten, static_cast<std::int32_t>(dest.Size() - 3));
                EXPECT_EQ(Of(*helper), (Limits{15, 16, 32, 24, 'n'}));  // the adjustments stay private
            }
        }
    }
    // Store only: one stored block per 65,535 bytes, and one empty final block
    // for an empty source.
    TDeflateHelper store = Preset('0');
    EXPECT_EQ(Hex(Compress("", &store)), "01 00 00 FF FF");
    EXPECT_EQ(Hex(Compress("abc", &store)), "01 03 00 FC FF 61 62 63");
    // 140,000 bytes make two full chunks of 65,535 and one of 8,930. With five header bytes for
    // each chunk, the output is 15 bytes longer than the input.
    const std::string big = RandomBytes(140000, 4);
    std::uint32_t crc = 0;
    const std::string stored = Compress(big, &store, &crc);
    EXPECT_EQ(stored.size(), big.size() + 15);
    EXPECT_EQ(Hex(stored.substr(0, 5)), "00 FF FF 00 00");
    EXPECT_EQ(Hex(stored.substr(65540, 5)), "00 FF FF 00 00");
    // The third header follows two chunks of 65,540 bytes with their headers. 0x22E2 is 8,930,
    // stored low byte first and followed by its complement, and the leading 01 marks the final
    // block.
    EXPECT_EQ(Hex(stored.substr(131080, 5)), "01 E2 22 1D DD");
    EXPECT_EQ(Inflate(stored), big);
    EXPECT_EQ(crc, ZlibCrc(big));
    // The same helper served all three calls, and the count is that of the last one alone, not a
    // running sum.
    EXPECT_EQ(store.BytesRead, 140000);
}

TEST(Deflate, ArgumentChecks) {
    MemoryStream s("abc"), d;
    EXPECT_TRUE(Throws<EDeflateCheckFailed>([&] { Deflate(nullptr, &d, nullptr); },
                                            "Deflate: aSource stream cannot be nil"));
    EXPECT_TRUE(Throws<EDeflateCheckFailed>([&] { Deflate(&s, nullptr, nullptr); },
                                            "Deflate: aDest stream cannot be nil"));
    TDeflateHelper lazyOnly;
    // Bit 8 only asks for lazy matching. With none of the bits for stored, fixed or dynamic blocks
    // set, there is no way to write anything.
    lazyOnly.Options = 8;
    EXPECT_TRUE(Throws<EDeflateCheckFailed>([&] { Deflate(&s, &d, &lazyOnly); },
                                            "Deflate: aHelper.Options must enable some kind of archiving"));
    TDeflateHelper oddWindow;
    oddWindow.HistorySize = 1000;
    EXPECT_TRUE(Throws<EDeflateCheckFailed>([&] { Deflate(&s, &d, &oddWindow); },
                                            "Deflate: aHelper.HistorySize must be a power of two up to 32768"));
    // The checks come before any output, so a refused call leaves the destination empty.
    EXPECT_EQ(d.Size(), 0);
}

TEST(Deflate, EffectiveSettings) {
    // Deflate's private copy: "0" then "f" clears lazy matching, so the parse
    // runs with LazyLimit 4 (not 6); a null helper means the defaults 8/32/16.
    const std::string input = Text(60000, 8) + Xml(40000, 8);
    struct Case {
        const char* name;
        // A pointer, so that a case can also stand for a call without a helper.
        std::unique_ptr<TDeflateHelper> given;
        TDeflateHelper effective;
        TDfMode mode;
    };
    // Writes the fields directly. The setters would raise small values to 4 and change the letter,
    // and the table needs exact combinations such as a preset's limits with the letter '?'.
    const auto make = [](std::int32_t options, std::int32_t s, std::int32_t c, std::int32_t l, char letter) {
        TDeflateHelper h;
        h.Options = options;
        h.SufficientLength = s;
        h.ChainLimit = c;
        h.LazyLimit = l;
        h.PresetLetter = letter;
        return h;
    };
    // The first settings are what a caller passes, the second what the encoder must end up using.
    // With bits 2 or 4 alone the mode fixes the block kind, while 3 still leaves a choice for each
    // block. In the last three cases the lazy bit is gone from the expected options, yet the lazy
    // limit of 16 stays.
    Case cases[] = {
        {"0 f", std::make_unique<TDeflateHelper>(Preset('f')), make(7, 4, 32, 4, '?'), TDfMode::ChoosePerBlock},
        {"0 s", std::make_unique<TDeflateHelper>(Preset('s')), make(7, 4, 4, 4, 's'), TDfMode::ChoosePerBlock},
        {"null", nullptr, make(15, 8, 32, 16, 'n'), TDfMode::ChoosePerBlock},
        {"fixed only", std::make_unique<TDeflateHelper>(make(2 | 8, 8, 32, 16, '?')), make(2, 8, 32, 16, '?'),
         TDfMode::FixedCodesOnly},
        {"dynamic only", std::make_unique<TDeflateHelper>(make(4 | 8, 8, 32, 16, '?')), make(4, 8, 32, 16, '?'),
         TDfMode::DynamicCodesOnly},
        {"stored and fixed", std::make_unique<TDeflateHelper>(make(3 | 8, 8, 32, 16, '?')), make(3, 8, 32, 16, '?'),
         TDfMode::ChoosePerBlock},
    };
    for (Case& c : cases) {
        const std::string viaDeflate = Compress(input, c.given.get());
        MemoryStream source(input);
        MemoryStream dest;
        // The encoder may adjust the settings it is given, which is why the loop takes each case
        // by non-const reference and uses its expected settings only once.
        DeflateStaticDynamic(c.mode, &source, c.effective, &dest);
        EXPECT_EQ(viaDeflate, dest.Bytes()) << c.name;
        EXPECT_EQ(Inflate(viaDeflate), input) << c.name;
    }
    // The counter-check for the first case: with the lazy limit left at 6 the output differs.
    // Without that difference, the comparison above could not show that Deflate lowers the limit
    // to 4.
    TDeflateHelper six = make(7, 4, 32, 6, '?');
    MemoryStream source(input);
    MemoryStream dest;
    DeflateStaticDynamic(TDfMode::ChoosePerBlock, &source, six, &dest);
    EXPECT_NE(Compress(input, cases[0].given.get()), dest.Bytes());
}

TEST(Deflate, RoundTrips) {
    struct Input {
        std::string name;
        std::string bytes;
    };
    std::vector<Input> inputs = {
        {"empty", ""},
        {"one byte", "x"},
        {"two bytes", "\0\xFF"},
        {"abc", "abc"},
        {"zeros 1000", std::string(1000, '\0')},
        {"zeros 300000", std::string(300000, '\0')},
        {"random 1000", RandomBytes(1000, 1)},
        {"random 100000", RandomBytes(100000, 2)},
        {"text 200000", Text(200000, 3)},
        {"xml 200000", Xml(200000, 4)},
        {"mixed 500000", Mixed(500000, 5)},
        {"two-byte period", [] {
             std::string s;
             for (int i = 0; i < 70000; ++i) s += (i & 1) ? 'b' : 'a';
             return s;
         }()},
    };
    // The sizes lie on and around 1,024, where preset n may deepen its search, 32,768, the history
    // and the token limit of a block, and 65,535, the most a stored chunk can hold.
    for (std::size_t size : {1023u, 1024u, 1025u, 32767u, 32768u, 32769u, 65534u, 65535u, 65536u, 65537u}) {
        inputs.push_back({"text " + std::to_string(size), Text(size, size)});
        inputs.push_back({"mixed " + std::to_string(size), Mixed(size, size)});
    }
    for (const Input& in : inputs) {
        // The presets run from store-only to the deepest search, and each gets a new helper so
        // that no counter or setting carries over from the one before.
        for (char letter : std::string("0nxfs2")) {
            TDeflateHelper h = Preset(letter);
            std::uint32_t crc = 0;
            const std::string out = Compress(in.bytes, &h, &crc);
            EXPECT_EQ(Inflate(out), in.bytes) << in.name << " preset " << letter;
            EXPECT_EQ(crc, ZlibCrc(in.bytes)) << in.name;
            EXPECT_EQ(h.BytesRead, static_cast<std::int32_t>(in.bytes.size()));
            EXPECT_EQ(h.BytesWritten, static_cast<std::int32_t>(out.size()));
        }
        // The lazy bit is added to each value, giving 10, 12 and 14. Since stored blocks are not
        // allowed, even the random inputs have to be coded, although that makes them longer.
        for (std::int32_t options : {2, 4, 6}) {  // one kind, or no stored blocks
            TDeflateHelper h;
            h.SetOptions(options | 8);
            EXPECT_EQ(Inflate(Compress(in.bytes, &h)), in.bytes) << in.name << " options " << options;
        }
    }
}

TEST(Deflate, RoundTripsOfSeveralMegabytes) {
    // Eight megabytes are 256 times the largest history, so the window has to move on many times,
    // and distances and positions must stay right each time.
    const std::string big = Mixed(6 << 20, 77) + Text(2 << 20, 78);
    for (char letter : std::string("0ns")) {
        TDeflateHelper h = Preset(letter);
        std::uint32_t crc = 0;
        const std::string out = Compress(big, &h, &crc);
        EXPECT_EQ(Inflate(out), big) << letter;
        EXPECT_EQ(crc, ZlibCrc(big));
    }
}

TEST(Deflate, SourceAtAnOffset) {
    const std::string input = Text(50000, 6);
    MemoryStream source("HEADER" + input);
    // Deflate starts at the current position. The header must therefore be missing from the
    // checksum, the byte count and the inflated result.
    source.SetPosition(6);
    MemoryStream dest;
    TDeflateHelper h = Preset('n');
    // Noise forces stored blocks, which read the source again at the right place.
    const std::string noisy = RandomBytes(40000, 6) + input;
    MemoryStream noisySource("HEADER" + noisy);
    noisySource.SetPosition(6);
    MemoryStream noisyDest;
    EXPECT_EQ(Deflate(&source, &dest, &h), ZlibCrc(input));
    // Checked before the second call, which uses the same helper and overwrites the count.
    EXPECT_EQ(h.BytesRead, 50000);
    EXPECT_EQ(Deflate(&noisySource, &noisyDest, &h), ZlibCrc(noisy));
    EXPECT_EQ(Inflate(dest.Bytes()), input);
    EXPECT_EQ(Inflate(noisyDest.Bytes()), noisy);
}

// A source that gives its bytes in small pieces and, when asked, fewer bytes
// on a second pass than on the first.
class PieceStream : public MemoryStream {
public:
    // With the flag set, the stream behaves normally until the first real seek and then reports
    // its end at once.
    PieceStream(std::string bytes, bool shrinkOnRereads) : MemoryStream(std::move(bytes)), shrink_(shrinkOnRereads) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        if (shrink_ && sought_) return 0;
        // At most 1,000 bytes are returned for each call, even when more are there. A reader that
        // takes a short count for the end of the data would lose the rest.
        return MemoryStream::Read(buffer, std::min<std::size_t>(count, 1000));
    }
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
        // A seek by 0 from the current position only asks where the stream is, so it does not
        // count as going back. Once set, the mark is not cleared.
        if (!(origin == SeekOrigin::Current && offset == 0)) sought_ = true;
        return MemoryStream::Seek(offset, origin);
    }

private:
    bool shrink_;
    bool sought_ = false;
};

TEST(Deflate, StreamFailures) {
    const std::string input = Mixed(300000, 12);
    // The encoder's own short-write failure becomes EDeflateError, which
    // keeps the inner text as its cause.
    const std::string shortWrite = "could not write to the output stream [TDfInBitStream.obsEmptyBuffer]";
    // The three sizes make the write fail with no room at all, after a few bytes, and after a good
    // part of the output has gone through.
    for (std::size_t room : {0u, 10u, 20000u}) {
        ShortStream dest(room);
        MemoryStream source(input);
        TDeflateHelper h = Preset('n');
        EXPECT_TRUE(Throws<EDeflateError>([&] { Deflate(&source, &dest, &h); },
                                          "Deflate error. (Internal cause: " + shortWrite + ")"))
            << room;
        // The destination may already hold some bytes at this point, but the helper still shows 0,
        // so a caller cannot mistake a failed call for a finished one.
        EXPECT_EQ(h.BytesWritten, 0);  // outputs are not set on failure
    }
    // Cause gives back the inner text alone, without the words that the full message puts around
    // it.
    EXPECT_EQ(EDeflateError(shortWrite).Cause(), shortWrite);
    // The store-only writer's writes are the stream's own and fail as such
    // (not wrapped).
    {
        ShortStream dest(100);
        MemoryStream source(input);
        TDeflateHelper h = Preset('0');
        EXPECT_TRUE(Throws<Error>([&] { Deflate(&source, &dest, &h); }, "Stream write error"));
    }
    // A source read in small pieces loses nothing.
    {
        PieceStream source(input, false);
        MemoryStream dest;
        TDeflateHelper h = Preset('n');
        EXPECT_EQ(Deflate(&source, &dest, &h), ZlibCrc(input));
        EXPECT_EQ(Inflate(dest.Bytes()), input);
        // How the source divides its bytes among reads must not influence the parse, so the output
        // equals that of a source read without the limit.
        EXPECT_EQ(dest.Bytes(), Compress(input, &h));
    }
    // A source that is shorter when stored bytes are read again: a read error.
    for (char letter : {'n', '0'}) {
        // Random bytes are needed for preset n: they lead to stored blocks, whose data is read a
        // second time after a seek, and this stream then returns nothing.
        PieceStream source(RandomBytes(100000, 3), true);
        MemoryStream dest;
        TDeflateHelper h = Preset(letter);
        // For the store-only preset the given size promises 200,000 bytes while the source has
        // 100,000, so the writer runs out of data before it is done.
        h.SourceSize = letter == '0' ? 200000 : 0;  // store only: more than there is
        h.ProgressHook = [](std::int32_t) {};
        EXPECT_TRUE(Throws<Error>([&] { Deflate(&source, &dest, &h); }, "Stream read error")) << letter;
    }
}

TEST(Deflate, Progress) {
    struct Case {
        std::string name;
        std::string input;
        char preset;
        std::int32_t sourceSize;
    };
    const Case cases[] = {
        {"noise, size from the stream", RandomBytes(200000, 31), 'n', -1},
        {"text, given size", Text(300000, 32), 'n', 300000},
        {"store only", RandomBytes(200000, 33), '0', -1},
    };
    for (const Case& c : cases) {
        std::vector<std::int32_t> calls;
        TDeflateHelper h = Preset(c.preset);
        h.SourceSize = c.sourceSize;
        h.ProgressHook = [&](std::int32_t p) { calls.push_back(p); };
        Compress(c.input, &h);
        ASSERT_FALSE(calls.empty()) << c.name;
        const double size = static_cast<double>(c.input.size());
        // A double, so that the products and divisions below keep their fractions until the
        // rounding.
        const double unit = c.preset == '0' ? 65535 : 4096;  // a chunk, or a multiple of 4,096 positions
        // Each call is the half-even rounding of a later multiple of the unit
        // (the store-only writer also reports its last, shorter chunk).
        const auto point = [&](std::size_t k) { return std::min(k * unit, size); };
        // k moves only forward. Each reported value must match a later point than the one before,
        // but points may be skipped, since a long match can step over a multiple of 4,096.
        std::size_t k = 1;
        for (std::int32_t p : calls) {
            while (k * unit < size + unit && RoundHalfEven(point(k) * 100 / size) != p) ++k;
            // The search above stops at this bound when no remaining point rounds to the reported
            // value, so reaching it means that the call was wrong or out of order.
            EXPECT_LT(k * unit, size + unit) << c.name << " value " << p;
            ++k;
        }
        if (c.preset == '0') {
            EXPECT_EQ(calls.back(), 100);
        }
        if (c.name[0] == 'n') {
            // 200,000 bytes contain 48 multiples of 4,096. The lower limit of 40 leaves room for
            // those that a chance match jumps over.
            EXPECT_GE(calls.size(), 40u);  // noise passes nearly every position by a step
        }
    }
    // Halves go to the even neighbour: 4,096 of 8,192 * 4 = 12.5% -> 12.
    std::vector<std::int32_t> calls;
    TDeflateHelper h = Preset('n');
    h.SourceSize = 32768;
    h.ProgressHook = [&](std::int32_t p) { calls.push_back(p); };
    Compress(RandomBytes(32768, 40), &h);
    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0], 12);

    // An error raised by the hook passes through unchanged.
    TDeflateHelper aborting = Preset('n');
    aborting.SourceSize = -1;
    // The exception has to arrive with its own type and text. A failed write inside the encoder is
    // wrapped in EDeflateError instead, and an abort by the caller must remain distinguishable
    // from that.
    aborting.ProgressHook = [](std::int32_t) { throw EAbortProgress("Process aborted by user"); };
    EXPECT_TRUE(
        Throws<EAbortProgress>([&] { Compress(RandomBytes(100000, 41), &aborting); }, "Process aborted by user"));
}

TEST(Deflate, CallsOnSeveralThreadsShareNothingChangeable) {
    const std::string input = Mixed(400000, 90);
    TDeflateHelper h = Preset('n');
    const std::string expected = Compress(input, &h);
    // All four strings exist before the first thread starts. The vector does not grow afterwards,
    // so the references held by the threads stay valid, and each thread writes to its own string.
    std::vector<std::string> outputs(4);
    std::vector<std::thread> threads;
    for (auto& out : outputs)
        threads.emplace_back([&input, &out] {
            // Every thread needs its own helper, because Deflate writes its byte counts into it.
            // The input is shared, but only read.
            TDeflateHelper mine = Preset('n');
            out = Compress(input, &mine);
        });
    // The threads must be finished before the strings are compared, and a thread object that is
    // destroyed without a join ends the program.
    for (auto& t : threads) t.join();
    for (const auto& out : outputs) EXPECT_EQ(out, expected);
}

TEST(Crc32, MatchesTheZipCrc) {
    EXPECT_EQ(Crc32("abc", 3), 0x352441C2u);
    EXPECT_EQ(Crc32("", 0), 0u);
    const std::string data = RandomBytes(100003, 50);
    EXPECT_EQ(Crc32(data.data(), data.size()), ZlibCrc(data));
    // Pieces of any length give the same register: short ones, and ones
    // around the 64 and 16 bytes that long stretches are folded by.
    for (std::size_t step : {37u, 300u}) {
        // The update function works on the raw register, which starts with all bits set and is
        // inverted once at the end. Crc32 does both itself, as its result for abc shows.
        std::uint32_t reg = 0xFFFFFFFFu;
        // The piece length runs from 1 up to step and starts again: after 37 comes 37 % 37 + 1 =
        // 1. The last piece is cut to what is left of the 100,003 bytes.
        for (std::size_t at = 0, n = 1; at < data.size(); at += n, n = n % step + 1)
            reg = Crc32Update(reg, data.data() + at, std::min(n, data.size() - at));
        EXPECT_EQ(~reg, ZlibCrc(data)) << step;
    }
}

TEST(Deflate, FrozenOutput) {
    // Any change to the parse, the code construction or the block choice
    // changes one of the digests (frozen_outputs.h); both code paths give
    // these bytes (where the build has only the plain one, Best is that one
    // too).
    const std::vector<FrozenInput> inputs = FrozenInputs();
    for (const TDfCodePath path : {TDfCodePath::Best, TDfCodePath::Plain}) {
        const char* const pathName = path == TDfCodePath::Best ? "best" : "plain";
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            // The digests are found by position, the input first and the preset second. The order
            // of the inputs and of the preset letters must therefore stay in step with the table.
            for (std::size_t k = 0; k < std::size(kFrozenPresets); ++k) {
                TDeflateHelper h = Preset(kFrozenPresets[k]);
                const std::string out = Compress(inputs[i].bytes, &h, nullptr, path);
                // A digest says only that the bytes differ. Inflating first separates a damaged
                // stream, which ends the test here, from one that is valid but no longer the same.
                ASSERT_EQ(Inflate(out), inputs[i].bytes);
                // On a mismatch the message gives the new digest as a hexadecimal literal with its
                // suffix, in the form the source code uses.
                EXPECT_EQ(Digest(out), kFrozenDigests[i][k])
                    << inputs[i].name << " preset " << kFrozenPresets[k] << ", " << pathName << " path: 0x"
                    << std::hex << Digest(out) << "ull";
            }
        }
    }
}

}  // namespace
}  // namespace quarvel::test
