// The package builder over a scratch install folder: a stand-in host names
// the folder, its Vorna.ini names the texture folder, and every package made
// is read back by our reader and by the real zip readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "hostsim/stand_in_host.h"
#include "package/package_builder.h"
#include "package/package_check.h"
#include "package/scratch_folder.h"
#include "platform/error.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"
#include "support/fifo_release.h"
#include "zip/zip_types.h"

namespace quarvel {
namespace {

using testing::ReadAndVerify;
using testing::ZipEntry;

// A short form of one layer for the brace lists the tests pass to Material(). Colour layers give
// an empty file.
struct LayerDef {
    TLayerType type;
    std::string file;  // texture layers only
};

class PackageBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The trailing separator is needed: the builder puts this setting and a layer's file name
        // together as they are.
        textures = folder.Dir() + "/Textures/";
        SetTextureFolderSetting(textures);
        host.SetInstallDirectory(folder.Dir());
        target = folder.Path("out/castle.vnp");
        std::filesystem::create_directories(folder.Path("out"));
    }

    // Writing the file again replaces the earlier setting. Build() makes a new builder for each
    // call, so a change made between SetUp() and Build() takes effect.
    void SetTextureFolderSetting(const std::string& value) {
        folder.Write("Vorna.ini", "[Dirs]\r\ntexturefiles=" + value + "\r\n");
    }

    // Without bytes, the content is made from the name, so a package that swaps two textures fails
    // the comparison. An empty string therefore cannot ask for an empty file. Subfolders in the
    // name are written with a forward slash, since this is a path on disk, while the layers may
    // use a backslash.
    std::string Texture(const std::string& name, std::string bytes = "") {
        if (bytes.empty()) bytes = "image bytes of " + name + std::string(200, 'x');
        folder.Write("Textures/" + name, bytes);
        return bytes;
    }

    // Adds a material to the end of the scene, which owns it. The returned reference is good until
    // the material is removed from the scene.
    TMaterial& Material(const std::string& name, bool used, const std::vector<LayerDef>& layers,
                        const std::string& category = "Walls") {
        auto material = std::make_unique<TMaterial>();
        // The ID comes from the current count, so IDs stay distinct as long as tests remove just
        // the last material. With one material left, the next one gets ID 2 again.
        material->ID = std::to_string(scene.MaterialCount() + 1);
        material->Name = name;
        material->CategoryName = category;
        material->Used = used;
        for (const LayerDef& def : layers) {
            auto layer = std::make_unique<TMaterialLayer>();
            layer->LayerType = def.type;
            layer->TextureFile = def.file;
            layer->Color = 0xFF102030;
            material->AddLayer(std::move(layer));
        }
        return scene.AddMaterial(std::move(material));
    }

    // Builds the package; returns the error message, or "" on success.
    std::string Build(bool all = false, const std::string& fileName = "") {
        // A test may build several times; the list then holds the reports of the latest build
        // alone.
        progress.clear();
        try {
            TPackageBuilder builder(scene, host);
            builder.ExportAllMaterials = all;
            builder.OnProgress = [this](std::int32_t p) { progress.push_back(p); };
            builder.Build(fileName.empty() ? target : fileName);
        } catch (const Error& e) {
            // EEntryFailure derives from Error, so an entry's failure also comes back as its plain
            // message. An exception of another type passes through and fails the test.
            return e.what();
        }
        return "";
    }

    // The scene document of a package, read back by our own scene reader.
    std::unique_ptr<TScene> ReadDocument(const ZipEntry& entry) {
        // A second host hands the entry's bytes to the scene reader as if they were the answer of
        // the host application, so nothing from the fixture's own host or scene can leak into the
        // result.
        StandInHost reader;
        reader.SetSceneAnswer(entry.data);
        return TXMLSceneReader(reader).ReadScene();
    }

    std::vector<std::string> Names(const std::vector<ZipEntry>& entries) { return testing::NamesOf(entries); }

    testing::ScratchFolder folder;
    StandInHost host;
    std::string textures;
    std::string target;
    TScene scene;
    // What OnProgress reported, in order. The list stays empty when a build is refused before its
    // first report.
    std::vector<std::int32_t> progress;
};

