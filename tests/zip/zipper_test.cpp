/*
 * Exercises the zip writer end to end: tests add entries through TZipper, then read the archive
 * file back and check its bytes, the reported events and the raised errors. ReadDirectory does
 * most of the checking by parsing the end record, the central directory and the local headers
 * behind it. The stream and file classes here stand in for inputs and media that fail, misstate
 * their size or run full. Most tests share a fixture whose folder holds both the archive and the
 * swap files. Additions leave the directory unwritten, so a test calls Finish or closes the
 * archive before it parses the file.
 */
#include "zip/zipper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "deflate/deflate.h"
#include "platform/file_stream.h"
#include "support/test_support.h"
#include "zip/zip_archive.h"
#include "zip/zip_utils.h"
#include "zip_test_util.h"

namespace quarvel {
namespace {

using test::Hex;
using test::Throws;
using ziptest::FilesStartingWith;
using ziptest::LE16;
using ziptest::LE32;
using ziptest::RandomBytes;
using ziptest::RunCommand;
using ziptest::SameBytes;
using ziptest::ReadFile;
using ziptest::TempFolder;
using ziptest::TextBytes;
using ziptest::WriteFile;

// One entry of the central directory, as read back from the file's bytes.
struct Entry {
    // The members stand in the order in which ReadDirectory fills them by position, so a new
    // member must be added at the same place in both. The lengths of extra field and comment, the
    // disk number and the attributes are not kept.
    std::uint16_t madeBy, needed, flags, method, time, date;
    std::uint32_t crc, compressed, uncompressed, offset;
    std::string name;
};

// The end record's own figures, kept beside the entries that were parsed, so that a test can check
// the one against the other.
struct Directory {
    std::uint16_t count = 0;
    std::uint32_t size = 0, offset = 0;
    std::vector<Entry> entries;
};

// Parses an archive that has no archive comment: the end record is taken to be the last 22 bytes,
// so the input must be at least that long. Mismatches are recorded with EXPECT, because the ASSERT
// macros return from the function without a value and cannot be used where one is returned.
Directory ReadDirectory(const std::string& file) {
    Directory dir;
    // For the 111-byte archive of one stored entry this gives 89, which is also where its
    // directory ends: offset 38 plus size 51.
    const std::size_t end = file.size() - 22;
    EXPECT_EQ(LE32(file, end), 0x06054B50u);
    dir.count = LE16(file, end + 10);
    EXPECT_EQ(LE16(file, end + 8), dir.count);
    dir.size = LE32(file, end + 12);
    dir.offset = LE32(file, end + 16);
    // The directory must reach exactly to the end record, with no gap and no overlap.
    EXPECT_EQ(dir.offset + dir.size, end);
    std::size_t at = dir.offset;
    for (int i = 0; i < dir.count; ++i) {
        EXPECT_EQ(LE32(file, at), 0x02014B50u);
        // A directory entry has 46 fixed bytes before its name. The name's length is read at 28
        // and the local header's position at 42; the fields between them are skipped.
        Entry e {LE16(file, at + 4), LE16(file, at + 6), LE16(file, at + 8), LE16(file, at + 10),
                 LE16(file, at + 12), LE16(file, at + 14), LE32(file, at + 16), LE32(file, at + 20),
                 LE32(file, at + 24), LE32(file, at + 42), file.substr(at + 46, LE16(file, at + 28))};
        // The local header repeats the fields.
        const std::size_t lh = e.offset;
        // The local header has no "made by" field, so the shared fields sit two bytes earlier: the
        // method is at 8 here and at 10 in the directory. Flags and uncompressed size are not
        // compared here; the test on copied entries does that itself.
        EXPECT_EQ(LE32(file, lh), 0x04034B50u);
        EXPECT_EQ(LE16(file, lh + 4), e.needed);
        EXPECT_EQ(LE16(file, lh + 8), e.method);
        EXPECT_EQ(LE32(file, lh + 14), e.crc);
        EXPECT_EQ(LE32(file, lh + 18), e.compressed);
        EXPECT_EQ(file.substr(lh + 30, LE16(file, lh + 26)), e.name);
        dir.entries.push_back(e);
        // Steps over the fixed part and the name only. An entry with an extra field or a comment
        // of its own would put the next signature check in the wrong place.
        at += 46 + e.name.size();
    }
    return dir;
}

// A stream whose reads fail after some bytes.
class FailingStream : public MemoryStream {
public:
    FailingStream(std::string bytes, std::size_t failAt) : MemoryStream(std::move(bytes)), failAt_(failAt) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        // The check counts the bytes asked for, before any are delivered, so a read that would
        // cross the limit fails as a whole. With a limit of 20000 and reads of 4096, four reads
        // succeed up to 16384 and the fifth throws.
        if (Position() + static_cast<std::int64_t>(count) > static_cast<std::int64_t>(failAt_)) {
            throw Error("Stream read error");
        }
        return MemoryStream::Read(buffer, count);
    }

private:
    std::size_t failAt_;
};

// A stream whose size is off by some bytes from what it delivers (a file that
// another program shortens or extends while it is read).
class MisreportedStream : public MemoryStream {
public:
    MisreportedStream(std::string bytes, std::int64_t error) : MemoryStream(std::move(bytes)), error_(error) {}
    // Only the announced size is wrong; reads still deliver the real bytes. With 5000 bytes and an
    // error of 10 the stream claims 5010, with -10 it claims 4990.
    std::int64_t Size() override { return MemoryStream::Size() + error_; }

private:
    std::int64_t error_;
};

// The same for a file on disk.
class GrowingFile : public FileStream {
public:
    // Opened with DenyNone, in keeping with a file that another program may write at the same
    // time. An error of 0 makes this an ordinary input file.
    GrowingFile(const std::string& name, std::int64_t error)
        : FileStream(name, FileMode::OpenRead, ShareMode::DenyNone), error_(error) {}
    std::int64_t Size() override { return FileStream::Size() + error_; }

private:
    std::int64_t error_;
};

// A device that never runs dry (like /dev/zero named as a texture), of which
// fstat reports the size 0.
class EndlessStream : public Stream {
public:
    std::size_t Read(void* buffer, std::size_t count) override {
        // Counted before the cut-off, so BytesRead gives what was asked for. A reader without a
        // limit gets its end of data after 1 MiB, and the test then fails on the count instead of
        // running on.
        read_ += count;
        if (read_ > 1024 * 1024) return 0;  // a reader that never stops would hang the test
        std::memset(buffer, 'z', count);
        return count;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t, SeekOrigin) override { return 0; }
    std::int64_t Size() override { return 0; }
    std::size_t BytesRead() const { return read_; }

private:
    std::size_t read_ = 0;
};

// A stream that claims more bytes than any zip field holds.
class HugeStream : public Stream {
public:
    // Being read at all is the failure: it is recorded, and the caller gets an end of data so that
    // the test can go on.
    std::size_t Read(void*, std::size_t) override { ADD_FAILURE() << "read"; return 0; }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t, SeekOrigin) override { return 0; }
    // 4294967296, one more than the largest value that a 32-bit size field can hold.
    std::int64_t Size() override { return 0x100000000LL; }
};

// Fixture with an open temporary folder and one zipper that has no archive yet; each test names
// the archive itself, after setting the options it needs.
class ZipperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Sends the swap files into the test folder, where TearDown can look for them.
        zipper.SetTempDirectory(folder.Path());
    }
    // Runs while the zipper still exists, so a swap file must be gone once the addition that used
    // it is over, not only when the component is released.
    void TearDown() override { EXPECT_TRUE(FilesStartingWith(folder.Path(), "VMS").empty()); }

    // The stream lives only as long as this call. An entry therefore has to be packed within the
    // addition; a later save could no longer read its input.
    void Add(const std::string& name, const std::string& bytes) {
        MemoryStream stream(bytes);
        zipper.AddEntryFromStream(name, stream);
    }

    // The archive file once complete: additions leave its directory out.
    std::string Finished() {
        // Writes the directory and the end record behind the entries. The archive stays open, and
        // further additions may follow: the next entry then takes the place of that directory.
        zipper.Finish();
        return ReadFile(path);
    }

    // The order of these members matters. The folder must exist before the path is built from it,
    // and it must outlive the zipper, whose release may still finish the archive inside it.
    TempFolder folder;
    std::string path = folder.File("pack.zip");
    TZipper zipper;
};

