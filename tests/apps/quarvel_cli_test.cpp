// End to end: the quarvel executable on the castle sample and on broken
// copies of it. Every package it makes is read by the real zip readers; what
// it leaves on disk is checked after every run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "package/package_check.h"
#include "package/scratch_folder.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testing::Lines;
using testing::ReadAndVerify;
using testing::ReadFile;
using testing::ScratchFolder;

// Tests read the sample in the source tree directly. One that has to alter it works on the copy
// made by CopySample, so the sample itself stays as it is.
const std::string kSample = std::string(QUARVEL_SOURCE_DIR) + "/samples/castle";

// The document comes first, then the textures in the order of the scene's materials. Tests index
// into this list and cut the first 9 characters, the length of "Textures/", from the entries after
// the first, so those must all keep that prefix.
const std::vector<std::string> kCastleEntries = {
    "Map Files/scene.vxs",        "Textures/stone.jpg", "Textures/keep_lightmap.png",
    "Textures/Brick.bmp",         "Textures/oak.tga",   "Textures/crest.png",
};

// The fixture keeps two scratch folders apart: work is the tool's current folder, temp its TMPDIR.
// A file left in either is then noticed by ExpectFilesLeft. googletest makes a new fixture object
// for each test, so folders, limits and captured output start fresh every time.
class QuarvelTool : public ::testing::Test {
public:  // the tables' lambdas break the copies through it
    // Runs the tool with its own temporary folder, from the work folder;
    // stdout and stderr are kept apart.
    int Quarvel(const std::string& args) {
        // The parts are chained with "&&", so limits acts in the same shell that starts the tool:
        // "ulimit -v 100000 && " gives cd, then ulimit, then the tool. Folder paths are in single
        // quotes, while args goes in bare, so the shell splits it into words and a test must quote
        // whatever needs it.
        const std::string command = "cd '" + work.Dir() + "' && " + limits + "TMPDIR='" + temp.Dir() + "' '" +
                                    QUARVEL_TOOL + "' " + args + " 2>'" + work.Path("stderr.txt") + "'";
        const int status = testing::Run(command, &out, false);
        // The captured stderr has to leave the work folder again, or ExpectFilesLeft would count
        // stderr.txt as a file the tool left behind.
        err = ReadFile(work.Path("stderr.txt"));
        fs::remove(work.Path("stderr.txt"));
        return status;
    }

    // A copy of the sample that a test may break.
    std::string CopySample() {
        // Without an overwrite option fs::copy throws when a file is already there, so a test that
        // calls this again must first remove the castle folder.
        fs::copy(kSample, work.Path("castle"), fs::copy_options::recursive);
        return work.Path("castle");
    }

    // Changes the first occurrence only. The scene must already be in the work folder, so
    // CopySample comes first.
    void ReplaceInScene(const std::string& from, const std::string& to) {
        std::string text = ReadFile(work.Path("castle/scene.xml"));
        // A failed ASSERT leaves this helper, not the test that called it. It also keeps npos away
        // from replace below, which would throw.
        ASSERT_NE(text.find(from), std::string::npos) << from;
        text.replace(text.find(from), from.size(), to);
        work.Write("castle/scene.xml", text);
    }

    // Nothing but the expected files in the work folder (a temporary package
    // would show here) and nothing in the temporary folder.
    void ExpectFilesLeft(const std::vector<std::string>& expected) {
        std::vector<std::string> names;
        // Looks at the top level only. The castle copy is passed over, so changes inside it do not
        // show here.
        for (const auto& file : fs::directory_iterator(work.Dir())) {
            const std::string name = file.path().filename().string();
            if (name != "castle") names.push_back(name);
        }
        // A directory iterator gives names in no fixed order, so both lists are sorted before they
        // are compared.
        std::sort(names.begin(), names.end());
        std::vector<std::string> sorted = expected;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(names, sorted);
        // ADD_FAILURE does not stop the loop, so each file left in the temporary folder gets a
        // message of its own.
        for (const auto& file : fs::directory_iterator(temp.Dir())) ADD_FAILURE() << "left behind: " << file.path();
    }

    ScratchFolder work;
    ScratchFolder temp;
    std::string limits;  // shell commands run before the tool, each ending in "&& "
    std::string out;
    std::string err;
};

// The saving in unzip -v's total line.
std::string UnzipSaving(const std::string& package) {
    std::string listing;
    testing::Run("unzip -v '" + package + "'", &listing);
    // The lines need a variable of their own: match holds iterators into the last one and is read
    // after the search.
    const std::vector<std::string> lines = Lines(listing);
    std::smatch match;
    // An entry's line has its method between the two sizes and so does not match. The total line
    // has only blanks there: "  3000    20  99%  1 file" gives "99%".
    const std::regex total(R"(^\s*\d+\s+\d+\s+(-?\d+%))");
    // The empty check comes first because back() needs an element. On failure the listing itself
    // is returned, so the comparison in the test fails and shows what unzip printed.
    if (lines.empty() || !std::regex_search(lines.back(), match, total)) return "no total line in: " + listing;
    return match[1];
}

// Packs the untouched sample, checks entries, summary and document, then packs the resulting
// document once more to show that a second pass changes next to nothing.
TEST_F(QuarvelTool, PacksTheSample) {
    ASSERT_EQ(Quarvel("pack '" + kSample + "/scene.xml' -o castle.vnp"), 0) << err;
    const std::string package = work.Path("castle.vnp");  // relative: against the current folder
    std::vector<testing::ZipEntry> entries = ReadAndVerify(package);
    EXPECT_EQ(testing::NamesOf(entries), kCastleEntries);
    // Entry 0 is the generated document, which has no file to compare with. For the others
    // substr(9) turns "Textures/oak.tga" into "oak.tga", to be read from the sample.
    for (std::size_t i = 1; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].data, ReadFile(kSample + "/Textures/" + entries[i].name.substr(9)));

    // The summary, and no progress bar: stdout and stderr are no terminals.
    const std::vector<std::string> summary = Lines(out);
    // An ASSERT, since the lines below index both elements.
    ASSERT_EQ(summary.size(), 2u) << out;
    // rfind with position 0 can match only at the start, so the result 0 means "begins with". The
    // time after "in" differs from run to run and is left out. The same idiom is used throughout
    // the tests below.
    EXPECT_EQ(summary[0].rfind("Packed " + package + " in ", 0), 0u) << out;
    EXPECT_NE(summary[1].find("6 entries, "), std::string::npos) << out;
    // The percentage has to agree with unzip's own figure, rounding included.
    EXPECT_NE(summary[1].find("(saved " + UnzipSaving(package) + ")"), std::string::npos) << out;
    EXPECT_NE(summary[1].find("package file " + std::to_string(fs::file_size(package)) + " bytes"),
              std::string::npos)
        << out;
    EXPECT_EQ(err, "");
    ExpectFilesLeft({"castle.vnp"});

    // The document names the new light above the scene's highest light id.
    const std::string& document = entries[0].data;
    EXPECT_EQ(document.rfind("<scene version=\"1.6\">", 0), 0u);
    EXPECT_NE(document.find("<light id=\"22\" type=\"spot\" name=\"Gate lamp\""), std::string::npos);
    EXPECT_EQ(document.find("Gilded trim"), std::string::npos);  // unused material left out

    // A package's scene document is a scene too. Packing it again loses only
    // the emptied category (a category exists through its materials), and the
    // textures follow the document's material order, grouped by category.
    work.Write("scene.vxs", document);
    // The work folder has no Vorna.ini beside scene.vxs, so the install folder must be named for
    // the textures to be found.
    ASSERT_EQ(Quarvel("pack scene.vxs --install-dir '" + kSample + "' -o again.vnp"), 0) << err;
    std::vector<testing::ZipEntry> again = ReadAndVerify(work.Path("again.vnp"));
    // Here crest.png comes before oak.tga, the reverse of kCastleEntries.
    EXPECT_EQ(testing::NamesOf(again),
              (std::vector<std::string>{"Map Files/scene.vxs", "Textures/stone.jpg", "Textures/keep_lightmap.png",
                                        "Textures/Brick.bmp", "Textures/crest.png", "Textures/oak.tga"}));
    std::string expected = document;
    const std::string emptied = "    <category name=\"Props\" />\r\n";
    // erase would throw on npos, so a document without the empty category stops the test here.
    ASSERT_NE(expected.find(emptied), std::string::npos);
    expected.erase(expected.find(emptied), emptied.size());
    // Equality of the whole text also shows that the second run adds no further light and
    // renumbers nothing.
    EXPECT_EQ(again[0].data, expected);
}

