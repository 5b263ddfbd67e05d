// End to end: the quarvel executable on the castle sample and on broken
// copies of it. Every package it makes is read by the real zip readers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "package/package_check.h"
#include "package/scratch_folder.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testing::ReadAndVerify;
using testing::ReadFile;
using testing::ScratchFolder;

const std::string kSample = std::string(QUARVEL_SOURCE_DIR) + "/samples/castle";

const std::vector<std::string> kCastleEntries = {
    "Map Files/scene.vxs",        "Textures/stone.jpg", "Textures/keep_lightmap.png",
    "Textures/Brick.bmp",         "Textures/oak.tga",   "Textures/crest.png",
};

class QuarvelTool : public ::testing::Test {
protected:
    // Runs the tool with its own temporary folder, from `cwd`; stdout and
    // stderr are kept apart.
    int Quarvel(const std::string& args, const std::string& cwd = "") {
        std::string command = "cd '" + (cwd.empty() ? work.Dir() : cwd) + "' && " + limits + "TMPDIR='" + temp.Dir() + "' '" +
                              QUARVEL_TOOL + "' " + args + " 2>'" + work.Path("stderr.txt") + "'";
        int status = testing::Run(command, &out, false);
        err = ReadFile(work.Path("stderr.txt"));
        return status;
    }

    // A copy of the sample that a test may break.
    std::string CopySample() {
        fs::copy(kSample, work.Path("castle"), fs::copy_options::recursive);
        return work.Path("castle");
    }

    void ExpectNoTempFilesLeft() {
        for (const auto& file : fs::directory_iterator(temp.Dir())) ADD_FAILURE() << "left behind: " << file.path();
    }

    ScratchFolder work;
    ScratchFolder temp;
    std::string limits;  // shell commands run before the tool, each ending in "&& "
    std::string out;
    std::string err;
};

TEST_F(QuarvelTool, PacksTheSample) {
    ASSERT_EQ(Quarvel("pack '" + kSample + "/scene.xml' -o castle.vnp"), 0) << err;
    const std::string package = work.Path("castle.vnp");  // relative: against the current folder
    std::vector<testing::ZipEntry> entries = ReadAndVerify(package);
    EXPECT_EQ(testing::NamesOf(entries), kCastleEntries);
    for (std::size_t i = 1; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].data, ReadFile(kSample + "/Textures/" + entries[i].name.substr(9)));

    // The summary, and no progress bar: stderr is no terminal here.
    EXPECT_NE(out.find(package), std::string::npos) << out;
    EXPECT_NE(out.find("entries    6"), std::string::npos) << out;
    for (const char* field : {"bytes in", "bytes out", "ratio", "time"})
        EXPECT_NE(out.find(field), std::string::npos) << field;
    EXPECT_EQ(err, "");
    ExpectNoTempFilesLeft();

    // The document names the new light above the scene's highest light id.
    const std::string& document = entries[0].data;
    EXPECT_EQ(document.rfind("<scene version=\"1.6\">", 0), 0u);
    EXPECT_NE(document.find("<light id=\"22\" type=\"spot\" name=\"Gate lamp\""), std::string::npos);
    EXPECT_EQ(document.find("Gilded trim"), std::string::npos);  // unused material left out

    // A package's scene document is a scene too. Packing it again loses only
    // the emptied category (a category exists through its materials), and the
    // textures follow the document's material order, grouped by category.
    work.Write("scene.vxs", document);
    ASSERT_EQ(Quarvel("pack scene.vxs --install-dir '" + kSample + "' -o again.vnp"), 0) << err;
    std::vector<testing::ZipEntry> again = ReadAndVerify(work.Path("again.vnp"));
    EXPECT_EQ(testing::NamesOf(again),
              (std::vector<std::string>{"Map Files/scene.vxs", "Textures/stone.jpg", "Textures/keep_lightmap.png",
                                        "Textures/Brick.bmp", "Textures/crest.png", "Textures/oak.tga"}));
    std::string expected = document;
    const std::string emptied = "    <category name=\"Props\" />\r\n";
    ASSERT_NE(expected.find(emptied), std::string::npos);
    expected.erase(expected.find(emptied), emptied.size());
    EXPECT_EQ(again[0].data, expected);
}