TEST_F(ZipperTest, DefaultsAfterCreation) {
    // A new component is used because SetUp has already changed the temporary directory of the
    // fixture's own.
    TZipper fresh;
    EXPECT_EQ(fresh.ArchiveFileName(), "");
    EXPECT_EQ(fresh.ArchiveKind(), akUnknown);
    EXPECT_FALSE(fresh.FixedKind());
    EXPECT_EQ(fresh.CompressionMethodToUse(), smBestMethod);
    EXPECT_EQ(fresh.DeflationOption(), doNormal);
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

// The size is the sum of the parts: local header 30, name 5, data 3, directory entry 46 and name
// 5, end record 22, which makes 111. The test pins each byte except the time.
TEST_F(ZipperTest, OneStoredEntryIs111Bytes) {
    zipper.SetArchiveFileName(path);
    ASSERT_TRUE(FileExists(path));
    EXPECT_EQ(ReadFile(path), "");  // created at once, empty
    // The kind follows from the .zip extension; nothing else has set it.
    EXPECT_EQ(zipper.ArchiveKind(), akZip);
    Add("a.txt", "abc");

    const std::string file = Finished();
    ASSERT_EQ(file.size(), 111u);
    const std::string time = file.substr(10, 4);  // DOS time and date of the save
    std::string expected;
    // After the time come the CRC 0x352441C2 with its lowest byte first, both sizes as 3, a name
    // length of 5 and no extra field. The lengths are given to the string constructor because the
    // literals contain zero bytes.
    expected += std::string("PK\3\4\x0A\0\0\0\0\0", 10) + time + std::string("\xC2\x41\x24\x35\3\0\0\0\3\0\0\0\5\0\0\0", 16);
    expected += "a.txt";
    expected += "abc";
    expected += std::string("PK\1\2\x14\0\x0A\0\0\0\0\0", 12) + time + std::string("\xC2\x41\x24\x35\3\0\0\0\3\0\0\0\5\0", 14);
    expected += std::string(16, '\0');  // extra, comment, disk, attributes, offset 0
    expected += "a.txt";
    // One entry, a directory of 0x33 = 51 bytes (46 + 5) at offset 0x26 = 38 (30 + 5 + 3), and no
    // comment.
    expected += std::string("PK\5\6\0\0\0\0\1\0\1\0\x33\0\0\0\x26\0\0\0\0\0", 22);
    EXPECT_EQ(Hex(file), Hex(expected));
}

// The second local header goes to offset 38, where the directory of the finished first archive
// began, so that directory is overwritten and written anew behind the new entry.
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
    // The second entry takes 30 bytes of header, 14 of name and 5 of data, so the directory starts
    // at 87.
    EXPECT_EQ(dir.offset, 38u + 30 + 14 + 5);
    // Only the new entry, the directory and the end record were written.
    EXPECT_EQ(zipper.Archive()->LastSaveWritten(), static_cast<std::int64_t>(file.size()) - 38);
}

// The first save to a removable drive puts four bytes, "PK00", before the first entry: 111 + 4 =
// 115, and the directory moves from 38 to 42.
TEST_F(ZipperTest, RemovableDriveGetsTheMarkerOnTheFirstSaveOnly) {
    zipper.SetArchiveFileName(path);
    // The probe replaces the real question about the drive, so that the test folder counts as
    // removable. It can be set only once the archive exists.
    zipper.Archive()->SetRemovableDriveProbe([](const std::string&) { return true; });
    Add("a.txt", "abc");
    std::string file = Finished();
    ASSERT_EQ(file.size(), 115u);
    EXPECT_EQ(file.substr(0, 4), "PK00");
    Directory dir = ReadDirectory(file);
    EXPECT_EQ(dir.entries[0].offset, 4u);
    EXPECT_EQ(dir.offset, 42u);

    Add("b.txt", "de");
    file = Finished();
    // The second save drops the marker, so the first entry moves back by four bytes to offset 0,
    // and the recorded offsets must follow it.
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
    // An entry without data has no chunks to report, but a listener still gets one final 100.
    EXPECT_EQ(progress, std::vector<std::int32_t> {100});

    MemoryStream stream(std::string("abc"));
    // The position is at the end when the stream is handed over, yet all three bytes must be
    // packed: an addition starts from the beginning of its input wherever the stream stands.
    stream.Seek(0, SeekOrigin::End);
    zipper.AddEntryFromStream("full.txt", stream);

    const Directory dir = ReadDirectory(Finished());
    ASSERT_EQ(dir.count, 2);
    EXPECT_EQ(dir.entries[0].crc, 0u);
    EXPECT_EQ(dir.entries[0].compressed, 0u);
    EXPECT_EQ(dir.entries[0].uncompressed, 0u);
    // The default method tries to deflate, but an empty entry ends up stored, so it needs only
    // version 10.
    EXPECT_EQ(dir.entries[0].needed, 10);
    EXPECT_EQ(dir.entries[0].method, 0);
    EXPECT_EQ(dir.entries[1].uncompressed, 3u);
    EXPECT_EQ(dir.entries[1].crc, 0x352441C2u);
}

// Item progress is reported after each chunk of 1024 bytes, as a rounded share of the input's
// size. Archive progress counts entries instead.
TEST_F(ZipperTest, StoreProgressAndArchiveProgress) {
    std::vector<std::int32_t> item, archive;
    zipper.SetCompressionMethodToUse(smStored);
    zipper.OnArchiveItemProgress = [&](const TZipItem&, std::int32_t percent, bool&) { item.push_back(percent); };
    zipper.OnArchiveProgress = [&](std::int32_t percent, bool&) { archive.push_back(percent); };
    zipper.SetArchiveFileName(path);
    Add("a.bin", std::string(3000, 'x'));  // chunks of 1024: 34.13 -> 34, 68.27 -> 68, 100
    EXPECT_EQ(item, (std::vector<std::int32_t> {34, 68, 100}));
    item.clear();
    Add("tie.bin", std::string(8192, 'x'));  // 12.5, 25, 37.5, ...: halves go to the even neighbour
    // The ties show the rounding: 12.5 gives 12 and 62.5 gives 62, while 37.5 gives 38 and 87.5
    // gives 88.
    EXPECT_EQ(item, (std::vector<std::int32_t> {12, 25, 38, 50, 62, 75, 88, 100}));
    archive.clear();
    Add("b.bin", "y");
    // The entries share the first 90 percent, so with three of them each is worth 30. The closing
    // 100 comes when the save is complete.
    EXPECT_EQ(archive, (std::vector<std::int32_t> {30, 60, 90, 100}));
}

// Names are compared without regard to case and after backslashes have become slashes. A duplicate
// does not throw: the caller learns of it from the failure event only, with code 7.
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
    // Only the first addition has saved. The refused one raises no OnSave, and neither does
    // Finish.
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(SameBytes(ReadFile(path), before));
    EXPECT_EQ(zipper.Archive()->Count(), 1);
}

// With soReplace a name that matches apart from case takes over the existing item: it keeps its
// place and the spelling "a.txt", while the data is that of the new input.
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
    // The data lies behind the 30 bytes of local header and the 5 of the name. It can be compared
    // directly because so short a text is stored.
    EXPECT_EQ(file.substr(dir.entries[0].offset + 30 + 5, 14), "second, longer");
}

// Without a fixed kind the extension decides, even though SetArchiveKind was called before. With a
// fixed kind any extension will do, but the name must be a full path. Each refusal must leave no
// archive object and no file.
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
        // A case without a message is the one where the name is acceptable but its folder does not
        // exist, so the error comes from creating the file and names it.
        const std::string expected = c.message ? c.message : "Cannot create file " + c.name;
        EXPECT_TRUE(Throws<Error>([&] { z.SetArchiveFileName(c.name); }, expected)) << c.name;
        EXPECT_EQ(z.Archive(), nullptr);
        EXPECT_FALSE(FileExists(c.name)) << c.name;
        // A relative name would have created its file in the current directory, so that place is
        // checked as well.
        EXPECT_FALSE(FileExists(ExpandFileName(c.name)));
    }

    // Without an archive name there is nothing to add to, and the addition is refused at once.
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
    // In the first case two folders are followed by four "..", which ends two levels above the
    // root; in the second, one folder and three. Removing dots takes away leading ones only, so
    // "a/../../x.txt" still climbs. Stripping "D:\" leaves "a:b.txt", refused although it has no
    // dots, and a lone separator is absolute.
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
    // The ordinary addition has raised both events, so the count starts again here. It must stay 0
    // through Finish and every refused name, since the refusal comes before any confirmation or
    // save.
    events = 0;
    const std::string before = Finished();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        zipper.SetStoreOptions(c.options);
        // Pins the stored form on its own first, so that a change in the stripping rules shows up
        // here and not only as a different error message.
        EXPECT_EQ(zipper.Archive()->StoredName(c.entry), c.stored);
        EXPECT_TRUE(Throws<EZipUnsafeName>(
            [&] { Add(c.entry, "x"); },
            std::string("Entry name \"") + c.stored + "\" is absolute or climbs above the archive's root"));
        EXPECT_EQ(zipper.Archive()->Count(), 1);
        EXPECT_TRUE(SameBytes(ReadFile(path), before));
    }
    EXPECT_EQ(events, 0);
}

TEST_F(ZipperTest, FixedKindCreatesAPackageWithAnyExtension) {
    const std::string package = folder.File("pack.vnp");
    // Both the flag and the kind must be set before the name is given, as the name is judged by
    // them when the archive is opened; .vnp alone would be an unhandled type.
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
    // The working directory belongs to the whole process, so the test remembers it here and goes
    // back at the end.
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(folder.Path().c_str()), 0);
    ASSERT_EQ(RunCommand("mkdir -p D:/out"), 0);
    {
        // The inner block releases both components while the working directory is still the test
        // folder: on this host their archive name is relative to it.
        TZipper unknown;
        EXPECT_THROW(unknown.SetArchiveFileName("D:\\out\\pack.vnp"), EUnhandledType);
        EXPECT_FALSE(FileExists("D:/out/pack.vnp"));
        TZipper fixed;
        fixed.SetFixedKind(true);
        fixed.SetArchiveKind(akZip);
        // A name with a drive counts as a full path, and its backslashes become the host's
        // separators, so the file appears inside the folder "D:".
        fixed.SetArchiveFileName("D:\\out\\pack.vnp");
        EXPECT_TRUE(FileExists("D:/out/pack.vnp"));
    }
    ASSERT_EQ(::chdir(here), 0);
}

