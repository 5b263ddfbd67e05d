// Archives written by our zip writer, checked by independent readers: Info-ZIP
// unzip, 7z, bsdtar and Python's zipfile. And archives written by other tools
// (Info-ZIP zip, Python's zipfile, and byte-built ones of the shapes other
// writers make), loaded, appended to and checked again. The tools come from
// scripts/deps.sh interop; a missing tool fails the test.
#include <gtest/gtest.h>

#include <map>

#include "support/test_support.h"
#include "zip/zip_archive.h"
#include "zip/zip_errors.h"
#include "zip/zipper.h"
#include "zip_test_util.h"

namespace quarvel {
namespace {

using ziptest::RandomBytes;
using ziptest::ReadFile;
using ziptest::RunCommand;
using ziptest::TempFolder;
using ziptest::TextBytes;
using ziptest::WriteFile;

// Stored name -> content.
using Contents = std::map<std::string, std::string>;

const char* kPythonCheck = R"(
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    if len(sys.argv) > 3:
        z.setpassword(sys.argv[3].encode())
    bad = z.testzip()
    if bad is not None:
        sys.exit("bad CRC: " + bad)
    names = [i.filename for i in z.infolist()]
    for name in names:
        with open(os.path.join(sys.argv[2], name), "rb") as f:
            if z.read(name) != f.read():
                sys.exit("content differs: " + name)
    print(len(names), "entries")
)";

// Writes the files a.txt, dir/b.bin and dir/deeper/c.txt of the current folder
// into the archive argv[1] as other writers that cannot seek back do: flag
// bit 3 on every entry, zeros for CRC and sizes in the local header, and a data
// descriptor behind the data, with its signature ("signed") or without
// ("bare"); method argv[2] (0 stored, 8 deflated).
const char* kDescriptorWriter = R"(
import struct, sys, zlib
out, method, kind = sys.argv[1], int(sys.argv[2]), sys.argv[3]
body, central, names = b"", b"", ["a.txt", "dir/b.bin", "dir/deeper/c.txt"]
for name in names:
    data = open(name, "rb").read()
    if method == 8:
        packer = zlib.compressobj(6, zlib.DEFLATED, -15)
        packed = packer.compress(data) + packer.flush()
    else:
        packed = data
    crc, offset, n = zlib.crc32(data), len(body), name.encode()
    body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 8, method, 0x6000, 0x5821, 0, 0, 0, len(n), 0) + n + packed
    if kind == "signed":
        body += struct.pack("<I", 0x08074B50)
    body += struct.pack("<III", crc, len(packed), len(data))
    central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 8, method, 0x6000, 0x5821, crc,
                           len(packed), len(data), len(n), 0, 0, 0, 0, 0, offset) + n
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(names), len(names), len(central), len(body), 0)
open(out, "wb").write(body + central + end)
)";

// Python's zipfile writing to a pipe: bit 3 and signed descriptors on a
// stored and on deflated entries.
const char* kPythonStreamWriter = R"(
import sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, "w") as z:
    z.write("a.txt", compress_type=zipfile.ZIP_STORED)
    z.write("dir/b.bin", compress_type=zipfile.ZIP_DEFLATED)
    z.write("dir/deeper/c.txt", compress_type=zipfile.ZIP_DEFLATED)
)";

// An archive of two entries with a zip64 end record: Python writes one once
// the entries pass its limit, lowered here to one.
const char* kZip64Writer = R"(
import sys, zipfile
zipfile.ZIP_FILECOUNT_LIMIT = 1
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.write("a.txt")
    z.write("dir/deeper/c.txt")
)";

class ZipInteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"unzip", "7z", "bsdtar", "python3", "zip"}) {
            ASSERT_EQ(RunCommand(std::string("command -v ") + tool), 0) << tool << " is missing: run scripts/deps.sh interop";
        }
    }

    // Every reader must accept the archive and give back exactly contents.
    void CheckWithReaders(const std::string& archive, const Contents& contents, const std::string& password = "") {
        const std::string expected = folder.File("expected");
        RunCommand("rm -rf '" + expected + "'");
        for (const auto& [name, bytes] : contents) {
            const std::string file = expected + "/" + name;
            RunCommand("mkdir -p '" + ExtractFilePath(file) + "'");
            WriteFile(file, bytes);
        }
        const std::string quoted = "'" + archive + "'";
        std::string out;

        const std::string unzipPassword = password.empty() ? "" : "-P '" + password + "' ";
        EXPECT_EQ(RunCommand("unzip -t " + unzipPassword + quoted, &out), 0) << out;
        EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;

        const std::string sevenPassword = password.empty() ? "" : "'-p" + password + "' ";
        EXPECT_EQ(RunCommand("7z t " + sevenPassword + quoted, &out), 0) << out;
        EXPECT_NE(out.find("Everything is Ok"), std::string::npos) << out;

        const std::string bsdtarPassword = password.empty() ? "" : "--passphrase '" + password + "' ";
        EXPECT_EQ(RunCommand("bsdtar -tvf " + quoted, &out), 0) << out;
        for (const auto& [name, bytes] : contents) EXPECT_NE(out.find(name), std::string::npos) << name;
        const std::string extracted = folder.File("extracted");
        RunCommand("rm -rf '" + extracted + "' && mkdir -p '" + extracted + "'");
        EXPECT_EQ(RunCommand("bsdtar " + bsdtarPassword + "-xf " + quoted + " -C '" + extracted + "'", &out), 0) << out;
        for (const auto& [name, bytes] : contents) {
            EXPECT_TRUE(ziptest::SameBytes(ReadFile(extracted + "/" + name), bytes)) << name;
        }

        const std::string script = folder.File("check.py");
        WriteFile(script, kPythonCheck);
        EXPECT_EQ(RunCommand("python3 '" + script + "' " + quoted + " '" + expected + "' " +
                                 (password.empty() ? "" : "'" + password + "'"),
                             &out),
                  0)
            << out;
        EXPECT_NE(out.find(std::to_string(contents.size()) + " entries"), std::string::npos) << out;
    }

    void Add(TZipper& zipper, const std::string& entry, const std::string& bytes, Contents& contents) {
        MemoryStream stream(bytes);
        zipper.AddEntryFromStream(entry, stream);
        contents[StoredName(entry)] = bytes;
    }

    static std::string StoredName(std::string name) {
        for (char& c : name) {
            if (c == '\\') c = '/';
        }
        return name;
    }

    TempFolder folder;
};

TEST_F(ZipInteropTest, OurArchivesReadBack) {
    const TZipSupportedMethod methods[] = {
        smStored, smBestMethod, smDeflated,
    };
    for (const TZipSupportedMethod method : methods) {
        SCOPED_TRACE(method);
        const std::string archive = folder.File("pack" + std::to_string(method) + ".zip");
        Contents contents;
        TZipper zipper;
        zipper.SetTempDirectory(folder.Path());
        zipper.SetCompressionMethodToUse(method);
        zipper.SetArchiveFileName(archive);
        Add(zipper, "Map Files\\scene.vxs", TextBytes(600000, 1), contents);
        Add(zipper, "Textures\\wall.jpg", RandomBytes(1500000, 2), contents);
        Add(zipper, "Textures\\sub\\floor.png", TextBytes(100000, 3), contents);
        Add(zipper, "Textures\\empty.bmp", "", contents);
        Add(zipper, "Textures\\abc.txt", "abc", contents);
        Add(zipper, "Textures\\zeros.tga", std::string(2 * 1024 * 1024, '\0'), contents);
        zipper.Finish();
        CheckWithReaders(archive, contents);
    }
}

// The source files of the foreign archives, made in the folder src.
Contents MakeSources(const std::string& source) {
    Contents contents;
    contents["a.txt"] = TextBytes(30000, 4);
    contents["dir/b.bin"] = RandomBytes(70000, 5);
    contents["dir/deeper/c.txt"] = "c";
    for (const auto& [name, bytes] : contents) {
        RunCommand("mkdir -p '" + ExtractFilePath(source + "/" + name) + "'");
        WriteFile(source + "/" + name, bytes);
    }
    WriteFile(source + "/descriptors.py", kDescriptorWriter);
    WriteFile(source + "/stream.py", kPythonStreamWriter);
    WriteFile(source + "/zip64.py", kZip64Writer);
    // The program of a self-extracting archive: 4096 bytes before the first entry.
    WriteFile(source + "/stub", std::string(4096, 'x'));
    return contents;
}

