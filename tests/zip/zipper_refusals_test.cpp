// What the component refuses before it writes anything: names and kinds,
// names that would unpack outside the folder, archives past the format's
// limits; and its error codes and messages.
#include "zipper_fixture.h"

namespace quarvel {
namespace {

using namespace zippertest;

TEST_F(ZipperTest, NamesAndKindsThatAreRefused) {
    struct Case {
        std::string name;
        bool fixedZip;
        const char* message;
    };
    const Case cases[] = {
        {folder.File("pack.vnp"), false, "Unhandled Archive Type"},
        {folder.File("pack.tar"), false, "Unhandled Archive Type"},
        {folder.File("pack.cab"), false, "Unhandled Archive Type"},
        {"pack.vnp", true, "Full Path Required"},
        {"\\pack.vnp", true, "Full Path Required"},
        {folder.File("missing/pack.zip"), false, nullptr},
    };
    for (const Case& c : cases) {
        TZipper z;
        z.SetFixedKind(c.fixedZip);
        z.SetArchiveKind(akZip);
        const std::string expected = c.message ? c.message : "Cannot create file " + c.name;
        EXPECT_TRUE(Throws<Error>([&] { z.SetArchiveFileName(c.name); }, expected)) << c.name;
        EXPECT_EQ(z.Archive(), nullptr);
        EXPECT_FALSE(FileExists(c.name)) << c.name;
        EXPECT_FALSE(FileExists(ExpandFileName(c.name)));
    }

    TZipper none;
    MemoryStream stream(std::string("x"));
    EXPECT_TRUE(Throws<ENoArchive>([&] { none.AddEntryFromStream("a.txt", stream); },
                                   "Archive does not exist - Filename is blank"));
}

// Whatever the caller checked, the name as stored never lets an extractor
// write outside its folder; the addition is refused before anything happens.
TEST_F(ZipperTest, NamesThatWouldUnpackOutsideTheFolderAreRefused) {
    struct Case {
        const char* entry;
        TStoreOptions options;
        const char* stored;
    };
    const TStoreOptions normal {soStripDrive, soRemoveDots};
    const Case cases[] = {
        // The server rule strips a doubled separator up to its fourth separator.
        {"Textures\\x//y/a/b/../../../../z.jpg", normal, "a/b/../../../../z.jpg"},
        {"Textures\\p\\\\q\\r\\..\\..\\..\\w.jpg", normal, "r/../../../w.jpg"},
        {"..\\..\\x.txt", {soStripDrive}, "../../x.txt"},
        {"a\\..\\..\\x.txt", normal, "a/../../x.txt"},
        {"D:\\a:b.txt", normal, "a:b.txt"},
        {"\\", normal, "/"},
    };
    int events = 0;
    zipper.OnConfirmProcessItem = [&](const TZipItem&, TProcessType, bool&) { ++events; };
    zipper.OnSave = [&] { ++events; };
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");
    events = 0;
    const std::string before = Finished();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        zipper.SetStoreOptions(c.options);
        EXPECT_EQ(zipper.Archive()->StoredName(c.entry), c.stored);
        EXPECT_TRUE(Throws<EZipUnsafeName>(
            [&] { Add(c.entry, "x"); },
            std::string("Entry name \"") + c.stored + "\" is absolute or climbs above the archive's root"));
        EXPECT_EQ(zipper.Archive()->Count(), 1);
        EXPECT_TRUE(SameBytes(ReadFile(path), before));
    }
    EXPECT_EQ(events, 0);
}

TEST(ZipErrors, CodesAndMessages) {
    struct Case {
        EArchiveException error;
        std::int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {ENoArchive(), 27, "Archive does not exist - Filename is blank"},
        {EUnhandledType(), 35, "Unhandled Archive Type"},
        {EUserAbort(), 9, "Process aborted by user"},
        {EBadStream("Stream write error"), 21, "Invalid Stream\r\nStream write error"},
        {EBadStream(Error("Cannot write file /x/pack.vnp", "No space left on device")), 21,
         "Invalid Stream\r\nCannot write file /x/pack.vnp: No space left on device"},
        {EZipInvalid(), 28, "Invalid file - not a PKZip file"},
        {EZipNoInsertion(), zeNoInsertion, "Cannot insert file - no insertion support provided"},
        {EZipSpanOverwrite(), zeSpanOverwrite, "Cannot update an existing spanned disk set"},
        {EZipUnsafeName("../x"), 42, "Entry name \"../x\" is absolute or climbs above the archive's root"},
        {EVMSErrorOpenSwap("/t/VMS1.tmp"), 202, "VMS: Cannot open swap file /t/VMS1.tmp"},
        {EVMSSeekFail("/t/VMS1.tmp"), 203, "VMS: Failed to seek in swap file /t/VMS1.tmp"},
        {EVMSReadFail(4096, "/t/VMS1.tmp"), 204, "VMS: Failed to read 4096 bytes from swap file /t/VMS1.tmp"},
        {EVMSWriteFail(4096, "/t/VMS1.tmp"), 205, "VMS: Failed to write 4096 bytes to swap file /t/VMS1.tmp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.error.Code(), c.code);
        EXPECT_STREQ(c.error.what(), c.message);
    }
    EXPECT_STREQ(ZipMessage(7), "Cannot insert file - duplicates stored name");
}

TEST_F(ZipperTest, ArchivesBeyondTheFormatsLimitsAreRefused) {
    zipper.SetArchiveFileName(path);
    zipper.Archive()->SetFormatLimits(3, 0xFFFFFFFFu);
    Add("1", "a");
    Add("2", "b");
    Add("3", "c");
    const std::string three = Finished();
    EXPECT_TRUE(Throws<EZipException>([&] { Add("4", "d"); }, "Archive too large: more than 65535 entries"));
    EXPECT_TRUE(SameBytes(ReadFile(path), three));
    EXPECT_EQ(zipper.Archive()->Count(), 3);

    // Offsets: the next entry would end beyond the (lowered) 32-bit limit.
    zipper.Archive()->SetFormatLimits(65535, 150);  // the new entry would end at 227
    EXPECT_TRUE(Throws<EZipException>([&] { Add("5", std::string(100, 'e')); },
                                      "Archive too large: a size or offset passes 4 GB"));
    EXPECT_TRUE(SameBytes(ReadFile(path), three));

    // Sizes: an input beyond 4 GB is refused before a byte is read.
    zipper.Archive()->SetFormatLimits(65535, 0xFFFFFFFFu);
    HugeStream huge;
    EXPECT_THROW(zipper.AddEntryFromStream("huge.bin", huge), EZipException);
    EXPECT_TRUE(SameBytes(ReadFile(path), three));
}

TEST_F(ZipperTest, ErrorsBeforeTheWriteLeaveTheFileAsItWas) {
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");
    Add("b.txt", "de");

    // An abort asked for by the progress notification.
    zipper.OnArchiveProgress = [](std::int32_t, bool& abort) { abort = true; };
    const std::string before = Finished();
    EXPECT_THROW(Add("c.txt", "x"), EUserAbort);
    EXPECT_TRUE(SameBytes(ReadFile(path), before));
    EXPECT_EQ(zipper.Archive()->Count(), 2);
    zipper.OnArchiveProgress = nullptr;

    // A local header that no longer matches: the first save after the
    // archive is opened checks its entries, and finds it.
    std::string damaged = before;
    damaged[38] = 'X';
    zipper.SetArchiveFileName("");
    WriteFile(path, damaged);
    zipper.SetArchiveFileName(path);
    EXPECT_THROW(Add("c.txt", "x"), EZipInvalid);
    EXPECT_TRUE(SameBytes(ReadFile(path), damaged));
    EXPECT_EQ(zipper.Archive()->Count(), 2);

    // The failed additions are forgotten: closing has nothing to save.
    EXPECT_NO_THROW(zipper.SetArchiveFileName(""));
    EXPECT_TRUE(SameBytes(ReadFile(path), damaged));

    // Directory entries that share one entry's bytes: a small file would
    // otherwise make a save copy them again and again.
    RemoveFile(path);
    zipper.SetCompressionMethodToUse(smStored);
    zipper.SetArchiveFileName(path);
    Add("big.bin", RandomBytes(5000, 3));
    zipper.SetArchiveFileName("");
    const std::string one = ReadFile(path);
    const std::size_t centralAt = LE32(one, one.size() - 6);
    std::string shared = one.substr(0, centralAt);
    for (int i = 0; i < 100; ++i) shared += one.substr(centralAt, 46 + 7);
    std::string end = one.substr(one.size() - 22);
    end[8] = end[10] = 100;
    end[12] = static_cast<char>(100 * 53 & 0xFF);
    end[13] = static_cast<char>(100 * 53 >> 8);
    shared += end;
    WriteFile(path, shared);
    zipper.SetArchiveFileName(path);
    ASSERT_EQ(zipper.Archive()->Count(), 100);
    EXPECT_THROW(Add("c.txt", "x"), EZipInvalid);
    EXPECT_TRUE(SameBytes(ReadFile(path), shared));
}

}  // namespace
}  // namespace quarvel