TEST(ZipErrors, CodesAndMessages) {
    struct Case {
        // The cases hold the base class by value, which cuts off the derived part. Code and
        // message must therefore both live in EArchiveException for the checks to pass.
        EArchiveException error;
        std::int32_t code;
        const char* message;
    };
    // EBadStream puts "Invalid Stream" and a line break before the error that caused it; when that
    // error carries a reason of its own, message and reason are joined with a colon.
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
    // Code 7 reaches the caller through the failure event and not as one of the exceptions listed
    // above, so its text is looked up directly.
    EXPECT_STREQ(ZipMessage(7), "Cannot insert file - duplicates stored name");
}

TEST_F(ZipperTest, MadeByMarksNamesOutsideAscii) {
    zipper.SetArchiveFileName(path);
    Add("Textures\\caf\xE9.jpg", "x");
    Add("Textures\\plain.jpg", "y");
    const Directory dir = ReadDirectory(Finished());
    // The high byte becomes 0x0B as soon as the name holds a byte outside ASCII; the low byte,
    // 0x14, is the same for both entries. The byte 0xE9 itself is stored unchanged.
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
        // The expected values go through the same conversion as the archive's, so the check does
        // not depend on the time zone of the machine.
        DosDateTime(stream.ModificationTime(), time, date);
        const Directory dir = ReadDirectory(Finished());
        EXPECT_EQ(dir.entries[0].time, time);
        EXPECT_EQ(dir.entries[0].date, date);
        // A DOS date keeps the year in its top seven bits, counted from 1980, so 2017 is 37. A
        // date in mid-July has the same year in every time zone.
        EXPECT_EQ(dir.entries[0].date >> 9, 2017 - 1980);
    }
}

// With a fixed date and time, entries from memory get it instead of the
// moment of the save, and the same input makes the same archive; disk files
// keep their own time.
TEST_F(ZipperTest, AFixedDateTimeMakesPackagesReproducible) {
    // DOS times count in steps of two seconds, so an even number of seconds is kept exactly.
    const DateTime fixed {2020, 6, 15, 12, 30, 10};
    std::uint16_t fixedTime = 0, fixedDate = 0;
    DosDateTime(fixed, fixedTime, fixedDate);
    const std::string texture = folder.File("wall.jpg");
    WriteFile(texture, "not really a picture");
    const utimbuf times {1500000000, 1500000000};  // mid-July 2017
    ASSERT_EQ(::utime(texture.c_str(), &times), 0);

    std::string files[2];
    for (int run = 0; run < 2; ++run) {
        // The two runs write under different names. The archives can still be equal byte for byte
        // because an archive does not contain its own file name.
        const std::string package = folder.File("run" + std::to_string(run) + ".zip");
        TZipper z;
        z.SetTempDirectory(folder.Path());
        z.SetArchiveFileName(package);
        z.SetFixedDateTime(fixed);  // on the open archive too
        MemoryStream scene(TextBytes(5000, 1));
        z.AddEntryFromStream("Map Files\\scene.vxs", scene);
        // A disk file brings its own modification time, which wins over the fixed one; the last
        // check of the test relies on that.
        FileStream file(texture, FileMode::OpenRead, ShareMode::DenyWrite);
        z.AddEntryFromStream("Textures\\wall.jpg", file);
        z.Finish();
        files[run] = ReadFile(package);
    }
    EXPECT_TRUE(SameBytes(files[1], files[0]));
    const Directory dir = ReadDirectory(files[0]);
    ASSERT_EQ(dir.count, 2);
    EXPECT_EQ(dir.entries[0].time, fixedTime);
    EXPECT_EQ(dir.entries[0].date, fixedDate);
    EXPECT_EQ(dir.entries[1].date >> 9, 2017 - 1980);
}

TEST_F(ZipperTest, LoadOwnArchiveAndAppend) {
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");
    Add("dir\\b.txt", TextBytes(20000, 1));
    // Closing finishes the file, so a second component can load it from disk and the bytes read
    // next are complete.
    zipper.SetArchiveFileName("");
    const std::string before = ReadFile(path);

    TZipper reopened;
    reopened.SetTempDirectory(folder.Path());
    reopened.SetArchiveFileName(path);
    TZipArchive& archive = *reopened.Archive();
    ASSERT_EQ(archive.Count(), 2);
    EXPECT_EQ(archive.Item(1).FileName, "dir/b.txt");
    // An item keeps two forms of its name: the stored one with slashes and the disk form with
    // backslashes.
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
    // The new entry starts where the old directory stood. All bytes before that point must be
    // unchanged, and the save must have written exactly those from there to the end.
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
    // 35 is the end of a.txt's name, 30 + 5, which is where an extra field belongs. Its length
    // goes into the header field at 28, set in the next line.
    std::string file = plain.substr(0, 35) + extra + plain.substr(35);
    file[28] = 8;
    // The directory's offset is in the end record at 16, six bytes before the end of the file. The
    // entries take 38 and 40 bytes, so it was 78 and is now 86.
    const std::size_t directory = LE32(plain, plain.size() - 6) + 8;
    // The first directory entry takes 46 + 5 bytes, and an entry keeps its local offset at 42, so
    // the field to change is at 86 + 51 + 42 = 179.
    const std::size_t secondOffset = directory + 46 + 5 + 42;
    // b.txt moves from 38 to 46. This value and the directory's 86 both fit in the lowest byte, so
    // changing one byte is enough.
    file[secondOffset] = static_cast<char>(file[secondOffset] + 8);
    file[file.size() - 6] = static_cast<char>(directory);
    WriteFile(path, file);

    zipper.SetArchiveFileName(path);
    Add("c.txt", "more");
    const std::string after = Finished();
    const Directory dir = ReadDirectory(after);
    ASSERT_EQ(dir.count, 3);
    // The first 78 bytes equal the archive as it was before the extra field went in: the save has
    // dropped the field and moved b.txt back to 38.
    EXPECT_TRUE(SameBytes(after.substr(0, dir.entries[2].offset), plain.substr(0, LE32(plain, plain.size() - 6))));
    EXPECT_EQ(after.substr(dir.entries[2].offset + 35, 4), "more");
}

// Other writers' entries with flag bit 3 are copied so that header and data
// agree: a stored entry loses the bit and carries its CRC and sizes in the
// local header, with no descriptor behind its data; an encrypted one keeps the
// bit (it decides what its encryption header checks) and a descriptor. The
// bytes before the first entry stay, and the offsets count them.
TEST_F(ZipperTest, CopiedEntriesAgreeWithTheirFlags) {
    // The numbers in the cases are the flags: 8 is bit 3 alone, 9 adds bit 0, the mark of an
    // encrypted entry.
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
    // The descriptor that remains has 12 bytes: CRC and two sizes of four bytes each, with no
    // signature before them.
    const std::size_t descriptors[] = {0, 0, 12, 0, 0};
    // Walks the file from one entry to the next, starting behind the leading bytes. Each entry
    // must begin exactly where the previous one, with its descriptor if it has one, has ended.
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
            // A descriptor starts with the CRC, which must agree with the one in the local header
            // at 14.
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
    // A directory entry of 46 zero bytes in which nothing but the signature is spoilt. The end
    // record used with it gives a directory of 0x2E = 46 bytes at offset 0, which fits, so the
    // signature alone must cause the refusal.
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
        // A file that is refused may be the user's own document, so it must not be changed by the
        // attempt to open it.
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
    // The length goes into the end record's last two bytes, low byte first: 3000 is 0x0BB8, so B8
    // and then 0B.
    file[file.size() - 2] = static_cast<char>(comment.size() & 0xFF);
    file[file.size() - 1] = static_cast<char>(comment.size() >> 8);
    WriteFile(path, file + comment);

    zipper.SetArchiveFileName(path);
    ASSERT_EQ(zipper.Archive()->Count(), 1);
    EXPECT_EQ(zipper.Archive()->Footer().ZipComment, comment);
    Add("b.txt", "de");
    const std::string after = Finished();
    EXPECT_EQ(after.substr(after.size() - comment.size()), comment);
    // The end record starts 22 bytes before the comment and keeps the total at 10, hence 12 bytes
    // before it. ReadDirectory cannot be used here because it expects the end record to be the
    // last thing in the file.
    EXPECT_EQ(LE16(after, after.size() - comment.size() - 12), 2);  // entries in total
}

// The archive can be opened and its items listed. The refusal comes with the first addition, which
// must leave both the file and the list as they were.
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