TEST_F(QuarvelTool, OptionsAllHighestAndInstallDir) {
    const std::string castle = CopySample();
    fs::rename(castle + "/scene.xml", work.Path("elsewhere.xml"));
    ASSERT_EQ(Quarvel("pack elsewhere.xml --all --highest 100,200,300 --quiet --install-dir castle -o out.vnp"), 0)
        << err;
    std::vector<testing::ZipEntry> entries = ReadAndVerify(work.Path("out.vnp"));
    std::vector<std::string> expected = kCastleEntries;
    expected.push_back("Textures/gold.png");
    EXPECT_EQ(testing::NamesOf(entries), expected);
    EXPECT_NE(entries[0].data.find("<light id=\"301\" type=\"spot\""), std::string::npos);
    EXPECT_NE(entries[0].data.find("Gilded trim"), std::string::npos);

    EXPECT_EQ(Quarvel("pack elsewhere.xml --install-dir nowhere -o out.vnp"), 1);
    EXPECT_EQ(err, "quarvel: Cannot open folder " + work.Path("nowhere") + "\n");
}

TEST_F(QuarvelTool, ReplacesAnOldPackage) {
    work.Write("stale.txt", "stale");
    ASSERT_EQ(testing::Run("cd '" + work.Dir() + "' && zip -q castle.vnp stale.txt"), 0);
    ASSERT_EQ(Quarvel("pack '" + kSample + "/scene.xml' -o castle.vnp"), 0) << err;
    EXPECT_EQ(testing::NamesOf(ReadAndVerify(work.Path("castle.vnp"))), kCastleEntries);
}

TEST_F(QuarvelTool, FailuresCarryTheSystemsMessage) {
    const std::string castle = CopySample();
    const std::string scene = castle + "/scene.xml";
    const std::string original = ReadFile(scene);
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = original;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        std::string sceneText;   // "" keeps the sample's
        std::string removeFile;  // a file of the copy to delete first
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "Textures/oak.tga", "Cannot open file Textures\\oak.tga"},
        {replaced("type=\"texture\"", "type=\"Texture\""), "", "Unknown layer type \"Texture\"."},
        {replaced("oak.tga", "..\\..\\oak.tga"), "", "Texture file name \"..\\..\\oak.tga\" leaves the texture folder."},
        {"<!-- nothing -->", "", "Could not read rootnode from xml: no data available."},
        {"", "scene.xml", "Cannot open file " + scene},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        if (!c.sceneText.empty()) work.Write("castle/scene.xml", c.sceneText);
        if (!c.removeFile.empty()) fs::remove(castle + "/" + c.removeFile);
        EXPECT_EQ(Quarvel("pack '" + scene + "' -o castle.vnp"), 1);
        EXPECT_EQ(err, "quarvel: " + c.message + "\n");
        ExpectNoTempFilesLeft();
        work.Write("castle/scene.xml", original);
        fs::copy(kSample + "/Textures/oak.tga", castle + "/Textures/oak.tga", fs::copy_options::overwrite_existing);
    }
}