const TLayerType kTexture = TLayerType::Texture;
const TLayerType kColor = TLayerType::Color;

// Two materials share a texture in different letter case and two share one in the same case, so
// five texture layers come down to three entries, in the order of first use.
TEST_F(PackageBuilderTest, EntriesOrderDeDuplicationAndProgress) {
    const std::string wall = Texture("Wall.jpg");
    const std::string floor = Texture("floor.png");
    const std::string lightmap = Texture("sub/lm.bmp");
    Material("A", true, {{kTexture, "Wall.jpg"}, {kColor, ""}});
    Material("B", true, {{kColor, ""}, {kTexture, "floor.png"}});
    Material("C", true, {{kTexture, "wall.JPG"}}, "walls");  // the same file in other letter case
    // The layer names its subfolder with a backslash; the file on disk and the name in the archive
    // have a forward slash.
    Material("D", true, {{kTexture, "floor.png"}, {kTexture, "sub\\lm.bmp"}});
    // A lightmap layer's texture is packed like the others.
    scene.GetMaterial(3).GetLayer(1).IsLightmap = true;

    ASSERT_EQ(Build(), "");
    // After 0 and 30 for the document, there is one report as each material begins, at 30 + 70 * i
    // / 4 rounded down: 30, 47, 65, 82. Materials count here, not entries, so C gets its report
    // although it adds no file.
    EXPECT_EQ(progress, (std::vector<std::int32_t>{0, 30, 30, 47, 65, 82}));

    std::vector<ZipEntry> entries = ReadAndVerify(target);
    ASSERT_EQ(Names(entries), (std::vector<std::string>{"Map Files/scene.vxs", "Textures/Wall.jpg",
                                                         "Textures/floor.png", "Textures/sub/lm.bmp"}));
    EXPECT_EQ(entries[1].data, wall);
    EXPECT_EQ(entries[2].data, floor);
    EXPECT_EQ(entries[3].data, lightmap);

    std::unique_ptr<TScene> document = ReadDocument(entries[0]);
    ASSERT_EQ(document->MaterialCount(), 4);
    // Sharing an entry does not rewrite the document: the layer keeps its own spelling, while the
    // entry has that of the first use, Wall.jpg.
    EXPECT_EQ(document->GetMaterial(2).GetLayer(0).TextureFile, "wall.JPG");
    EXPECT_EQ(document->CategoryCount(), 1);  // Walls and walls are one category
}