// Runs command in the source folder with every %s replaced by the quoted name
// of the archive.
void MakeArchive(const std::string& source, std::string command, const std::string& archive) {
    RunCommand("rm -f '" + archive + "' '" + archive + ".tmp'");
    for (std::size_t at = command.find("%s"); at != std::string::npos; at = command.find("%s", at)) {
        command.replace(at, 2, "'" + archive + "'");
    }
    std::string out;
    ASSERT_EQ(RunCommand("cd '" + source + "' && " + command, &out), 0) << command << "\n" << out;
}

TEST_F(ZipInteropTest, ForeignArchivesLoadAndAppend) {
    const std::string source = folder.File("src");
    const Contents contents = MakeSources(source);

    struct Case {
        const char* what;
        const char* command;  // run in the source folder; %s is the archive
        bool descriptors;     // entries followed by data descriptors
        const char* password = "";
        std::size_t leading = 0;  // bytes before the first entry
    };
    const Case cases[] = {
        {"deflated", "zip -q -r -D %s a.txt dir", false},
        {"stored", "zip -q -r -D -0 %s a.txt dir", false},
        {"with a comment", "echo 'made by zip' | zip -q -r -D -z %s a.txt dir", false},
        // Written to a pipe: zip cannot seek back, so entries carry data descriptors.
        {"streamed", "zip -q -r -D - a.txt dir | cat > %s", true},
        // Encrypted entries carry bit 3 whether stored or deflated: it makes
        // their encryption header check the time.
        {"encrypted", "zip -q -r -D -P secret %s a.txt dir", true, "secret"},
        {"python, streamed", "python3 stream.py | cat > %s", true},
        {"stored, signed descriptors", "python3 descriptors.py %s 0 signed", true},
        {"stored, bare descriptors", "python3 descriptors.py %s 0 bare", true},
        {"deflated, signed descriptors", "python3 descriptors.py %s 8 signed", true},
        {"deflated, bare descriptors", "python3 descriptors.py %s 8 bare", true},
        {"self-extracting", "zip -q -r -D %s.tmp a.txt dir && cat stub %s.tmp > %s && zip -q -A %s", false, "", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = folder.File("foreign.zip");
        MakeArchive(source, c.command, archive);
        const std::string before = ReadFile(archive);

        TZipper zipper;
        zipper.SetTempDirectory(folder.Path());
        zipper.SetCompressionMethodToUse(smStored);
        zipper.SetArchiveFileName(archive);
        ASSERT_NE(zipper.Archive(), nullptr);
        ASSERT_EQ(zipper.Archive()->Count(), 3);
        EXPECT_EQ((zipper.Archive()->Item(0).GeneralPurposeBits & 8) != 0, c.descriptors);
        Contents all = contents;
        Add(zipper, "Textures\\new.txt", TextBytes(5000, 6), all);
        Add(zipper, "Textures\\second.bin", RandomBytes(9000, 7), all);
        zipper.SetArchiveFileName("");

        const std::string after = ReadFile(archive);
        EXPECT_EQ(after.substr(0, c.leading), before.substr(0, c.leading));
        CheckWithReaders(archive, all, c.password);
    }
}

// Archives beyond what the writer handles are refused before anything changes.
TEST_F(ZipInteropTest, ForeignArchivesBeyondTheWriterAreLeftAlone) {
    const std::string source = folder.File("src");
    MakeSources(source);
    struct Case {
        const char* what;
        const char* command;
    };
    const Case cases[] = {
        {"zip64 end record", "python3 zip64.py %s"},
        {"leading bytes, offsets not adjusted", "zip -q -r -D %s.tmp a.txt dir && cat stub %s.tmp > %s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = folder.File("foreign.zip");
        MakeArchive(source, c.command, archive);
        const std::string before = ReadFile(archive);
        EXPECT_TRUE(test::Throws<EZipInvalid>(
            [&] {
                TZipper zipper;
                zipper.SetTempDirectory(folder.Path());
                zipper.SetArchiveFileName(archive);
                MemoryStream more(std::string("more"));
                zipper.AddEntryFromStream("more.txt", more);
            },
            "Invalid file - not a PKZip file"));
        EXPECT_TRUE(ziptest::SameBytes(ReadFile(archive), before));
    }
}

}  // namespace
}  // namespace quarvel
