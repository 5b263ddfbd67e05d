// End to end: quarvel report on the castle sample, a changed copy, a damaged
// copy and the scene itself; the JSON is read back with Python's parser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "package/package_check.h"
#include "package/scratch_folder.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScratchFolder;

// The path is fixed at build time through QUARVEL_SOURCE_DIR. Tests copy the sample into a scratch
// folder before they pack or change it, so one test's edits cannot reach another.
const std::string kSample = std::string(QUARVEL_SOURCE_DIR) + "/samples/castle";

// Each test gets its own scratch folder and the tool runs inside it, so bare names such as
// castle.vnp resolve there. out and err hold only the last run, so a test that needs an earlier
// result must copy it first.
class ReportTool : public ::testing::Test {
protected:
    // args reaches the shell as written, so callers quote their own paths. stderr goes through a
    // file to be checked apart from stdout; the file is removed so that it does not show up when a
    // test lists the folder.
    int Quarvel(const std::string& args) {
        const int status = testing::Run("cd '" + work.Dir() + "' && '" + QUARVEL_TOOL + "' " + args + " 2>'" +
                                            work.Path("stderr.txt") + "'",
                                        &out, false);
        err = ReadFile(work.Path("stderr.txt"));
        fs::remove(work.Path("stderr.txt"));
        return status;
    }
    // Packs a copy of the sample, changed by edit first, into NAME.vnp.
    std::string PackCopy(const std::string& name, void (*edit)(const std::string& folder) = nullptr) {
        const std::string folder = work.Path(name);
        fs::copy(kSample, folder, fs::copy_options::recursive);
        // edit is a plain function pointer, so a lambda passed here cannot capture; the folder is
        // all it gets to work with.
        if (edit) edit(folder);
        EXPECT_EQ(Quarvel("pack '" + folder + "/scene.xml' -o " + name + ".vnp --mtime=0"), 0) << err;
        return work.Path(name + ".vnp");
    }
    // What the Python expression prints of the JSON report d.
    std::string Query(const std::string& json, const std::string& expression) {
        work.Write("report.json", json);
        // The expression is pasted between the brackets of print, so top-level commas separate
        // arguments: a mode and a count come out as "package 6". sys.argv[1] is the path of
        // report.json, which an expression may use too.
        work.Write("query.py", "import json, sys\nd = json.load(open(sys.argv[1]))\nprint(" + expression + ")\n");
        std::string printed;
        testing::Run("python3 '" + work.Path("query.py") + "' '" + work.Path("report.json") + "'", &printed);
        fs::remove(work.Path("report.json"));
        fs::remove(work.Path("query.py"));
        while (!printed.empty() && printed.back() == '\n') printed.pop_back();
        return printed;
    }

    ScratchFolder work;
    std::string out;
    std::string err;
};

TEST_F(ReportTool, WritesThePageOfAPackageAndItsData) {
    const std::string package = PackCopy("castle");
    ASSERT_EQ(Quarvel("report castle.vnp -o page.html"), 0) << err;
    EXPECT_EQ(out, "Wrote " + work.Path("page.html") + ": 6 entries; 0 errors, 0 warnings, 1 notices\n");
    const std::string page = ReadFile(work.Path("page.html"));
    // With position 0, rfind can match only at the very start, so this checks a prefix.
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("\"Textures/oak.tga\""), std::string::npos);
    // The page must work on its own: none of these ways of loading something from elsewhere may
    // appear in it.
    for (const char* remote : {"src=\"http", "href=\"http", "url(", "@import", "fetch(", "XMLHttpRequest"}) EXPECT_EQ(page.find(remote), std::string::npos) << remote;

    ASSERT_EQ(Quarvel("report --json castle.vnp"), 0) << err;
    EXPECT_EQ(Query(out, "d['mode'], d['summary']['entries'], d['materialsKnown']"), "package 6 True");
    EXPECT_EQ(Query(out, "[(e['name'], e['format'], e['width'], e['alpha'], e['materials']) for e in d['entries'][1:3]]"),
              "[('Textures/stone.jpg', 'JPEG', 32, 'none', ['Stone wall', 'Flagstones']), "
              "('Textures/keep_lightmap.png', 'PNG', 32, 'none', ['Stone wall'])]");
    // 7 / 583 is 0.0120, hence 1.2%. This is the single notice that the page run above counted.
    EXPECT_EQ(Query(out, "[p['kind'] + ': ' + p['message'] for p in d['problems']]"),
              "['no-gain: Textures/stone.jpg: deflating saved 1.2% (7 of 583 bytes)']");
    // Of the six entries the scene document is no picture, which leaves five thumbnails.
    EXPECT_EQ(Query(out, "sum(1 for e in d['entries'] if e['thumbnail'])"), "5");
    // The same report on one worker and on many.
    const std::string many = out;
    // The output must match byte for byte, so nothing in the report may depend on the order in
    // which workers finish.
    ASSERT_EQ(Quarvel("report --json -j1 castle.vnp"), 0) << err;
    EXPECT_EQ(out, many);
}

