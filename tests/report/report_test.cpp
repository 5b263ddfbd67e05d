// The report's parts: image probing on real and hostile files, the checks
// over a hand-made report, the difference of two packages, and the JSON that
// must survive any name inside a script element.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "report/image_probe.h"
#include "report/report_model.h"
#include "report/report_page.h"

namespace quarvel::report {
namespace {

// The trailing slash matters, since file names are appended directly.
const std::string kTextures = std::string(QUARVEL_SOURCE_DIR) + "/samples/castle/Textures/";

// A file that cannot be opened gives an empty string, which then shows up as a wrong format in the
// probe's expectations.
std::string ReadFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The highest byte comes first, as PNG wants it: 300 is 0x012C and becomes 00 00 01 2C. The braces
// list four chars, so zero bytes are kept.
std::string BigEndian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

// The length counts the body alone, while the CRC covers type and body. An IEND chunk with its
// empty body is therefore 12 bytes: length 0, the type, and the CRC of the type.
std::string Chunk(const std::string& type, const std::string& body) {
    const std::string typed = type + body;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
    return BigEndian(static_cast<std::uint32_t>(body.size())) + typed + BigEndian(crc);
}

// An 8-bit PNG of colour type 2 (RGB) or 6 (RGBA); each pixel is the same
// byte value in every channel but alpha.
std::string Png(std::uint32_t width, std::uint32_t height, int colourType, unsigned char alpha = 255,
                bool pixels = true) {
    const int channels = colourType == 6 ? 4 : 3;
    std::string raw;
    // Without pixels the IDAT chunk holds an empty deflated stream, so a header can claim 200000 x
    // 200000 without the test having to build such an image.
    for (std::uint32_t y = 0; pixels && y < height; ++y) {
        // Every PNG row starts with its filter type, and 0 means unfiltered. A 5 x 3 RGBA image
        // thus has 3 * (1 + 5 * 4) = 63 raw bytes.
        raw += '\0';
        for (std::uint32_t x = 0; x < width; ++x) {
            raw.append(3, static_cast<char>((x * 7 + y * 3) & 255));
            if (channels == 4) raw += static_cast<char>(alpha);
        }
    }
    std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
    // length goes in as the room available and comes back as the bytes written. The string must
    // shrink to it, or the chunk would carry stray zeros after the stream.
    uLongf length = static_cast<uLongf>(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &length, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    packed.resize(length);
    // After the sides come bit depth 8, the colour type, and zeros for compression, filter method
    // and no interlacing: 13 bytes in all.
    const std::string header = BigEndian(width) + BigEndian(height) + std::string{8, static_cast<char>(colourType), 0, 0, 0};
    return "\x89PNG\r\n\x1a\n" + Chunk("IHDR", header) + Chunk("IDAT", packed) + Chunk("IEND", "");
}

TEST(ImageProbe, ReadsTheSampleTexturesAndHostileOnes) {
    struct Case {
        const char* what;
        std::string bytes;
        bool maybeTga;
        std::string format;
        bool decoded;
        int width, height, channels;
        bool absurd, opaque;
    };
    // Some rows belong together. The same oak.tga bytes are recognised only when the caller says
    // they may be TGA. Alpha 254 is already enough to lose the opaque mark that 255 gives. 20000 x
    // 16000 has sides far below 200000 but makes 320 million pixels, and is refused for that. The
    // 60 bytes of the cut PNG contain the signature and the whole IHDR chunk (8 + 25 = 33), so its
    // sides and channels are known although it does not decode.
    const Case cases[] = {
        {"grey jpeg", ReadFile(kTextures + "stone.jpg"), false, "JPEG", true, 32, 32, 1, false, false},
        {"bmp", ReadFile(kTextures + "Brick.bmp"), false, "BMP", true, 32, 32, 3, false, false},
        {"tga by name", ReadFile(kTextures + "oak.tga"), true, "TGA", true, 32, 32, 3, false, false},
        {"tga bytes under another name", ReadFile(kTextures + "oak.tga"), false, "", false, 0, 0, 0, false, false},
        {"png with alpha used", ReadFile(kTextures + "crest.png"), false, "PNG", true, 32, 32, 4, false, false},
        {"png with opaque alpha", Png(5, 3, 6), false, "PNG", true, 5, 3, 4, false, true},
        {"png with a transparent pixel", Png(5, 3, 6, 254), false, "PNG", true, 5, 3, 4, false, false},
        {"absurd header", Png(200000, 200000, 2, 255, false), false, "PNG", false, 200000, 200000, 0, true, false},
        {"sides sane, pixels absurd", Png(20000, 16000, 2, 255, false), false, "PNG", false, 20000, 16000, 3, true, false},
        {"cut short", Png(64, 64, 2).substr(0, 60), false, "PNG", false, 64, 64, 3, false, false},
        {"not an image", "hello, world", false, "", false, 0, 0, 0, false, false},
        {"empty", "", true, "", false, 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TImageInfo info = ProbeImage(c.bytes, c.maybeTga, TImageLimits{});
        EXPECT_EQ(info.Format, c.format);
        EXPECT_EQ(info.Decoded, c.decoded) << info.Problem;
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        EXPECT_EQ(info.Channels, c.channels);
        EXPECT_EQ(info.Absurd, c.absurd);
        EXPECT_EQ(info.AlphaOpaque, c.opaque);
        // With the default limits a thumbnail exists exactly when the image decoded.
        EXPECT_EQ(info.Decoded, !info.Thumbnail.empty());
        // A known format that did not decode must say why. For unrecognised bytes the test leaves
        // Problem open and checks only that nothing was decoded.
        if (!c.format.empty()) {
            EXPECT_EQ(info.Decoded, info.Problem.empty()) << info.Problem;
        }
    }
}

TEST(ImageProbe, ThumbnailsFitTheLongSideAndLimitsHoldBackTheDecode) {
    const std::string wide = Png(300, 100, 2);
    const TImageInfo info = ProbeImage(wide, false, TImageLimits{});
    ASSERT_TRUE(info.Decoded);
    EXPECT_EQ(info.ThumbnailType, "image/jpeg");  // no alpha
    // The thumbnail is itself an image file, so the probe serves to measure it. The long side goes
    // from 300 to 96, and the short one to 100 * 96 / 300 = 32.
    const TImageInfo thumbnail = ProbeImage(info.Thumbnail, false, TImageLimits{});
    EXPECT_EQ(thumbnail.Format, "JPEG");
    EXPECT_EQ(thumbnail.Width, 96);
    EXPECT_EQ(thumbnail.Height, 32);

    TImageLimits tight;
    // One pixel less than the image has, so the limit only just applies.
    tight.MaxDecodedPixels = 300 * 100 - 1;
    const TImageInfo held = ProbeImage(wide, false, tight);
    // Being held back by a limit differs from being absurd: the header is still read, and only the
    // decode and the thumbnail are left out.
    EXPECT_TRUE(held.HeaderRead);
    EXPECT_FALSE(held.Decoded);
    EXPECT_FALSE(held.Absurd);
    EXPECT_TRUE(held.Thumbnail.empty());

    const TImageInfo seeThrough = ProbeImage(Png(10, 200, 6, 128), false, TImageLimits{});
    // JPEG has no alpha channel, so a see-through image needs a PNG thumbnail.
    EXPECT_EQ(seeThrough.ThumbnailType, "image/png");
    const TImageInfo small = ProbeImage(seeThrough.Thumbnail, false, TImageLimits{});
    EXPECT_EQ(small.Format, "PNG");
    // 10 * 96 / 200 is 4.8, so the short side is not simply cut down to 4.
    EXPECT_EQ(small.Width, 5);
    EXPECT_EQ(small.Height, 96);
    EXPECT_EQ(small.Channels, 4);

    // The limits start afresh so that the pixel limit from above cannot be the reason for the
    // empty thumbnail; a side of 0 alone must switch thumbnails off.
    tight = TImageLimits{};
    tight.ThumbnailSide = 0;
    EXPECT_TRUE(ProbeImage(wide, false, tight).Thumbnail.empty());
}

// Apart from the last, each sample is a signature with little or nothing valid behind it, so the
// format must come from the first bytes without any decoding.
TEST(ImageProbe, SignaturesNameTheFormat) {
    EXPECT_EQ(SniffFormat("GIF89a....", false), "GIF");
    EXPECT_EQ(SniffFormat("8BPS\0\1", false), "PSD");
    EXPECT_EQ(SniffFormat("DDS |....", false), "DDS");
    EXPECT_EQ(SniffFormat("PK\3\4....", false), "ZIP");
    EXPECT_EQ(SniffFormat("<?xml version", false), "XML");
    EXPECT_EQ(SniffFormat("P6\n2 2\n255\n", false), "PNM");
    EXPECT_EQ(SniffFormat("BM", false), "");  // too short for a header
}

// Makes an entry that is unremarkable by default: it deflates to half its size and has a material,
// so neither no-gain nor unused applies until a test changes those fields. Giving a width also
// marks the image as read and decoded; leaving it out gives an entry with no usable picture.
TReportEntry Entry(const std::string& name, std::uint64_t size, std::uint32_t crc, const std::string& format = "",
                   int width = 0, int height = 0) {
    TReportEntry entry;
    entry.Name = name;
    entry.Size = size;
    entry.Packed = true;
    entry.CompressedSize = size / 2;
    entry.Method = "deflated";
    entry.Crc = crc;
    entry.Examined = true;
    entry.Image.Format = format;
    entry.Image.IsImage = !format.empty() && format != "XML";
    entry.Image.HeaderRead = width > 0;
    entry.Image.Decoded = width > 0;
    entry.Image.Width = width;
    entry.Image.Height = height;
    entry.Image.Channels = 3;
    entry.Materials = {"m"};
    return entry;
}

std::vector<std::string> KindsOf(const TReport& report) {
    std::vector<std::string> kinds;
    for (const TProblem& problem : report.Problems) kinds.push_back(problem.Kind);
    return kinds;
}

// The entries are numbered from 0 in the order they are added, and the expectations refer to those
// numbers. Most entries are given one fault, set by the arguments or by changing the entry just
// added.
TEST(ReportChecks, FindEachKindOfProblemOnceAndNameItsEntries) {
    TReport report;
    // An unused texture can be told only when the materials are known.
    report.MaterialsKnown = true;
    report.Entries.push_back(Entry("Map Files/scene.vxs", 900, 1, "XML"));
    report.Entries.back().IsSceneDocument = true;
    report.Entries.back().Materials.clear();
    report.Entries.push_back(Entry("Textures/a.png", 100, 2, "PNG", 64, 64));
    // The same size and CRC as the entry before, and a name that differs only in case: one pair
    // that must give two problems.
    report.Entries.push_back(Entry("Textures/A.PNG", 100, 2, "PNG", 64, 64));  // case and duplicate
    report.Entries.push_back(Entry("Textures/photo.png", 500, 3, "JPEG", 100, 64));  // extension, npot
    // 8192 is a power of two, so this entry counts as large but not as npot.
    report.Entries.push_back(Entry("Textures/huge.tga", 700, 4, "TGA", 8192, 8192));  // large
    report.Entries.push_back(Entry("Textures/broken.bmp", 50, 5, "BMP"));
    report.Entries.back().Image.Problem = "does not decode: bad BMP";
    report.Entries.push_back(Entry("Textures/noise.jpg", 1000, 6, "JPEG", 32, 32));
    report.Entries.back().CompressedSize = 990;  // saved 1%
    report.Entries.push_back(Entry("Textures/alpha.png", 10, 7, "PNG", 16, 16));
    report.Entries.back().Image.AlphaOpaque = true;
    report.Entries.back().Materials.clear();  // unused
    // This entry, the one before and the one after share the size 10; their CRCs 7, 8 and 9 keep
    // them from counting as duplicates.
    report.Entries.push_back(Entry("Textures/bad.png", 10, 8, "PNG", 16, 16));
    report.Entries.back().DataProblem = "CRC-32 of the data is 00000001, the directory says 00000008";
    report.Entries.push_back(Entry("Textures/liar.png", 10, 9, "PNG"));
    report.Entries.back().Image.Absurd = true;
    report.SceneProblem = "it does not parse";
    FindProblems(report, TReportOptions{});

    // Problems are ordered by kind, not by entry: the crc of entry 8 comes before the undecodable
    // entry 5, and that before the case pair 1 and 2.
    EXPECT_EQ(KindsOf(report),
              (std::vector<std::string>{"scene", "crc", "absurd", "undecodable", "case", "extension", "duplicate", "large", "npot",
                                        "opaque-alpha", "no-gain", "unused"}));
    EXPECT_EQ(report.Problems[0].Message, "the scene document: it does not parse");
    EXPECT_EQ(report.Problems[4].Entries, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(report.Problems[6].Entries, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(report.Problems[5].Message, "Textures/photo.png: the name says PNG, the content is JPEG");
    EXPECT_EQ(report.Problems[7].Message, "Textures/huge.tga is 8192 x 8192: larger than 4096 on a side");

    TReportOptions larger;
    // The side may equal the limit: 8192 is not larger than 8192, so the problem goes away.
    larger.LargeSide = 8192;
    // Emptied so that the large problem of the first run cannot be counted with the second.
    report.Problems.clear();
    FindProblems(report, larger);
    const std::vector<std::string> kinds = KindsOf(report);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "large"), 0);
}

TEST(ReportChecks, MissingTexturesOfAPlanNameMaterialAndPath) {
    TReport report;
    report.Mode = TReportMode::Plan;
    TReportEntry missing;
    missing.Name = "Textures/gone.png";
    missing.Missing = true;
    missing.Material = "Wall";
    missing.Texture = "gone.png";
    missing.Source = "/scene/Textures/gone.png";
    missing.MissingReason = "not found";
    report.Entries.push_back(missing);
    FindProblems(report, TReportOptions{});
    // A missing file must raise this one problem alone, with no further complaint about a picture
    // that was never read.
    ASSERT_EQ(report.Problems.size(), 1u);
    EXPECT_EQ(report.Problems[0].Severity, TSeverity::Error);
    EXPECT_EQ(report.Problems[0].Message,
              "material \"Wall\": texture \"gone.png\": /scene/Textures/gone.png: not found");
}

TEST(ReportChecks, ThumbnailsAreCappedInEntryOrder) {
    TReport report;
    for (int i = 0; i < 5; ++i) {
        report.Entries.push_back(Entry("t" + std::to_string(i) + ".png", 10, static_cast<std::uint32_t>(i)));
        // The text is no real image; only whether it is still there matters.
        report.Entries.back().Image.Thumbnail = "png";
    }
    TReportOptions options;
    options.MaxThumbnails = 2;
    // FindProblems also changes the entries: past the cap it empties the thumbnails. With a cap of
    // 2, entries 0 and 1 keep theirs and 2 to 4 lose them.
    FindProblems(report, options);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(report.Entries[i].Image.Thumbnail.empty(), i >= 2) << i;
}

TEST(ReportDiff, MarksAddedRemovedChangedRenamedAndSame) {
    TReport older, newer;
    // "old name" and "new name" share size 30 and CRC 3, which makes them a rename, while
    // "changed" keeps its name with other contents. "gone" and "new" have no counterpart by name
    // or by contents.
    older.Entries = {Entry("same", 10, 1), Entry("changed", 10, 2), Entry("old name", 30, 3), Entry("gone", 40, 4)};
    newer.Entries = {Entry("same", 10, 1), Entry("changed", 12, 9), Entry("new name", 30, 3), Entry("new", 50, 5)};
    const TReport diff = DiffReports(older, newer);
    EXPECT_EQ(diff.Mode, TReportMode::Diff);
    std::vector<std::string> changes;
    for (const TReportEntry& e : diff.Entries) changes.push_back(e.Name + ":" + e.Change);
    // The newer package gives the order, and what was removed follows at the end.
    EXPECT_EQ(changes, (std::vector<std::string>{"same:same", "changed:changed", "new name:renamed", "new:added",
                                                 "gone:removed"}));
    EXPECT_EQ(diff.Entries[1].OldSize, 10u);
    EXPECT_EQ(diff.Entries[2].OldName, "old name");

    const std::string json = ReportJson(diff);
    // The old sizes add up to 10 + 10 + 30 + 40 = 90 and the new to 102, hence a change of 12. The
    // old compressed sizes are half of each: 5 + 5 + 15 + 20 = 45.
    EXPECT_NE(json.find("\"diff\":{\"added\":1,\"removed\":1,\"changed\":1,\"renamed\":1,\"same\":1,"
                        "\"oldSize\":90,\"oldCompressedSize\":45,\"sizeChange\":12,"),
              std::string::npos)
        << json;
}

TEST(ReportJson, NoNameCanEndTheScriptOrBreakTheText) {
    TReport report;
    // The name mixes markup, a quote, control bytes, the line separators U+2028 and U+2029, two
    // bytes that are not valid UTF-8, and last a valid two-byte letter.
    const std::string hostile = std::string("</script><!--<b>&amp;\"'\x01\x7f") + "\xe2\x80\xa8\xe2\x80\xa9" +
                                "\xff\xc3(" + "\xc3\xa9";
    report.Entries.push_back(Entry(hostile, 1, 1));
    const std::string json = ReportJson(report);
    EXPECT_NE(json.find("\"name\":\"\\u003c/script\\u003e\\u003c!--\\u003cb\\u003e\\u0026amp;\\\"'\\u0001\\u007f"
                        "\\u2028\\u2029\\u00ff\\u00c3(\xc3\xa9\""),
              std::string::npos)
        << json;
    const std::string page = ReportPage(report);
    // The data lies in the one script element of type application/json,
    // and nothing in it opens or closes a tag.
    const std::size_t open = page.find("<script type=\"application/json\" id=\"report-data\">");
    ASSERT_NE(open, std::string::npos);
    const std::size_t start = page.find('>', open) + 1;
    // This finds the first closing tag after the data begins. If the name could end the script,
    // the piece cut out here would be shorter than the JSON and the comparison would fail.
    const std::size_t end = page.find("</script>", start);
    EXPECT_EQ(page.substr(start, end - start), json);
    EXPECT_EQ(json.find('<'), std::string::npos);
    EXPECT_EQ(page.find("@@REPORT-DATA@@"), std::string::npos);
}

// One, two and three bytes cover the cases of two, one and no padding characters.
TEST(ReportJson, Base64) {
    EXPECT_EQ(Base64(""), "");
    EXPECT_EQ(Base64("f"), "Zg==");
    EXPECT_EQ(Base64("fo"), "Zm8=");
    EXPECT_EQ(Base64("foo"), "Zm9v");
    // The length is given because the literal contains a zero byte and would otherwise end there.
    // The bits of ff 00 10 split into 63, 48, 0 and 16, which are / w A Q.
    EXPECT_EQ(Base64(std::string("\xff\x00\x10", 3)), "/wAQ");
}

}  // namespace
}  // namespace quarvel::report