// The three forms cover values given as the next word, after "=", and joined to a short option. In
// "-qoout.vnp" the q is a flag and o takes the rest, "out.vnp", as its value.
TEST_F(QuarvelTool, OptionsAsPeopleTypeThem) {
    const std::string castle = CopySample();
    // With the scene moved out of the castle folder, only --install-dir leads to the textures.
    fs::rename(castle + "/scene.xml", work.Path("elsewhere.xml"));
    std::vector<std::string> expected = kCastleEntries;
    // --all brings in the unused material as well, and its texture is placed after the others.
    expected.push_back("Textures/gold.png");
    // Each form of the same options gives the same package.
    for (const char* args : {"pack elsewhere.xml --all --highest 100,200,300 --quiet --install-dir castle -o out.vnp",
                             "pack --all --highest=100,200,300 -q --install-dir=castle --output=out.vnp elsewhere.xml",
                             "pack -qoout.vnp --all --highest 100,200,300 --install-dir castle -- elsewhere.xml"}) {
        SCOPED_TRACE(args);
        ASSERT_EQ(Quarvel(args), 0) << err;
        EXPECT_EQ(out, "");  // --quiet
        std::vector<testing::ZipEntry> entries = ReadAndVerify(work.Path("out.vnp"));
        EXPECT_EQ(testing::NamesOf(entries), expected);
        // The last of the three numbers given to --highest is 300, so the new light gets 301.
        // Without the option it got 22, counted from the scene.
        EXPECT_NE(entries[0].data.find("<light id=\"301\" type=\"spot\""), std::string::npos);
        EXPECT_NE(entries[0].data.find("Gilded trim"), std::string::npos);
        // Removed so that the next form has to make its own package and cannot pass on this one.
        fs::remove(work.Path("out.vnp"));
    }
    // "--" lets a scene's name start with "-".
    fs::rename(work.Path("elsewhere.xml"), work.Path("-scene.xml"));
    ASSERT_EQ(Quarvel("pack -q --install-dir castle -o out.vnp -- -scene.xml"), 0) << err;
    // Without "--" the same name is read as options, which is a usage error.
    EXPECT_EQ(Quarvel("pack -q --install-dir castle -o out.vnp -scene.xml"), 2);
}

// A table of runs over a fresh copy of the sample: the exit status, the lines
// on stderr, and that nothing but an old package (unchanged) is left.
TEST_F(QuarvelTool, FailuresListEverythingAndWriteNothing) {
    // One row is one way to break the copy. The test below makes a new copy for each row, so rows
    // do not depend on each other.
    struct Case {
        std::string name;
        // Null when the copy needs no change and the arguments alone cause the failure. The
        // fixture is passed in so that the table can be built before any copy exists.
        std::function<void(QuarvelTool&)> breakIt;
        std::string args;  // after "pack"; {} stands for the scene's path
        // In this table 3 means that textures cannot be packed, and 1 stands for the other
        // failures.
        int status;
        // The full stderr output in order. A missing, extra or reordered line fails the row.
        std::vector<std::string> errLines;  // {C} stands for the copy's folder, {W} for the work folder
    };
    // The first row puts five faults into one scene and expects five messages, so the tool must go
    // on after the first. The messages follow the order of the materials, not the order in which
    // the lambda breaks things.
    const std::vector<Case> cases = {
        {"two missing textures, a folder, a FIFO and a hostile name, all at once",
         [](QuarvelTool& t) {
             fs::remove(t.work.Path("castle/Textures/oak.tga"));
             fs::remove(t.work.Path("castle/Textures/crest.png"));
             fs::remove(t.work.Path("castle/Textures/Brick.bmp"));
             // The file has to be removed first, since a folder cannot be created under a name
             // that a file holds.
             fs::create_directory(t.work.Path("castle/Textures/Brick.bmp"));
             fs::remove(t.work.Path("castle/Textures/stone.jpg"));
             // Opening a FIFO for reading waits until something writes to it, so a tool that
             // simply opened the texture would hang here. The ASSERT leaves only the lambda.
             ASSERT_EQ(mkfifo(t.work.Path("castle/Textures/stone.jpg").c_str(), 0600), 0);
             // Two steps up from castle/Textures is the work folder, which is why the expected
             // message shows {W}/keep_lightmap.png.
             t.ReplaceInScene("keep_lightmap.png", "..\\..\\keep_lightmap.png");
         },
         "{} -o castle.vnp", 3,
         {"quarvel: material \"Stone wall\": texture \"stone.jpg\": {C}/Textures/stone.jpg: Not a regular file",
          "quarvel: material \"Stone wall\": texture \"..\\..\\keep_lightmap.png\": {W}/keep_lightmap.png: Texture file "
          "name \"..\\..\\keep_lightmap.png\" leaves the texture folder.",
          "quarvel: material \"Brick\": texture \"Brick.bmp\": {C}/Textures/Brick.bmp: Is a directory",
          "quarvel: material \"Oak planks\": texture \"oak.tga\": {C}/Textures/oak.tga: No such file or directory",
          "quarvel: material \"Banner cloth\": texture \"crest.png\": {C}/Textures/crest.png: No such file or directory",
          "quarvel: 5 of 5 textures cannot be packed; nothing was written"}},
        {"an XML error names the scene file", [](QuarvelTool& t) { t.ReplaceInScene("</answer>", ""); },
         "{} -o castle.vnp", 1, {"quarvel: {C}/scene.xml: Closing tag missing for opening tag answer"}},
        {"a model error names the scene file",
         [](QuarvelTool& t) { t.ReplaceInScene("type=\"texture\"", "type=\"Texture\""); }, "{} -o castle.vnp", 1,
         {"quarvel: {C}/scene.xml: Unknown layer type \"Texture\"."}},
        {"a missing scene", [](QuarvelTool& t) { fs::remove(t.work.Path("castle/scene.xml")); }, "{} -o castle.vnp", 1,
         {"quarvel: Cannot open file {C}/scene.xml: No such file or directory"}},
        {"no Vorna.ini: a warning, then the textures are missing",
         [](QuarvelTool& t) { fs::remove(t.work.Path("castle/Vorna.ini")); }, "{} -o castle.vnp", 3,
         {"quarvel: warning: {C}/Vorna.ini not found: no texture folder is set, so textures are looked for in {C}",
          "quarvel: material \"Stone wall\": texture \"stone.jpg\": {C}/stone.jpg: No such file or directory",
          "quarvel: material \"Stone wall\": texture \"keep_lightmap.png\": {C}/keep_lightmap.png: No such file or "
          "directory",
          "quarvel: material \"Brick\": texture \"Brick.bmp\": {C}/Brick.bmp: No such file or directory",
          "quarvel: material \"Oak planks\": texture \"oak.tga\": {C}/oak.tga: No such file or directory",
          "quarvel: material \"Banner cloth\": texture \"crest.png\": {C}/crest.png: No such file or directory",
          "quarvel: 5 of 5 textures cannot be packed; nothing was written"}},
        {"a texture folder without its final separator",
         [](QuarvelTool& t) {
             // Folder and name are joined as plain text: "Textures" and "oak.tga" give
             // "Texturesoak.tga". Four textures are copied to such names and are found. crest.png
             // is not, so exactly 1 of 5 fails.
             t.work.Write("castle/Vorna.ini", "[Dirs]\r\ntexturefiles=Textures\r\n");
             for (const char* name : {"stone.jpg", "keep_lightmap.png", "Brick.bmp", "oak.tga"})
                 fs::copy(t.work.Path(std::string("castle/Textures/") + name),
                          t.work.Path(std::string("castle/Textures") + name));
         },
         "{} -o castle.vnp", 3,
         {"quarvel: warning: the texture folder \"Textures\" (from {C}/Vorna.ini) does not end with a separator: "
          "texture names are appended to it as they are ({C}/TexturesNAME)",
          "quarvel: material \"Banner cloth\": texture \"crest.png\": {C}/Texturescrest.png: No such file or directory",
          "quarvel: 1 of 5 textures cannot be packed; nothing was written"}},
        {"a texture that changes its size while it is read, after others are in",
         [](QuarvelTool& t) {
             // crest.png is the last entry, so the failure comes when the package is already
             // partly written. The replacement is a link that leads out of the folder, which adds
             // the warning before the error.
             fs::remove(t.work.Path("castle/Textures/crest.png"));
             // A regular file of size 0 that reads as more.
             fs::create_symlink("/proc/self/status", t.work.Path("castle/Textures/crest.png"));
         },
         "{} -o castle.vnp", 1,
         {"quarvel: warning: 1 texture is read through a link to outside the texture folder: {C}/Textures/crest.png",
          "quarvel: Cannot read file {C}/Textures/crest.png: it changed size while it was read"}},
        {"a target folder that does not exist", nullptr, "{} -o nowhere/castle.vnp", 1,
         {"quarvel: Cannot create file {W}/nowhere/castle.vnp: No such file or directory"}},
        {"a target that is a folder", [](QuarvelTool& t) { fs::create_directory(t.work.Path("folder.vnp")); },
         "{} -o folder.vnp", 1, {"quarvel: Cannot create file {W}/folder.vnp: Is a directory"}},
        {"an install folder that does not exist", nullptr, "{} --install-dir nowhere -o castle.vnp", 1,
         {"quarvel: Cannot open folder {W}/nowhere: No such file or directory"}},
        {"a target that is one of the textures", nullptr, "{} -o castle/Textures/oak.tga", 1,
         {"quarvel: The package {C}/Textures/oak.tga would replace the texture {C}/Textures/oak.tga."}},
    };
    // Not a zip file at all: the test compares only its bytes, so any write to the target shows.
    const std::string old = "an old package, kept as it was";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // CopySample needs the old copy gone, and folder.vnp may remain from the row that makes
        // it. remove_all accepts a path that does not exist.
        fs::remove_all(work.Path("castle"));
        fs::remove_all(work.Path("folder.vnp"));
        CopySample();
        // The old package is written before breakIt runs, so each row begins with the same target
        // in place.
        work.Write("castle.vnp", old);
        if (c.breakIt) c.breakIt(*this);
        std::string args = c.args;
        // Every row's args must contain "{}", because replace throws on npos. The 2 is the length
        // of the mark.
        args.replace(args.find("{}"), 2, "castle/scene.xml");
        EXPECT_EQ(Quarvel("pack " + args), c.status);
        std::vector<std::string> expected;
        // Taken by value, since the marks are replaced inside the line while the table stays
        // constant.
        for (std::string line : c.errLines) {
            for (const auto& [mark, path] : {std::pair<std::string, std::string>{"{C}", work.Path("castle")},
                                             std::pair<std::string, std::string>{"{W}", work.Dir()}}) {
                // Repeats until the mark is gone, because a line can hold it twice, as the warning
                // about a missing Vorna.ini does. The 3 is the length of "{C}" and of "{W}".
                for (std::size_t at; (at = line.find(mark)) != std::string::npos;) line.replace(at, 3, path);
            }
            expected.push_back(line);
        }
        EXPECT_EQ(Lines(err), expected);
        EXPECT_EQ(out, "");
        EXPECT_EQ(ReadFile(work.Path("castle.vnp")), old);
        // Only the row whose target is a folder has folder.vnp in the work folder. In the others
        // the old package stands alone.
        ExpectFilesLeft(c.name.find("folder") != std::string::npos && c.args.find("folder.vnp") != std::string::npos
                            ? std::vector<std::string>{"castle.vnp", "folder.vnp"}
                            : std::vector<std::string>{"castle.vnp"});
    }
}

