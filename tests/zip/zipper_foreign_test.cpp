// Archives loaded from disk, our own and other writers': appended to,
// copied so that headers and data agree, refused when they are no zip
// archive, damaged or cut short.
#include "zipper_fixture.h"

namespace quarvel {
namespace {

using namespace zippertest;

TEST_F(ZipperTest, LoadOwnArchiveAndAppend) {
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");
    Add("dir\\b.txt", TextBytes(20000, 1));
    zipper.SetArchiveFileName("");
    const std::string before = ReadFile(path);

    TZipper reopened;
    reopened.SetTempDirectory(folder.Path());
    reopened.SetArchiveFileName(path);
    TZipArchive& archive = *reopened.Archive();
    ASSERT_EQ(archive.Count(), 2);
    EXPECT_EQ(archive.Item(1).FileName, "dir/b.txt");
    EXPECT_EQ(archive.Item(1).DiskFileName, "dir\\b.txt");
    EXPECT_EQ(archive.Item(1).Action, TZipItemAction::Unchanged);
    EXPECT_FALSE(archive.Dirty());
    EXPECT_EQ(archive.Item(1).RelativeOffset, 38u);

    MemoryStream c(std::string("more"));
    reopened.AddEntryFromStream("c.txt", c);
    reopened.Finish();
    const std::string after = ReadFile(path);
    const Directory dir = ReadDirectory(after);
    ASSERT_EQ(dir.count, 3);
    const std::size_t kept = dir.entries[2].offset;
    EXPECT_TRUE(SameBytes(after.substr(0, kept), before.substr(0, kept)));
    EXPECT_EQ(archive.LastSaveWritten(), static_cast<std::int64_t>(after.size() - kept));
}

// Another writer's local header may carry an extra field that its directory
// entry lacks. The header is read whole, the entry's data is found behind it,
// and the entry is rewritten with the header that the directory describes.
TEST_F(ZipperTest, ALocalHeaderLongerThanItsDirectoryEntryIsReadWhole) {
    zipper.SetCompressionMethodToUse(smStored);
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");
    Add("b.txt", "defgh");
    zipper.SetArchiveFileName("");
    const std::string plain = ReadFile(path);

    // Eight bytes of extra field in a.txt's local header; b.txt, the directory
    // and the end record move up by eight.
    const std::string extra("\x55\x54\x04\x00\x01\x02\x03\x04", 8);
    std::string file = plain.substr(0, 35) + extra + plain.substr(35);
    file[28] = 8;
    const std::size_t directory = LE32(plain, plain.size() - 6) + 8;
    const std::size_t secondOffset = directory + 46 + 5 + 42;
    file[secondOffset] = static_cast<char>(file[secondOffset] + 8);
    file[file.size() - 6] = static_cast<char>(directory);
    WriteFile(path, file);

    zipper.SetArchiveFileName(path);
    Add("c.txt", "more");
    const std::string after = Finished();
    const Directory dir = ReadDirectory(after);
    ASSERT_EQ(dir.count, 3);
    EXPECT_TRUE(SameBytes(after.substr(0, dir.entries[2].offset), plain.substr(0, LE32(plain, plain.size() - 6))));
    EXPECT_EQ(after.substr(dir.entries[2].offset + 35, 4), "more");
}

// Other writers' entries with flag bit 3 are copied so that header and data
// agree: a stored entry loses the bit and carries its CRC and sizes in the
// local header, with no descriptor behind its data; an encrypted one keeps the
// bit (it decides what its encryption header checks) and a descriptor. The
// bytes before the first entry stay, and the offsets count them.
TEST_F(ZipperTest, CopiedEntriesAgreeWithTheirFlags) {
    const std::string stub(100, 'x');
    WriteFile(path, ziptest::ForeignArchive({{"bare.txt", "bare", 8, false},
                                             {"signed.txt", "signed", 8, true},
                                             {"locked.txt", "123456789012locked", 9, true},
                                             {"plain.txt", "plain", 0, false}},
                                            stub));
    zipper.SetArchiveFileName(path);
    Add("new.txt", "new");
    zipper.SetArchiveFileName("");

    const std::string file = ReadFile(path);
    EXPECT_EQ(file.substr(0, stub.size()), stub);
    const Directory dir = ReadDirectory(file);
    ASSERT_EQ(dir.count, 5);
    const std::uint16_t flags[] = {0, 0, 9, 0, 0};
    const std::size_t descriptors[] = {0, 0, 12, 0, 0};
    std::size_t at = stub.size();
    for (std::size_t i = 0; i < 5; ++i) {
        const Entry& e = dir.entries[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.offset, at);
        EXPECT_EQ(e.flags, flags[i]);
        EXPECT_EQ(LE16(file, e.offset + 6), flags[i]);
        EXPECT_EQ(LE32(file, e.offset + 22), e.uncompressed);
        at = e.offset + 30 + e.name.size() + e.compressed;
        if (descriptors[i] != 0) {
            EXPECT_EQ(file.substr(at, 12).substr(0, 4), file.substr(e.offset + 14, 4));  // the CRC
            at += descriptors[i];
        }
    }
    EXPECT_EQ(dir.offset, at);
}

TEST_F(ZipperTest, LoadRefusesWhatIsNoZipArchive) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string badCentral = std::string("PK\1\2", 4) + std::string(42, '\0');
    badCentral[0] = 'X';
    const Case cases[] = {
        {"text", "hello, this is no archive"},
        {"short", "PK"},
        {"comment overruns the file", std::string("PK\5\6\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x10\0", 22)},
        {"directory beyond the end", std::string("PK\5\6\0\0\0\0\1\0\1\0\x2E\0\0\0\xFF\0\0\0\0\0", 22)},
        {"bad directory signature", badCentral + std::string("PK\5\6\0\0\0\0\1\0\1\0\x2E\0\0\0\0\0\0\0\0\0", 22)},
    };
    for (const Case& c : cases) {
        WriteFile(path, c.bytes);
        TZipper z;
        EXPECT_TRUE(Throws<EZipInvalid>([&] { z.SetArchiveFileName(path); }, "Invalid file - not a PKZip file"))
            << c.what;
        EXPECT_EQ(z.Archive(), nullptr);
        EXPECT_TRUE(SameBytes(ReadFile(path), c.bytes));
    }
}

TEST_F(ZipperTest, LoadFindsTheEndRecordBehindAComment) {
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");
    zipper.SetArchiveFileName("");
    // Give the archive a 3000-byte comment, so the search has to widen its window.
    std::string file = ReadFile(path);
    const std::string comment = TextBytes(3000, 2);
    file[file.size() - 2] = static_cast<char>(comment.size() & 0xFF);
    file[file.size() - 1] = static_cast<char>(comment.size() >> 8);
    WriteFile(path, file + comment);

    zipper.SetArchiveFileName(path);
    ASSERT_EQ(zipper.Archive()->Count(), 1);
    EXPECT_EQ(zipper.Archive()->Footer().ZipComment, comment);
    Add("b.txt", "de");
    const std::string after = Finished();
    EXPECT_EQ(after.substr(after.size() - comment.size()), comment);
    EXPECT_EQ(LE16(after, after.size() - comment.size() - 12), 2);  // entries in total
}

TEST_F(ZipperTest, SpannedArchiveIsLoadedButNotUpdated) {
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");
    zipper.SetArchiveFileName("");
    std::string file = ReadFile(path);
    file[file.size() - 22 + 4] = 1;  // number of this disk
    WriteFile(path, file);

    zipper.SetArchiveFileName(path);
    ASSERT_EQ(zipper.Archive()->Count(), 1);
    EXPECT_TRUE(Throws<EZipSpanOverwrite>([&] { Add("b.txt", "de"); }, "Cannot update an existing spanned disk set"));
    EXPECT_TRUE(SameBytes(ReadFile(path), file));
    EXPECT_EQ(zipper.Archive()->Count(), 1);
}

TEST_F(ZipperTest, TruncatedArchivesNeverLoadGarbage) {
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");
    Add("b.txt", "defgh");
    zipper.SetArchiveFileName("");
    const std::string whole = ReadFile(path);
    const std::string cut = folder.File("cut.zip");
    for (std::size_t length = 1; length < whole.size(); ++length) {
        WriteFile(cut, whole.substr(0, length));
        TZipper z;
        z.SetTempDirectory(folder.Path());
        z.SetCompressionMethodToUse(smStored);
        EXPECT_TRUE(Throws<EZipInvalid>(
            [&] {
                z.SetArchiveFileName(cut);
                MemoryStream more(std::string("x"));
                z.AddEntryFromStream("c.txt", more);
            },
            "Invalid file - not a PKZip file"))
            << length << " bytes";
    }
}

TEST_F(ZipperTest, DamagedArchivesFailCleanly) {
    zipper.SetArchiveFileName(path);
    Add("a.txt", TextBytes(3000, 1));
    Add("dir\\b.bin", RandomBytes(2000, 2));
    Add("c.txt", "abc");
    zipper.SetArchiveFileName("");
    const std::string whole = ReadFile(path);
    const std::string damaged = folder.File("damaged.zip");
    std::mt19937 generator(7);
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::string bytes = whole;
        const int flips = 1 + static_cast<int>(generator() % 4);
        for (int k = 0; k < flips; ++k) bytes[generator() % bytes.size()] = static_cast<char>(generator());
        WriteFile(damaged, bytes);
        // Damage is either refused, as no archive or (in the disk number) as a
        // spanned one, with the file left as it was; or it lies where nothing
        // looks (entry data, times, attributes) and the entry is added.
        std::string refusal;
        {
            TZipper z;
            z.SetTempDirectory(folder.Path());
            try {
                z.SetArchiveFileName(damaged);
                MemoryStream more(std::string("x"));
                z.AddEntryFromStream("d.txt", more);
            } catch (const EZipSpanOverwrite& error) {
                refusal = error.what();
                EXPECT_EQ(refusal, "Cannot update an existing spanned disk set");
            } catch (const EZipInvalid& error) {
                refusal = error.what();
                EXPECT_EQ(refusal, "Invalid file - not a PKZip file");
            } catch (const std::exception& error) {
                ADD_FAILURE() << "round " << round << ": " << error.what();
            }
        }
        if (!refusal.empty()) {
            ++refused;
            EXPECT_TRUE(SameBytes(ReadFile(damaged), bytes)) << "round " << round;
        } else {
            TZipper reopened;
            EXPECT_NO_THROW(reopened.SetArchiveFileName(damaged)) << "round " << round;
        }
    }
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace quarvel