// Each cut loses at least the last byte of the end record, so no length may be accepted. Opening
// and adding are tried together, and the same error is expected whichever of them notices.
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
    // The seed is constant, so a round that fails damages the same bytes on the next run and can
    // be looked into.
    std::mt19937 generator(7);
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::string bytes = whole;
        // One to four bytes are overwritten. The new value may equal the old one, so a round can
        // also leave the archive intact.
        const int flips = 1 + static_cast<int>(generator() % 4);
        for (int k = 0; k < flips; ++k) bytes[generator() % bytes.size()] = static_cast<char>(generator());
        WriteFile(damaged, bytes);
        // Damage is either refused, as no archive or (in the disk number) as a
        // spanned one, with the file left as it was; or it lies where nothing
        // looks (entry data, times, attributes) and the entry is added.
        std::string refusal;
        {
            // The component is released before the file is compared, so its release must not write
            // to a refused archive either.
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
                // No other kind of error is acceptable, whatever the damage was.
                ADD_FAILURE() << "round " << round << ": " << error.what();
            }
        }
        if (!refusal.empty()) {
            ++refused;
            EXPECT_TRUE(SameBytes(ReadFile(damaged), bytes)) << "round " << round;
        } else {
            // Where the addition went through, the finished file must at least be one that can be
            // opened again.
            TZipper reopened;
            EXPECT_NO_THROW(reopened.SetArchiveFileName(damaged)) << "round " << round;
        }
    }
    // Guards against a test that has stopped testing: some of the rounds must have hit bytes that
    // matter.
    EXPECT_GT(refused, 0);
}

// A save that cannot write the file leaves the archive it was: the room for
// the new image is taken before the file changes. The message names the file
// and the system's reason, which the error also carries apart.
::testing::Matcher<std::function<void()>> FailsToWrite(const std::string& file, const std::string& reason) {
    // Calls the function under test and checks the type, the whole message and the separate reason
    // together. As it matches a std::function, the caller can use it with EXPECT_THAT or evaluate
    // it by hand.
    return ::testing::Throws<EBadStream>(::testing::AllOf(
        ::testing::Property(&EBadStream::what, ::testing::StrEq("Invalid Stream\r\nCannot write file " + file + ": " + reason)),
        ::testing::Property(&EBadStream::Reason, reason)));
}

TEST_F(ZipperTest, AFileSizeLimitLeavesTheArchiveAsItWas) {
    zipper.SetCompressionMethodToUse(smStored);
    zipper.SetArchiveFileName(path);
    // With headers, directory and end record the archive takes 140,108 bytes, which is under the
    // limit set below; the next 20,000 bytes of data go over it.
    Add("a.bin", RandomBytes(140000, 1));
    const std::string before = Finished();

    // Files may not grow past 150,000 bytes.
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // A write past the limit raises SIGXFSZ, which ends the process by default. Once it is
    // ignored, the write fails with an error instead, and that is what the archive has to handle.
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // Only the soft limit is lowered, so the process can raise it again afterwards without special
    // rights.
    limited.rlim_cur = 150000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The outcome is kept as a value and judged only after limit and signal are restored, because
    // both act on the whole process, the test's own output files included.
    const ::testing::AssertionResult failed = [&]() -> ::testing::AssertionResult {
        ::testing::StringMatchResultListener listener;
        const std::function<void()> add = [&] { Add("b.bin", RandomBytes(20000, 2)); };
        if (::testing::ExplainMatchResult(FailsToWrite(path, "File too large"), add, &listener)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << listener.str();
    }();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    EXPECT_TRUE(failed);

    EXPECT_TRUE(SameBytes(ReadFile(path), before));
    EXPECT_EQ(zipper.Archive()->Count(), 1);
    // With the limit gone the same component must work again, and its archive must show no trace
    // of b.bin.
    Add("c.bin", "c");
    EXPECT_EQ(ReadDirectory(Finished()).count, 2);
}

// A medium of the tests' own for the archive file: it holds capacity bytes
// (what goes beyond fails as on a full disk; a reservation first takes what
// there is) and counts the bytes read and written.
struct Medium {
    // Capacity limits how far the archive file may reach, not the sum of the writes. The counters
    // are set back by the tests themselves; a write that fails part of the way adds nothing to
    // them.
    std::int64_t capacity = std::numeric_limits<std::int64_t>::max();
    std::int64_t read = 0;
    std::int64_t written = 0;
    bool outOfMemory = false;  // every write fails for want of memory

    // The opener and the files it opens refer back to this object, so it must outlive their use.
    TArchiveFileOpener Opener();
};

class FullMedium : public TArchiveFile {
public:
    FullMedium(std::unique_ptr<TArchiveFile> file, Medium& medium) : file_(std::move(file)), medium_(medium) {}
    const std::string& FileName() const override { return file_->FileName(); }
    std::int64_t Size() override { return file_->Size(); }
    std::size_t ReadAt(std::int64_t offset, void* buffer, std::size_t count) override {
        const std::size_t n = file_->ReadAt(offset, buffer, count);
        medium_.read += static_cast<std::int64_t>(n);
        return n;
    }
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
        // Fails before any byte is written, unlike a full medium.
        if (medium_.outOfMemory) throw std::bad_alloc();
        if (offset + static_cast<std::int64_t>(count) > capacity_) {
            // Fills the remaining room before failing, as a disk does. With a capacity of 100, a
            // write of 30 bytes at 90 leaves 10 of them behind, and the archive has to undo that.
            if (offset < capacity_) file_->WriteAt(offset, buffer, static_cast<std::size_t>(capacity_ - offset));
            Full();
        }
        file_->WriteAt(offset, buffer, count);
        medium_.written += static_cast<std::int64_t>(count);
    }
    void Reserve(std::int64_t size) override {
        if (size > capacity_) {
            // A failed reservation leaves the file grown to the full capacity, so the archive must
            // also cut it back to its earlier size.
            if (file_->Size() < capacity_) file_->SetSize(capacity_);
            Full();
        }
        file_->Reserve(size);
    }
    void SetSize(std::int64_t size) override {
        if (size > capacity_) Full();
        file_->SetSize(size);
    }

private:
    [[noreturn]] void Full() const {
        // Message and reason are passed separately, as for a real system error, so FailsToWrite
        // can check both.
        throw Error("Cannot write file " + FileName(), "No space left on device");
    }
    std::unique_ptr<TArchiveFile> file_;
    Medium& medium_;
    // A reference and not a copy, so that a test can change the medium's room after the archive
    // has been opened. It is bound through medium_.
    const std::int64_t& capacity_ = medium_.capacity;
};

TArchiveFileOpener Medium::Opener() {
    return [this](const std::string& name, FileMode mode, ShareMode share) {
        return std::make_unique<FullMedium>(OpenArchiveFile(name, mode, share), *this);
    };
}

TEST_F(ZipperTest, AFullMediumLeavesTheArchiveAsItWas) {
    const std::string entry = RandomBytes(20000, 2);
    // The same archive on a medium without limit gives the size needed.
    std::int64_t needed = 0;
    {
        // The needed size is measured on a real file and not calculated: 38 bytes for a.txt,
        // 20,035 for b.bin, a directory of two entries of 51 bytes and the end record of 22, in
        // all 20,197.
        TZipper unlimited;
        unlimited.SetTempDirectory(folder.Path());
        unlimited.SetCompressionMethodToUse(smStored);
        const std::string reference = folder.File("reference.zip");
        unlimited.SetArchiveFileName(reference);
        for (const auto& [name, bytes] : {std::pair<const char*, std::string> {"a.txt", "abc"}, {"b.bin", entry}}) {
            MemoryStream stream(bytes);
            unlimited.AddEntryFromStream(name, stream);
        }
        unlimited.SetArchiveFileName("");
        needed = static_cast<std::int64_t>(ReadFile(reference).size());
    }

    Medium medium;
    std::int64_t& capacity = medium.capacity;
    zipper.SetCompressionMethodToUse(smStored);
    zipper.SetArchiveFileName(path);
    // Set after the name is given, because there is no archive object before that. The empty file
    // has been created by then in the ordinary way; later saves go through the medium.
    zipper.Archive()->SetFileOpener(medium.Opener());
    Add("a.txt", "abc");
    const std::string before = Finished();
    // The finished archive has 111 bytes, so the four rooms tried are 111, 121, 20,146 and 20,196
    // bytes.
    const auto size = static_cast<std::int64_t>(before.size());
    // No room at all; for part of the new local header; for the new entry's
    // data but not the directory; for all but the last byte.
    for (const std::int64_t room : {size, size + 10, size + 35 + 20000, needed - 1}) {
        SCOPED_TRACE(room);
        capacity = room;
        // The last two rooms hold the whole entry, yet the addition must fail: it takes room for
        // the directory too, even though the directory is written only by Finish. Otherwise the
        // error would come when the old directory is already overwritten.
        EXPECT_THAT([&] { Add("b.bin", entry); }, FailsToWrite(path, "No space left on device"));
        EXPECT_TRUE(SameBytes(ReadFile(path), before));
        EXPECT_EQ(zipper.Archive()->Count(), 1);
    }
    // Exactly enough room must do; the archive may not ask for a byte more than the finished file
    // has.
    capacity = needed;
    Add("b.bin", entry);
    const Directory dir = ReadDirectory(Finished());
    ASSERT_EQ(dir.count, 2);
    EXPECT_EQ(static_cast<std::int64_t>(ReadFile(path).size()), needed);
}