// None of the files named in the rows exists, and still the message is about the command line:
// arguments are judged before any file is opened.
TEST_F(QuarvelTool, UsageErrors) {
    struct Case {
        std::string args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "no command given"},
        {"frobnicate", "unknown command 'frobnicate'"},
        {"pack", "pack needs a SCENE"},
        {"pack a.xml", "pack needs -o PACKAGE"},
        {"pack a.xml -o", "option '-o' needs a value"},
        {"pack a.xml --output", "option '--output' needs a value"},
        {"pack a.xml -o p --highest 1,2", "--highest needs three integers M,P,L"},
        {"pack a.xml -o p --bogus", "unknown option '--bogus'"},
        {"pack a.xml -o p --all=yes", "option '--all' takes no value"},
        {"pack a.xml b.xml -o p", "more than one scene given"},
        {"pack a.xml -o -", "a package cannot go to standard output (it is written to a file and renamed); name a file"},
        {"pack a.xml -o p --jobs 0", "--jobs needs a number of workers, 1 or more"},
        {"pack a.xml -o p -jmany", "--jobs needs a number of workers, 1 or more"},
        {"check", "check needs a SCENE"},
        {"check a.xml -o p", "unknown option '-o'"},
        {"list", "list needs one PACKAGE"},
        {"verify a b", "verify needs one PACKAGE"},
        {"deflate onlyone", "deflate needs IN and OUT"},
        {"help frobnicate", "no help for 'frobnicate': there is no such command"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Quarvel(c.args), 2);
        const std::vector<std::string> lines = Lines(err);
        // Two lines exactly: the message, then the pointer to the help text. The ASSERT guards the
        // indexing below.
        ASSERT_EQ(lines.size(), 2u) << err;
        EXPECT_EQ(lines[0], "quarvel: " + c.message);
        EXPECT_EQ(lines[1].rfind("Try 'quarvel ", 0), 0u);
        EXPECT_EQ(out, "");
    }
    // Run once after the whole table, so a file left by any row is found here.
    ExpectFilesLeft({});
}