TEST_F(QuarvelTool, InterruptedPackLeavesNoSwapFile) {
    // Enough incompressible textures that the pack is still running when
    // its first swap file shows up.
    std::mt19937 random(7);
    std::string materials;
    for (int i = 0; i < 120; ++i) {
        std::string bytes(256 * 1024, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        work.Write("big/Textures/t" + std::to_string(i) + ".raw", bytes);
        materials += "<material id=\"" + std::to_string(i + 1) + "\" name=\"m\" used=\"true\"><layer type=\"texture\" "
                     "blend=\"replace\"><texture file=\"t" + std::to_string(i) + ".raw\" /></layer></material>";
    }
    work.Write("big/scene.xml", "<a><materials><category name=\"c\">" + materials + "</category></materials></a>");
    work.Write("big/Vorna.ini", "[Dirs]\r\ntexturefiles=Textures\\\r\n");

    pid_t pid = fork();
    if (pid == 0) {
        const std::string command = "cd '" + work.Dir() + "' && TMPDIR='" + temp.Dir() + "' exec '" + QUARVEL_TOOL +
                                    "' pack big/scene.xml -o big.vnp 2>'" + work.Path("stderr.txt") + "' >/dev/null";
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool swapSeen = false;
    // A swap file has no name in the folder once it is open; the process's
    // open files still show it.
    const std::string swapPrefix = fs::path(temp.Dir()).append("VMS").string();
    while (!swapSeen && std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error), end; !error && fd != end;
             fd.increment(error)) {
            swapSeen |= fs::read_symlink(fd->path(), error).string().rfind(swapPrefix, 0) == 0;
        }
        if (!swapSeen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(swapSeen);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(ReadFile(work.Path("stderr.txt")), "quarvel: Interrupted.\n");
    ExpectNoTempFilesLeft();
    // What was packed before the interruption is a complete archive.
    EXPECT_GE(ReadAndVerify(work.Path("big.vnp")).size(), 1u);
}

TEST_F(QuarvelTool, AnAddressSpaceTooSmallForTheSceneIsSaidInWords) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
#endif
    // 40 MB of vertices: the host's copy, the answer and the model need more
    // than the 100 MB the tool gets.
    std::string scene = "<answer version=\"1.6\">\r\n<primitives>\r\n<primitive id=\"1\" name=\"p\" "
                        "type=\"userdefined\" visible=\"true\" snap=\"none\" autoUV=\"false\">\r\n<vertices>\r\n";
    for (int v = 0; scene.size() < (40u << 20); ++v)
        scene += "<vertex id=\"" + std::to_string(v) + "\" x=\"1.5\" y=\"-2.25\" z=\"3.125\" />\r\n";
    scene += "</vertices>\r\n</primitive>\r\n</primitives>\r\n</answer>\r\n";
    work.Write("big.xml", scene);
    scene.clear();
    scene.shrink_to_fit();
    limits = "ulimit -v 100000 && ";
    EXPECT_EQ(Quarvel("pack big.xml -o big.vnp --quiet"), 1);
    EXPECT_EQ(err, "quarvel: Out of memory\n");
    EXPECT_FALSE(fs::exists(work.Path("big.vnp")));
    ExpectNoTempFilesLeft();
}

TEST_F(QuarvelTool, UsageHelpAndDeflate) {
    EXPECT_EQ(Quarvel("--help"), 0);
    for (const char* word : {"pack SCENE -o PACKAGE", "--install-dir", "--all", "--highest", "--quiet", "deflate IN OUT"})
        EXPECT_NE(out.find(word), std::string::npos) << word;

    for (const char* args : {"", "frobnicate", "pack", "pack a.xml", "pack a.xml -o", "pack a.xml -o p --highest 1,2",
                             "pack a.xml -o p --bogus", "deflate onlyone"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Quarvel(args), 2);
        EXPECT_EQ(err.rfind("quarvel: ", 0), 0u) << err;
    }

    work.Write("abc.txt", "abc");
    ASSERT_EQ(Quarvel("deflate abc.txt abc.deflate"), 0) << err;
    EXPECT_EQ(out, "352441C2\n");
    EXPECT_EQ(ReadFile(work.Path("abc.deflate")), std::string("\x4B\x4C\x4A\x06\x00", 5));
    EXPECT_EQ(Quarvel("deflate missing.txt x.deflate"), 1);
    EXPECT_EQ(err, "quarvel: Cannot open file missing.txt\n");
    EXPECT_FALSE(fs::exists(work.Path("x.deflate")));

    // An output that names the input would destroy it.
    EXPECT_EQ(Quarvel("deflate abc.txt ./abc.txt"), 1);
    EXPECT_EQ(err, "quarvel: The output ./abc.txt is the input file itself.\n");
    EXPECT_TRUE(ReadFile(work.Path("abc.txt")) == "abc");
    const std::string scene = ReadFile(kSample + "/scene.xml");
    work.Write("scene.xml", scene);
    EXPECT_EQ(Quarvel("pack scene.xml --install-dir '" + kSample + "' -o ../" + fs::path(work.Dir()).filename().string() +
                      "/scene.xml"),
              1);
    EXPECT_EQ(err, "quarvel: The package " + work.Path("scene.xml") + " is the scene file itself.\n");
    EXPECT_TRUE(ReadFile(work.Path("scene.xml")) == scene);
}

}  // namespace
}  // namespace quarvel