// Uses the plan and the hooks as a front end would: it looks at the plan, redirects one texture to
// another file, and records the reports. The archive and the overall progress must be those of a
// plain build, apart from the redirected bytes.
TEST_F(PackageBuilderTest, FrontEndHooksSeeEveryEntryAndChangeNothingElse) {
    Texture("Wall.jpg");
    const std::string moved = "bytes read from elsewhere" + std::string(5000, 'y');
    // The file is not put in the texture folder, so the plan has to report a problem for it until
    // its source is changed.
    folder.Write("elsewhere/floor.png", moved);
    Material("A", true, {{kTexture, "Wall.jpg"}});
    Material("B", true, {{kTexture, "floor.png"}, {kTexture, "wall.JPG"}});

    std::vector<TZipItem> items;
    // A copy of one progress report, kept so that the whole sequence can be checked after the
    // build.
    struct Step {
        std::string entry;
        bool writing;
        std::int64_t done, total;
        std::size_t index, count;
    };
    std::vector<Step> steps;
    progress.clear();
    {
        // The hooks capture the lists outside this block by reference, so those must outlive the
        // builder.
        TPackageBuilder builder(scene, host);
        builder.OnProgress = [this](std::int32_t p) { progress.push_back(p); };
        // The plan looks at the files; the build reads what it says.
        TPackagePlan& plan = *builder.MakePlan();
        ASSERT_EQ(plan.Textures.size(), 2u);  // wall.JPG shares Wall.jpg's entry
        EXPECT_EQ(plan.Textures[1].Problem, "No such file or directory");
        // This must come after MakePlan() and before Build(). Just the place the bytes are read
        // from changes; the entry keeps the name Textures/floor.png.
        plan.Textures[1].Source = folder.Path("elsewhere/floor.png");
        builder.OnEntryProgress = [&](const TEntryProgress& p) {
            steps.push_back({p.Entry, p.Writing, p.Done, p.Total, p.Index, p.Count});
        };
        builder.OnEntryAdded = [&](const TZipItem& item) { items.push_back(item); };
        builder.Build(target);
    }
    // Two materials give 30 + 70 * 0 / 2 = 30 and 30 + 70 * 1 / 2 = 65, the same as without hooks.
    EXPECT_EQ(progress, (std::vector<std::int32_t>{0, 30, 30, 65}));

    std::vector<ZipEntry> entries = ReadAndVerify(target);
    ASSERT_EQ(Names(entries),
              (std::vector<std::string>{"Map Files/scene.vxs", "Textures/Wall.jpg", "Textures/floor.png"}));
    EXPECT_EQ(entries[2].data, moved);
    ASSERT_EQ(items.size(), entries.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        // OnEntryAdded comes in archive order, and its name, checksum and size must match what was
        // read back from the finished file.
        EXPECT_EQ(items[i].FileName, entries[i].name);
        EXPECT_EQ(items[i].CRC32, entries[i].crc);
        EXPECT_EQ(items[i].UncompressedSize, entries[i].data.size());
    }

    // The document is reported while it is written (no size yet, growing),
    // then while it is compressed; every entry ends at its full size.
    ASSERT_FALSE(steps.empty());
    EXPECT_TRUE(steps.front().writing);
    EXPECT_EQ(steps.front().entry, "Map Files\\scene.vxs");
    std::int64_t written = 0;
    // A later report replaces an earlier one of the same entry, so after the loop this holds the
    // final report of each.
    std::map<std::string, Step> last;
    const std::vector<std::string> order = {"Map Files\\scene.vxs", "Textures\\Wall.jpg", "Textures\\floor.png"};
    for (const Step& step : steps) {
        EXPECT_EQ(step.count, 3u);
        // This has to stop the test on failure, because the index is used on the next line.
        ASSERT_LT(step.index, order.size());
        EXPECT_EQ(step.entry, order[step.index]);
        if (step.writing) {
            // The size of the document is not known while it is being written, so -1 stands in for
            // the total.
            EXPECT_EQ(step.total, -1);
            EXPECT_GE(step.done, written);
            written = step.done;
        } else {
            EXPECT_LE(step.done, step.total);
        }
        last.insert_or_assign(step.entry, step);
    }
    // The last count reported while writing is the full uncompressed size of the document.
    EXPECT_EQ(written, static_cast<std::int64_t>(entries[0].data.size()));
    ASSERT_EQ(last.size(), 3u);
    for (const auto& [entry, step] : last) {
        // For the document this also shows that the compressing reports follow the writing ones.
        EXPECT_FALSE(step.writing) << entry;
        EXPECT_EQ(step.done, step.total) << entry;
    }
    // The total is the size of the redirected file, so the changed source was used for the report
    // as well as for the data.
    EXPECT_EQ(last.at("Textures\\floor.png").total, static_cast<std::int64_t>(moved.size()));
}

// An empty scene still makes a valid package. The progress ends at 30 because there are no
// materials to go through.
TEST_F(PackageBuilderTest, NoMaterialsGivesTheSceneEntryAlone) {
    ASSERT_EQ(Build(), "");
    EXPECT_EQ(progress, (std::vector<std::int32_t>{0, 30}));
    std::vector<ZipEntry> entries = ReadAndVerify(target);
    ASSERT_EQ(Names(entries), std::vector<std::string>{"Map Files/scene.vxs"});
    EXPECT_EQ(ReadDocument(entries[0])->Name, "Vorna Scene");
}

// An unused material must be missing from both places: its texture from the entries and the
// material itself from the document.
TEST_F(PackageBuilderTest, UnusedMaterialsAreLeftOutUnlessAllAreExported) {
    Texture("used.png");
    Texture("unused.png");
    Material("Used", true, {{kTexture, "used.png"}});
    Material("Unused", false, {{kTexture, "unused.png"}});

    ASSERT_EQ(Build(false), "");
    std::vector<ZipEntry> entries = ReadAndVerify(target);
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"Map Files/scene.vxs", "Textures/used.png"}));
    std::unique_ptr<TScene> document = ReadDocument(entries[0]);
    ASSERT_EQ(document->MaterialCount(), 1);
    EXPECT_EQ(document->GetMaterial(0).Name, "Used");
}