// Words are searched for anywhere in the help text, so its layout may change freely while these
// options and terms remain.
TEST_F(QuarvelTool, HelpAndVersion) {
    ASSERT_EQ(Quarvel("--version"), 0);
    EXPECT_EQ(out, "quarvel 1.0 (Vorna Packaged Scene Exporter, for Vorna 1.6)\n");
    struct Case {
        std::string args;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"--help", {"pack SCENE -o PACKAGE", "check SCENE", "list PACKAGE", "verify PACKAGE", "deflate IN OUT", "130"}},
        {"pack --help",
         {"--output=PACKAGE", "--install-dir=DIR", "--all", "--highest=M,P,L", "--dry-run", "--verbose", "--quiet",
          "--json", "renamed over PACKAGE", "an existing PACKAGE is left as", "3 textures missing"}},
        {"help pack", {"--output=PACKAGE"}},
        {"check -h", {"Usage: quarvel check SCENE"}},
        {"list --help", {"unzip -l"}},
        {"verify --help", {"zlib"}},
        {"deflate --help", {"raw deflate"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(Quarvel(c.args), 0);
        // out still holds the help text of this row. The width check after this counts bytes, so a
        // character outside ASCII weighs more than the one column it takes.
        for (const std::string& word : c.words) EXPECT_NE(out.find(word), std::string::npos) << word;
        // Fits a terminal of 80 columns.
        for (const std::string& line : Lines(out)) EXPECT_LE(line.size(), 80u) << line;
    }
}

// cmake --install puts the tool, its man page and its completion in place;
// the man page formats cleanly and, like the completion, names every option
// that the commands' help texts name.
TEST_F(QuarvelTool, InstallsWithItsManPageAndCompletion) {
    // The prefix is the work folder, so nothing is installed on the machine itself. The build
    // folder must already hold the built tool.
    std::string output;
    ASSERT_EQ(testing::Run("cmake --install '" + std::string(QUARVEL_BINARY_DIR) + "' --prefix '" + work.Dir() + "'",
                           &output),
              0)
        << output;
    const std::string tool = work.Path("bin/quarvel");
    const std::string man = work.Path("share/man/man1/quarvel.1");
    const std::string completion = work.Path("share/bash-completion/completions/quarvel");
    // Runs the installed copy, not the one in the build folder that Quarvel() starts.
    ASSERT_EQ(testing::Run("'" + tool + "' --version", &output), 0);
    EXPECT_EQ(output.rfind("quarvel 1.0", 0), 0u);
    // -z suppresses the formatted page and -ww turns on all warnings, so any text that does appear
    // is a complaint about the page.
    EXPECT_EQ(testing::Run("groff -man -Tutf8 -ww -z '" + man + "'", &output), 0);
    EXPECT_EQ(output, "");  // no warnings
    // -n makes bash parse the script without running it. The run that follows covers behaviour.
    EXPECT_EQ(testing::Run("bash -n '" + completion + "'", &output), 0) << output;
    // The completion offers the commands and each command's options.
    EXPECT_EQ(testing::Run("bash -c 'source \"" + completion + "\"; COMP_WORDS=(quarvel pack --dr); COMP_CWORD=2; "
                           "_quarvel; echo \"${COMPREPLY[*]}\"'",
                           &output),
              0);
    // The script fills COMP_WORDS and COMP_CWORD as bash does before it calls a completion
    // function. Word 2 is "--dr", and COMPREPLY must hold the single option that starts with it.
    EXPECT_EQ(output, "--dry-run\n");

    const std::string manText = ReadFile(man);
    const std::string completionText = ReadFile(completion);
    // Captures the name without its dashes and stops at the first other character:
    // "--output=PACKAGE" gives "output".
    const std::regex option(R"(--([a-z][a-z-]+))");
    for (const char* command : {"pack", "check", "list", "verify"}) {
        ASSERT_EQ(Quarvel(std::string(command) + " --help"), 0);
        // The iterator points into out, so Quarvel(), which refills out, must not be called inside
        // this loop.
        for (std::sregex_iterator it(out.begin(), out.end(), option), end; it != end; ++it) {
            const std::string name = (*it)[1];
            // The help of check mentions --dry-run although the option belongs to pack, so it is
            // not required as one of check's.
            if (name == "dry-run" && std::string(command) == "check") continue;  // named as pack's
            // The man page source writes each hyphen of an option as "\-", so "dry-run" is looked
            // for as "\-\-dry\-run".
            EXPECT_NE(manText.find("\\-\\-" + std::regex_replace(name, std::regex("-"), "\\-")), std::string::npos)
                << command << " --" << name << " in the man page";
            EXPECT_NE(completionText.find("--" + name), std::string::npos) << command << " --" << name;
        }
    }
}

// Both commands must print the same kind of plan, although the second also names a target.
TEST_F(QuarvelTool, DryRunAndCheckPrintThePlanAndWriteNothing) {
    for (const char* args : {"check castle/scene.xml", "pack castle/scene.xml -n -o castle.vnp"}) {
        SCOPED_TRACE(args);
        CopySample();
        ASSERT_EQ(Quarvel(args), 0) << err;
        const std::vector<std::string> lines = Lines(out);
        // A heading, the document, five textures and the totals make 8 lines.
        ASSERT_EQ(lines.size(), 8u) << out;
        EXPECT_EQ(lines[0].find("Package plan for "), 0u);
        // The size is captured here and compared with the one in the totals line further down, so
        // both places must show the same number.
        const std::regex document(R"(^  Map Files/scene\.vxs +(\d+)  \(the scene document\)$)");
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[1], match, document)) << lines[1];
        const std::string documentSize = match[1];
        for (std::size_t i = 2; i < 7; ++i) {
            const std::string name = kCastleEntries[i - 1].substr(9);
            const std::string source = work.Path("castle/Textures/" + name);
            // The dots of the file name are escaped so that they match only dots. The size comes
            // from the copied file itself.
            const std::regex texture("^  Textures/" + std::regex_replace(name, std::regex(R"(\.)"), R"(\.)") +
                                     " +" + std::to_string(fs::file_size(source)) + "  " + source + "$");
            EXPECT_TRUE(std::regex_match(lines[i], texture)) << lines[i];
        }
        EXPECT_EQ(lines[7].rfind("6 entries, ", 0), 0u);
        EXPECT_NE(lines[7].find("the scene document (" + documentSize + " bytes)"), std::string::npos);
        EXPECT_EQ(err, "");
        ExpectFilesLeft({});
        // The next round copies the sample again and needs the place free.
        fs::remove_all(work.Path("castle"));
    }

    // The document's size is the packed document's.
    CopySample();
    ASSERT_EQ(Quarvel("check castle/scene.xml"), 0);
    const std::string plan = out;
    ASSERT_EQ(Quarvel("pack -q castle/scene.xml -o castle.vnp"), 0);
    const std::size_t documentSize = testing::ReadZip(work.Path("castle.vnp"))[0].data.size();
    // The blank before the number makes the match cover all of it: a packed size of 234 is not
    // found in a plan that says 1234.
    EXPECT_NE(plan.find(" " + std::to_string(documentSize) + "  (the scene document)"), std::string::npos) << plan;
}

