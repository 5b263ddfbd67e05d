// The packager inside builds, end to end: packages that come out the same in
// every time zone, make's dependency file and jobserver driven by a real
// make, every --json document against the shipped schema, and the bash
// completion in a bash of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "package/package_check.h"
#include "package/scratch_folder.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testing::Lines;
using testing::ReadFile;

const std::string kSample = std::string(QUARVEL_SOURCE_DIR) + "/samples/castle";

// A copy of the sample in a folder whose name make must read escaped.
class BuildFolder : public ::testing::Test {
protected:
    BuildFolder() : castle(work.Path("my levels/castle")) {
        fs::create_directories(work.Path("my levels"));
        fs::copy(kSample, castle, fs::copy_options::recursive);
    }

    // Runs a shell command in the work folder with the tool in $Q; stdout
    // and stderr are kept apart. A make the tests run under does not lend
    // its jobserver: the runs here are their own.
    int Shell(const std::string& command) {
        const std::string line = "cd '" + work.Dir() + "' && unset MAKEFLAGS MFLAGS MAKELEVEL && export Q='" +
                                 QUARVEL_TOOL + "' && " + command +
                                 " 2>'" + work.Path("stderr.txt") + "'";
        const int status = testing::Run(line, &out, false);
        err = ReadFile(work.Path("stderr.txt"));
        fs::remove(work.Path("stderr.txt"));
        return status;
    }

    // A Python check of a --json document against docs/quarvel.schema.json.
    void ExpectValidReport(const std::string& document) {
        const std::string report = work.Write("report.json", document);
        std::string result;
        EXPECT_EQ(testing::Run("python3 '" + std::string(QUARVEL_SOURCE_DIR) + "/tests/apps/check_report.py' '" +
                                   report + "'",
                               &result),
                  0)
            << result << "\n" << document;
        fs::remove(report);
    }

    testing::ScratchFolder work;
    const std::string castle;
    std::string out;
    std::string err;
};

TEST_F(BuildFolder, ReproducibleInEveryTimeZone) {
    // One texture older than the fixed moment (it keeps its time), one newer.
    ASSERT_EQ(Shell("touch -d @1600000000 'my levels/castle/Textures/oak.tga' && "
                    "touch -d @1800000000 'my levels/castle/Textures/stone.jpg'"),
              0);
    const std::string pack = "\"$Q\" pack -q 'my levels/castle/scene.xml' ";
    ASSERT_EQ(Shell("SOURCE_DATE_EPOCH=1700000000 TZ=UTC " + pack + "-o utc.vnp"), 0) << err;
    ASSERT_EQ(Shell("SOURCE_DATE_EPOCH=1700000000 TZ=EST5EDT,M3.2.0,M11.1.0 " + pack + "-o ny.vnp"), 0) << err;
    ASSERT_EQ(Shell("TZ=IST-5:30 " + pack + "--mtime 1700000000 -o in.vnp"), 0) << err;
    EXPECT_TRUE(ReadFile(work.Path("utc.vnp")) == ReadFile(work.Path("ny.vnp")));
    EXPECT_TRUE(ReadFile(work.Path("utc.vnp")) == ReadFile(work.Path("in.vnp")));
    testing::ReadAndVerify(work.Path("utc.vnp"));

    ASSERT_EQ(Shell("TZ=EST5EDT,M3.2.0,M11.1.0 " + pack + "--mtime 1700000000 -o json.vnp --json"), 0) << err;
    ExpectValidReport(out);
    EXPECT_NE(out.find("\"name\": \"Textures/oak.tga\""), std::string::npos);
    std::vector<std::string> times;
    for (const std::string& line : Lines(out)) {
        if (line.find("\"modified\"") != std::string::npos) times.push_back(line.substr(line.find(": ") + 2, 27));
    }
    const std::string moment = "\"2023-11-14T22:13:20+00:00\"";
    EXPECT_EQ(times, (std::vector<std::string>{moment, moment, moment, moment, "\"2020-09-13T12:26:40+00:00\"",
                                               moment}));

    // Without a fixed time: local times, and the report says their zone.
    ASSERT_EQ(Shell("TZ=EST5EDT,M3.2.0,M11.1.0 " + pack + "-o local.vnp --json"), 0) << err;
    ExpectValidReport(out);
    EXPECT_NE(out.find("\"modified\": \"2020-09-13T08:26:40-04:00\""), std::string::npos) << out;
}