// The same scene as in the test before, but with ExportAllMaterials set, so the Used flag no
// longer decides.
TEST_F(PackageBuilderTest, AllMaterialsWhenAsked) {
    Texture("used.png");
    Texture("unused.png");
    Material("Used", true, {{kTexture, "used.png"}});
    Material("Unused", false, {{kTexture, "unused.png"}});
    ASSERT_EQ(Build(true), "");
    std::vector<ZipEntry> entries = ReadAndVerify(target);
    EXPECT_EQ(Names(entries),
              (std::vector<std::string>{"Map Files/scene.vxs", "Textures/used.png", "Textures/unused.png"}));
    EXPECT_EQ(ReadDocument(entries[0])->MaterialCount(), 2);
}

TEST_F(PackageBuilderTest, AnOldFileIsReplacedWhateverItHeld) {
    Texture("a.png");
    Material("A", true, {{kTexture, "a.png"}});
    // An old package with an entry of its own, then a file that is no archive.
    Texture("stale.png");
    Material("Stale", true, {{kTexture, "stale.png"}});
    ASSERT_EQ(Build(), "");
    ASSERT_EQ(ReadAndVerify(target).size(), 3u);
    // The material leaves the scene but stale.png stays on disk. If the next build added to the
    // old archive, its entry would still be there.
    scene.RemoveMaterial(&scene.GetMaterial(1));

    ASSERT_EQ(Build(), "");
    EXPECT_EQ(Names(ReadAndVerify(target)), (std::vector<std::string>{"Map Files/scene.vxs", "Textures/a.png"}));

    folder.Write("out/castle.vnp", "not an archive at all");
    ASSERT_EQ(Build(), "");
    EXPECT_EQ(ReadAndVerify(target).size(), 2u);

    // Any extension is a zip archive all the same.
    const std::string zip = folder.Path("out/castle.zip"), other = folder.Path("out/castle.data");
    ASSERT_EQ(Build(false, zip), "");
    ASSERT_EQ(Build(false, other), "");
    EXPECT_EQ(ReadAndVerify(zip).size(), 2u);
    EXPECT_EQ(ReadAndVerify(other).size(), 2u);
}

TEST_F(PackageBuilderTest, AnOldFileThatCannotBeDeletedStopsTheBuild) {
    // Files of the process file system cannot be unlinked, not even by root.
    const std::string undeletable = "/proc/version";
    // Skipped on systems without this file, as the test needs a target that exists and cannot be
    // removed.
    if (!std::filesystem::exists(undeletable)) GTEST_SKIP() << "no /proc";
    EXPECT_EQ(Build(false, undeletable), "Cannot create file " + undeletable);
    EXPECT_TRUE(std::filesystem::exists(undeletable));
}

// The target is written with an extra "./", so its text differs from the texture's path although
// both lead to the same file. Comparing the two strings would miss it.
TEST_F(PackageBuilderTest, ATargetThatIsOneOfTheTexturesIsRefused) {
    const std::string bytes = Texture("wall.jpg");
    Material("A", true, {{kTexture, "wall.jpg"}});
    // Deleting it would lose the texture the package is to hold.
    EXPECT_EQ(Build(false, textures + "./wall.jpg"),
              "The package " + textures + "./wall.jpg would replace the texture " + textures + "wall.jpg.");
    // The refusal comes before the first report of 0, and so before the old file is deleted.
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(testing::ReadFile(textures + "wall.jpg") == bytes);
}

// The second of three textures is missing. The third exists, so its absence from the package shows
// that the build stopped and did not skip the missing one.
TEST_F(PackageBuilderTest, MissingTextureStopsWithTheFullSourcePath) {
    Texture("first.png");
    Material("A", true, {{kTexture, "first.png"}, {kTexture, "missing.png"}});
    Material("B", true, {{kTexture, "never.png"}});
    Texture("never.png");
    EXPECT_EQ(Build(), "Cannot open file " + textures + "missing.png");
    // What was added before the failure is a complete archive.
    EXPECT_EQ(Names(ReadAndVerify(target)), (std::vector<std::string>{"Map Files/scene.vxs", "Textures/first.png"}));
}