// What the build would meet is said by check and the dry run already: a
// texture read through a link from outside the texture folder is marked (and
// packed, with one warning), one past 4 GB is refused.
TEST_F(QuarvelTool, LinkedAndOversizeTexturesAreSaidBeforeAnythingIsWritten) {
    const std::string castle = CopySample();
    // The texture moves out of the castle folder and a link takes its old place, so the name still
    // resolves but the data lies elsewhere.
    fs::rename(castle + "/Textures/crest.png", work.Path("crest.png"));
    fs::create_symlink(work.Path("crest.png"), castle + "/Textures/crest.png");
    const std::string warning = "quarvel: warning: 1 texture is read through a link to outside the texture folder: " +
                                castle + "/Textures/crest.png\n";
    ASSERT_EQ(Quarvel("check castle/scene.xml"), 0) << err;
    EXPECT_NE(out.find(castle + "/Textures/crest.png  (outside the texture folder)\n"), std::string::npos) << out;
    // A texture that really lies in the folder must not carry the mark.
    EXPECT_EQ(out.find("stone.jpg  (outside"), std::string::npos);
    // The whole of stderr is compared, so the warning must appear once and alone.
    EXPECT_EQ(err, warning);
    ASSERT_EQ(Quarvel("pack -n --json castle/scene.xml -o castle.vnp"), 0) << err;
    EXPECT_NE(out.find("\"source\": \"" + castle + "/Textures/crest.png\",\n      \"outside\": true"),
              std::string::npos)
        << out;
    ASSERT_EQ(Quarvel("pack -q castle/scene.xml -o castle.vnp"), 0) << err;
    EXPECT_EQ(err, warning);
    // Entry 5 is crest.png, as in kCastleEntries. The package must hold the data behind the link,
    // not the link.
    EXPECT_EQ(ReadAndVerify(work.Path("castle.vnp"))[5].data, ReadFile(work.Path("crest.png")));

    // The product is 47244640256, too large for 32 bits, hence the 64-bit type. A tenth of it is
    // 4724464025 bytes, just above the 4294967296 that 32-bit size fields cannot reach. Growing
    // the file writes no data.
    fs::resize_file(castle + "/Textures/oak.tga", (std::uint64_t{44} << 30) / 10);  // sparse, 4.4 GiB
    for (const char* args : {"check castle/scene.xml", "pack -n castle/scene.xml -o castle.vnp"}) {
        SCOPED_TRACE(args);
        EXPECT_EQ(Quarvel(args), 3);
        // crest.png is still a link here, so its warning can stand in stderr too, and the message
        // is searched for instead of compared whole.
        EXPECT_NE(err.find("quarvel: material \"Oak planks\": texture \"oak.tga\": " + castle +
                           "/Textures/oak.tga: Larger than 4 GB, the most a package entry holds\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("quarvel: 1 of 5 textures cannot be packed; nothing was written\n"), std::string::npos);
    }
}

// Goes through three states of the folder: one file matches when case is ignored, two files match,
// and two files are each matched exactly. The steps build on each other, and the test needs a file
// system that tells letter case apart.
TEST_F(QuarvelTool, TextureNamesFromWindows) {
    CopySample();
    // Names in another letter case than the files': one match each is used.
    ReplaceInScene("\"oak.tga\"", "\"OAK.TGA\"");
    ReplaceInScene("\"crest.png\"", "\"Crest.PNG\"");
    ASSERT_EQ(Quarvel("pack castle/scene.xml -v -o castle.vnp"), 0) << err;
    EXPECT_EQ(err, "");
    const std::vector<std::string> lines = Lines(out);
    const std::vector<std::string> expected = {
        "matched: OAK.TGA as " + work.Path("castle/Textures/oak.tga") + " (letter case ignored)",
        "matched: Crest.PNG as " + work.Path("castle/Textures/crest.png") + " (letter case ignored)",
        "  adding: Map Files/scene.vxs (deflated ",
        "  adding: Textures/stone.jpg (deflated ",
        "  adding: Textures/keep_lightmap.png (deflated ",
        "  adding: Textures/Brick.bmp (deflated ",
        "  adding: Textures/OAK.TGA (deflated ",
        "  adding: Textures/Crest.PNG (deflated ",
    };
    // Eight listed lines and two of summary make 10.
    ASSERT_EQ(lines.size(), expected.size() + 2) << out;  // and the summary
    // Only the beginnings are compared, because a percentage follows "(deflated ".
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
    std::vector<testing::ZipEntry> entries = ReadAndVerify(work.Path("castle.vnp"));
    // The entry is called OAK.TGA, as the scene spells it, while its data comes from the file
    // oak.tga.
    EXPECT_EQ(entries[4].data, ReadFile(work.Path("castle/Textures/oak.tga")));

    // Two files that both match are an error naming both.
    work.Write("castle/Textures/Oak.tga", "another oak");
    // The scene asks for OAK.TGA, and now Oak.tga and oak.tga match equally well. The tool must
    // refuse instead of choosing one.
    EXPECT_EQ(Quarvel("pack castle/scene.xml -o castle.vnp"), 3);
    const std::string textures = work.Path("castle/Textures");
    EXPECT_EQ(Lines(err), (std::vector<std::string>{
                              "quarvel: material \"Oak planks\": texture \"OAK.TGA\": " + textures +
                                  "/OAK.TGA: 2 files match when letter case is ignored: " + textures + "/Oak.tga, " +
                                  textures + "/oak.tga",
                              "quarvel: 1 of 5 textures cannot be packed; nothing was written"}));
    // Takes the ambiguity away again before the next step writes a file that matches the name
    // exactly.
    fs::remove(work.Path("castle/Textures/Oak.tga"));

    // Two different files whose names differ only in case share one entry:
    // the first is packed, and a warning names both.
    work.Write("castle/Textures/OAK.TGA", "the other oak");
    // The Brick material comes before Oak planks in the scene, so after this change oak.tga is met
    // first and OAK.TGA second.
    ReplaceInScene("<texture file=\"Brick.bmp\" />", "<texture file=\"oak.tga\" />");
    ASSERT_EQ(Quarvel("pack castle/scene.xml -o castle.vnp"), 0) << err;
    EXPECT_EQ(err, "quarvel: warning: textures \"oak.tga\" (" + textures + "/oak.tga) and \"OAK.TGA\" (" + textures +
                       "/OAK.TGA) are different files but share the entry Textures/oak.tga; only the first is packed\n");
    entries = ReadAndVerify(work.Path("castle.vnp"));
    // Five entries where the sample has six: the two oak names share one.
    EXPECT_EQ(testing::NamesOf(entries),
              (std::vector<std::string>{"Map Files/scene.vxs", "Textures/stone.jpg", "Textures/keep_lightmap.png",
                                        "Textures/oak.tga", "Textures/Crest.PNG"}));
    // The content shows which of the two files was packed; the entry name alone would not.
    EXPECT_EQ(entries[3].data, ReadFile(textures + "/oak.tga"));
}

// The scene document's DOS date and time fields in a package, as text.
std::string SceneEntryTime(const std::string& package) {
    // The first entry's local header starts at byte 0 of the package. It has the time at offset 10
    // and the date at offset 12, two bytes each.
    const std::string bytes = ReadFile(package);
    // The fixed part of a local header is 30 bytes long. Anything shorter gives a text that no
    // expected time equals.
    if (bytes.size() < 30) return "no package";
    const std::uint32_t time = testing::Le(bytes, 10, 2), date = testing::Le(bytes, 12, 2);
    char text[32];
    // For 2023-11-14 22:13:20 the date field is 22382: shifted by 9 it gives 43, so 1980 + 43 =
    // 2023. The time field is 45482: its low five bits are 10, and seconds are stored halved, so
    // 20.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
                  time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}

// The number of workers must not change a single byte. The fixed --mtime takes the time of packing
// out of the comparison.
TEST_F(QuarvelTool, JobsGiveTheSamePackage) {
    CopySample();
    ASSERT_EQ(Quarvel("pack -q castle/scene.xml -o one.vnp --mtime 0 --jobs 1"), 0) << err;
    // The empty string leaves the number of workers to the tool.
    for (const char* jobs : {"--jobs 2", "-j8", "--jobs=3", ""}) {
        SCOPED_TRACE(jobs);
        ASSERT_EQ(Quarvel(std::string("pack -q castle/scene.xml -o many.vnp --mtime 0 ") + jobs), 0) << err;
        // EXPECT_TRUE on a comparison prints only the expression when it fails. EXPECT_EQ would
        // print both packages.
        EXPECT_TRUE(ReadFile(work.Path("many.vnp")) == ReadFile(work.Path("one.vnp")));
    }
    ExpectFilesLeft({"one.vnp", "many.vnp"});
}

TEST_F(QuarvelTool, MtimeMakesPackagesReproducible) {
    CopySample();
    struct Case {
        std::string args;
        std::string time;  // of the scene entry, UTC
    };
    const std::vector<Case> cases = {
        {"--mtime 1700000000", "2023-11-14 22:13:20"},
        {"--mtime=951782400", "2000-02-29 00:00:00"},
        {"--mtime 0", "1980-01-01 00:00:00"},  // the first a zip entry holds
    };
    // c has to be a reference, because its address is compared with the first row's to make the
    // pause happen only once. The pause is longer than two seconds, the step in which an entry's
    // time is stored.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(Quarvel("pack -q castle/scene.xml -o a.vnp " + c.args), 0) << err;
        // Once two seconds apart, so that the time of packing would show.
        if (&c == &cases.front()) std::this_thread::sleep_for(std::chrono::milliseconds(2100));
        ASSERT_EQ(Quarvel("pack -q castle/scene.xml -o b.vnp " + c.args), 0) << err;
        EXPECT_TRUE(ReadFile(work.Path("a.vnp")) == ReadFile(work.Path("b.vnp")));
        EXPECT_EQ(SceneEntryTime(work.Path("a.vnp")), c.time);
        ReadAndVerify(work.Path("a.vnp"));
    }
    // SOURCE_DATE_EPOCH does the same; --mtime takes its place.
    limits = "export SOURCE_DATE_EPOCH=1234567890 && ";
    // The variable is exported through limits, so it reaches the tool in every run until limits is
    // set again.
    ASSERT_EQ(Quarvel("pack -q castle/scene.xml -o c.vnp"), 0) << err;
    EXPECT_EQ(SceneEntryTime(work.Path("c.vnp")), "2009-02-13 23:31:30");
    ASSERT_EQ(Quarvel("pack -q castle/scene.xml -o c.vnp --mtime 0"), 0) << err;
    // a.vnp is left from the last row, --mtime 0. Equality means that the option wins over the
    // variable, which is still set.
    EXPECT_TRUE(ReadFile(work.Path("a.vnp")) == ReadFile(work.Path("c.vnp")));

    limits = "export SOURCE_DATE_EPOCH=yesterday && ";
    // A value that is not a number must stop the run as a usage error instead of being ignored.
    EXPECT_EQ(Quarvel("pack -q castle/scene.xml -o d.vnp"), 2);
    EXPECT_EQ(Lines(err).at(0), "quarvel: SOURCE_DATE_EPOCH \"yesterday\" is not a whole number of seconds");
    // Cleared so that the bad variable cannot be the cause of the next failure.
    limits = "";
    // 4354819200 is the first second of 2108 in UTC, one past the range. The year field has seven
    // bits, and 1980 + 127 = 2107.
    EXPECT_EQ(Quarvel("pack -q castle/scene.xml -o d.vnp --mtime 4354819200"), 2);
    EXPECT_EQ(Lines(err).at(0),
              "quarvel: --mtime \"4354819200\" lies past 2107, the last year a zip entry can hold");
    // d.vnp must be absent, since both runs that named it were refused.
    ExpectFilesLeft({"a.vnp", "b.vnp", "c.vnp"});
}

// A Python check of the --json report against the package itself, read by
// Python's zipfile.
const char kJsonCheck[] = R"(
import json, re, sys, zipfile
report = json.load(open(sys.argv[1]))
want = {'command': 'pack', 'dryRun': False, 'status': 0, 'error': None, 'missing': [], 'warnings': []}
for key, value in want.items():
    assert report[key] == value, (key, report[key])
assert report['package'] == sys.argv[2], report['package']
z = zipfile.ZipFile(sys.argv[2])
infos = z.infolist()
entries = report['entries']
assert [e['name'] for e in entries] == [i.filename for i in infos], entries
for e, i in zip(entries, infos):
    assert e['size'] == i.file_size and e['compressedSize'] == i.compress_size, e
    assert e['crc32'] == i.CRC, e
    assert e['method'] == {0: 'stored', 8: 'deflated'}[i.compress_type], e
    # Local time here, with its zone's offset.
    assert re.fullmatch('%04d-%02d-%02dT%02d:%02d:%02d[+-]\\d\\d:\\d\\d' % i.date_time, e['modified']), e
    if i.filename.startswith('Textures/'):
        assert open(e['source'], 'rb').read() == z.read(i), e
    else:
        assert e['source'] is None, e
totals = report['totals']
assert totals['entries'] == len(infos)
assert totals['size'] == sum(i.file_size for i in infos)
assert totals['compressedSize'] == sum(i.compress_size for i in infos)
assert totals['packageSize'] == len(open(sys.argv[2], 'rb').read())
print('ok')
)";

