/*
 * Checks the layer between the program and the system: text and number conversion, path handling,
 * ini files, and streams over files and memory. Most tests walk a table of cases and name the
 * current one in the trace, so a failure points to its row. RaisedBy turns an action into the
 * texts of the error it raised, so actions that fail and actions that succeed fit in the same
 * table. The file tests work on real files, pipes, sockets and device nodes in a scratch or
 * temporary folder, because the system's own reasons are part of what they compare.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/ini.h"
#include "platform/numbers.h"
#include "platform/stream.h"
#include "platform/strings.h"
#include "package/scratch_folder.h"
#include "support/fifo_release.h"

namespace quarvel {
namespace {

// What an action raised: the message and the system's reason, or two empty
// texts when it raised nothing.
struct Raised {
    std::string message;
    std::string reason;
};

// Only Error is caught. Any other exception passes through and fails the test that called this.
Raised RaisedBy(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& e) {
        return {e.what(), e.Reason()};
    }
    return {};
}

TEST(Strings, TrimCaseAndCompare) {
    // Control characters are cut from the ends along with blanks, while the blank inside stays.
    EXPECT_EQ(Trim(std::string("\x01 \t a b \r\n\x20", 10)), "a b");
    EXPECT_EQ(Trim(""), "");
    EXPECT_EQ(LowerAscii("AbC\xC4"), "abc\xC4");  // bytes above 127 keep their case
    EXPECT_TRUE(SameText("Walls", "WALLS"));
    // A common beginning is not enough; the lengths must agree too.
    EXPECT_FALSE(SameText("Walls", "Wall"));
    // Letter case is ignored in the order as well. By plain byte values "abc" would come after
    // "ABD", since 'a' is 97 and 'A' is 65.
    EXPECT_LT(CompareText("abc", "ABD"), 0);
}

TEST(Numbers, StrToIntFollowsTheStandardRule) {
    struct Case { const char* text; bool ok; std::int32_t value; };
    // Blanks are accepted in front but not behind, and "$", "x" and "0x" all introduce
    // hexadecimal. A hexadecimal number may fill all 32 bits, so 0xFFFFFFFF wraps to -1, while the
    // decimal 2147483648 is refused as too large.
    const Case cases[] = {
        {"42", true, 42},          {" 42", true, 42},        {"42 ", false, 0},
        {"+7", true, 7},           {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},  {"$1F", true, 31},       {"0x1f", true, 31},
        {"x10", true, 16},         {"0xFFFFFFFF", true, -1}, {"", false, 0},
        {"-", false, 0},           {"1.5", false, 0},        {"0x", false, 0},
    };
    for (const auto& c : cases) {
        std::int32_t value = 0;
        EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << c.text;
        // After a refusal only the returned flag is checked; nothing is asked of the value.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
    EXPECT_EQ(IntToStr(-5), "-5");
}

TEST(Paths, PartsOfAFileName) {
    // Only the last dot begins the extension, and in the next line a dot in a folder's name does
    // not count.
    EXPECT_EQ(ExtractFileExt("D:\\maps\\castle.vnp.bak"), ".bak");
    EXPECT_EQ(ExtractFileExt("D:\\maps.d\\castle"), "");
    EXPECT_EQ(ExtractFileName("D:\\maps\\castle.vnp"), "castle.vnp");
    // The delimiter stays at the end, so path and name put together give the full name again.
    EXPECT_EQ(ExtractFilePath("D:\\maps\\castle.vnp"), "D:\\maps\\");
    EXPECT_EQ(ChangeFileExt("C:\\q\\quarvel.dll", ".ini"), "C:\\q\\quarvel.ini");
    // Resolved as text alone; none of these folders needs to exist.
    EXPECT_EQ(ExpandFileName("/a/b/../c/./d"), "/a/c/d");
}

// TMPDIR is used when one may write in it; otherwise /tmp, and the reason is
// there for a warning.
TEST(Paths, TemporaryFolderFallsBackToTmp) {
    testing::ScratchFolder folder;
    folder.Write("file", "");
    const char* saved = std::getenv("TMPDIR");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards the pointer is only
    // compared with null, to tell an unset variable from an empty one.
    const std::string kept = saved != nullptr ? saved : "";
    struct Case {
        bool set;
        std::string value, folder, problem;
    };
    const std::string missing = folder.Path("missing");
    const std::string file = folder.Path("file");
    // Unset and empty are ordinary and give no problem text. A folder that is missing and a path
    // that is a file both fall back to /tmp, each with its own reason.
    const std::vector<Case> cases = {
        {false, "", "/tmp/", ""},
        {true, "", "/tmp/", ""},
        {true, folder.Dir(), IncludeTrailingDelimiter(folder.Dir()), ""},
        {true, missing, "/tmp/", "TMPDIR=" + missing + ": " + SystemReason(ENOENT)},
        {true, file, "/tmp/", "TMPDIR=" + file + ": " + SystemReason(ENOTDIR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set ? c.value : "(unset)");
        if (c.set) {
            ::setenv("TMPDIR", c.value.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
        // The variable changes from case to case, so the answer must follow it. One remembered
        // from the first call would fail at the third case.
        EXPECT_EQ(TempDirectory(), c.folder);
        EXPECT_EQ(TempDirectoryProblem(), c.problem);
    }
    if (saved != nullptr) {
        ::setenv("TMPDIR", kept.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST(Paths, FullPathsAndTheSameFile) {
    // A drive letter is enough for a full path, even without a delimiter as in "C:x". A single
    // leading backslash is not, as the next line shows.
    for (const char* full : {"/a", "C:\\x", "C:x", "\\\\server\\share\\x"}) EXPECT_TRUE(IsFullPath(full)) << full;
    for (const char* relative : {"pack.vnp", "a/b", "\\x", ""}) EXPECT_FALSE(IsFullPath(relative)) << relative;

    testing::ScratchFolder folder;
    const std::string file = folder.Write("dir/file.png", "x");
    ASSERT_EQ(::symlink(file.c_str(), folder.Path("link.png").c_str()), 0);
    // What counts is the file reached and not its name: a link to it is the same file.
    EXPECT_TRUE(SameFile(file, folder.Path("link.png")));
    // Backslashes and a "." step in the path must not hide that it is the same file.
    EXPECT_TRUE(SameFile(file, folder.Dir() + "\\dir\\.\\file.png"));
    // Equal contents do not make two files the same.
    EXPECT_FALSE(SameFile(file, folder.Write("dir/other.png", "x")));
    // A file that does not exist equals none, and asking about it is no error.
    EXPECT_FALSE(SameFile(file, folder.Path("missing.png")));
}

TEST(Paths, FindIgnoringCase) {
    testing::ScratchFolder folder;
    const std::string file = folder.Write("Sub/Wall.JPG", "x");
    folder.Write("two/A.png", "x");
    folder.Write("two/a.PNG", "x");
    // Both the folder and the file are spelled differently on disk, so every part of the path has
    // to be matched and not just the last one.
    TCaseLookup found = FindIgnoringCase(folder.Path("SUB/wall.jpg"));
    EXPECT_EQ(found.Path, file);
    EXPECT_TRUE(found.CaseChanged);
    found = FindIgnoringCase(folder.Path("two/a.png"));
    // With two candidates none is chosen: the path comes back as it was asked for, and Matches
    // lists both for the message to the user.
    EXPECT_EQ(found.Path, folder.Path("two/a.png"));
    EXPECT_EQ(found.Matches, (std::vector<std::string>{folder.Path("two/A.png"), folder.Path("two/a.PNG")}));
    found = FindIgnoringCase(folder.Path("none/x.png"));
    // When nothing matches, the path also comes back unchanged, but with an empty list, which
    // tells this case from the ambiguous one.
    EXPECT_EQ(found.Path, folder.Path("none/x.png"));
    EXPECT_FALSE(found.CaseChanged);
    EXPECT_TRUE(found.Matches.empty());
}

class TempFolder : public ::testing::Test {
protected:
    // Ends in a delimiter, so names are appended directly.
    std::string dir = TempDirectory();
    std::string Path(const char* name) { return dir + name; }
};

TEST_F(TempFolder, FileStreamRoundTripAndErrors) {
    // The call creates the file as well as choosing its name, so the test has to remove it in the
    // end.
    const std::string name = CreateTempFile(dir, "QTS");
    {
        // The inner block closes the exclusively opened file before it is opened again for
        // reading.
        FileStream out(name, FileMode::Create, ShareMode::Exclusive);
        out.WriteBuffer("hello", 5);
        EXPECT_EQ(out.Size(), 5);
        // Cuts "hello" to "hel", which the read below gets back.
        out.SetSize(3);
        EXPECT_EQ(out.Size(), 3);
    }
    {
        FileStream in(name, FileMode::OpenRead, ShareMode::DenyNone);
        // Filled with zeros, so the three bytes read are followed by a terminator and can be taken
        // as a string.
        char buffer[8] = {};
        EXPECT_EQ(in.Read(buffer, sizeof buffer), 3u);
        EXPECT_EQ(std::string(buffer), "hel");
        // The ZIP format's dates begin with 1980, so a real file time has to lie above this.
        EXPECT_GT(in.ModificationTime().year, 1979);
    }
    {
        // A read that fails is an error, never a silent end of the file.
        FileStream writeOnly(name, FileMode::OpenWrite, ShareMode::DenyNone);
        char byte;
        EXPECT_THROW(writeOnly.Read(&byte, 1), Error);
    }
    EXPECT_TRUE(RemoveFile(name));
    EXPECT_FALSE(FileExists(name));
    try {
        FileStream missing(name, FileMode::OpenRead, ShareMode::DenyNone);
        // Reached only when the open raised nothing.
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + name);
    }
}

// Files that are not regular files must not be read as textures: a FIFO
// without a writer would hold the open for good, a device may never run dry.
// Every refusal comes at once, before anything is read.
TEST(FileStreamOpen, FailuresNameTheFileAndTheSystemsReason) {
    testing::ScratchFolder folder;
    const std::string regular = folder.Write("wall.jpg", "bytes");
    const std::string fifo = folder.Path("fifo.jpg");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const test::FifoRelease release(fifo);
    const std::string socketName = folder.Path("socket.jpg");
    // Binding the socket is what creates its file. Nobody listens or connects; only the kind of
    // the file matters.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // sun_path is a short array of fixed size, and strcpy below does not check the length. A long
    // temporary path stops the test here instead of running past the array.
    ASSERT_LT(socketName.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketName.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string missing = folder.Path("missing.jpg");

    struct Case {
        std::string name;
        FileMode mode;
        std::string message;  // "" when it opens
        std::string reason;
    };
    // Most rows are opened with OpenReadRegular, which takes nothing but regular files. A folder
    // is refused in the plain mode too, although POSIX lets one be opened for reading, so the
    // stream has to see to that itself.
    const Case cases[] = {
        {missing, FileMode::OpenRead, "Cannot open file " + missing, SystemReason(ENOENT)},
        {missing, FileMode::OpenReadRegular, "Cannot open file " + missing, SystemReason(ENOENT)},
        {folder.Path("no/such/x.bin"), FileMode::Create, "Cannot create file " + folder.Path("no/such/x.bin"),
         SystemReason(ENOENT)},
        {folder.Dir(), FileMode::OpenRead, "Cannot open file " + folder.Dir(), SystemReason(EISDIR)},
        {folder.Dir(), FileMode::OpenReadRegular, "Cannot open file " + folder.Dir(), SystemReason(EISDIR)},
        {fifo, FileMode::OpenReadRegular, "Cannot open file " + fifo, "Not a regular file"},
        {socketName, FileMode::OpenReadRegular, "Cannot open file " + socketName, "Not a regular file"},
        {"/dev/null", FileMode::OpenReadRegular, "Cannot open file /dev/null", "Not a regular file"},
        {regular, FileMode::OpenReadRegular, "", ""},
        // The other modes take what the system opens: a scene may come from a pipe.
        {"/dev/null", FileMode::OpenRead, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream is closed at once; only whether it opens is of interest.
        const Raised raised = RaisedBy([&] { FileStream file(c.name, c.mode, ShareMode::DenyNone); });
        EXPECT_EQ(raised.message, c.message);
        EXPECT_EQ(raised.reason, c.reason);
    }
    ::close(listener);

    const Raised temporary = RaisedBy([&] { CreateTempFile(folder.Path("no/such"), "QTS"); });
    // The message shows the delimiter added to the folder and the pattern with its X's still in
    // place, since no name was ever made.
    EXPECT_EQ(temporary.message, "Cannot create file " + folder.Path("no/such/") + "QTSXXXXXX.tmp");
    EXPECT_EQ(temporary.reason, SystemReason(ENOENT));

    // Opened without waiting, the regular file reads like any other.
    FileStream file(regular, FileMode::OpenReadRegular, ShareMode::DenyNone);
    char bytes[8] = {};
    // Eight bytes are asked for and five are there: a short count, not an error.
    EXPECT_EQ(file.Read(bytes, sizeof bytes), 5u);
    EXPECT_STREQ(bytes, "bytes");
}

// Reads, writes, seeks and cuts that fail name the file and carry the system's
// reason; an early end of the file is a failure of ReadBuffer, not of Read.
TEST(FileStreamTransfers, FailuresNameTheFileAndTheSystemsReason) {
    testing::ScratchFolder folder;
    const std::string name = folder.Write("data.bin", "abc");
    char buffer[8] = {};
    struct Case {
        const char* what;
        // Each action opens a stream of its own that closes when the statement ends, so no case
        // depends on the position or mode another left behind.
        std::function<void()> action;
        std::string message;
        std::string reason;
    };
    // The file holds three bytes, so asking ReadBuffer for four must fail. That reason is the
    // stream's own text, as the system reports no error at the end of a file; the others are the
    // system's.
    const Case cases[] = {
        {"read of a write-only file",
         [&] { FileStream(name, FileMode::OpenWrite, ShareMode::DenyNone).Read(buffer, 1); },
         "Cannot read file " + name, SystemReason(EBADF)},
        {"ReadBuffer past the end",
         [&] { FileStream(name, FileMode::OpenRead, ShareMode::DenyNone).ReadBuffer(buffer, 4); },
         "Cannot read file " + name, "Reached the end of the file"},
        {"write to a read-only file",
         [&] { FileStream(name, FileMode::OpenRead, ShareMode::DenyNone).WriteBuffer("x", 1); },
         "Cannot write file " + name, SystemReason(EBADF)},
        {"seek before the start",
         [&] { FileStream(name, FileMode::OpenRead, ShareMode::DenyNone).Seek(-1, SeekOrigin::Begin); },
         "Cannot seek in file " + name, SystemReason(EINVAL)},
        {"cut of a read-only file",
         [&] { FileStream(name, FileMode::OpenRead, ShareMode::DenyNone).SetSize(1); },
         "Cannot write file " + name, SystemReason(EINVAL)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Raised raised = RaisedBy(c.action);
        EXPECT_EQ(raised.message, c.message);
        EXPECT_EQ(raised.reason, c.reason);
    }
    // None of the failed actions may have changed the file.
    EXPECT_EQ(testing::ReadFile(name), "abc");

    // A full medium: the write falls short, as streams do, and WriteBuffer says why.
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // On Linux this device opens for writing like any file, but each write to it fails for lack of
    // space.
    FileStream full("/dev/full", FileMode::OpenWrite, ShareMode::DenyNone);
    EXPECT_EQ(full.Write("x", 1), 0u);
    const Raised raised = RaisedBy([&] { full.WriteBuffer("x", 1); });
    EXPECT_EQ(raised.message, "Cannot write file /dev/full");
    EXPECT_EQ(raised.reason, SystemReason(ENOSPC));
}

TEST_F(TempFolder, IniReadAndWrite) {
    const std::string name = CreateTempFile(dir, "QTI");
    {
        std::ofstream out(name, std::ios::binary);
        // The same key stands in another section first, so the section must be respected. Section
        // and key are spelled in other letter case than asked for below, and blanks surround the
        // value.
        out << "[other]\r\ntexturefiles=no\r\n[DIRS]\r\n  TextureFiles =  D:\\Maps\\Textures\\  \r\n";
    }
    EXPECT_EQ(ReadIniString(name, "Dirs", "texturefiles", ""), "D:\\Maps\\Textures\\");
    EXPECT_EQ(ReadIniString(name, "Dirs", "missing", "def"), "def");
    // A file that is not there gives the default, as a missing key does.
    EXPECT_EQ(ReadIniString(name + ".none", "Dirs", "texturefiles", "def"), "def");

    EXPECT_TRUE(WriteIniString(name, "export", "filename", "C:\\out\\a.vnp"));
    EXPECT_TRUE(WriteIniInteger(name, "export", "materials", -1));
    // Writing a key again replaces its value. Were a second line added behind the first, the read
    // below could still find the old one.
    EXPECT_TRUE(WriteIniString(name, "export", "filename", "C:\\out\\b.vnp"));
    EXPECT_EQ(ReadIniString(name, "export", "filename", ""), "C:\\out\\b.vnp");
    EXPECT_EQ(ReadIniInteger(name, "export", "materials", 1), -1);
    // Entries written to another section leave this one as it was.
    EXPECT_EQ(ReadIniString(name, "Dirs", "texturefiles", ""), "D:\\Maps\\Textures\\");

    WriteIniString(name, "export", "materials", "0x10");
    // Numbers follow the rule of TryStrToInt, so hexadecimal text is accepted: 0x10 is 16.
    EXPECT_EQ(ReadIniInteger(name, "export", "materials", 1), 16);
    WriteIniString(name, "export", "materials", "seven");
    // Text that is no number gives the default, not 0 and not an error.
    EXPECT_EQ(ReadIniInteger(name, "export", "materials", 1), 1);
    RemoveFile(name);
}

TEST(MemoryStreams, ReadWriteSeekCopy) {
    MemoryStream a;
    a.WriteBuffer("abcdef", 6);
    a.SetPosition(2);
    char two[2];
    a.ReadBuffer(two, 2);
    EXPECT_EQ(std::string(two, 2), "cd");
    MemoryStream b;
    // The position of a is 4 after the read, yet all six bytes arrive: a count of 0 means the
    // whole source from its start.
    EXPECT_EQ(b.CopyFrom(a, 0), 6);
    EXPECT_EQ(b.Bytes(), "abcdef");
    a.SetPosition(5);
    // One byte is left at position 5 and two are asked for, which ReadBuffer does not accept.
    EXPECT_THROW(a.ReadBuffer(two, 2), Error);
}

// Overwriting inside, writing past the end (a gap of zeros) and SetSize both
// ways; growth across many writes keeps every byte.
TEST(MemoryStreams, OverwriteGapsAndSizes) {
    MemoryStream s;
    s.WriteBuffer("abcdef", 6);
    s.SetPosition(2);
    // Starts at 2 and writes five bytes: four replace "cdef" and the fifth extends the stream to
    // seven.
    s.WriteBuffer("XYZWV", 5);
    EXPECT_EQ(s.Bytes(), "abXYZWV");
    s.SetPosition(9);
    // The size is 7 and the position 9, so bytes 7 and 8 are filled with zeros. The expected
    // string is given its length, since it would otherwise end at the first zero.
    s.WriteBuffer("!", 1);
    EXPECT_EQ(s.Bytes(), std::string("abXYZWV\0\0!", 10));
    // The position was 10 and is drawn back to the new end.
    s.SetSize(3);
    EXPECT_EQ(s.Position(), 3);
    EXPECT_EQ(s.Bytes(), "abX");
    s.SetSize(5);
    // The two bytes gained are zeros, not the "YZ" that stood there before the cut.
    EXPECT_EQ(s.Bytes(), std::string("abX\0\0", 5));
    MemoryStream empty;
    EXPECT_EQ(empty.Bytes(), "");
    EXPECT_EQ(empty.Size(), 0);

    // Past the size from which blocks are taken afresh rather than realloc'd,
    // and extended again after a cut: only the bytes kept carry over.
    MemoryStream grown;
    std::string expected;
    // Runs until 9 MiB are written, in pieces of changing length, so that the growth does not
    // always fall on the edge of a piece.
    for (int i = 0; expected.size() < (std::size_t{9} << 20); ++i) {
        // The number in front makes each piece different, so a block lost or copied to the wrong
        // place shows in the comparison.
        const std::string piece =
            std::to_string(i) + "," + std::string(static_cast<std::size_t>(i % 700), static_cast<char>('a' + i % 26));
        grown.WriteBuffer(piece.data(), piece.size());
        expected += piece;
    }
    EXPECT_EQ(grown.Bytes(), expected);
    EXPECT_EQ(MemoryStream(expected).Bytes(), expected);
    grown.SetSize(1000);
    grown.SetSize(std::int64_t{40} << 20);
    // After the cut to 1000 bytes the rest of the 40 MiB must read as zeros, though most of the
    // first 9 MiB once held data.
    EXPECT_EQ(grown.Bytes(), expected.substr(0, 1000) + std::string((std::size_t{40} << 20) - 1000, '\0'));
}

}  // namespace
}  // namespace quarvel
