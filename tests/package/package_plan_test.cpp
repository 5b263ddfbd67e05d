// The plan of a package's textures over a scratch texture folder: every
// texture with its source and size or the reason it cannot be packed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "package/package_plan.h"
#include "package/scratch_folder.h"
#include "scene/scene.h"

namespace quarvel {
namespace {

// Each test starts with an empty scene and a scratch folder of its own. A test writes its files
// first, then names them in materials and plans last, because a plan describes the disk and the
// scene as they are at the call.
class PackagePlanTest : public ::testing::Test {
protected:
    // Adds one material with one layer per name, in the order given. IDs count up from 1 with the
    // materials already in the scene, so the order of calls is the order the plan is checked
    // against.
    void Material(const std::string& name, const std::vector<std::string>& textures) {
        auto material = std::make_unique<TMaterial>();
        material->ID = std::to_string(scene.MaterialCount() + 1);
        material->Name = name;
        material->CategoryName = "c";
        material->Used = true;
        for (const std::string& file : textures) {
            auto layer = std::make_unique<TMaterialLayer>();
            // An empty name stands for a colour layer. It lets a test put a layer without a file
            // between two textures and see that the plan gives it no entry.
            layer->LayerType = file.empty() ? TLayerType::Color : TLayerType::Texture;
            layer->TextureFile = file;
            material->AddLayer(std::move(layer));
        }
        scene.AddMaterial(std::move(material));
    }

    // Returns the full path of the written file, so that a test can compare it with the plan's
    // Source. The size matters only where a test checks Size or TextureBytes.
    std::string Texture(const std::string& name, std::size_t size = 10) {
        return folder.Write("Textures/" + name, std::string(size, 'x'));
    }

    // Plans the scene as it stands now, so a test may add materials and plan again. One worker is
    // the default.
    TPackagePlan Plan(int workers = 1) { return PlanPackage(scene, folder.Dir() + "/Textures/", workers); }