// The report is checked three ways: against the package as Python reads it, against unzip's
// percentage and against the schema. A failed run's report follows.
TEST_F(QuarvelTool, JsonReportMatchesThePackage) {
    CopySample();
    ASSERT_EQ(Quarvel("pack --json -v castle/scene.xml -o castle.vnp"), 0) << err;
    // --verbose goes to stderr, so that stdout is the report alone.
    EXPECT_EQ(Lines(err).size(), 6u) << err;
    const std::string report = work.Write("report.json", out);
    const std::string check = work.Write("check.py", kJsonCheck);
    std::string result;
    EXPECT_EQ(testing::Run("python3 '" + check + "' '" + report + "' '" + work.Path("castle.vnp") + "'", &result), 0)
        << result << "\n" << out;
    // "ok" is the script's last statement, so this output shows that every assertion before it was
    // reached and held.
    EXPECT_EQ(result, "ok\n");
    // Takes the two digits from a text such as "45%", so it relies on the sample saving between 10
    // and 99 percent.
    EXPECT_NE(out.find("\"savedPercent\": " + UnzipSaving(work.Path("castle.vnp")).substr(0, 2)), std::string::npos);
    // Ends inside an open quote. Each use adds the report's path and the closing quote.
    const std::string schemaCheck = "python3 '" + std::string(QUARVEL_SOURCE_DIR) + "/tests/apps/check_report.py' '";
    EXPECT_EQ(testing::Run(schemaCheck + report + "'", &result), 0) << result;

    // Missing textures: the reasons, the error, and no package.
    fs::remove(work.Path("castle/Textures/oak.tga"));
    // A forward slash serves as the folder's final separator here, where other tests use a
    // backslash.
    work.Write("castle/Vorna.ini", "[Dirs]\r\ntexturefiles=Textures/\r\n");
    EXPECT_EQ(Quarvel("pack --json castle/scene.xml -o other.vnp"), 3);
    // Overwrites the first report, so the path in report now leads to the failed run's document.
    work.Write("report.json", out);
    // The error in the report is shorter than the line on stderr: it lacks "; nothing was
    // written". The path of the missing texture comes in as the second argument.
    const char* missing = R"(
import json, sys
r = json.load(open(sys.argv[1]))
assert r['status'] == 3 and r['entries'] == [], r
assert r['error'] == '1 of 5 textures cannot be packed', r['error']
assert r['missing'] == [{'material': 'Oak planks', 'texture': 'oak.tga', 'path': sys.argv[2],
                         'reason': 'No such file or directory'}], r['missing']
print('ok')
)";
    work.Write("missing.py", missing);
    EXPECT_EQ(testing::Run("python3 '" + work.Path("missing.py") + "' '" + report + "' '" +
                               work.Path("castle/Textures/oak.tga") + "'",
                           &result),
              0)
        << result << "\n" << out;
    EXPECT_EQ(testing::Run(schemaCheck + report + "'", &result), 0) << result;
    EXPECT_FALSE(fs::exists(work.Path("other.vnp")));
}

// The output of list must equal that of unzip to the byte, so unzip serves as the expected value
// and no listing is stored in the test.
TEST_F(QuarvelTool, ListMatchesUnzip) {
    CopySample();
    work.Write("empty.txt", "");
    work.Write("one.bin", std::string(3000, 'q'));
    ASSERT_EQ(Quarvel("pack -q castle/scene.xml -o castle.vnp"), 0) << err;
    // Stored and deflated entries, one file and an empty one.
    ASSERT_EQ(testing::Run("cd '" + work.Dir() + "' && zip -q -0 stored.zip empty.txt && zip -q one.zip one.bin"), 0);
    // Both programs run in the work folder and get the same relative name, so a name they print is
    // spelled alike.
    for (const char* package : {"castle.vnp", "stored.zip", "one.zip"}) {
        for (const char* flag : {"-l", "-v"}) {
            SCOPED_TRACE(std::string(package) + " " + flag);
            std::string unzip;
            ASSERT_EQ(testing::Run(std::string("cd '") + work.Dir() + "' && unzip " + flag + " " + package, &unzip), 0);
            // unzip -l corresponds to list without a flag, and unzip -v to list -v.
            ASSERT_EQ(Quarvel(std::string("list ") + (flag[1] == 'v' ? "-v " : "") + package), 0) << err;
            EXPECT_EQ(out, unzip);
        }
    }
    EXPECT_EQ(Quarvel("list castle/scene.xml"), 1);
    EXPECT_EQ(err, "quarvel: " + work.Path("castle/scene.xml") +
                       ": no end of central directory record: not a zip archive, or cut short\n");
}

