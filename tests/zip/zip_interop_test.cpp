// Archives written by our zip writer, checked by independent readers: Info-ZIP
// unzip, 7z, bsdtar and Python's zipfile. And archives written by Info-ZIP zip,
// loaded, appended to and checked again. The tools come from scripts/deps.sh
// interop; a missing tool fails the test.
#include <gtest/gtest.h>

#include <map>

#include "zip/zip_archive.h"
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

class ZipInteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"unzip", "7z", "bsdtar", "python3", "zip"}) {
            ASSERT_EQ(RunCommand(std::string("command -v ") + tool), 0) << tool << " is missing: run scripts/deps.sh interop";
        }
    }

    // Every reader must accept the archive and give back exactly contents.
    void CheckWithReaders(const std::string& archive, const Contents& contents) {
        const std::string expected = folder.File("expected");
        RunCommand("rm -rf '" + expected + "'");
        for (const auto& [name, bytes] : contents) {
            const std::string file = expected + "/" + name;
            RunCommand("mkdir -p '" + ExtractFilePath(file) + "'");
            WriteFile(file, bytes);
        }
        const std::string quoted = "'" + archive + "'";
        std::string out;

        EXPECT_EQ(RunCommand("unzip -t " + quoted, &out), 0) << out;
        EXPECT_NE(out.find("No errors detected"), std::string::npos) << out;

        EXPECT_EQ(RunCommand("7z t " + quoted, &out), 0) << out;
        EXPECT_NE(out.find("Everything is Ok"), std::string::npos) << out;

        EXPECT_EQ(RunCommand("bsdtar -tvf " + quoted, &out), 0) << out;
        for (const auto& [name, bytes] : contents) EXPECT_NE(out.find(name), std::string::npos) << name;
        const std::string extracted = folder.File("extracted");
        RunCommand("rm -rf '" + extracted + "' && mkdir -p '" + extracted + "'");
        EXPECT_EQ(RunCommand("bsdtar -xf " + quoted + " -C '" + extracted + "'", &out), 0) << out;
        for (const auto& [name, bytes] : contents) {
            EXPECT_TRUE(ziptest::SameBytes(ReadFile(extracted + "/" + name), bytes)) << name;
        }

        const std::string script = folder.File("check.py");
        WriteFile(script, kPythonCheck);
        EXPECT_EQ(RunCommand("python3 '" + script + "' " + quoted + " '" + expected + "'", &out), 0) << out;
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
        CheckWithReaders(archive, contents);
    }
}

TEST_F(ZipInteropTest, InfoZipArchivesLoadAndAppend) {
    const std::string source = folder.File("src");
    Contents contents;
    contents["a.txt"] = TextBytes(30000, 4);
    contents["dir/b.bin"] = RandomBytes(70000, 5);
    contents["dir/deeper/c.txt"] = "c";
    for (const auto& [name, bytes] : contents) {
        RunCommand("mkdir -p '" + ExtractFilePath(source + "/" + name) + "'");
        WriteFile(source + "/" + name, bytes);
    }

    struct Case {
        const char* what;
        const char* command;  // run in the source folder; %s is the archive
        bool descriptors;     // entries followed by data descriptors
    };
    const Case cases[] = {
        {"deflated", "zip -q -r -D %s a.txt dir", false},
        {"stored", "zip -q -r -D -0 %s a.txt dir", false},
        {"with a comment", "echo 'made by zip' | zip -q -r -D -z %s a.txt dir", false},
        // Written to a pipe: zip cannot seek back, so entries carry data descriptors.
        {"streamed", "zip -q -r -D - a.txt dir | cat > %s", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = folder.File("iz.zip");
        RunCommand("rm -f '" + archive + "'");
        std::string command = c.command;
        command.replace(command.find("%s"), 2, "'" + archive + "'");
        std::string out;
        ASSERT_EQ(RunCommand("cd '" + source + "' && " + command, &out), 0) << out;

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
        CheckWithReaders(archive, all);
    }
}

}  // namespace
}  // namespace quarvel