// Memory that runs out while the file is written is reported as that, not
// as a fault of the stream, and the archive stays as it was.
TEST_F(ZipperTest, MemoryThatRunsOutWhileWritingKeepsItsClass) {
    Medium medium;
    zipper.SetCompressionMethodToUse(smStored);
    zipper.SetArchiveFileName(path);
    zipper.Archive()->SetFileOpener(medium.Opener());
    Add("a.txt", "abc");
    medium.outOfMemory = true;
    EXPECT_THROW(Add("b.txt", "def"), std::bad_alloc);
    // With memory available again Finish can write the directory, and b.txt must no longer be in
    // the list.
    medium.outOfMemory = false;
    EXPECT_EQ(ReadDirectory(Finished()).count, 1);
}

// An addition reads none of the entries before it and writes its own alone
// (the directory waits for Finish), however many there are; its save reports
// each percentage once, not once for every entry.
TEST_F(ZipperTest, AnAdditionCostsTheSameWhateverCameBefore) {
    Medium medium;
    std::vector<std::int32_t> progress;
    zipper.OnArchiveProgress = [&](std::int32_t percent, bool&) { progress.push_back(percent); };
    zipper.SetCompressionMethodToUse(smStored);
    zipper.SetArchiveFileName(path);
    zipper.Archive()->SetFileOpener(medium.Opener());
    constexpr int kEntries = 300;
    for (int i = 0; i < kEntries; ++i) {
        medium.read = medium.written = 0;
        progress.clear();
        // The names run from t1000 to t1299, all five characters long, so each addition must write
        // the same 135 bytes.
        Add("t" + std::to_string(1000 + i), RandomBytes(100, static_cast<std::uint32_t>(i)));
        SCOPED_TRACE(i);
        EXPECT_EQ(medium.read, 0);
        EXPECT_EQ(medium.written, 30 + 5 + 100);
    }
    // The log holds the last addition only. Its 300 entries are worth 0.3 percent each, so
    // rounding gives every value from 0 to 90 several times over, and each may be reported just
    // once before the closing 100.
    std::vector<std::int32_t> percentages;
    for (std::int32_t p = 0; p <= 90; ++p) percentages.push_back(p);
    percentages.push_back(100);
    EXPECT_EQ(progress, percentages);
    EXPECT_EQ(ReadDirectory(Finished()).count, kEntries);
}

// The component's release finishes the file, and raises nothing should that
// fail.
TEST_F(ZipperTest, ReleaseFinishesTheArchive) {
    {
        TZipper z;
        z.SetTempDirectory(folder.Path());
        z.SetArchiveFileName(path);
        MemoryStream a(std::string("abc"));
        z.AddEntryFromStream("a.txt", a);
        // The entry, and room for the directory behind it.
        const std::string open = ReadFile(path);
        // The entry's bytes are in the file as soon as the addition returns, while the end record
        // is still absent. Only the release at the end of this block completes the file.
        EXPECT_EQ(open.substr(30, 8), "a.txtabc");
        EXPECT_EQ(open.find(std::string("PK\5\6", 4)), std::string::npos);
    }
    EXPECT_EQ(ReadFile(path).size(), 111u);
    EXPECT_EQ(ReadDirectory(ReadFile(path)).count, 1);

    // Removed so that the second part starts a new archive and does not load the one just
    // finished.
    RemoveFile(path);
    Medium medium;
    {
        TZipper z;
        z.SetTempDirectory(folder.Path());
        z.SetArchiveFileName(path);
        z.Archive()->SetFileOpener(medium.Opener());
        MemoryStream a(std::string("abc"));
        z.AddEntryFromStream("a.txt", a);
        // From here on nothing can be written, so the release must fail to finish the file, and
        // its error must not leave the destructor.
        medium.capacity = 0;  // a medium that fails outright
    }
    // Shows that the addition did go through the medium, so that the release met the missing room
    // and the test did not pass for want of a write.
    EXPECT_GT(medium.written, 0);
}

// A small file system of its own, where the test may mount one (as root).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& folder) : folder_(folder) {
        ::mkdir(folder.c_str(), 0700);
        // Mounting needs rights that the test may lack. A refusal is kept as text, so that the
        // test can skip itself and say why.
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted_) refusal_ = std::strerror(errno);
    }
    ~SmallFileSystem() {
        // A detached unmount works even if a file is still open there. It must happen before the
        // enclosing temporary folder is removed.
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Refusal() const { return refusal_; }

private:
    std::string folder_;
    bool mounted_ = false;
    std::string refusal_;
};