TEST_F(ReportTool, ShowsTheChangesBetweenTwoPackages) {
    const std::string older = PackCopy("old");
    PackCopy("new", [](const std::string& folder) {
        std::string scene = ReadFile(folder + "/scene.xml");
        // The new name is one byte longer than the old. Together with the four bytes appended to
        // Brick.bmp below, that makes the sizeChange of 5 expected from the diff.
        scene.replace(scene.find("oak.tga"), 7, "wood.tga");
        // The temporary stream is destroyed at the end of the statement, so the text is on disk
        // before the folder is packed.
        std::ofstream(folder + "/scene.xml", std::ios::binary) << scene;
        fs::rename(folder + "/Textures/oak.tga", folder + "/Textures/wood.tga");
        std::ofstream(folder + "/Textures/Brick.bmp", std::ios::binary | std::ios::app) << "more";
    });
    ASSERT_EQ(Quarvel("report --json old.vnp new.vnp"), 0) << err;
    EXPECT_EQ(Query(out, "d['mode'], d['summary']['diff']['changed'], d['summary']['diff']['renamed'], "
                         "d['summary']['diff']['sizeChange']"),
              "diff 2 1 5") << out;
    EXPECT_EQ(Query(out, "[(e['name'], e['change'], e['oldName']) for e in d['entries'] if e['change'] != 'same']"),
              "[('Map Files/scene.vxs', 'changed', 'Map Files/scene.vxs'), "
              "('Textures/Brick.bmp', 'changed', 'Textures/Brick.bmp'), "
              "('Textures/wood.tga', 'renamed', 'Textures/oak.tga')]");
    // report.json lies in the scratch folder, so swapping its name for old.vnp gives the full path
    // that the report should hold, although the command line had only the bare name.
    EXPECT_EQ(Query(out, "d['oldPackage'] == sys.argv[1].replace('report.json', 'old.vnp')"), "True");
}

TEST_F(ReportTool, NamesDamagedDataAndRefusesWhatIsNoPackage) {
    const std::string package = PackCopy("castle");
    std::string bytes = ReadFile(package);
    const std::size_t brick = bytes.find("Textures/Brick.bmp");
    ASSERT_NE(brick, std::string::npos);
    // The name is 18 bytes long and its first occurrence stands just before the entry's data; 40
    // more bytes lead into that data. Flipping bits keeps the length, so the directory's offsets
    // still hold and only this entry suffers.
    bytes[brick + 18 + 40] ^= 0x55;  // inside its deflated data
    work.Write("damaged.vnp", bytes);
    // Damage inside an entry is a finding of the report, not a failure of the run, so the status
    // stays 0.
    ASSERT_EQ(Quarvel("report --json damaged.vnp"), 0) << err;
    EXPECT_EQ(Query(out, "[p['severity'] + ' ' + p['kind'] for p in d['problems'] if 'Brick' in p['message']]"),
              "['error crc']") << out;

    // These four bytes are just the signature of the end record, without the rest of it.
    work.Write("empty.vnp", "PK\5\6");
    EXPECT_EQ(Quarvel("report empty.vnp -o page.html"), 1);
    EXPECT_EQ(err, "quarvel: " + work.Path("empty.vnp") +
                       ": no end of central directory record: not a zip archive, or cut short\n");
    EXPECT_FALSE(fs::exists(work.Path("page.html")));
    // A run that fails must not leave a partly written page behind under a longer name either.
    for (const auto& file : fs::directory_iterator(work.Dir()))
        EXPECT_EQ(file.path().filename().string().find("page"), std::string::npos) << file.path();

    const std::string before = ReadFile(package);
    // The output is spelled differently from the input, so comparing the two arguments as text
    // would not notice that they are one file.
    EXPECT_EQ(Quarvel("report castle.vnp -o ./castle.vnp"), 1);
    EXPECT_EQ(err, "quarvel: The report " + package + " would replace its input.\n");
    EXPECT_EQ(ReadFile(package), before);

    // Status 2 marks a command line that is refused, as opposed to 1 for a run that fails on its
    // files.
    EXPECT_EQ(Quarvel("report"), 2);
    EXPECT_EQ(Quarvel("report a b c"), 2);
    EXPECT_EQ(Quarvel("report castle.vnp -o -"), 2);
    EXPECT_EQ(Quarvel("report castle.vnp --install-dir=."), 2);
    EXPECT_EQ(Quarvel("report castle.vnp --large=0"), 2);
}

TEST_F(ReportTool, ThePlanOfASceneShowsEachMissingTextureWithItsMaterialAndPath) {
    fs::copy(kSample, work.Path("castle"), fs::copy_options::recursive);
    fs::remove(work.Path("castle/Textures/oak.tga"));
    // The scene names stone.jpg and STONE.JPG: two files here, one entry in the package.
    work.Write("castle/Textures/STONE.JPG", "other bytes");
    ASSERT_EQ(Quarvel("report --json castle/scene.xml --install-dir=castle"), 0) << err;
    // The missing texture still has its entry, so the plan counts six, as the package does.
    EXPECT_EQ(Query(out, "d['mode'], d['summary']['missing'], d['summary']['entries']"), "plan 1 6");
    EXPECT_EQ(Query(out, "[p['message'] for p in d['problems'] if p['kind'] == 'missing']"),
              "['material \"Oak planks\": texture \"oak.tga\": " + work.Path("castle/Textures/oak.tga") +
                  ": No such file or directory']")
        << out;
    // The empty format belongs to oak.tga: there are no bytes to recognise.
    EXPECT_EQ(Query(out, "[e['format'] for e in d['entries']]"), "['XML', 'JPEG', 'PNG', 'BMP', '', 'PNG']");
    EXPECT_EQ(Query(out, "[(p['severity'], p['entries']) for p in d['problems'] if p['kind'] == 'case']"),
              "[('warning', [1])]");
}

}  // namespace
}  // namespace quarvel
