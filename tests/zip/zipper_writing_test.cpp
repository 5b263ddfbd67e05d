// What an addition writes: the bytes of stored and deflated entries, their
// times and marks, progress, duplicate names, and an incremental save that
// equals a full rewrite.
#include "zipper_fixture.h"

namespace quarvel {
namespace {

using namespace zippertest;

// Uses its own TZipper rather than the fixture's, so that no setting made for the other tests can
// hide a changed default. Archive() stays null until a file name is set, so callers must name an
// archive before they reach through it.
TEST_F(ZipperTest, DefaultsAfterCreation) {
    TZipper fresh;
    EXPECT_EQ(fresh.ArchiveFileName(), "");
    EXPECT_EQ(fresh.ArchiveKind(), akUnknown);
    EXPECT_FALSE(fresh.FixedKind());
    EXPECT_EQ(fresh.CompressionMethodToUse(), smBestMethod);
    EXPECT_EQ(fresh.DeflationOption(), doNormal);
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(fresh.StoreOptions(), (TStoreOptions {soStripDrive, soRemoveDots}));
    EXPECT_FALSE(fresh.AutoSave());
    EXPECT_FALSE(fresh.DOSMode());
    EXPECT_EQ(fresh.TempDirectory(), "");
    EXPECT_EQ(fresh.BaseDirectory(), "");
    EXPECT_EQ(fresh.SpanningThreshold(), 0);
    EXPECT_EQ(fresh.Password(), "");
    EXPECT_FALSE(fresh.FixedDateTime());
    EXPECT_EQ(fresh.Archive(), nullptr);
}

// Pins the whole file byte by byte: local header 30 + name 5 + data 3 = 38, directory record 46 +
// 5 = 51, end record 22, which adds up to 111. A change to any header field shows up here first.
TEST_F(ZipperTest, OneStoredEntryIs111Bytes) {
    zipper.SetArchiveFileName(path);
    ASSERT_TRUE(FileExists(path));
    EXPECT_EQ(ReadFile(path), "");  // created at once, empty
    EXPECT_EQ(zipper.ArchiveKind(), akZip);
    Add("a.txt", "abc");

    const std::string file = Finished();
    ASSERT_EQ(file.size(), 111u);
    // The moment of the save can't be known beforehand, so these four bytes are taken from the
    // file itself and expected again in the directory record. The test therefore proves that both
    // copies agree, not that the time is right.
    const std::string time = file.substr(10, 4);  // DOS time and date of the save
    std::string expected;
    // The explicit lengths are needed because the literals contain zero bytes, at which a plain
    // conversion to std::string would stop. Numbers are little-endian: C2 41 24 35 is the CRC
    // 0x352441C2 of "abc", followed by the two sizes, 3 and 3, and the name length 5.
    expected += std::string("PK\3\4\x0A\0\0\0\0\0", 10) + time + std::string("\xC2\x41\x24\x35\3\0\0\0\3\0\0\0\5\0\0\0", 16);
    expected += "a.txt";
    expected += "abc";
    expected += std::string("PK\1\2\x14\0\x0A\0\0\0\0\0", 12) + time + std::string("\xC2\x41\x24\x35\3\0\0\0\3\0\0\0\5\0", 14);
    expected += std::string(16, '\0');  // extra, comment, disk, attributes, offset 0
    expected += "a.txt";
    // One entry on this disk and one in total, a directory of 0x33 = 51 bytes, starting at 0x26 =
    // 38, right behind the entry's data, and no archive comment.
    expected += std::string("PK\5\6\0\0\0\0\1\0\1\0\x33\0\0\0\x26\0\0\0\0\0", 22);
    EXPECT_EQ(Hex(file), Hex(expected));
}

// An addition appends: the new entry goes where the old directory began, and the directory is
// written again behind it. The first entry's 38 bytes must neither move nor change.
TEST_F(ZipperTest, SecondEntryKeepsTheFirstInPlace) {
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");
    const std::string first = Finished();
    Add("Textures\\b.txt", "hello");

    const std::string file = Finished();
    EXPECT_EQ(file.substr(0, 38), first.substr(0, 38));
    const Directory dir = ReadDirectory(file);
    ASSERT_EQ(dir.count, 2);
    EXPECT_EQ(dir.entries[0].offset, 0u);
    EXPECT_EQ(dir.entries[1].offset, 38u);
    EXPECT_EQ(dir.entries[1].name, "Textures/b.txt");
    EXPECT_EQ(dir.entries[1].uncompressed, 5u);
    // The second entry takes a 30-byte header, 14 bytes of name and 5 of data, so the directory
    // starts at 38 + 49 = 87. The sum holds only if "hello" is stored, not deflated.
    EXPECT_EQ(dir.offset, 38u + 30 + 14 + 5);
    // Only the new entry, the directory and the end record were written.
    EXPECT_EQ(zipper.Archive()->LastSaveWritten(), static_cast<std::int64_t>(file.size()) - 38);
}

// The probe is replaced by one that always says yes, so no real removable drive is needed. It
// belongs to the archive object and so can be set only after the file name has created that
// object.
TEST_F(ZipperTest, RemovableDriveGetsTheMarkerOnTheFirstSaveOnly) {
    zipper.SetArchiveFileName(path);
    zipper.Archive()->SetRemovableDriveProbe([](const std::string&) { return true; });
    Add("a.txt", "abc");
    std::string file = Finished();
    // The 111 bytes of a one-entry archive plus the 4-byte marker. Every offset counts from the
    // start of the file, so the entry sits at 4 and the directory at 4 + 38 = 42.
    ASSERT_EQ(file.size(), 115u);
    EXPECT_EQ(file.substr(0, 4), "PK00");
    Directory dir = ReadDirectory(file);
    EXPECT_EQ(dir.entries[0].offset, 4u);
    EXPECT_EQ(dir.offset, 42u);

    Add("b.txt", "de");
    file = Finished();
    // The second save drops the marker, so the first entry moves from 4 back to 0 and its recorded
    // offset must follow. This is a case where existing bytes can't stay in place.
    EXPECT_EQ(file.substr(0, 4), std::string("PK\3\4", 4));
    dir = ReadDirectory(file);
    ASSERT_EQ(dir.count, 2);
    EXPECT_EQ(dir.entries[0].offset, 0u);
    EXPECT_EQ(dir.entries[1].offset, 38u);
}

TEST_F(ZipperTest, EmptyStreamAndStreamAtItsEnd) {
    std::vector<std::int32_t> progress;
    zipper.OnArchiveItemProgress = [&](const TZipItem&, std::int32_t percent, bool&) { progress.push_back(percent); };
    zipper.SetArchiveFileName(path);
    Add("empty.txt", "");
    // With no bytes there is no percentage to work out, yet listeners still get a single closing
    // 100.
    EXPECT_EQ(progress, std::vector<std::int32_t> {100});

    MemoryStream stream(std::string("abc"));
    // The stream's position must not matter: an addition takes the content from the beginning, so
    // all 3 bytes arrive although the stream was left at its end.
    stream.Seek(0, SeekOrigin::End);
    zipper.AddEntryFromStream("full.txt", stream);

    const Directory dir = ReadDirectory(Finished());
    ASSERT_EQ(dir.count, 2);
    EXPECT_EQ(dir.entries[0].crc, 0u);
    EXPECT_EQ(dir.entries[0].compressed, 0u);
    EXPECT_EQ(dir.entries[0].uncompressed, 0u);
    EXPECT_EQ(dir.entries[0].needed, 10);
    EXPECT_EQ(dir.entries[0].method, 0);
    EXPECT_EQ(dir.entries[1].uncompressed, 3u);
    EXPECT_EQ(dir.entries[1].crc, 0x352441C2u);
}

TEST_F(ZipperTest, StoreProgressAndArchiveProgress) {
    std::vector<std::int32_t> item, archive;
    zipper.SetCompressionMethodToUse(smStored);
    zipper.OnArchiveItemProgress = [&](const TZipItem&, std::int32_t percent, bool&) { item.push_back(percent); };
    zipper.OnArchiveProgress = [&](std::int32_t percent, bool&) { archive.push_back(percent); };
    zipper.SetArchiveFileName(path);
    Add("a.bin", std::string(3000, 'x'));  // chunks of 1024: 34.13 -> 34, 68.27 -> 68, 100
    EXPECT_EQ(item, (std::vector<std::int32_t> {34, 68, 100}));
    item.clear();
    // Eight chunks of 1024 make steps of 12.5 percent, so every other step is a tie: 12.5 gives
    // 12, but 37.5 gives 38. Rounding halves up would give 13 and 63 instead.
    Add("tie.bin", std::string(8192, 'x'));  // 12.5, 25, 37.5, ...: halves go to the even neighbour
    EXPECT_EQ(item, (std::vector<std::int32_t> {12, 25, 38, 50, 62, 75, 88, 100}));
    // Cleared so that only the third addition's notifications are counted. The archive then holds
    // three entries, and the expected values climb in three equal steps to 90 before the final
    // 100.
    archive.clear();
    Add("b.bin", "y");
    EXPECT_EQ(archive, (std::vector<std::int32_t> {30, 60, 90, 100}));
}

// Names are compared as stored and without regard to case, so "textures/A.JPG" collides with
// "Textures/a.jpg". Without soReplace the addition doesn't throw: it reports code 7 through the
// failure event and returns, leaving file and count alone.
TEST_F(ZipperTest, DuplicateStoredNameIsReportedAndNotSaved) {
    int saves = 0;
    std::vector<std::int32_t> codes;
    zipper.OnSave = [&] { ++saves; };
    zipper.OnProcessItemFailure = [&](const TZipItem& item, TProcessType type, TErrorClass, std::int32_t code,
                                      const std::string& message) {
        EXPECT_EQ(item.FileName, "textures/A.JPG");
        EXPECT_EQ(type, ptAdd);
        EXPECT_EQ(message, "Cannot insert file - duplicates stored name");
        codes.push_back(code);
    };
    zipper.SetArchiveFileName(path);
    Add("Textures\\a.jpg", "one");
    const std::string before = Finished();
    Add("textures\\A.JPG", "two");
    EXPECT_EQ(codes, std::vector<std::int32_t> {7});
    // The one save belongs to the first addition; neither finishing the archive nor the rejected
    // duplicate may raise OnSave again.
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(SameBytes(ReadFile(path), before));
    EXPECT_EQ(zipper.Archive()->Count(), 1);
}

// With soReplace a name that matches apart from case overwrites the existing item. The item keeps
// its position and its old spelling, "a.txt", while data and sizes come from the new input.
TEST_F(ZipperTest, ReplaceOptionReusesTheItem) {
    zipper.SetStoreOptions({soStripDrive, soRemoveDots, soReplace});
    zipper.SetArchiveFileName(path);
    Add("a.txt", "first");
    Add("b.txt", "other");
    Add("A.TXT", "second, longer");
    const std::string file = Finished();
    const Directory dir = ReadDirectory(file);
    ASSERT_EQ(dir.count, 2);
    EXPECT_EQ(dir.entries[0].name, "a.txt");
    EXPECT_EQ(dir.entries[0].uncompressed, 14u);
    // The data starts after the 30-byte header and the 5-byte name. Comparing it as plain text
    // works because so short an input is stored.
    EXPECT_EQ(file.substr(dir.entries[0].offset + 30 + 5, 14), "second, longer");
}

TEST_F(ZipperTest, FixedKindCreatesAPackageWithAnyExtension) {
    const std::string package = folder.File("pack.vnp");
    // The kind must be fixed before the file name is set, because setting the name checks the
    // extension and creates the file at once. Without this, ".vnp" is refused as an unhandled
    // type.
    zipper.SetFixedKind(true);
    zipper.SetArchiveKind(akZip);
    zipper.SetArchiveFileName(package);
    EXPECT_TRUE(FileExists(package));
    Add("Map Files\\scene.vxs", "<scene/>");
    zipper.Finish();
    EXPECT_EQ(ReadDirectory(ReadFile(package)).entries.at(0).name, "Map Files/scene.vxs");

    // Closing by naming no archive saves nothing more; reopening loads it.
    zipper.SetArchiveFileName("");
    EXPECT_EQ(zipper.Archive(), nullptr);
    zipper.SetArchiveFileName(package);
    ASSERT_NE(zipper.Archive(), nullptr);
    EXPECT_EQ(zipper.Archive()->Count(), 1);
}

TEST_F(ZipperTest, WindowsStyleNameWithADrive) {
    // On POSIX "D:" is an ordinary folder name, so the host's kind of name can
    // be tried for real inside the test folder.
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(folder.Path().c_str()), 0);
    ASSERT_EQ(RunCommand("mkdir -p D:/out"), 0);
    {
        // The inner scope destroys both objects while the working directory is still the test
        // folder, where the "D:" path means something.
        TZipper unknown;
        EXPECT_THROW(unknown.SetArchiveFileName("D:\\out\\pack.vnp"), EUnhandledType);
        EXPECT_FALSE(FileExists("D:/out/pack.vnp"));
        TZipper fixed;
        fixed.SetFixedKind(true);
        fixed.SetArchiveKind(akZip);
        fixed.SetArchiveFileName("D:\\out\\pack.vnp");
        EXPECT_TRUE(FileExists("D:/out/pack.vnp"));
    }
    // The working directory belongs to the whole process, so later tests need the old one back.
    ASSERT_EQ(::chdir(here), 0);
}

TEST_F(ZipperTest, MadeByMarksNamesOutsideAscii) {
    zipper.SetArchiveFileName(path);
    Add("Textures\\caf\xE9.jpg", "x");
    Add("Textures\\plain.jpg", "y");
    const Directory dir = ReadDirectory(Finished());
    // The high byte names the host system and the low byte the format version, 0x14 = 20 for 2.0.
    // The single byte E9 turns the host from 0 to 11, but the name itself is stored unconverted.
    EXPECT_EQ(dir.entries[0].madeBy, 0x0B14);
    EXPECT_EQ(dir.entries[0].name, "Textures/caf\xE9.jpg");
    EXPECT_EQ(dir.entries[1].madeBy, 0x0014);
}

TEST_F(ZipperTest, FileInputsCarryTheFilesModificationTime) {
    const std::string texture = folder.File("wall.jpg");
    WriteFile(texture, "not really a picture");
    const utimbuf times {1500000000, 1500000000};  // mid-July 2017
    ASSERT_EQ(::utime(texture.c_str(), &times), 0);
    zipper.SetArchiveFileName(path);
    {
        FileStream stream(texture, FileMode::OpenRead, ShareMode::DenyWrite);
        zipper.AddEntryFromStream("Textures\\wall.jpg", stream);
        std::uint16_t time = 0, date = 0;
        DosDateTime(stream.ModificationTime(), time, date);
        const Directory dir = ReadDirectory(Finished());
        EXPECT_EQ(dir.entries[0].time, time);
        EXPECT_EQ(dir.entries[0].date, date);
        // A DOS date keeps the years since 1980 in its top seven bits, here 37. A mid-July time
        // stays in 2017 in every time zone, so this check doesn't depend on the machine's
        // settings.
        EXPECT_EQ(dir.entries[0].date >> 9, 2017 - 1980);
    }
}

// With a fixed date and time, entries from memory get it instead of the
// moment of the save, and the same input makes the same archive; disk files
// keep their own time.
TEST_F(ZipperTest, AFixedDateTimeMakesPackagesReproducible) {
    const DateTime fixed {2020, 6, 15, 12, 30, 10};
    std::uint16_t fixedTime = 0, fixedDate = 0;
    DosDateTime(fixed, fixedTime, fixedDate);
    const std::string texture = folder.File("wall.jpg");
    WriteFile(texture, "not really a picture");
    const utimbuf times {1500000000, 1500000000};  // mid-July 2017
    ASSERT_EQ(::utime(texture.c_str(), &times), 0);

    std::string files[2];
    // The runs differ only in the archive's own name, which must leave no trace in the bytes.
    for (int run = 0; run < 2; ++run) {
        const std::string package = folder.File("run" + std::to_string(run) + ".zip");
        TZipper z;
        z.SetTempDirectory(folder.Path());
        z.SetArchiveFileName(package);
        z.SetFixedDateTime(fixed);  // on the open archive too
        MemoryStream scene(TextBytes(5000, 1));
        z.AddEntryFromStream("Map Files\\scene.vxs", scene);
        FileStream file(texture, FileMode::OpenRead, ShareMode::DenyWrite);
        z.AddEntryFromStream("Textures\\wall.jpg", file);
        z.Finish();
        files[run] = ReadFile(package);
    }
    EXPECT_TRUE(SameBytes(files[1], files[0]));
    const Directory dir = ReadDirectory(files[0]);
    ASSERT_EQ(dir.count, 2);
    // Equal files alone would prove little, since both runs can fall within one two-second step of
    // DOS time. Comparing with the fixed value shows that the clock was not used.
    EXPECT_EQ(dir.entries[0].time, fixedTime);
    EXPECT_EQ(dir.entries[0].date, fixedDate);
    EXPECT_EQ(dir.entries[1].date >> 9, 2017 - 1980);
}

// The incremental save must leave exactly the bytes that a full rewrite writes,
// whether the archive is finished after every addition or at the end only.
TEST_F(ZipperTest, IncrementalSaveEqualsFullRewrite) {
    TZipper full, deferred;
    full.SetTempDirectory(folder.Path());
    deferred.SetTempDirectory(folder.Path());
    const std::string fullPath = folder.File("full.zip"), deferredPath = folder.File("deferred.zip");
    zipper.SetArchiveFileName(path);
    full.SetArchiveFileName(fullPath);
    // Can follow only after the file name is set, as the switch sits on the archive object.
    full.Archive()->SetIncrementalSave(false);
    deferred.SetArchiveFileName(deferredPath);

    // File inputs, so that both archives get the same dates.
    struct Input {
        const char* name;
        std::string bytes;
        bool fails;
    };
    // Covers large and small, text and random, and empty inputs, plus two that must leave no
    // entry: one whose stream fails and one whose name differs from an earlier one only in case.
    // Seven inputs thus make five entries.
    const Input inputs[] = {
        {"Map Files\\scene.vxs", TextBytes(200000, 1), false},
        {"Textures\\a.jpg", RandomBytes(150000, 2), false},
        {"Textures\\empty.bmp", "", false},
        {"Textures\\broken.png", RandomBytes(10000, 3), true},
        {"Textures\\b.tga", TextBytes(5000, 4), false},
        {"textures\\A.JPG", "duplicate", false},
        {"Textures\\sub\\c.jpg", RandomBytes(300, 5), false},
    };
    std::int64_t written = 0;
    for (const Input& input : inputs) {
        const std::string source = folder.File("input.bin");
        WriteFile(source, input.bytes);
        // All three archives read the same source file before it is rewritten for the next input,
        // so they see one modification time.
        for (TZipper* z : {&zipper, &full, &deferred}) {
            if (input.fails) {
                FailingStream stream(input.bytes, 100);
                EXPECT_THROW(z->AddEntryFromStream(input.name, stream), Error);
            } else {
                FileStream stream(source, FileMode::OpenRead, ShareMode::DenyWrite);
                z->AddEntryFromStream(input.name, stream);
            }
        }
        zipper.Finish();
        // Only the incremental archive is finished here; the full-rewrite one has to be complete
        // on disk after each addition by itself. Comparing on every round shows which input first
        // makes them differ.
        ASSERT_TRUE(SameBytes(ReadFile(path), ReadFile(fullPath))) << input.name;
        written += zipper.Archive()->LastSaveWritten();
    }
    deferred.Finish();
    EXPECT_TRUE(SameBytes(ReadFile(deferredPath), ReadFile(fullPath)));
    EXPECT_EQ(ReadDirectory(ReadFile(path)).count, 5);
    // Much less than writing every version of the file in full.
    EXPECT_LT(written, 2 * static_cast<std::int64_t>(ReadFile(path).size()));
}

TEST_F(ZipperTest, DeflatesWhatShrinksAndStoresTheRest) {
    zipper.SetArchiveFileName(path);
    Add("zeros.bin", std::string(1000, '\0'));
    Add("abc.txt", "abc");  // deflates to 5 bytes: stored
    Add("random.bin", RandomBytes(5000, 6));
    const Directory dir = ReadDirectory(Finished());
    ASSERT_EQ(dir.count, 3);
    EXPECT_EQ(dir.entries[0].method, 8);
    // Deflated entries ask for version 2.0 to extract, stored ones for 1.0, so this field must
    // follow the method finally chosen and not the one tried first.
    EXPECT_EQ(dir.entries[0].needed, 20);
    EXPECT_EQ(dir.entries[0].flags, 0);
    EXPECT_LT(dir.entries[0].compressed, 100u);
    EXPECT_EQ(dir.entries[0].uncompressed, 1000u);
    EXPECT_EQ(dir.entries[1].method, 0);
    EXPECT_EQ(dir.entries[1].needed, 10);
    EXPECT_EQ(dir.entries[1].crc, 0x352441C2u);
    EXPECT_EQ(dir.entries[2].method, 0);
    EXPECT_EQ(dir.entries[2].compressed, 5000u);
}

// Pins the boundary of the choice: deflated data is kept when it is no longer than the input, and
// the entry is stored from one byte more. Turning the comparison into a strict one would break the
// first case.
TEST_F(ZipperTest, DeflatedDataAsLongAsTheInputIsKept) {
    auto deflatedSize = [](const std::string& bytes) {
        MemoryStream in(bytes);
        MemoryStream out;
        TDeflateHelper helper;
        // These presets must deflate exactly as a normal addition does; otherwise the sizes
        // searched for here would not be those the archive gets.
        helper.SetPresetLetter('0');
        helper.SetPresetLetter('n');
        Deflate(&in, &out, &helper);
        return static_cast<std::size_t>(out.Size());
    };
    // A compressible run before incompressible bytes: as the run grows, the
    // deflated size passes the input's size one byte at a time.
    std::string equal, longer;
    for (std::size_t run = 0; run < 400 && (equal.empty() || longer.empty()); ++run) {
        const std::string bytes = std::string(run, 'a') + RandomBytes(300, 9);
        const std::size_t size = deflatedSize(bytes);
        // For an input of 310 bytes, a result of 310 fills equal, 311 fills longer, and 312 fills
        // neither. The search ends once both are found.
        if (size == bytes.size()) equal = bytes;
        if (size == bytes.size() + 1) longer = bytes;
    }
    // Without these two checks, a search that found nothing would go on to add empty inputs and
    // test something else.
    ASSERT_FALSE(equal.empty());
    ASSERT_FALSE(longer.empty());
    zipper.SetArchiveFileName(path);
    Add("equal.bin", equal);
    Add("longer.bin", longer);
    const Directory dir = ReadDirectory(Finished());
    ASSERT_EQ(dir.count, 2);
    EXPECT_EQ(dir.entries[0].method, 8);
    EXPECT_EQ(dir.entries[0].compressed, equal.size());
    EXPECT_EQ(dir.entries[1].method, 0);
    EXPECT_EQ(dir.entries[1].compressed, longer.size());
}

TEST_F(ZipperTest, DeflationOptionsSetTheirFlagBits) {
    struct Case { TZipDeflationOption option; std::uint16_t flags; };
    const Case cases[] = {{doNormal, 0}, {doMaximum, 2}, {doFast, 4}, {doSuperFast, 6}};
    zipper.SetCompressionMethodToUse(smDeflated);
    zipper.SetArchiveFileName(path);
    int i = 0;
    for (const Case& c : cases) {
        zipper.SetDeflationOption(c.option);
        // The counter gives each entry its own name, so none is rejected as a duplicate and entry
        // k in the directory belongs to cases[k].
        Add("e" + std::to_string(i++), TextBytes(4000, 7));
    }
    // Stored after all, because deflating did not shrink it: the bits stay.
    zipper.SetCompressionMethodToUse(smBestMethod);
    zipper.SetDeflationOption(doMaximum);
    Add("random", RandomBytes(4000, 7));
    const Directory dir = ReadDirectory(Finished());
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(dir.entries[k].method, 8);
        EXPECT_EQ(dir.entries[k].flags, cases[k].flags);
    }
    EXPECT_EQ(dir.entries[4].method, 0);
    EXPECT_EQ(dir.entries[4].needed, 10);
    // The 2 comes from doMaximum. Falling back to storing resets the method and the needed
    // version, but not the flags.
    EXPECT_EQ(dir.entries[4].flags, 2);
}

}  // namespace
}  // namespace quarvel