TEST_F(ZipperTest, AFullFileSystemLeavesTheArchiveAsItWas) {
    // Declared before both zippers, so it is unmounted after they have been released.
    SmallFileSystem small(folder.File("small"));
    if (!small.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted: " << small.Refusal();
    const std::string package = folder.File("small/pack.zip");
    {
        TZipper z;
        z.SetTempDirectory(folder.Path());
        z.SetCompressionMethodToUse(smStored);
        z.SetArchiveFileName(package);
        std::string before;
        int added = 0;
        // The file system holds 65,536 bytes and each entry brings 10,000, so it must run full
        // long before the twentieth; the bound only keeps a broken test from running on.
        for (; added < 20; ++added) {
            before = ReadFile(package);
            MemoryStream stream(RandomBytes(10000, static_cast<std::uint32_t>(added)));
            bool failed = false;
            // The matcher says no both when nothing is thrown and when the wrong error is. The
            // flag tells these apart: without an error the loop goes on, with one the match must
            // have succeeded.
            const std::function<void()> add = [&] {
                try {
                    z.AddEntryFromStream("t" + std::to_string(added), stream);
                } catch (...) {
                    failed = true;
                    throw;
                }
            };
            const bool full = ::testing::Value(add, FailsToWrite(package, "No space left on device"));
            if (failed) {
                EXPECT_TRUE(full);
                break;
            }
        }
        ASSERT_LT(added, 20) << "the file system never ran full";
        EXPECT_GT(added, 0);
        // Raised with the file complete: the entries as they were, and the
        // directory of them where the failed one was to go.
        const std::string after = ReadFile(package);
        const Directory dir = ReadDirectory(after);
        EXPECT_EQ(dir.count, added);
        // Compared only up to the directory: the earlier copy was read from an unfinished archive,
        // which has none yet.
        EXPECT_TRUE(SameBytes(after.substr(0, dir.offset), before.substr(0, dir.offset)));
        EXPECT_EQ(z.Archive()->Count(), added);
    }
    TZipper reopened;
    // Opened after the first component is released, to show that the file is usable after the
    // failure and not merely correct in its memory.
    reopened.SetArchiveFileName(package);
    EXPECT_EQ(reopened.Archive()->Count(), static_cast<int>(ReadDirectory(ReadFile(package)).count));
}

TEST_F(ZipperTest, FailedCompressionDropsOnlyThatEntry) {
    std::vector<std::string> failures;
    // These expectations hold for each failure in this test, the later ones included: an error
    // from an input is not one of the archive's own, so it comes as ecUnhandled with code 0.
    zipper.OnProcessItemFailure = [&](const TZipItem& item, TProcessType, TErrorClass errorClass, std::int32_t code,
                                      const std::string& message) {
        EXPECT_EQ(errorClass, ecUnhandled);
        EXPECT_EQ(code, 0);
        failures.push_back(item.FileName + ": " + message);
    };
    zipper.SetCompressionMethodToUse(smStored);
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");

    // Fails in the middle, after part of the input has been read, so a partly packed entry has to
    // be thrown away.
    FailingStream broken(RandomBytes(50000, 3), 20000);
    // The stream's own error reaches the caller unchanged, in addition to the event.
    EXPECT_TRUE(Throws<Error>([&] { zipper.AddEntryFromStream("broken.bin", broken); }, "Stream read error"));
    EXPECT_EQ(failures, std::vector<std::string> {"broken.bin: Stream read error"});
    // The error was raised with the file complete: the archive of the other
    // entries, without the dropped entry's bytes.
    const std::string before = ReadFile(path);
    EXPECT_EQ(before.size(), 111u);
    EXPECT_EQ(ReadDirectory(before).count, 1);
    EXPECT_EQ(zipper.Archive()->Count(), 1);

    // An input that delivers other than the bytes its size announced would
    // be packed cut short or with bytes of a later state.
    for (const TZipSupportedMethod method : {smStored, smDeflated, smBestMethod}) {
        zipper.SetCompressionMethodToUse(method);
        // Both directions matter: a size 10 too large would leave the entry short, and one 10 too
        // small would cut the data off.
        for (const std::int64_t error : {10, -10}) {
            SCOPED_TRACE(error);
            MisreportedStream misreported(TextBytes(5000, 4), error);
            EXPECT_THROW(zipper.AddEntryFromStream("moving.txt", misreported), Error);
            EXPECT_TRUE(SameBytes(ReadFile(path), before));
        }
    }
    // A disk file that another program writes meanwhile: the message names it.
    const std::string texture = folder.File("moving.jpg");
    WriteFile(texture, TextBytes(5000, 5));
    for (const std::int64_t error : {10, -10}) {
        SCOPED_TRACE(error);
        GrowingFile moving(texture, error);
        EXPECT_TRUE(Throws<Error>([&] { zipper.AddEntryFromStream("moving.jpg", moving); },
                                  "Cannot read file " + texture + ": it changed size while it was read"));
        EXPECT_TRUE(SameBytes(ReadFile(path), before));
    }
    zipper.SetCompressionMethodToUse(smStored);
    EndlessStream endless;
    EXPECT_THROW(zipper.AddEntryFromStream("zero", endless), Error);
    // The stream announces 0 bytes, so the surplus must be noticed within the first small read and
    // not by reading until the data ends.
    EXPECT_LE(endless.BytesRead(), 4096u);
    EXPECT_TRUE(SameBytes(ReadFile(path), before));

    Add("c.txt", "fine");
    const Directory dir = ReadDirectory(Finished());
    ASSERT_EQ(dir.count, 2);
    EXPECT_EQ(dir.entries[1].name, "c.txt");
    // The new entry follows directly behind a.txt: none of the failed additions has left a gap.
    EXPECT_EQ(dir.entries[1].offset, 38u);
}

TEST_F(ZipperTest, FailingSwapWriteDropsTheEntry) {
    zipper.SetCompressionMethodToUse(smStored);
    zipper.SetArchiveFileName(path);
    // Swap storage is replaced by a stream that accepts no byte, which is how a full disk appears
    // to the writer.
    zipper.Archive()->SetSwapOpener([](const std::string&) {
        class NoSpace : public MemoryStream {
            std::size_t Write(const void*, std::size_t) override { return 0; }
        };
        return std::make_unique<NoSpace>();
    });
    // Succeeds with the same useless swap storage, because so small an entry stays in memory. The
    // 300,000 bytes that follow do not.
    Add("a.txt", "abc");
    const std::string before = Finished();
    // Only the start of the message is compared, as the rest of the swap file's name is generated.
    EXPECT_THAT([&] { Add("big.bin", RandomBytes(300000, 4)); },
                ::testing::ThrowsMessage<EVMSWriteFail>(
                    ::testing::StartsWith("VMS: Failed to write 4096 bytes to swap file " + folder.Path() + "/VMS")));
    EXPECT_TRUE(SameBytes(ReadFile(path), before));
    EXPECT_TRUE(FilesStartingWith(folder.Path(), "VMS").empty());
}

// Three megabytes are more than is kept in memory, so the data travels through swap files and must
// come back whole; TearDown then checks that none of them remains.
TEST_F(ZipperTest, LargeEntriesPassThroughSwapFiles) {
    zipper.SetCompressionMethodToUse(smStored);
    zipper.SetArchiveFileName(path);
    const std::string big = RandomBytes(3 * 1024 * 1024, 5);
    Add("big.bin", big);
    Add("small.txt", "s");
    const std::string file = Finished();
    const Directory dir = ReadDirectory(file);
    ASSERT_EQ(dir.count, 2);
    // 30 bytes of header and 7 of name come before the data.
    EXPECT_TRUE(SameBytes(file.substr(30 + 7, big.size()), big));
    EXPECT_EQ(dir.entries[0].compressed, big.size());
}

TEST_F(ZipperTest, ArchivesBeyondTheFormatsLimitsAreRefused) {
    zipper.SetArchiveFileName(path);
    // Lowers the number of entries to three so that the limit can be reached quickly. The message
    // still names the format's own 65535.
    zipper.Archive()->SetFormatLimits(3, 0xFFFFFFFFu);
    Add("1", "a");
    Add("2", "b");
    Add("3", "c");
    // Each of the three entries takes 32 bytes, so the directory starts at 96. A fourth with 100
    // bytes of data would end at 96 + 30 + 1 + 100 = 227, which the lowered offset limit below
    // refuses.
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
    // Finish runs with the aborting handler already in place and still completes; the abort takes
    // effect in the addition that follows.
    const std::string before = Finished();
    EXPECT_THROW(Add("c.txt", "x"), EUserAbort);
    EXPECT_TRUE(SameBytes(ReadFile(path), before));
    EXPECT_EQ(zipper.Archive()->Count(), 2);
    zipper.OnArchiveProgress = nullptr;

    // A local header that no longer matches: the first save after the
    // archive is opened checks its entries, and finds it.
    std::string damaged = before;
    // Offset 38 is the first byte of b.txt's local header, the P of its signature.
    damaged[38] = 'X';
    // Closed before the file is replaced, so that the component has nothing of its own left to
    // write over the damaged copy.
    zipper.SetArchiveFileName("");
    WriteFile(path, damaged);
    // Opening reads the directory only, so the damage is not noticed here but by the addition.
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
    // The directory's offset, from the end record's field six bytes before the end of the file.
    const std::size_t centralAt = LE32(one, one.size() - 6);
    std::string shared = one.substr(0, centralAt);
    // A hundred copies of one directory entry, 46 + 7 = 53 bytes each, all pointing to the same
    // local header.
    for (int i = 0; i < 100; ++i) shared += one.substr(centralAt, 46 + 7);
    std::string end = one.substr(one.size() - 22);
    // Both counts become 100 and the size 5300, which is 0x14B4, so B4 and then 14. The
    // directory's offset stays valid because the data before it is unchanged.
    end[8] = end[10] = 100;
    end[12] = static_cast<char>(100 * 53 & 0xFF);
    end[13] = static_cast<char>(100 * 53 >> 8);
    shared += end;
    WriteFile(path, shared);
    zipper.SetArchiveFileName(path);
    // Loading accepts such a directory; the save is what must refuse it.
    ASSERT_EQ(zipper.Archive()->Count(), 100);
    EXPECT_THROW(Add("c.txt", "x"), EZipInvalid);
    EXPECT_TRUE(SameBytes(ReadFile(path), shared));
}

// The incremental save must leave exactly the bytes that a full rewrite writes,
// whether the archive is finished after every addition or at the end only.
TEST_F(ZipperTest, IncrementalSaveEqualsFullRewrite) {
    // Three archives get the same inputs: the fixture's is finished after every addition, one is
    // rewritten in full by each save, and one is finished only at the end.
    TZipper full, deferred;
    full.SetTempDirectory(folder.Path());
    deferred.SetTempDirectory(folder.Path());
    const std::string fullPath = folder.File("full.zip"), deferredPath = folder.File("deferred.zip");
    zipper.SetArchiveFileName(path);
    full.SetArchiveFileName(fullPath);
    full.Archive()->SetIncrementalSave(false);
    deferred.SetArchiveFileName(deferredPath);

    // File inputs, so that both archives get the same dates.
    struct Input {
        const char* name;
        std::string bytes;
        bool fails;
    };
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
        for (TZipper* z : {&zipper, &full, &deferred}) {
            if (input.fails) {
                // The input that fails gets a stream of its own for each archive, and all three
                // must drop the entry and go on alike.
                FailingStream stream(input.bytes, 100);
                EXPECT_THROW(z->AddEntryFromStream(input.name, stream), Error);
            } else {
                FileStream stream(source, FileMode::OpenRead, ShareMode::DenyWrite);
                z->AddEntryFromStream(input.name, stream);
            }
        }
        zipper.Finish();
        // The full rewrite leaves a complete archive after each addition, so it can be compared
        // without a Finish of its own.
        ASSERT_TRUE(SameBytes(ReadFile(path), ReadFile(fullPath))) << input.name;
        written += zipper.Archive()->LastSaveWritten();
    }
    deferred.Finish();
    EXPECT_TRUE(SameBytes(ReadFile(deferredPath), ReadFile(fullPath)));
    // Seven inputs, less the one that fails and the one whose name is a duplicate.
    EXPECT_EQ(ReadDirectory(ReadFile(path)).count, 5);
    // Much less than writing every version of the file in full.
    EXPECT_LT(written, 2 * static_cast<std::int64_t>(ReadFile(path).size()));
}

// Everything the component tells its events, and the errors its additions
// raise, one line each.
struct EventLog {
    std::vector<std::string> lines;

    // The handlers keep a pointer to this log, so it must neither move nor end while the zipper
    // can still raise events. With abortItems, each item report is logged first and then answered
    // with an abort.
    void Attach(TZipper& zipper, bool abortItems = false) {
        zipper.OnConfirmProcessItem = [this](const TZipItem& item, TProcessType type, bool&) {
            lines.push_back("confirm " + item.FileName + " " + std::to_string(type));
        };
        zipper.OnArchiveItemProgress = [this, abortItems](const TZipItem& item, std::int32_t percent, bool& abort) {
            lines.push_back("item " + item.FileName + " " + std::to_string(percent));
            if (abortItems) abort = true;
        };
        zipper.OnArchiveProgress = [this](std::int32_t percent, bool&) { lines.push_back("archive " + std::to_string(percent)); };
        zipper.OnArchiveSaveProgress = [this](std::int32_t percent, bool&) { lines.push_back("save " + std::to_string(percent)); };
        zipper.OnProcessItemFailure = [this](const TZipItem& item, TProcessType, TErrorClass errorClass, std::int32_t code,
                                             const std::string& message) {
            lines.push_back("failure " + item.FileName + " " + std::to_string(errorClass) + " " + std::to_string(code) +
                            ": " + message);
        };
        zipper.OnSave = [this] { lines.push_back("saved"); };
    }
    // Turns an error into a log line and lets the test continue. The line includes the error's
    // type, so two logs match only if the classes agree as well as the messages.
    template <typename F>
    void Run(F&& add) {
        try {
            add();
        } catch (const std::exception& error) {
            lines.push_back(std::string("error ") + typeid(error).name() + ": " + error.what());
        }
    }
};