TEST_F(BuildFolder, MakeFollowsTheDepfile) {
    // The recipe as a build would write it; the scene is named once, the
    // textures come from the dependency file.
    work.Write("Makefile",
               "out/castle.vnp: my\\ levels/castle/scene.xml\n"
               "\t@mkdir -p out\n"
               "\t\"$$Q\" pack -q \"my levels/castle/scene.xml\" -o $@ --depfile out/castle.d\n"
               "-include out/castle.d\n");
    ASSERT_EQ(Shell("make"), 0) << err;
    const std::string depfile = ReadFile(work.Path("out/castle.d"));
    const std::string folder = work.Dir() + "/my\\ levels/castle/";
    EXPECT_EQ(Lines(depfile).at(0), "out/castle.vnp: \\");
    for (const char* input : {"scene.xml", "Vorna.ini", "Textures/oak.tga", "Textures/crest.png"}) {
        EXPECT_NE(depfile.find("\\\n " + folder + input), std::string::npos) << input << "\n" << depfile;
        EXPECT_NE(depfile.find("\n" + folder + input + ":\n"), std::string::npos) << input << "\n" << depfile;
    }
    ASSERT_EQ(Shell("make"), 0);
    EXPECT_NE(out.find("is up to date"), std::string::npos) << out;

    // A texture touched: the package is made again.
    ASSERT_EQ(Shell("touch -d '+1 minute' 'my levels/castle/Textures/crest.png' && make"), 0) << err;
    EXPECT_NE(out.find("pack -q"), std::string::npos) << out;

    // A texture deleted: no "No rule to make target", but the packer's own
    // message and status.
    fs::remove(castle + "/Textures/oak.tga");
    EXPECT_EQ(Shell("make"), 2);
    EXPECT_NE(err.find("quarvel: material \"Oak planks\": texture \"oak.tga\": " + castle +
                       "/Textures/oak.tga: No such file or directory\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("Error 3"), std::string::npos) << err;
    EXPECT_EQ(err.find("No rule"), std::string::npos) << err;
    // ... and the dependency file written again: the next run is due too.
    EXPECT_EQ(Shell("make"), 2);
    EXPECT_NE(err.find("Error 3"), std::string::npos) << err;

    // check makes its dependency file its own target.
    ASSERT_EQ(Shell("cp " + kSample + "/Textures/oak.tga 'my levels/castle/Textures/' && "
                    "\"$Q\" check -q 'my levels/castle/scene.xml' --depfile check.d"),
              0)
        << err;
    EXPECT_EQ(Lines(ReadFile(work.Path("check.d"))).at(0), "check.d: \\");
    EXPECT_EQ(Shell("\"$Q\" check 'my levels/castle/scene.xml' --depfile="), 2);
    EXPECT_EQ(Lines(err).at(0), "quarvel: --depfile needs a file name");
}

TEST_F(BuildFolder, EveryJsonDocumentFollowsTheSchema) {
    const std::string scene = "'my levels/castle/scene.xml'";
    ASSERT_EQ(Shell("\"$Q\" pack -q " + scene + " -o good.vnp && cp good.vnp flipped.vnp && "
                    "printf 'X' | dd of=flipped.vnp bs=1 seek=200 conv=notrunc status=none && "
                    "head -c 3000 good.vnp > short.vnp"),
              0)
        << err;
    struct Case {
        std::string args;
        int status;
        std::string key;  // a member the document must hold
    };
    const std::vector<Case> cases = {
        {"pack --json " + scene + " -o a.vnp", 0, "\"packageSize\""},
        {"pack --json -n " + scene, 0, "\"dryRun\": true"},
        {"check --json " + scene, 0, "\"command\": \"check\""},
        {"pack --json --bogus " + scene, 2, "\"error\": \"unknown option '--bogus'\""},
        {"pack --json " + scene, 2, "\"error\": \"pack needs -o PACKAGE\""},
        {"check --json", 2, "\"status\": 2"},
        {"pack --json --mtime=soon " + scene + " -o a.vnp", 2, "\"status\": 2"},
        {"pack --json 'my levels/castle/none.xml' -o a.vnp", 1, "\"status\": 1"},
        {"pack --json " + scene + " -o no/such/folder/a.vnp", 1, "\"status\": 1"},
        {"list --json good.vnp", 0, "\"name\": \"Textures/oak.tga\""},
        {"list --json short.vnp", 1, "\"entries\": null"},
        {"list --json", 2, "\"command\": \"list\""},
        {"list --json -x good.vnp", 2, "\"command\": \"list\""},
        {"verify --json good.vnp", 0, "\"problems\": []"},
        {"verify --json flipped.vnp", 1, "\"sound\": false"},
        {"verify --json short.vnp", 1, "\"error\": \""},
        {"verify --json none.vnp", 1, "\"error\": \""},
        {"verify --json a.vnp b.vnp", 2, "\"command\": \"verify\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Shell("\"$Q\" " + c.args), c.status) << err;
        EXPECT_NE(out.find(c.key), std::string::npos) << out;
        ExpectValidReport(out);
    }
    // A texture missing: status 3, the reason in the document.
    fs::remove(castle + "/Textures/oak.tga");
    EXPECT_EQ(Shell("\"$Q\" pack --json " + scene + " -o a.vnp"), 3);
    EXPECT_NE(out.find("\"reason\": \"No such file or directory\""), std::string::npos) << out;
    ExpectValidReport(out);
}

TEST_F(BuildFolder, AMissingTextureFolderIsSaidOnce) {
    work.Write("my levels/castle/Vorna.ini", "[Dirs]\r\ntexturefiles=Texturez\\\r\n");
    EXPECT_EQ(Shell("\"$Q\" check 'my levels/castle/scene.xml'"), 3);
    EXPECT_EQ(err, "quarvel: the texture folder " + castle + "/Texturez/ does not exist (\"Texturez\\\", from " + castle +
                       "/Vorna.ini)\nquarvel: 5 of 5 textures cannot be packed; nothing was written\n");
    // The report still lists every texture.
    EXPECT_EQ(Shell("\"$Q\" check --json 'my levels/castle/scene.xml'"), 3);
    EXPECT_NE(out.find("\"path\": \"" + castle + "/Texturez/oak.tga\""), std::string::npos) << out;
}

// Workers as the report counts them.
std::string Workers(const std::string& report) {
    const std::size_t at = report.find("\"workers\": ");
    return at == std::string::npos ? "none" : report.substr(at + 11, report.find(',', at) - at - 11);
}

TEST_F(BuildFolder, WorkersFromMakesJobserverAndQuarvelJobs) {
    // '+' hands make's jobserver to the recipe; the second line shows that the
    // tokens came back.
    work.Write("Makefile",
               "all:\n"
               "\t+\"$$Q\" pack --json \"my levels/castle/scene.xml\" -o a.vnp > a.json\n"
               "\t+\"$$Q\" pack --json \"my levels/castle/scene.xml\" -o b.vnp > b.json\n"
               "plain:\n"
               "\t\"$$Q\" pack --json \"my levels/castle/scene.xml\" -o c.vnp > c.json\n");
    struct Case {
        std::string command;
        std::string workers;
    };
    const std::vector<Case> cases = {
        {"make -j2", "2"},
        {"make -j3", "3"},
        {"QUARVEL_JOBS=2 make -j8", "2"},
        {"QUARVEL_JOBS=1 make -j4", "1"},
        {"make -j3 --no-print-directory -s", "3"},
        {"make -j20", "6"},  // no more than the six entries need
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(Shell(c.command), 0) << err;
        EXPECT_EQ(Workers(ReadFile(work.Path("a.json"))), c.workers);
        EXPECT_EQ(Workers(ReadFile(work.Path("b.json"))), c.workers);
        ExpectValidReport(ReadFile(work.Path("a.json")));
    }
    // A recipe without '+' cannot reach the pool: one worker, and a warning.
    ASSERT_EQ(Shell("make -j4 plain"), 0) << err;
    EXPECT_EQ(Workers(ReadFile(work.Path("c.json"))), "1");
    EXPECT_NE(err.find("quarvel: warning: make's jobserver is not open here (mark the recipe with '+'); packing on "
                       "one worker"),
              std::string::npos)
        << err;

    // Outside make: QUARVEL_JOBS, and -j before it.
    ASSERT_EQ(Shell("QUARVEL_JOBS=3 \"$Q\" pack --json 'my levels/castle/scene.xml' -o d.vnp"), 0) << err;
    EXPECT_EQ(Workers(out), "3");
    ASSERT_EQ(Shell("QUARVEL_JOBS=3 \"$Q\" pack --json -j2 'my levels/castle/scene.xml' -o d.vnp"), 0) << err;
    EXPECT_EQ(Workers(out), "2");
    EXPECT_TRUE(ReadFile(work.Path("a.vnp")).size() == ReadFile(work.Path("d.vnp")).size());
    EXPECT_EQ(Shell("QUARVEL_JOBS=all \"$Q\" pack 'my levels/castle/scene.xml' -o d.vnp"), 2);
    EXPECT_EQ(Lines(err).at(0), "quarvel: QUARVEL_JOBS \"all\" is not a number of workers, 1 or more");
}

// What the completion offers, in a bash without extglob and without the
// bash-completion package, and in one with the package loaded.
TEST_F(BuildFolder, CompletionInPlainBashAndWithBashCompletion) {
    for (const char* name : {"scene.xml", "Level.VXS", "my level.xml", "out.vnp", "other.txt", "sub/x"})
        work.Write("files/" + std::string(name), "");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"quarvel pa", "pack"},
        {"quarvel pack --o", "--output="},
        {"quarvel pack --d", "--depfile= --dry-run"},
        {"quarvel pack ", "Level.VXS my level.xml scene.xml sub"},  // any letter case, folders too
        {"quarvel pack my", "my level.xml"},
        {"quarvel pack --output=", "out.vnp sub"},
        {"quarvel pack --output=o", "out.vnp"},
        {"quarvel pack -o ", "out.vnp sub"},
        {"quarvel pack --mtime=", ""},
        {"quarvel check --depfile=", "sub"},
        {"quarvel list --j", "--json"},
        {"quarvel verify ", "out.vnp sub"},
        {"quarvel help p", "pack"},
    };
    std::string lines, expected = "complete -o filenames -F _quarvel quarvel\n";
    for (const auto& [line, replies] : cases) {
        lines += line + "\n";
        expected += line + "|" + replies + "\n";
    }
    work.Write("lines.txt", lines);
    const std::string source = QUARVEL_SOURCE_DIR;
    const std::string script = "cd '" + work.Path("files") + "' && bash --norc '" + source +
                               "/tests/apps/complete_lines.sh' '" + source + "/docs/quarvel.bash-completion' ";
    std::string offered;
    EXPECT_EQ(testing::Run(script + "< '" + work.Path("lines.txt") + "'", &offered), 0);
    EXPECT_EQ(offered, expected);
    const std::string package = "/usr/share/bash-completion/bash_completion";
    ASSERT_TRUE(fs::exists(package)) << "the bash-completion package (scripts/deps.sh interop)";
    EXPECT_EQ(testing::Run(script + "'" + package + "' < '" + work.Path("lines.txt") + "'", &offered), 0);
    EXPECT_EQ(offered, expected);
}

}  // namespace
}  // namespace quarvel
