// Packages whose entries stress the zip writer in the ways real readers care
// about: empty, stored (incompressible) and deflated entries, entries larger
// than the writer's in-memory pages, names with folders and blanks, and many
// entries. Each package is checked by unzip, 7z, bsdtar and Python's zipfile,
// and its scene document read back by our own reader.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hostsim/stand_in_host.h"
#include "package/package_builder.h"
#include "package/package_check.h"
#include "package/scratch_folder.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"

namespace quarvel {
namespace {

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

std::string Compressible(std::size_t n) {
    std::string bytes;
    while (bytes.size() < n) bytes += "row " + std::to_string(bytes.size() % 977) + " of a bitmap; ";
    bytes.resize(n);
    return bytes;
}

TEST(PackageInterop, VariedEntriesReadByEveryReader) {
    testing::ScratchFolder folder;
    folder.Write("Vorna.ini", "[Dirs]\r\ntexturefiles=" + folder.Dir() + "/Textures/\r\n");
    StandInHost host;
    host.SetInstallDirectory(folder.Dir());

    struct Texture {
        std::string name;
        std::string bytes;
    };
    std::vector<Texture> textures = {
        {"empty.png", ""},
        {"noise.jpg", RandomBytes(300 * 1024, 1)},  // does not shrink: stored
        {"big.bmp", Compressible(1536 * 1024)},    // many pages of the temporary store
        {"sub\\deeper\\with blank.tga", Compressible(5000)},
        {"one.png", "1"},
    };
    for (int i = 0; i < 60; ++i) textures.push_back({"many/t" + std::to_string(i) + ".png", RandomBytes(700, 10 + i)});

    TScene scene;
    for (std::size_t i = 0; i < textures.size(); ++i) {
        std::string onDisk = textures[i].name;
        for (char& c : onDisk) if (c == '\\') c = '/';
        folder.Write("Textures/" + onDisk, textures[i].bytes);
        auto material = std::make_unique<TMaterial>();
        material->ID = std::to_string(i + 1);
        material->Name = "m" + std::to_string(i);
        material->CategoryName = "Textures";
        material->Used = true;
        auto layer = std::make_unique<TMaterialLayer>();
        layer->TextureFile = textures[i].name;
        material->AddLayer(std::move(layer));
        scene.AddMaterial(std::move(material));
    }

    const std::string package = folder.Path("varied.vnp");
    TPackageBuilder builder(scene, host);
    builder.Build(package);

    std::vector<testing::ZipEntry> entries = testing::ReadAndVerify(package);
    ASSERT_EQ(entries.size(), textures.size() + 1);
    EXPECT_EQ(entries[0].name, "Map Files/scene.vxs");
    for (std::size_t i = 0; i < textures.size(); ++i) {
        std::string stored = "Textures/" + textures[i].name;
        for (char& c : stored) if (c == '\\') c = '/';
        EXPECT_EQ(entries[i + 1].name, stored);
        EXPECT_EQ(entries[i + 1].data, textures[i].bytes) << stored;
    }
    EXPECT_EQ(entries[2].method, 0);  // the noise is stored
    EXPECT_EQ(entries[3].method, 8);  // the bitmap rows are deflated

    StandInHost reader;
    reader.SetSceneAnswer(entries[0].data);
    std::unique_ptr<TScene> document = TXMLSceneReader(reader).ReadScene();
    ASSERT_EQ(document->MaterialCount(), scene.MaterialCount());
    for (int i = 0; i < scene.MaterialCount(); ++i)
        EXPECT_EQ(document->GetMaterial(i).GetLayer(0).TextureFile, scene.GetMaterial(i).GetLayer(0).TextureFile);
}

}  // namespace
}  // namespace quarvel