// An entry compressed beforehand and then added goes where and as the entry
// that the archive compresses from the same stream: the same bytes, the same
// errors, and the same notifications, item progress included.
TEST_F(ZipperTest, ACompressedEntryIsAddedAsFromItsStream) {
    struct Input {
        const char* name;
        std::string bytes;
        std::int64_t misreport = 0;  // the file's size is off by this much
    };
    const Input inputs[] = {
        {"Map Files\\scene.vxs", TextBytes(300000, 1)},
        {"Textures\\abc.txt", "abc"},
        {"Textures\\zeros.bin", std::string(1000, '\0')},
        {"Textures\\random.jpg", RandomBytes(5000, 2)},
        {"Textures\\empty.bmp", ""},
        {"Textures\\moving.tga", TextBytes(5000, 3), 10},
        {"textures\\ABC.TXT", "duplicate"},
        {"Textures\\last.png", RandomBytes(200, 4)},
    };
    // Disk files of one modification time, so that both archives get the same
    // dates.
    std::vector<std::string> sources;
    for (const Input& input : inputs) {
        sources.push_back(folder.File("input" + std::to_string(sources.size()) + ".bin"));
        WriteFile(sources.back(), input.bytes);
        const utimbuf times {1500000000, 1500000000};
        ASSERT_EQ(::utime(sources.back().c_str(), &times), 0);
    }
    for (const TZipSupportedMethod method : {smStored, smDeflated, smBestMethod}) {
        SCOPED_TRACE(method);
        std::string files[2];
        EventLog logs[2];
        for (const bool ready : {false, true}) {
            const std::string package = folder.File(ready ? "ready.zip" : "live.zip");
            // An archive left by the previous method would otherwise be loaded and added to.
            RemoveFile(package);
            TZipper z;
            z.SetTempDirectory(folder.Path());
            z.SetCompressionMethodToUse(method);
            z.SetArchiveFileName(package);
            EventLog& log = logs[ready];
            log.Attach(z);
            for (std::size_t i = 0; i < std::size(inputs); ++i) {
                const Input& input = inputs[i];
                GrowingFile stream(sources[i], input.misreport);
                log.Run([&] {
                    if (ready) {
                        // Compression takes the settings from the zipper but not the zipper
                        // itself. A failure while compressing is carried inside the result and
                        // raised when the entry is added, which is why the logs can match for the
                        // input of changing size too.
                        z.AddCompressedEntry(input.name, CompressEntry(stream, z.CompressionSettings()));
                    } else {
                        z.AddEntryFromStream(input.name, stream);
                    }
                });
            }
            z.Finish();
            files[ready] = ReadFile(package);
        }
        // The order of the lines counts as well: progress recorded during the earlier compression
        // has to be reported at the point where a live compression would report it.
        EXPECT_EQ(logs[1].lines, logs[0].lines);
        EXPECT_TRUE(SameBytes(files[1], files[0]));
        // Eight inputs, less the one whose size is wrong and the duplicate.
        EXPECT_EQ(ReadDirectory(files[0]).count, 6);
    }
}

// An abort asked for by the item-progress notification acts the same when the
// reports of a compression done beforehand are given at placement: while
// deflating it drops the entry, while storing it ends the save.
TEST_F(ZipperTest, AnAbortDuringACompressedEntrysReportsActsAsDuringCompression) {
    const std::string source = folder.File("input.txt");
    WriteFile(source, TextBytes(300000, 5));
    for (const TZipSupportedMethod method : {smStored, smDeflated}) {
        SCOPED_TRACE(method);
        std::string files[2];
        EventLog logs[2];
        for (const bool ready : {false, true}) {
            const std::string package = folder.File(ready ? "ready.zip" : "live.zip");
            RemoveFile(package);
            TZipper z;
            z.SetTempDirectory(folder.Path());
            z.SetCompressionMethodToUse(method);
            z.SetArchiveFileName(package);
            FileStream first(source, FileMode::OpenRead, ShareMode::DenyWrite);
            z.AddEntryFromStream("first.txt", first);
            EventLog& log = logs[ready];
            // Attached only after the first entry is in, so that the abort hits the second one
            // alone.
            log.Attach(z, true);
            FileStream stream(source, FileMode::OpenRead, ShareMode::DenyWrite);
            log.Run([&] {
                if (ready) {
                    z.AddCompressedEntry("aborted.txt", CompressEntry(stream, z.CompressionSettings()));
                } else {
                    z.AddEntryFromStream("aborted.txt", stream);
                }
            });
            z.Finish();
            files[ready] = ReadFile(package);
        }
        EXPECT_EQ(logs[1].lines, logs[0].lines);
        // Run adds the error after all events, so it must be the last line of the log.
        EXPECT_NE(logs[0].lines.back().find("Process aborted by user"), std::string::npos);
        EXPECT_TRUE(SameBytes(files[1], files[0]));
        EXPECT_EQ(ReadDirectory(files[0]).count, 1);
    }
}

// Compression holds no archive state: entries compressed on threads of their
// own and placed in order give the archive that additions one after the other
// give.
TEST_F(ZipperTest, EntriesCompressedOnWorkerThreads) {
    constexpr int kEntries = 8;
    std::vector<std::string> sources;
    for (int i = 0; i < kEntries; ++i) {
        sources.push_back(folder.File("t" + std::to_string(i) + ".bin"));
        // Text and random bytes alternate, so some entries are deflated while others end up
        // stored, and the workers take different times.
        WriteFile(sources.back(), i % 2 == 0 ? TextBytes(200000 + 1000 * i, i) : RandomBytes(150000, i));
    }
    zipper.SetArchiveFileName(path);
    for (int i = 0; i < kEntries; ++i) {
        FileStream stream(sources[i], FileMode::OpenRead, ShareMode::DenyWrite);
        zipper.AddEntryFromStream("Textures\\t" + std::to_string(i) + ".bin", stream);
    }
    const std::string sequential = Finished();

    const std::string parallelPath = folder.File("parallel.zip");
    TZipper parallel;
    parallel.SetTempDirectory(folder.Path());
    parallel.SetArchiveFileName(parallelPath);
    // Read once, before the threads start. They share it without a lock because none of them
    // changes it.
    const TEntryCompressionSettings settings = parallel.CompressionSettings();
    // Has its full size from the start, so each thread writes only to its own element and nothing
    // is moved meanwhile.
    std::vector<TCompressedEntry> entries(kEntries);
    std::vector<std::thread> workers;
    for (int i = 0; i < kEntries; ++i) {
        // The index is captured by value: the loop goes on changing its variable while the threads
        // run.
        workers.emplace_back([&, i] {
            FileStream stream(sources[static_cast<std::size_t>(i)], FileMode::OpenRead, ShareMode::DenyWrite);
            entries[static_cast<std::size_t>(i)] = CompressEntry(stream, settings);
        });
    }
    // All threads must be done before their results are read.
    for (std::thread& worker : workers) worker.join();
    for (int i = 0; i < kEntries; ++i) {
        // The entries are placed in index order whatever order the threads finished in, and that
        // order decides the offsets. Each result is moved into the archive and not used again.
        parallel.AddCompressedEntry("Textures\\t" + std::to_string(i) + ".bin", std::move(entries[static_cast<std::size_t>(i)]));
    }
    parallel.Finish();
    EXPECT_TRUE(SameBytes(ReadFile(parallelPath), sequential));
}

// A stream that will not tell its size before it has been read to its end,
// as a pipe from a writer on another thread cannot.
class SizeUnknownUntilRead : public MemoryStream {
public:
    using MemoryStream::MemoryStream;
    std::size_t Read(void* buffer, std::size_t count) override {
        const std::size_t n = MemoryStream::Read(buffer, count);
        // Only a read that delivers less than was asked for proves the end. If the last bytes
        // exactly fill a request, one more read is needed before the size may be asked for.
        if (n < count) readToEnd_ = true;
        return n;
    }
    std::int64_t Size() override {
        if (!readToEnd_) throw Error("size asked before the end");
        return MemoryStream::Size();
    }

private:
    bool readToEnd_ = false;
};

