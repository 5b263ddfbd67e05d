/*
 * Checks the scene model on its own, with no host and no XML. Two small builders fill in an
 * object, hand it over by unique_ptr and pass on the reference the model returns, so the tests can
 * compare addresses as well as values. Two listing helpers turn materials into id lists, so that
 * one comparison covers both content and order. The tests then go through growth, defaults, name
 * tables, lookups, coordinates made on demand and removal. Each test builds its own objects and
 * needs nothing from the others.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "scene/scene.h"

namespace quarvel {
namespace {

// ID and category are set before the hand-over, because the scene files a material under the
// category it names while adding it. A new TMaterial starts as unused; here it counts as used
// unless a test says otherwise.
TMaterial& AddMaterial(TScene& scene, const std::string& id, const std::string& category, bool used = true) {
    auto material = std::make_unique<TMaterial>();
    material->ID = id;
    material->CategoryName = category;
    material->Used = used;
    return scene.AddMaterial(std::move(material));
}

// The ID must be set before the vertex is added: the primitive keys it by the ID it has at that
// moment, and a later change does not reach the lookup.
TVertex& AddVertex(TPrimitive& primitive, const std::string& id, float x = 0) {
    auto vertex = std::make_unique<TVertex>();
    vertex->ID = id;
    vertex->X = x;
    return primitive.AddVertex(std::move(vertex));
}

// Ids in scene order, which is the order of adding across categories.
std::vector<std::string> MaterialIds(const TScene& scene) {
    std::vector<std::string> ids;
    for (int i = 0; i < scene.MaterialCount(); ++i) ids.push_back(scene.GetMaterial(i).ID);
    return ids;
}

// Ids in the order the category holds them, which may skip materials that the scene lists in
// between.
std::vector<std::string> CategoryIds(const TMaterialCategory& category) {
    std::vector<std::string> ids;
    for (int i = 0; i < category.MaterialCount(); ++i) ids.push_back(category.GetMaterial(i).ID);
    return ids;
}

// Vertices and polygons keep their places while a primitive grows, across the
// blocks that double and the ones of fixed size beyond them.
TEST(SceneModel, VerticesAndPolygonsStayPutAsAPrimitiveGrows) {
    TPrimitive primitive;
    // Addresses noted at the moment of adding. Polygons hold plain pointers to vertices, so
    // storage that moved its elements while growing would leave those pointers dangling; comparing
    // addresses afterwards shows that it does not.
    std::vector<const TVertex*> vertices;
    std::vector<const TPolygon*> polygons;
    for (int i = 0; i < 20000; ++i) {
        TVertex& vertex = primitive.AddVertex(std::to_string(i));
        vertex.X = static_cast<float>(i);
        vertices.push_back(&vertex);
        TPolygon& polygon = primitive.AddPolygon();
        polygon.AddVertex(&vertex);
        polygons.push_back(&polygon);
    }
    ASSERT_EQ(primitive.VertexCount(), 20000);
    ASSERT_EQ(primitive.PolygonCount(), 20000);
    for (int i = 0; i < 20000; ++i) {
        const auto at = static_cast<std::size_t>(i);
        ASSERT_EQ(&primitive.GetVertex(i), vertices[at]) << i;
        // The comparison can be exact: a float holds every whole number up to 2^24, well beyond
        // 19999.
        ASSERT_EQ(primitive.GetVertex(i).X, static_cast<float>(i)) << i;
        ASSERT_EQ(&primitive.GetPolygon(i), polygons[at]) << i;
        ASSERT_EQ(primitive.GetPolygon(i).GetVertex(0), vertices[at]) << i;
    }
    // The lookup by ID must lead to the same object as the index does, also far into the grown
    // storage.
    EXPECT_EQ(primitive.FindVertex("12345"), vertices[12345]);
}

TEST(SceneModel, NewObjectsCarryTheirDefaults) {
    const TScene scene;
    EXPECT_EQ(scene.Name, "Vorna Scene");
    EXPECT_EQ(scene.Author, "");
    EXPECT_EQ(scene.Ambient, 0xFFFFFFFFu);
    EXPECT_EQ(scene.ShadowOpacity, 75);
    // Counts cannot be negative, so a sum of zero means that each of the four lists is empty.
    EXPECT_EQ(scene.MaterialCount() + scene.CategoryCount() + scene.PrimitiveCount() + scene.LightCount(), 0);

    const TLight light;
    EXPECT_TRUE(light.Active);
    EXPECT_EQ(light.Intensity, 100);
    EXPECT_EQ(light.Range, 1000);
    EXPECT_EQ(light.LightType, TLightType::Point);
    EXPECT_EQ(light.AttenuationConstant, 1.0f);
    EXPECT_EQ(light.AttenuationLinear, 0.0f);
    // Comparing the bits pins the float exactly, with no decimal literal whose rounding could hide
    // a small difference.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(light.AttenuationQuadratic), 0x3649539Cu);
    EXPECT_EQ(light.Diffuse, 0u);
    EXPECT_EQ(light.Position.X + light.Position.Y + light.Position.Z, 0.0f);

    const TMaterialLayer layer;
    EXPECT_EQ(layer.Blend, TBlendOperation::Replace);
    EXPECT_EQ(layer.LayerType, TLayerType::Texture);
    EXPECT_FALSE(layer.IsLightmap);
    EXPECT_EQ(layer.Color, 0u);

    const TPrimitive primitive;
    EXPECT_EQ(primitive.PrimitiveType, TPrimitiveType::UserDefined);
    EXPECT_TRUE(primitive.Visible);
    EXPECT_EQ(primitive.Snap, TSnapMethod::None);
    EXPECT_FALSE(primitive.AutoUV);

    const TMaterial material;
    EXPECT_FALSE(material.Used);
    EXPECT_TRUE(material.Lightmap && material.CastShadows && material.ReceiveShadows);
}

// The tables are indexed by the enum's ordinal, so inserting or moving an enum value without the
// same change in its table shifts the names. These samples catch such a shift.
TEST(SceneModel, TextTablesMatchTheOrdinals) {
    EXPECT_EQ(LayerTypeNames[static_cast<int>(TLayerType::Color)], "color");
    EXPECT_EQ(BlendOperationNames[static_cast<int>(TBlendOperation::AlphaBlend)], "alphablend");
    EXPECT_EQ(PrimitiveTypeNames[static_cast<int>(TPrimitiveType::UserDefined)], "userdefined");
    EXPECT_EQ(PrimitiveTypeNames[static_cast<int>(TPrimitiveType::DirectionalLight)], "directionalLight");
    EXPECT_EQ(PrimitiveTypeNames[static_cast<int>(TPrimitiveType::Text)], "text");
    EXPECT_EQ(SnapMethodNames[static_cast<int>(TSnapMethod::Location)], "location");
    EXPECT_EQ(LightTypeNames[static_cast<int>(TLightType::Spot)], "spot");
    EXPECT_EQ(IndexOfName(PrimitiveTypeNames, "directionalLight"), 14);
    EXPECT_EQ(IndexOfName(PrimitiveTypeNames, "directionallight"), -1);  // case matters
    // A lightmap is no layer type of its own: the model marks it by IsLightmap on a layer whose
    // type is texture or color.
    EXPECT_EQ(IndexOfName(LayerTypeNames, "lightmap"), -1);
    // An ordinal outside the table raises Error and is not used as an index.
    EXPECT_THROW(NameOf(LightTypeNames, 3), Error);
}

// "WALLS" joins the category made by "Walls", so three materials give two categories, while the
// scene's own list still runs 1, 2, 3.
TEST(SceneModel, CategoriesIgnoreCaseAndKeepTheFirstSpelling) {
    TScene scene;
    AddMaterial(scene, "1", "Walls");
    AddMaterial(scene, "2", "Floors");
    AddMaterial(scene, "3", "WALLS");
    ASSERT_EQ(scene.CategoryCount(), 2);
    EXPECT_EQ(scene.GetCategory(0).Name, "Walls");
    EXPECT_EQ(CategoryIds(scene.GetCategory(0)), (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(scene.GetCategory(1).Name, "Floors");
    EXPECT_EQ(MaterialIds(scene), (std::vector<std::string>{"1", "2", "3"}));
}

// Material lookup differs from vertex lookup on both points: letter case counts, and of two equal
// IDs the first added wins.
TEST(SceneModel, FindMaterialIsExactAndTakesTheFirst) {
    TScene scene;
    TMaterial& first = AddMaterial(scene, "A1", "c");
    AddMaterial(scene, "A1", "c");
    EXPECT_EQ(scene.FindMaterial("A1"), &first);
    EXPECT_EQ(scene.FindMaterial("a1"), nullptr);
    EXPECT_EQ(scene.FindMaterial(""), nullptr);
    // An empty ID is an ordinary key. It finds nothing until a material with an empty ID exists,
    // and then finds that one.
    TMaterial& unnamed = AddMaterial(scene, "", "c");
    EXPECT_EQ(scene.FindMaterial(""), &unnamed);
}

TEST(SceneModel, FindVertexIgnoresCaseAndPrefersTheLastAdded) {
    TPrimitive primitive;
    EXPECT_EQ(primitive.FindVertex("x"), nullptr);  // no vertices, no index yet
    TVertex& a1 = AddVertex(primitive, "A1");
    AddVertex(primitive, "7", 1);
    EXPECT_EQ(primitive.FindVertex("a1"), &a1);
    // The lookup just before has already built the index, so this vertex must be entered into it,
    // replacing the earlier "7" as the answer.
    TVertex& second7 = AddVertex(primitive, "7", 2);  // added after the index was built
    EXPECT_EQ(primitive.FindVertex("7"), &second7);
    EXPECT_EQ(primitive.FindVertex("8"), nullptr);
    EXPECT_EQ(primitive.FindVertex(""), nullptr);

    // The key is the ID at the time of adding.
    a1.ID = "renamed";
    EXPECT_EQ(primitive.FindVertex("A1"), &a1);
    EXPECT_EQ(primitive.FindVertex("renamed"), nullptr);
    // Here too the empty string is a key like others: unknown a few lines above, found once such a
    // vertex is added.
    TVertex& empty = AddVertex(primitive, "");
    EXPECT_EQ(primitive.FindVertex(""), &empty);
}

// The vertices are added as "V..." and sought as "v...", so every successful lookup here also
// depends on ignoring case.
TEST(SceneModel, FindVertexStaysRightWhileTheIndexGrows) {
    TPrimitive primitive;
    std::vector<TVertex*> added;
    for (int i = 0; i < 5000; ++i) {
        added.push_back(&AddVertex(primitive, "V" + std::to_string(i)));
        // Lookups in between make the index exist early, so that it has to grow together with the
        // vertices. At i = 97, for example, "v48" must lead to the vertex added as number 48.
        if (i % 97 == 0) {
            ASSERT_EQ(primitive.FindVertex("v" + std::to_string(i / 2)), added[static_cast<std::size_t>(i / 2)]);
        }
    }
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(primitive.FindVertex("v" + std::to_string(i)), added[static_cast<std::size_t>(i)]) << i;
    }
    // The last key is "V4999", so this is the first number past the end.
    EXPECT_EQ(primitive.FindVertex("V5000"), nullptr);
}

// Vertices numbered 0, 1, 2, ... as the host numbers them are found by their
// number; the first key that breaks the numbering hands over to the index.
TEST(SceneModel, FindVertexOverNumberedKeys) {
    TPrimitive primitive;
    std::vector<TVertex*> added;
    for (int i = 0; i < 12; ++i) added.push_back(&AddVertex(primitive, std::to_string(i)));
    struct Case {
        const char* id;
        int expected;  // index into added, -1 for none
    };
    // A lookup by number must accept just the plain spelling of an index. "01", "+1" and " 1"
    // would all become 1 in a lenient conversion, "1a" would if it stopped at the letter, and
    // 4294967295 is the largest unsigned 32-bit value, which must not wrap round to a valid index.
    const Case numbered[] = {{"0", 0}, {"11", 11}, {"12", -1}, {"01", -1}, {"+1", -1}, {" 1", -1},
                             {"", -1}, {"4294967295", -1}, {"1a", -1}};
    for (const Case& c : numbered) {
        EXPECT_EQ(primitive.FindVertex(c.id), c.expected < 0 ? nullptr : added[static_cast<std::size_t>(c.expected)])
            << c.id;
    }
    // "3" again, and an unnumbered key: the later "3" wins, "01" is a key of its own.
    TVertex& second3 = AddVertex(primitive, "3");
    TVertex& zero1 = AddVertex(primitive, "01");
    EXPECT_EQ(primitive.FindVertex("3"), &second3);
    EXPECT_EQ(primitive.FindVertex("01"), &zero1);
    EXPECT_EQ(primitive.FindVertex("1"), added[1]);
    // There are 14 vertices by now, and the one at index 12 has the ID "3". Taking the number for
    // a position would wrongly return it.
    EXPECT_EQ(primitive.FindVertex("12"), nullptr);
}

TEST(SceneModel, UVSetsAndCoordinatesAreCreatedOnDemand) {
    TPolygon polygon;
    // Asking for set 2 also creates sets 0 and 1, hence the count of 3. The new sets hold no
    // coordinates.
    TUVCoordinates& set2 = polygon.GetUVSet(2);
    EXPECT_EQ(polygon.UVSetCount(), 3);
    EXPECT_EQ(set2.Count(), 0);
    EXPECT_EQ(polygon.GetUVSet(0).Count(), 0);

    TUVCoordinates coordinates;
    // Coordinate 1 does not exist yet, so coordinates 0 and 1 are both created as zeros. The one
    // added next therefore lands at index 2.
    const TUVCoordinate& second = coordinates.GetCoordinate(1);
    EXPECT_EQ(second.U, 0.0f);
    EXPECT_EQ(second.V, 0.0f);
    EXPECT_EQ(coordinates.Count(), 2);
    coordinates.AddCoordinate(0.5f, 0.25f);
    EXPECT_EQ(coordinates.Count(), 3);
    EXPECT_EQ(coordinates.GetCoordinate(2).U, 0.5f);
    EXPECT_EQ(coordinates.GetCoordinate(2).V, 0.25f);
    // Reading coordinates that exist adds nothing.
    EXPECT_EQ(coordinates.Count(), 3);
}

// Corners and coordinates past the few a polygon keeps in place move to the
// heap with their values; sets keep theirs when further sets are created.
TEST(SceneModel, PolygonsKeepAnyNumberOfCornersAndCoordinates) {
    TPrimitive primitive;
    std::vector<TVertex*> vertices;
    for (int i = 0; i < 9; ++i) vertices.push_back(&AddVertex(primitive, std::to_string(i)));
    TPolygon polygon;
    for (int i = 0; i < 9; ++i) {
        // Corner 4 is null on purpose: an empty corner takes a place like the others and must
        // survive the move to the heap.
        polygon.AddVertex(i == 4 ? nullptr : vertices[static_cast<std::size_t>(i)]);
        polygon.GetUVSet(0).AddCoordinate(static_cast<float>(i), -static_cast<float>(i));
        // At this point set 0 holds three coordinates. Creating sets 1 to 3 must not lose them,
        // and set 0 must still grow to nine afterwards.
        if (i == 2) polygon.GetUVSet(3);  // more sets while the first one grows
    }
    // Set 1 exists but is empty. Writing coordinate 6 creates seven, with 0 to 5 left at zero.
    polygon.GetUVSet(1).GetCoordinate(6).U = 7.5f;
    ASSERT_EQ(polygon.VertexCount(), 9);
    ASSERT_EQ(polygon.UVSetCount(), 4);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(polygon.GetVertex(i), i == 4 ? nullptr : vertices[static_cast<std::size_t>(i)]);
        EXPECT_EQ(polygon.GetUVSet(0).GetCoordinate(i).V, -static_cast<float>(i));
    }
    EXPECT_EQ(polygon.GetUVSet(1).Count(), 7);
    EXPECT_EQ(polygon.GetUVSet(1).GetCoordinate(5).U, 0.0f);
    EXPECT_EQ(polygon.GetUVSet(1).GetCoordinate(6).U, 7.5f);
    EXPECT_EQ(polygon.GetUVSet(3).Count(), 0);
}

TEST(SceneModel, HasLightmapLayerLooksAtEveryLayer) {
    TMaterial material;
    EXPECT_FALSE(material.HasLightmapLayer());
    material.AddLayer(std::make_unique<TMaterialLayer>());
    EXPECT_FALSE(material.HasLightmapLayer());
    // The flag is set through the returned reference, after the material has taken the layer over.
    // The first layer stays plain, so a check that stopped there would miss it.
    material.AddLayer(std::make_unique<TMaterialLayer>()).IsLightmap = true;
    EXPECT_TRUE(material.HasLightmapLayer());
    EXPECT_EQ(material.LayerCount(), 2);
}

TEST(SceneModel, RemoveMaterialWithoutItsCategoryFailsAndChangesNothing) {
    TScene scene;
    TMaterial& material = AddMaterial(scene, "1", "Walls");
    // The material stays filed under "Walls", but removal looks for the category by the name the
    // material carries now.
    material.CategoryName = "Doors";
    try {
        scene.RemoveMaterial(&material);
        FAIL() << "no error";
    } catch (const Error& e) {
        // The two spaces before "not found" belong to the message.
        EXPECT_STREQ(e.what(), "Material category \"Doors\"  not found");
    }
    // Both lists are untouched, so the category has to be found before anything is taken out.
    EXPECT_EQ(scene.MaterialCount(), 1);
    EXPECT_EQ(scene.GetCategory(0).MaterialCount(), 1);
}

TEST(SceneModel, RemoveMaterialLeavesEmptyCategoriesAndClearsPolygonReferences) {
    TScene scene;
    TMaterial& wall = AddMaterial(scene, "1", "Walls");
    AddMaterial(scene, "2", "Floors");
    TPolygon& polygon = scene.AddPrimitive(std::make_unique<TPrimitive>()).AddPolygon(std::make_unique<TPolygon>());
    polygon.Material = &wall;

    // The polygon's pointer has to be cleared as part of the removal, or it would go on pointing
    // at a material the scene no longer holds.
    scene.RemoveMaterial(&wall);
    EXPECT_EQ(polygon.Material, nullptr);
    EXPECT_EQ(MaterialIds(scene), (std::vector<std::string>{"2"}));
    // "Walls" stays as an empty category at index 0, so the indexes of the categories after it do
    // not shift.
    ASSERT_EQ(scene.CategoryCount(), 2);
    EXPECT_EQ(scene.GetCategory(0).MaterialCount(), 0);
}

TEST(SceneModel, RemoveUnusedMaterialsKeepsOrderCategoriesAndWhatPolygonsNeed) {
    struct Case {
        const char* title;
        std::vector<bool> used;         // one material per entry, ids "0", "1", ...
        int referenced;                 // index of a material a polygon uses, or -1
        std::vector<std::string> kept;  // ids left, in order
    };
    const Case cases[] = {
        {"all unused", {false, false, false}, -1, {}},
        {"used keep their order", {true, false, true, false, true}, -1, {"0", "2", "4"}},
        {"all used", {true, true}, -1, {"0", "1"}},
        {"a polygon's material stays", {false, true, false}, 2, {"1", "2"}},
    };
    for (const Case& c : cases) {
        TScene scene;
        for (std::size_t i = 0; i < c.used.size(); ++i) {
            // Even positions go to one category and odd ones to the other, so that removals hit
            // both lists.
            AddMaterial(scene, std::to_string(i), i % 2 == 0 ? "Even" : "ODD", c.used[i]);
        }
        TPolygon& polygon = scene.AddPrimitive(std::make_unique<TPrimitive>()).AddPolygon(std::make_unique<TPolygon>());
        if (c.referenced >= 0) polygon.Material = &scene.GetMaterial(c.referenced);

        scene.RemoveUnusedMaterials();
        EXPECT_EQ(MaterialIds(scene), c.kept) << c.title;
        // Categories outlive their materials: with all three unused nothing is left, yet both
        // categories remain.
        EXPECT_EQ(scene.CategoryCount(), c.used.size() > 1 ? 2 : 1) << c.title;
        int filed = 0;
        for (int i = 0; i < scene.CategoryCount(); ++i) filed += scene.GetCategory(i).MaterialCount();
        // The materials filed in the categories must add up to the scene's own list, or a removal
        // has updated only one of the two.
        EXPECT_EQ(filed, scene.MaterialCount()) << c.title;
        if (c.referenced >= 0) {
            // Looked up by id because the position may have changed: in the last case material "2"
            // moves from index 2 to 1.
            EXPECT_EQ(polygon.Material, scene.FindMaterial(std::to_string(c.referenced))) << c.title;
        }
    }
}

// A failure part way leaves what was already done. "0" is unused too, but stays because the walk
// never gets to it.
TEST(SceneModel, RemoveUnusedMaterialsStopsAtAMissingCategory) {
    TScene scene;
    AddMaterial(scene, "0", "A", false);
    AddMaterial(scene, "1", "B", false).CategoryName = "gone";
    AddMaterial(scene, "2", "A", false);
    EXPECT_THROW(scene.RemoveUnusedMaterials(), Error);
    // Walked from the last: "2" was removed before "1" failed.
    EXPECT_EQ(MaterialIds(scene), (std::vector<std::string>{"0", "1"}));
}

}  // namespace
}  // namespace quarvel