// A failure while an entry is added carries the entry and its file, and
// whether the file changed size while it was read (shrank or grew); what a
// hook raises leaves as it was raised.
TEST_F(PackageBuilderTest, AnEntrysFailureCarriesItsFacts) {
    Texture("first.png");
    // At 4 MB the file is large enough to be reported part way through, which gives the hook a
    // moment to resize it while it is being read.
    const std::string bytes(std::size_t{4} << 20, 'z');
    Texture("changing.png", bytes);
    Material("A", true, {{kTexture, "first.png"}, {kTexture, "missing.png"}});
    Material("B", true, {{kTexture, "changing.png"}});
    // An empty function marks the case in which the file is simply missing; the other two resize
    // changing.png.
    struct Case {
        const char* name;
        std::function<void()> onSecondEntry;  // at the first report of Textures\changing.png
        std::string entry;
        bool sizeChanged;
    };
    const std::string changing = textures + "changing.png";
    const std::vector<Case> cases = {
        {"missing", nullptr, "Textures\\missing.png", false},
        {"shrinks", [&] { std::filesystem::resize_file(changing, 10); }, "Textures\\changing.png", true},
        {"grows", [&] { std::filesystem::resize_file(changing, 2 * bytes.size()); }, "Textures\\changing.png", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left the file at another size, so it is written in full again.
        Texture("changing.png", bytes);
        // The resizing cases need missing.png to exist, or the build would stop at that entry and
        // not reach changing.png.
        if (c.onSecondEntry) Texture("missing.png");
        TPackageBuilder builder(scene, host);
        builder.Jobs = 1;  // the hook runs while the file is read
        bool changed = false;
        builder.OnEntryProgress = [&](const TEntryProgress& p) {
            // The entries are the scene at 0, first.png at 1, missing.png at 2 and changing.png at
            // 3. The hook acts once, strictly between start and end: at the start nothing has been
            // read yet, and at the end a new size would come too late.
            if (p.Index != 3 || p.Done == 0 || p.Done == p.Total || changed || !c.onSecondEntry) return;
            c.onSecondEntry();
            changed = true;
        };
        try {
            builder.Build(target);
            ADD_FAILURE() << "built";
        } catch (const EEntryFailure& e) {
            EXPECT_EQ(e.Entry(), c.entry);
            // Nine characters are cut off, the length of "Textures" and its backslash, which
            // leaves the name that follows the texture folder.
            EXPECT_EQ(e.Source(), textures + c.entry.substr(9));
            EXPECT_EQ(e.SizeChanged(), c.sizeChanged);
            if (!c.onSecondEntry) {
                EXPECT_STREQ(e.what(), ("Cannot open file " + e.Source()).c_str());
            }
        }
        // Does nothing if the file is not there, as after the first case.
        std::filesystem::remove(textures + "missing.png");
    }

    TPackageBuilder builder(scene, host);
    // Raised at the first report, which belongs to the scene document, so the missing texture
    // further on plays no part.
    builder.OnEntryProgress = [](const TEntryProgress&) { throw Error("a hook's own"); };
    try {
        builder.Build(target);
        ADD_FAILURE() << "built";
    } catch (const EEntryFailure&) {
        ADD_FAILURE() << "taken for the entry's";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "a hook's own");
    }
}

TEST_F(PackageBuilderTest, ATextureThatIsNoRegularFileStopsAtOnce) {
    // A FIFO without a writer, a device and a folder, each under a texture's
    // name: none is opened for reading, so nothing waits or reads on for good.
    std::filesystem::create_directories(textures + "folder.jpg");
    ASSERT_EQ(::mkfifo((textures + "fifo.jpg").c_str(), 0600), 0);
    const test::FifoRelease release(textures + "fifo.jpg");
    std::filesystem::create_symlink("/dev/zero", textures + "zero.jpg");
    // The message is the same as for a missing file, and the scene entry written before it remains
    // a complete archive.
    for (const char* name : {"fifo.jpg", "zero.jpg", "folder.jpg"}) {
        SCOPED_TRACE(name);
        TMaterial& material = Material("A", true, {{kTexture, name}});
        EXPECT_EQ(Build(), "Cannot open file " + textures + name);
        EXPECT_EQ(Names(ReadAndVerify(target)), (std::vector<std::string>{"Map Files/scene.vxs"}));
        // Removed so that the next name is again the first texture met; otherwise the build would
        // stop at the earlier one.
        scene.RemoveMaterial(&material);
    }
}