TEST(EntryCompression, AStreamOfUnknownSizeGivesTheEntryOfItsBytes) {
    const std::string inputs[] = {"", "abc", std::string(1000, '\0'), RandomBytes(150000, 5), TextBytes(400000, 6)};
    for (const TZipSupportedMethod method : {smStored, smDeflated, smBestMethod}) {
        for (const TZipDeflationOption option : {doNormal, doMaximum}) {
            TEntryCompressionSettings settings;
            settings.Method = method;
            settings.Option = option;
            // Inputs from memory would otherwise carry the moment of their compression, and the
            // two results could differ in their time fields.
            settings.FixedDateTime = DateTime{2024, 5, 6, 7, 8, 10};
            for (const std::string& bytes : inputs) {
                SCOPED_TRACE(testing::Message() << "method " << method << ", option " << option << ", "
                                                << bytes.size() << " bytes");
                MemoryStream sized(bytes);
                const TCompressedEntry expected = CompressEntry(sized, settings);
                SizeUnknownUntilRead unsized(bytes);
                const TCompressedEntry got = CompressStreamedEntry(unsized, settings);
                ASSERT_FALSE(expected.Error);
                ASSERT_FALSE(got.Error);
                EXPECT_EQ(got.CompressionMethod, expected.CompressionMethod);
                EXPECT_EQ(got.GeneralPurposeBits, expected.GeneralPurposeBits);
                EXPECT_EQ(got.VersionNeededToExtract, expected.VersionNeededToExtract);
                EXPECT_EQ(got.CRC32, expected.CRC32);
                EXPECT_EQ(got.CompressedSize, expected.CompressedSize);
                EXPECT_EQ(got.UncompressedSize, expected.UncompressedSize);
                EXPECT_EQ(got.LastModFileDate, expected.LastModFileDate);
                EXPECT_EQ(got.LastModFileTime, expected.LastModFileTime);
                MemoryStream a, b;
                a.CopyFrom(*expected.Data, 0);
                b.CopyFrom(*got.Data, 0);
                EXPECT_TRUE(SameBytes(b.Bytes(), a.Bytes()));
            }
        }
    }

    // Stored deflate blocks need the length first.
    TEntryCompressionSettings stored;
    stored.Option = doInvalid;
    SizeUnknownUntilRead unsized("abc");
    // The refusal is not thrown by the call but kept in the entry, where a caller on another
    // thread can pick it up; the check rethrows it to see its text.
    const TCompressedEntry refused = CompressStreamedEntry(unsized, stored);
    ASSERT_TRUE(refused.Error);
    EXPECT_TRUE(Throws<Error>([&] { std::rethrow_exception(refused.Error); },
                              "An input of unknown size needs a deflation preset"));
}

TEST_F(ZipperTest, DeflatesWhatShrinksAndStoresTheRest) {
    zipper.SetArchiveFileName(path);
    Add("zeros.bin", std::string(1000, '\0'));
    Add("abc.txt", "abc");  // deflates to 5 bytes: stored
    // Random bytes do not get smaller by deflating, so the default method falls back to storing
    // them.
    Add("random.bin", RandomBytes(5000, 6));
    const Directory dir = ReadDirectory(Finished());
    ASSERT_EQ(dir.count, 3);
    // A deflated entry needs version 20, a stored one only 10.
    EXPECT_EQ(dir.entries[0].method, 8);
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

TEST_F(ZipperTest, ANotificationThatThrowsAfterTheWriteLeavesTheListAsTheFile) {
    zipper.SetStoreOptions({soStripDrive, soRemoveDots, soReplace});
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");
    // This event comes after the entry has been written, so although the addition throws, b.txt is
    // in the file and must stay in the list.
    zipper.OnSave = [] { throw Error("stop"); };
    EXPECT_THROW(Add("b.txt", "de"), Error);
    // A replacement that fails is dropped with the entry it replaces.
    FailingStream broken(RandomBytes(5000, 3), 100);
    // Matches a.txt apart from case, so under soReplace it takes over that item. When its input
    // fails, the old data is not brought back.
    EXPECT_THROW(zipper.AddEntryFromStream("A.TXT", broken), Error);
    zipper.OnSave = nullptr;
    Add("c.txt", "f");
    const Directory dir = ReadDirectory(Finished());
    ASSERT_EQ(dir.count, 2);
    // b.txt has moved to the front, as a.txt is gone.
    EXPECT_EQ(dir.entries[0].name, "b.txt");
    EXPECT_EQ(dir.entries[1].name, "c.txt");
}

TEST_F(ZipperTest, AnEntryWhoseSaveWasRefusedIsDroppedByTheNextSave) {
    bool refuse = true;
    std::vector<std::string> failures;
    // Answering false skips the save without an error, so the addition returns normally while its
    // entry is still waiting to be written.
    zipper.OnConfirmSave = [&](bool& confirm) { confirm = !refuse; };
    zipper.OnProcessItemFailure = [&](const TZipItem& item, TProcessType, TErrorClass, std::int32_t,
                                      const std::string& message) { failures.push_back(item.FileName + ": " + message); };
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");  // its stream is gone when the next save comes
    refuse = false;
    Add("b.txt", "de");  // succeeds: the other entry's failure is not this one's
    EXPECT_EQ(failures, std::vector<std::string> {"a.txt: Cannot insert file - no insertion support provided"});
    const Directory dir = ReadDirectory(Finished());
    ASSERT_EQ(dir.count, 1);
    EXPECT_EQ(dir.entries[0].name, "b.txt");
}

TEST_F(ZipperTest, DeflatedDataAsLongAsTheInputIsKept) {
    auto deflatedSize = [](const std::string& bytes) {
        MemoryStream in(bytes);
        MemoryStream out;
        // These settings must give the same output as the zipper's default deflation, or the sizes
        // found here would not be those in the archive.
        TDeflateHelper helper;
        helper.SetPresetLetter('0');
        helper.SetPresetLetter('n');
        Deflate(&in, &out, &helper);
        return static_cast<std::size_t>(out.Size());
    };
    // A compressible run before incompressible bytes: as the run grows, the
    // deflated size passes the input's size one byte at a time.
    std::string equal, longer;
    // Searches for two inputs: one whose deflated form is exactly as long as the input and one
    // where it is a single byte longer. The search ends when both are found or after 400 lengths.
    for (std::size_t run = 0; run < 400 && (equal.empty() || longer.empty()); ++run) {
        const std::string bytes = std::string(run, 'a') + RandomBytes(300, 9);
        const std::size_t size = deflatedSize(bytes);
        if (size == bytes.size()) equal = bytes;
        if (size == bytes.size() + 1) longer = bytes;
    }
    ASSERT_FALSE(equal.empty());
    ASSERT_FALSE(longer.empty());
    zipper.SetArchiveFileName(path);
    Add("equal.bin", equal);
    Add("longer.bin", longer);
    const Directory dir = ReadDirectory(Finished());
    ASSERT_EQ(dir.count, 2);
    // A tie keeps the deflated data; only a result that is longer than the input is replaced by
    // the stored bytes.
    EXPECT_EQ(dir.entries[0].method, 8);
    EXPECT_EQ(dir.entries[0].compressed, equal.size());
    EXPECT_EQ(dir.entries[1].method, 0);
    EXPECT_EQ(dir.entries[1].compressed, longer.size());
}

TEST_F(ZipperTest, AbortAskedForByItemProgress) {
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");
    const std::string before = Finished();
    zipper.OnArchiveItemProgress = [](const TZipItem&, std::int32_t, bool& abort) { abort = true; };

    // While deflating, the abort drops only the entry; the save completes.
    int failures = 0;
    zipper.OnProcessItemFailure = [&](const TZipItem&, TProcessType, TErrorClass, std::int32_t, const std::string&) {
        ++failures;
    };
    zipper.SetCompressionMethodToUse(smDeflated);
    // An abort while deflating is an error of that one item: it is reported to the failure event,
    // the save is completed without the entry, and the error is raised afterwards.
    EXPECT_TRUE(Throws<EAbortProgress>([&] { Add("b.txt", TextBytes(300000, 8)); }, "Process aborted by user"));
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(SameBytes(ReadFile(path), before));

    // While storing, it ends the save itself.
    zipper.SetCompressionMethodToUse(smStored);
    // An abort while storing has a different class and does not reach the failure event, so the
    // count stays at 1.
    EXPECT_THROW(Add("c.txt", TextBytes(3000, 9)), EUserAbort);
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(SameBytes(ReadFile(path), before));
    EXPECT_EQ(zipper.Archive()->Count(), 1);
}

TEST_F(ZipperTest, DeflationOptionsSetTheirFlagBits) {
    struct Case { TZipDeflationOption option; std::uint16_t flags; };
    // The options use bits 1 and 2 of the flags: none for normal, 2 for maximum, 4 for fast and
    // both, 6, for the fastest.
    const Case cases[] = {{doNormal, 0}, {doMaximum, 2}, {doFast, 4}, {doSuperFast, 6}};
    zipper.SetCompressionMethodToUse(smDeflated);
    zipper.SetArchiveFileName(path);
    int i = 0;
    for (const Case& c : cases) {
        zipper.SetDeflationOption(c.option);
        Add("e" + std::to_string(i++), TextBytes(4000, 7));
    }
    // Stored after all, because deflating did not shrink it: the bits stay.
    zipper.SetCompressionMethodToUse(smBestMethod);
    zipper.SetDeflationOption(doMaximum);
    Add("random", RandomBytes(4000, 7));
    const Directory dir = ReadDirectory(Finished());
    // Only the first four entries were deflated with the options of the table; the fifth is the
    // random input, checked on its own below.
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(dir.entries[k].method, 8);
        EXPECT_EQ(dir.entries[k].flags, cases[k].flags);
    }
    EXPECT_EQ(dir.entries[4].method, 0);
    EXPECT_EQ(dir.entries[4].needed, 10);
    EXPECT_EQ(dir.entries[4].flags, 2);
}

}  // namespace
}  // namespace quarvel