    testing::ScratchFolder folder;
    TScene scene;
};

TEST_F(PackagePlanTest, EachTextureOnceWithItsSourceOrItsProblem) {
    const std::string wall = Texture("Wall.jpg", 100);
    const std::string lightmap = Texture("Sub/lm.bmp", 7);
    // These two names differ in letter case alone, and the scene asks for a third spelling,
    // "two\\a.png". No exact match exists, so neither file can be preferred. The test needs a file
    // system that tells letter case apart.
    Texture("two/A.png");
    Texture("two/a.PNG");
    std::filesystem::create_directories(folder.Path("Textures/folder.jpg"));
    // A plain open of a pipe for reading waits for a writer, and there is none here. The plan must
    // find out what the pipe is without waiting on it.
    ASSERT_EQ(mkfifo(folder.Path("Textures/pipe.tga").c_str(), 0600), 0);

    Material("Stone", {"Wall.jpg", "", "missing.png"});
    Material("Moss", {"wall.JPG", "SUB\\LM.bmp", "folder.jpg"});
    Material("Pipe", {"pipe.tga", "two\\a.png", "..\\x.jpg", "nul.png"});
    const TPackagePlan plan = Plan();

    struct Expected {
        std::string name, material, source;
        bool caseMatched;
        std::int64_t size;
        std::string problem;
    };
    const std::string textures = folder.Dir() + "/Textures";
    // Entries follow the first naming of each texture, and Material is the first material that
    // names it. Stone gives two, its colour layer none; Moss gives two, since wall.JPG repeats
    // Wall.jpg; Pipe gives four. A name that cannot be packed still has its place, with size 0.
    // CaseMatched is true only for SUB\LM.bmp, whose file on disk is Sub/lm.bmp.
    const std::vector<Expected> expected = {
        {"Wall.jpg", "Stone", wall, false, 100, ""},
        {"missing.png", "Stone", textures + "/missing.png", false, 0, "No such file or directory"},
        {"SUB\\LM.bmp", "Moss", lightmap, true, 7, ""},
        {"folder.jpg", "Moss", textures + "/folder.jpg", false, 0, "Is a directory"},
        {"pipe.tga", "Pipe", textures + "/pipe.tga", false, 0, "Not a regular file"},
        {"two\\a.png", "Pipe", textures + "/two/a.png", false, 0,
         "2 files match when letter case is ignored: " + textures + "/two/A.png, " + textures + "/two/a.PNG"},
        {"..\\x.jpg", "Pipe", folder.Path("x.jpg"), false, 0,
         "Texture file name \"..\\x.jpg\" leaves the texture folder."},
        {"nul.png", "Pipe", textures + "/nul.png", false, 0, "Texture file name \"nul.png\" names a device."},
    };
    ASSERT_EQ(plan.Textures.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const TPlannedTexture& t = plan.Textures[i];
        const Expected& e = expected[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(t.Name, e.name);
        EXPECT_EQ(t.Material, e.material);
        EXPECT_EQ(t.Source, e.source);
        EXPECT_EQ(t.CaseMatched, e.caseMatched);
        EXPECT_EQ(t.Size, e.size);
        EXPECT_EQ(t.Problem, e.problem);
    }
    // All but Wall.jpg and SUB\LM.bmp have a problem: 8 - 2 = 6.
    EXPECT_EQ(plan.ProblemCount(), 6);
    EXPECT_FALSE(plan.Complete());
    // Only the two usable files count: 100 + 7.
    EXPECT_EQ(plan.TextureBytes(), 107);
    EXPECT_TRUE(plan.Shared.empty());  // wall.JPG is Wall.jpg itself
    // Find ignores letter case and takes a slash for a backslash: the entry is named
    // "SUB\\LM.bmp".
    ASSERT_NE(plan.Find("sub/lm.BMP"), nullptr);
    EXPECT_EQ(plan.Find("sub/lm.BMP")->Source, lightmap);
    EXPECT_EQ(plan.Find("other.jpg"), nullptr);
}

// Here both spellings exist as files, so each name finds its own file exactly, yet both would land
// under the same entry name. The first one named is kept and the other is reported in Shared.
TEST_F(PackagePlanTest, TwoFilesUnderOneEntryKeepTheFirst) {
    const std::string upper = Texture("A.jpg");
    const std::string lower = Texture("a.JPG");
    Material("m1", {"A.jpg"});
    Material("m2", {"a.JPG", "A.jpg"});
    Material("m3", {"a.JPG"});
    const TPackagePlan plan = Plan();
    ASSERT_EQ(plan.Textures.size(), 1u);
    EXPECT_EQ(plan.Textures[0].Source, upper);
    ASSERT_EQ(plan.Shared.size(), 1u);  // once, however many materials name it
    EXPECT_EQ(plan.Shared[0].Kept, "A.jpg");
    EXPECT_EQ(plan.Shared[0].KeptSource, upper);
    EXPECT_EQ(plan.Shared[0].Dropped, "a.JPG");
    EXPECT_EQ(plan.Shared[0].DroppedSource, lower);
    // A dropped file is told to the caller but is not a problem, so the plan still counts as
    // complete.
    EXPECT_TRUE(plan.Complete());
}

// What the build would refuse, the plan refuses first: an entry past the 4 GB
// a zip entry's size field holds (a sparse file), more entries than an
// archive holds.
TEST_F(PackagePlanTest, TheArchivesLimitsAreProblems) {
    const std::string huge = Texture("huge.raw", 1);
    // 44 * 2^30 / 10 is 4724464025 bytes, above the 4294967295 that 32 bits hold. Growing the
    // one-byte file leaves a hole, so the test needs no such room on the disk.
    std::filesystem::resize_file(huge, (std::uint64_t{44} << 30) / 10);  // 4.4 GiB, no blocks
    Texture("fits.raw", 1);
    Material("m", {"huge.raw", "fits.raw"});
    TPackagePlan plan = Plan();
    EXPECT_EQ(plan.Textures.at(0).Problem, "Larger than 4 GB, the most a package entry holds");
    EXPECT_EQ(plan.Textures.at(1).Problem, "");
    // An oversized file is the texture's own problem. PackageProblems is kept for what concerns
    // the package as a whole.
    EXPECT_TRUE(plan.PackageProblems.empty());

    std::vector<std::string> names;
    // None of these files exists. They count as entries all the same: 2 textures from before +
    // 65535 = 65537, and the scene document makes 65538.
    for (int i = 0; i < 65535; ++i) names.push_back("t" + std::to_string(i) + ".png");
    Material("many", names);
    plan = Plan();
    ASSERT_EQ(plan.PackageProblems.size(), 1u);
    EXPECT_EQ(plan.PackageProblems[0],
              "65538 entries (the scene document and 65537 textures), more than the 65535 a package holds");
    EXPECT_FALSE(plan.Complete());
}

// Links are followed; a texture whose real path lies outside the texture
// folder is marked (a file link, or a folder link that climbs out), one that
// stays inside is not.
TEST_F(PackagePlanTest, ATextureReadThroughALinkOutsideIsMarked) {
    // Written beside the Textures folder, not in it, so any path that ends here has left the
    // texture folder.
    const std::string secret = folder.Write("secret.txt", "not a texture");
    Texture("inside.png");
    Texture("shared/stone.png");
    std::filesystem::create_symlink(secret, folder.Path("Textures/passwd.png"));
    // The link's target is relative to the folder that holds it, so "up" is the scratch folder and
    // up/secret.txt is the file written above. The name itself has no ".." in it; only the
    // resolved path shows that it climbs out.
    std::filesystem::create_symlink("..", folder.Path("Textures/up"));
    std::filesystem::create_symlink("inside.png", folder.Path("Textures/alias.png"));
    std::filesystem::create_symlink("shared", folder.Path("Textures/level"));
    Material("m", {"inside.png", "passwd.png", "up/secret.txt", "alias.png",
                   "level/stone.png"});
    const TPackagePlan plan = Plan();
    std::vector<bool> outside;
    for (const TPlannedTexture& texture : plan.Textures) {
        // Being outside is a mark and not a problem: the texture can still be packed.
        EXPECT_EQ(texture.Problem, "") << texture.Name;
        outside.push_back(texture.Outside);
    }
    EXPECT_EQ(outside, (std::vector<bool>{false, true, true, false, false}));
    EXPECT_EQ(plan.OutsideCount(), 2);
}

// Hundreds of textures are looked at on workers, each a stretch: the plan is
// the one of a single worker, texture by texture.
TEST_F(PackagePlanTest, ManyTexturesOnWorkersGiveThePlanOfOne) {
    const std::string secret = folder.Write("secret.png", "outside");
    std::filesystem::create_directories(folder.Path("Textures/dir3.png"));
    for (int i = 0; i < 300; ++i) {
        const std::string name = "t" + std::to_string(i) + ".png";
        // The remainder picks one of five kinds, 60 textures each: a plain file, a file found by
        // ignoring case, a link to the outside, and two kinds that have nothing to pack.
        // Neighbours therefore differ, and a result stored at the wrong index shows.
        switch (i % 5) {
            // Each plain file has a size of its own, from 0 to 295, so that two swapped results
            // differ in Size as well.
            case 0: Texture(name, static_cast<std::size_t>(i)); break;
            case 1: Texture("Sub/" + name); break;  // named in other letter case below
            case 2: std::filesystem::create_symlink(secret, folder.Path("Textures/" + name)); break;
            default: break;  // missing, or the folder
        }
        // Texture 3 falls in the default branch, which writes nothing, and names the folder made
        // above instead.
        Material("m" + std::to_string(i), {i % 5 == 1 ? "SUB\\" + name : i == 3 ? "dir3.png" : name});
    }
    const TPackagePlan one = Plan(1);
    ASSERT_EQ(one.Textures.size(), 300u);
    // Remainders 3 and 4 give 60 each, the folder among them. The 60 links count as outside and
    // not as problems.
    EXPECT_EQ(one.ProblemCount(), 120);
    EXPECT_EQ(one.OutsideCount(), 60);
    // A worker count of 0 is accepted too and must give the same plan.
    for (const int workers : {4, 0}) {
        const TPackagePlan many = Plan(workers);
        ASSERT_EQ(many.Textures.size(), one.Textures.size());
        for (std::size_t i = 0; i < one.Textures.size(); ++i) {
            const TPlannedTexture& a = one.Textures[i];
            const TPlannedTexture& b = many.Textures[i];
            SCOPED_TRACE(a.Name);
            EXPECT_EQ(b.Name, a.Name);
            EXPECT_EQ(b.Source, a.Source);
            EXPECT_EQ(b.CaseMatched, a.CaseMatched);
            EXPECT_EQ(b.Outside, a.Outside);
            EXPECT_EQ(b.Size, a.Size);
            EXPECT_EQ(b.Problem, a.Problem);
        }
    }
}

// By names alone (the plug-in's road) no file is looked at: sources are the
// folder and the name, problems only the names' own.
TEST_F(PackagePlanTest, ThePlanByNamesLooksAtNoFile) {
    Material("m1", {"missing.png", "nul.png", "Wall.jpg"});
    Material("m2", {});
    Material("m3", {"WALL.JPG", "b.png"});
    // The folder is only put in front of the names, so one that need not exist will do.
    const TPackagePlan plan = PlanEntries(scene, "tex/");
    ASSERT_EQ(plan.Textures.size(), 4u);
    EXPECT_EQ(plan.Textures[0].Source, "tex/missing.png");
    EXPECT_EQ(plan.Textures[0].Problem, "");
    // A refused name keeps its place in the list, so the indexes of the textures after it do not
    // move.
    EXPECT_TRUE(plan.Textures[1].NameRefused);
    // Running totals, one for each material: m1 brings three textures, m2 none and m3 only b.png,
    // since WALL.JPG is already there as Wall.jpg.
    EXPECT_EQ(plan.TexturesAfterMaterial, (std::vector<std::size_t>{3, 3, 4}));
    ASSERT_EQ(plan.OtherSpellings.size(), 1u);
    EXPECT_EQ(plan.OtherSpellings[0].Name, "WALL.JPG");
    // The index of Wall.jpg in Textures, the entry that this spelling shares.
    EXPECT_EQ(plan.OtherSpellings[0].Texture, 2u);
}

TEST_F(PackagePlanTest, AnUnreadableFileIsAProblem) {
    // Permission bits do not stop root, so the file would be readable and the test would fail.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const std::string locked = Texture("locked.png");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    Material("m", {"locked.png"});
    EXPECT_EQ(Plan().Textures.at(0).Problem, "Permission denied");
}

}  // namespace
}  // namespace quarvel