// Finds the places to damage by walking the zip structure of a good package, so the offsets stay
// right when the sample or the compression changes.
TEST_F(QuarvelTool, VerifyCatchesDamage) {
    CopySample();
    ASSERT_EQ(Quarvel("pack -q castle/scene.xml -o castle.vnp"), 0) << err;
    ASSERT_EQ(Quarvel("verify castle.vnp"), 0) << err;
    EXPECT_EQ(out, "OK " + work.Path("castle.vnp") +
                       ": 6 entries, every size and CRC-32 matches; the scene document reads\n");
    const std::string good = ReadFile(work.Path("castle.vnp"));
    // Where the directory and Textures/oak.tga's data are.
    const std::size_t end = good.rfind("PK\x05\x06");
    const std::size_t directory = testing::Le(good, end + 16, 4);
    // Steps over four directory headers to reach the fifth, Textures/oak.tga. Each is 46 bytes
    // plus the lengths of name, extra field and comment, found at offsets 28, 30 and 32.
    std::size_t central = directory;
    for (int i = 0; i < 4; ++i)
        central += 46 + testing::Le(good, central + 28, 2) + testing::Le(good, central + 30, 2) +
                   testing::Le(good, central + 32, 2);
    const std::size_t local = testing::Le(good, central + 42, 4);
    // The local header has its own lengths for name and extra field, at 26 and 28, after a fixed
    // part of 30 bytes. The extra field may differ from the directory's, so the lengths are read
    // again.
    const std::size_t data = local + 30 + testing::Le(good, local + 26, 2) + testing::Le(good, local + 28, 2);

    struct Case {
        std::string name;
        // Takes the bytes by value and returns them changed, so good stays intact for the next
        // row.
        std::function<std::string(std::string)> damage;
        std::string firstProblem;  // after "quarvel: PACKAGE: "
    };
    // Cutting 30 bytes takes away more than the 22 of an end record without a comment, so that
    // record is gone.
    const std::vector<Case> cases = {
        {"a flipped byte in the data",
         [&](std::string b) {
             // A changed bit in compressed data may break the stream or only the checksum, so the
             // row expects no more than the entry's name.
             b[data + 10] = static_cast<char>(b[data + 10] ^ 0x20);
             return b;
         },
         "Textures/oak.tga: "},
        {"a truncated file", [&](std::string b) { return b.substr(0, b.size() - 30); },
         "no end of central directory record: not a zip archive, or cut short"},
        {"a wrong CRC in the directory",
         [&](std::string b) {
             // Offset 16 of a directory header is the lowest byte of the CRC-32. The data is left
             // alone, so only the comparison can fail.
             b[central + 16] = static_cast<char>(b[central + 16] ^ 1);
             return b;
         },
         "Textures/oak.tga: CRC-32 "},
        {"a wrong size in the local header",
         [&](std::string b) {
             // Offset 22 of a local header is the lowest byte of the uncompressed size. The
             // directory still has the right one, and verify must notice that they disagree.
             b[local + 22] = static_cast<char>(b[local + 22] + 1);
             return b;
         },
         "Textures/oak.tga: compressed and uncompressed sizes "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        work.Write("damaged.vnp", c.damage(good));
        EXPECT_EQ(Quarvel("verify damaged.vnp"), 1);
        const std::vector<std::string> lines = Lines(err);
        // One line at least for the problem and a last one that closes the report. The number
        // between them depends on the damage.
        ASSERT_GE(lines.size(), 2u) << err;
        EXPECT_EQ(lines[0].rfind("quarvel: " + work.Path("damaged.vnp") + ": " + c.firstProblem, 0), 0u) << err;
        EXPECT_EQ(lines.back().rfind("quarvel: " + work.Path("damaged.vnp") + ": ", 0), 0u) << err;
        EXPECT_EQ(out, "");
    }

    // A scene document our reader refuses.
    work.Write("Map Files/scene.vxs", "<scene version=\"1.6\"><materials>");
    // The archive itself is sound here, so the single problem must come from reading the document
    // inside it.
    ASSERT_EQ(testing::Run("cd '" + work.Dir() + "' && zip -q bad.zip 'Map Files/scene.vxs'"), 0);
    EXPECT_EQ(Quarvel("verify bad.zip"), 1);
    EXPECT_EQ(Lines(err), (std::vector<std::string>{"quarvel: " + work.Path("bad.zip") +
                                                        ": Map Files/scene.vxs: the scene document does not read: "
                                                        "Closing tag missing for opening tag materials",
                                                    "quarvel: " + work.Path("bad.zip") + ": 1 problem found"}));
}

// Starts the tool in the background; its stdout and stderr go to files.
// shell: commands that run in the shell before it becomes the tool.
pid_t StartQuarvel(const ScratchFolder& work, const ScratchFolder& temp, const std::string& args,
                   const std::string& shell = "") {
    // The caller has to wait for the returned process, or it remains as a zombie. The output files
    // lie in the work folder and must be removed before ExpectFilesLeft.
    const pid_t pid = fork();
    if (pid == 0) {
        // exec puts the tool in the shell's place under the same process id. Without it a signal
        // sent to the pid would reach the shell and not the tool.
        const std::string command = "cd '" + work.Dir() + "' && " + shell + "TMPDIR='" + temp.Dir() + "' exec '" + QUARVEL_TOOL +
                                    "' " + args + " 2>'" + work.Path("stderr.txt") + "' >'" + work.Path("stdout.txt") +
                                    "'";
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves at once, without running the exit handlers
        // and buffered output that the child inherited from the test program.
        _exit(127);
    }
    return pid;
}

// Waits until the file holds text (a minute at most).
bool WaitFor(const std::string& file, const std::string& text) {
    // The steady clock is used because a change of the system time must not shorten or stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole file is read anew each round, so a text that was half written in one round is
        // complete in a later one.
        if (ReadFile(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// A scene in big/ whose large incompressible texture (48 MB) takes a while,
// after a small one; an old package big.vnp.
void WriteBigScene(ScratchFolder& work) {
    // The fixed seed gives the same bytes in every run.
    std::mt19937 random(7);
    std::string bytes(48 << 20, '\0');
    // 48 << 20 is 50331648, a multiple of 4, so the last four-byte copy ends exactly at the end of
    // the string.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t r = random();
        std::memcpy(&bytes[i], &r, 4);
    }
    work.Write("big/Textures/big.raw", bytes);
    work.Write("big/Textures/small.raw", "small");
    std::string materials;
    // The order matters: the line about small.raw tells a waiting test that big.raw is next.
    for (const char* name : {"small.raw", "big.raw"}) {
        materials += std::string("<material id=\"") + name + "\" name=\"m\" used=\"true\"><layer type=\"texture\" "
                     "blend=\"replace\"><texture file=\"" + name + "\" /></layer></material>";
    }
    work.Write("big/scene.xml", "<a><materials><category name=\"c\">" + materials + "</category></materials></a>");
    // The C++ literal's double backslash is one in the file, so the folder ends with its
    // separator.
    work.Write("big/Vorna.ini", "[Dirs]\r\ntexturefiles=Textures\\\r\n");
    work.Write("big.vnp", "the old package");
}

// Starts pack -v on the big scene (after shell), sends signal once the small
// texture is in (the big one is next) and returns the wait status of the
// process; -1 when it never got that far.
int SignalInsideTheBigEntry(const ScratchFolder& work, const ScratchFolder& temp, int signal,
                            const std::string& shell = "") {
    // -v is needed for the "adding:" lines that the wait looks for.
    const pid_t pid = StartQuarvel(work, temp, "pack -v big/scene.xml -o big.vnp", shell);
    // Works only as long as the tool passes each line on while it runs. Lines held back to the end
    // would arrive after the moment to signal.
    const bool started = WaitFor(work.Path("stdout.txt"), "adding: Textures/small.raw");
    // Sent even when the wait failed, so that the waitpid below does not have to sit through a run
    // nobody needs.
    kill(pid, signal);
    int status = 0;
    waitpid(pid, &status, 0);
    return started ? status : -1;
}

TEST_F(QuarvelTool, AnInterruptStopsInsideALargeEntryAndKeepsTheOldPackage) {
    WriteBigScene(work);
    const std::string old = ReadFile(work.Path("big.vnp"));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const int status = SignalInsideTheBigEntry(work, temp, signal);
        ASSERT_NE(status, -1);
        // A normal exit is expected: the tool handles the signal, cleans up and ends by itself
        // instead of being killed.
        ASSERT_TRUE(WIFEXITED(status));
        // All three signals give 130, not a number that depends on the signal.
        EXPECT_EQ(WEXITSTATUS(status), 130);
        EXPECT_EQ(ReadFile(work.Path("stderr.txt")), "quarvel: Interrupted.\n");
        // Stopped inside the entry: it was never added.
        EXPECT_EQ(ReadFile(work.Path("stdout.txt")).find("adding: Textures/big.raw"), std::string::npos);
        EXPECT_EQ(ReadFile(work.Path("big.vnp")), old);
        // The files of StartQuarvel go first, so that the check sees only what the tool itself
        // left.
        fs::remove(work.Path("stderr.txt"));
        fs::remove(work.Path("stdout.txt"));
        ExpectFilesLeft({"big", "big.vnp"});
    }
}

// Unlike the test before, the signal here is tied to no known point. The delays spread it from the
// start of the shell to well into the run.
TEST_F(QuarvelTool, AClosedTerminalAtAnyMomentLeavesNoTemporaryFile) {
    WriteBigScene(work);
    const std::string old = ReadFile(work.Path("big.vnp"));
    for (const int milliseconds : {0, 5, 30, 150}) {
        SCOPED_TRACE(milliseconds);
        const pid_t pid = StartQuarvel(work, temp, "pack big/scene.xml -o big.vnp");
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        kill(pid, SIGHUP);
        int status = 0;
        waitpid(pid, &status, 0);
        // Before the shell became the tool the signal ends the shell; after the
        // package was done, nothing is left to remove.
        const bool done = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        EXPECT_TRUE(done || (WIFEXITED(status) && WEXITSTATUS(status) == 130) ||
                    (WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP))
            << status;
        // A run that finished in time has rightly replaced the old package, so the old bytes are
        // expected only otherwise.
        if (!done) {
            EXPECT_EQ(ReadFile(work.Path("big.vnp")), old);
        }
        // Either file may be missing if the shell died before it opened them. fs::remove then
        // returns false and does not throw.
        fs::remove(work.Path("stderr.txt"));
        fs::remove(work.Path("stdout.txt"));
        ExpectFilesLeft({"big", "big.vnp"});
        // Puts the old package back, since a finished run leaves a new one.
        work.Write("big.vnp", old);
    }
}

TEST_F(QuarvelTool, AReaderThatGoesAwayEndsTheRunCleanly) {
    WriteBigScene(work);
    // head leaves after the first line; the next line the tool writes meets
    // a closed pipe.
    const std::string command = "cd '" + work.Dir() + "' && TMPDIR='" + temp.Dir() + "' && export TMPDIR && ('" +
                                QUARVEL_TOOL + "' pack -v big/scene.xml -o big.vnp 2>stderr.txt; echo $? >status.txt) "
                                "| head -1";
    std::string first;
    // The result is not used, because a pipeline returns the status of its last command, here
    // head. The tool's own status goes through status.txt.
    testing::Run(command, &first, false);
    EXPECT_EQ(first.rfind("  adding: Map Files/scene.vxs (deflated ", 0), 0u) << first;
    // Status 1 and a message, where a tool killed by SIGPIPE would show 141 and say nothing.
    EXPECT_EQ(ReadFile(work.Path("status.txt")), "1\n");
    EXPECT_EQ(ReadFile(work.Path("stderr.txt")), "quarvel: write error: Broken pipe\n");
    // The package is given up as well, although only the progress output failed.
    EXPECT_EQ(ReadFile(work.Path("big.vnp")), "the old package");
    fs::remove(work.Path("stderr.txt"));
    fs::remove(work.Path("status.txt"));
    ExpectFilesLeft({"big", "big.vnp"});
}

TEST_F(QuarvelTool, AnInterruptIgnoredFromTheStartStaysIgnored) {
    // As a shell starts a background job.
    WriteBigScene(work);
    // An ignored signal stays ignored across exec, so the tool starts with SIGINT already off.
    // Installing a handler without looking would turn it on again and end this run with 130.
    const int status = SignalInsideTheBigEntry(work, temp, SIGINT, "trap '' INT; ");
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The finished package with all three entries shows that the signal, sent in the middle, had
    // no effect.
    EXPECT_EQ(testing::NamesOf(ReadAndVerify(work.Path("big.vnp"))),
              (std::vector<std::string>{"Map Files/scene.vxs", "Textures/small.raw", "Textures/big.raw"}));
}

TEST_F(QuarvelTool, AnAddressSpaceTooSmallForTheSceneIsSaidInWords) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // GTEST_SKIP leaves the test at once, so the large scene below is not built in such a build.
    GTEST_SKIP() << "the sanitizer's shadow memory needs an unlimited address space";
#endif
    // 60 MB of vertices: the host's copy and the answer, both whole while it
    // is fetched, need more than the 100 MB the tool gets.
    std::string scene = "<answer version=\"1.6\">\r\n<primitives>\r\n<primitive id=\"1\" name=\"p\" "
                        "type=\"userdefined\" visible=\"true\" snap=\"none\" autoUV=\"false\">\r\n<vertices>\r\n";
    // Adds vertices until the text reaches 60 << 20 = 62914560 bytes. The ids count up, so no two
    // are alike.
    for (int v = 0; scene.size() < (60u << 20); ++v)
        scene += "<vertex id=\"" + std::to_string(v) + "\" x=\"1.5\" y=\"-2.25\" z=\"3.125\" />\r\n";
    scene += "</vertices>\r\n</primitive>\r\n</primitives>\r\n</answer>\r\n";
    work.Write("big.xml", scene);
    // The file is written, so the test gives back its own 60 MB before it starts the tool.
    scene.clear();
    scene.shrink_to_fit();
    // ulimit -v counts in units of 1024 bytes, so this allows about 100 MB. It holds for this
    // shell and the tool it starts, not for the test program.
    limits = "ulimit -v 100000 && ";
    EXPECT_EQ(Quarvel("pack big.xml -o big.vnp --quiet"), 1);
    // The complete stderr: a crash, or text from the runtime library, would fail here even with
    // the right status.
    EXPECT_EQ(err, "quarvel: Out of memory\n");
    ExpectFilesLeft({"big.xml"});
}

TEST_F(QuarvelTool, Deflate) {
    work.Write("abc.txt", "abc");
    ASSERT_EQ(Quarvel("deflate abc.txt abc.deflate"), 0) << err;
    EXPECT_EQ(out, "352441C2\n");
    // The length is given because the last byte is zero, and a string built from the literal alone
    // would end before it.
    EXPECT_EQ(ReadFile(work.Path("abc.deflate")), std::string("\x4B\x4C\x4A\x06\x00", 5));
    EXPECT_EQ(Quarvel("deflate missing.txt x.deflate"), 1);
    EXPECT_EQ(err.rfind("quarvel: Cannot open file missing.txt", 0), 0u) << err;
    // A missing input must be noticed before the output is created.
    EXPECT_FALSE(fs::exists(work.Path("x.deflate")));

    // An output that names the input would destroy it.
    EXPECT_EQ(Quarvel("deflate abc.txt ./abc.txt"), 1);
    // "abc.txt" and "./abc.txt" differ as text, so the tool cannot find this by comparing the two
    // arguments.
    EXPECT_EQ(err, "quarvel: The output ./abc.txt is the input file itself.\n");
    EXPECT_TRUE(ReadFile(work.Path("abc.txt")) == "abc");
    const std::string scene = ReadFile(kSample + "/scene.xml");
    work.Write("scene.xml", scene);
    // The target goes up and back into the work folder by its own name, so another spelling leads
    // to the scene file. The message shows the path resolved.
    EXPECT_EQ(Quarvel("pack scene.xml --install-dir '" + kSample + "' -o ../" + fs::path(work.Dir()).filename().string() +
                      "/scene.xml"),
              1);
    EXPECT_EQ(err, "quarvel: The package " + work.Path("scene.xml") + " is the scene file itself.\n");
    // The message alone is not enough: the scene must also still have its old content.
    EXPECT_TRUE(ReadFile(work.Path("scene.xml")) == scene);
}

}  // namespace
}  // namespace quarvel