// The setting and the name give ".../Textureswall.jpg", which does not exist. A texture folder
// setting has to end with its own separator.
TEST_F(PackageBuilderTest, TextureFolderIsJoinedWithoutASeparator) {
    Texture("wall.jpg");
    Material("A", true, {{kTexture, "wall.jpg"}});
    const std::string withoutSeparator = folder.Dir() + "/Textures";
    SetTextureFolderSetting(withoutSeparator);
    EXPECT_EQ(Build(), "Cannot open file " + withoutSeparator + "wall.jpg");
}

TEST_F(PackageBuilderTest, RelativeTargetIsRefusedAfterTheOldFileIsDeleted) {
    const auto previous = std::filesystem::current_path();
    // The relative name is resolved against the current folder, so the test moves into the scratch
    // folder, where the old file lies.
    std::filesystem::current_path(folder.Dir());
    folder.Write("pack.vnp", "old");
    std::string message = Build(false, "pack.vnp");
    const bool stillThere = std::filesystem::exists(folder.Path("pack.vnp"));
    // Restored before the checks and before the scratch folder is removed, so that later tests do
    // not start in a deleted folder.
    std::filesystem::current_path(previous);
    EXPECT_EQ(message, "Full Path Required");
    EXPECT_FALSE(stillThere);
}

TEST(TextureNames, WhichLeaveTheFolder) {
    struct Case {
        const char* name;
        bool leaves;
    };
    // A name leaves when it is rooted, has a drive, or goes up further than it has gone down at
    // some point. For a\..\..\x.jpg the depth runs 1, 0, -1, so it leaves; a\b\..\..\c.jpg ends at
    // 0 and stays. A component of dots and blanks such as "...", ".. " or ". ." counts as a step
    // up, while "..wall.jpg" is an ordinary name.
    const Case cases[] = {
        {"wall.jpg", false},          {"sub\\wall.jpg", false},        {"sub/wall.jpg", false},
        {".\\wall.jpg", false},       {"a\\..\\wall.jpg", false},      {"a\\b\\..\\..\\c.jpg", false},
        {"..wall.jpg", false},        {"a..\\b.jpg", false},           {"/etc/passwd", true},
        {"\\windows\\x.bmp", true},   {"\\\\server\\share\\x.jpg", true}, {"C:\\maps\\x.jpg", true},
        {"C:x.jpg", true},            {"..\\x.jpg", true},             {"../x.jpg", true},
        {"a\\..\\..\\x.jpg", true},   {"a/./../../x.jpg", true},       {"a\\b\\..\\..\\..\\x", true},
        {".. \\x.jpg", true},          {"...\\x.jpg", true},           {"a\\...\\x.jpg", false},
        {"a\\. .\\..\\x.jpg", true},  {"..", true},                     {"sub\\", false},
    };
    for (const Case& c : cases) EXPECT_EQ(TextureNameLeavesFolder(c.name), c.leaves) << c.name;
}

TEST(TextureNames, HostileNamesAndTheirMessages) {
    struct Case {
        std::string name;
        const char* problem;  // behind "Texture file name \"NAME\" "; nullptr: accepted
    };
    // Leaving the folder is reported ahead of a doubled separator. The empty part between two
    // separators adds no depth: a//../../x.jpg runs 1, 0, -1 and leaves, while
    // x//y/a/b/../../../../z.jpg returns to 0 and is refused for its separators. Names with a NUL
    // are given with their length, since the literal would otherwise end there.
    const Case cases[] = {
        {"wall.jpg", nullptr},
        {"sub\\deeper/wall.jpg", nullptr},
        {"sub\\", nullptr},
        {"console.jpg", nullptr},  // a device name is the whole base name
        {"COM10.png", nullptr},
        {"a.con\\lpt.jpg", nullptr},
        // Doubled separators anywhere, either kind: the zip layer would take
        // the first part for a server and cut the entry name there.
        {"a//x.jpg", "has two separators in a row."},
        {"a\\\\x.jpg", "has two separators in a row."},
        {"a/\\x.jpg", "has two separators in a row."},
        {"sub\\x.jpg\\\\", "has two separators in a row."},
        {"x//y/a/b/../../../../z.jpg", "has two separators in a row."},
        {"p\\\\q\\r\\..\\..\\..\\w.jpg", "has two separators in a row."},
        {"Map Files//scene.vxs", "has two separators in a row."},
        {"a//../../x.jpg", "leaves the texture folder."},
        {"//server/share/x.jpg", "leaves the texture folder."},
        // Devices in any component, any case, any extension, trailing dots and blanks.
        {"CON", "names a device."},
        {"con.jpg", "names a device."},
        {"sub\\Nul.tar.gz", "names a device."},
        {"aux .png", "names a device."},
        {"PRN.", "names a device."},
        {"com1.bmp", "names a device."},
        {"LPT9\\x.jpg", "names a device."},
        {"lpt0.tga", "names a device."},
        {std::string("COM\xB9.jpg"), "names a device."},
        {"CONIN$", "names a device."},
        // Controls, shown so that a NUL cannot cut the message.
        {std::string("a\0b.jpg", 7), "holds a control character."},
        {"tab\there.jpg", "holds a control character."},
        {"line\nbreak.jpg", "holds a control character."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ShowControlCharacters(c.name));
        // The message holds the name with its control characters made visible; an accepted name
        // gives an empty string.
        const std::string expected =
            c.problem ? "Texture file name \"" + ShowControlCharacters(c.name) + "\" " + c.problem : "";
        EXPECT_EQ(TextureNameProblem(c.name), expected);
    }
    EXPECT_EQ(ShowControlCharacters(std::string("a\0b\x1F", 4)), "a<0x00>b<0x1F>");
}

// The bad name comes in the second material, after a good texture. The names are therefore checked
// for the whole scene first, before the old package is deleted or a report is made.
TEST_F(PackageBuilderTest, AHostileNameIsRefusedBeforeAnythingIsTouched) {
    folder.Write("secret.txt", "not for packages");
    folder.Write("out/castle.vnp", "the old package");
    Texture("ok.png");
    Material("A", true, {{kTexture, "ok.png"}});
    const std::string names[] = {"..\\secret.txt", "../secret.txt", "sub\\..\\..\\secret.txt",
                                 "/etc/hostname", "a//ok.png", "CON", std::string("ok\0.png", 7)};
    for (const std::string& name : names) {
        SCOPED_TRACE(ShowControlCharacters(name));
        TMaterial& b = Material("B", true, {{kTexture, name}});
        EXPECT_EQ(Build(), TextureNameProblem(name));
        // Without this, the comparison above would also hold if the name were accepted and the
        // build succeeded, as both sides would be empty.
        EXPECT_FALSE(TextureNameProblem(name).empty());
        EXPECT_TRUE(progress.empty());
        EXPECT_EQ(testing::ReadFile(target), "the old package");
        scene.RemoveMaterial(&b);
    }
}

TEST_F(PackageBuilderTest, AnEntryThatCannotBeCompressedStopsTheBuild) {
    Texture("a.png");
    // The oversized file lies between two good ones, so the result shows that the entry before it
    // is kept and the one after it is not reached.
    Material("A", true, {{kTexture, "a.png"}, {kTexture, "huge.raw"}, {kTexture, "b.png"}});
    Texture("b.png");
    // A sparse file just past what a zip entry's 32-bit size field holds.
    {
        std::filesystem::path huge = textures + "huge.raw";
        Texture("huge.raw", "x");
        // The size is 4294967297 bytes, two more than the 4294967295 a 32-bit field can hold. The
        // file must exist before it can be resized, hence the single byte written first.
        std::filesystem::resize_file(huge, 0x100000001ull);
    }
    EXPECT_EQ(Build(), "Archive too large: a size or offset passes 4 GB");
    // The failed entry is not listed, and the archive is closed properly, so the real readers
    // accept it.
    EXPECT_EQ(Names(ReadAndVerify(target)), (std::vector<std::string>{"Map Files/scene.vxs", "Textures/a.png"}));
}

}  // namespace
}  // namespace quarvel
