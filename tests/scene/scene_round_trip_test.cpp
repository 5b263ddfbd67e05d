// A written document, served back as the host's scene answer, reads into the
// same model.
#include <gtest/gtest.h>

#include <string>

#include "hostsim/stand_in_host.h"
#include "platform/stream.h"
#include "platform/strings.h"
#include "scene/answering_host.h"
#include "scene/scene_reader.h"
#include "scene/scene_writer.h"

namespace quarvel {
namespace {

using testing::WithAnsweringHost;

// Compares the coordinates with exact float equality, so a written number has to parse back to the
// very same float. The text in where only labels a failure with its primitive.
void ExpectSameVertex(const TVertex& a, const TVertex& b, const std::string& where) {
    EXPECT_EQ(a.ID, b.ID) << where;
    EXPECT_EQ(a.X, b.X) << where;
    EXPECT_EQ(a.Y, b.Y) << where;
    EXPECT_EQ(a.Z, b.Z) << where;
}

// The order of the arguments matters: a is the model that was written and b the one read back, and
// only a has its color masked. Each ASSERT on a count ends this function early, before a loop can
// index past the end of b, but the calling test goes on afterwards.
void ExpectSameScene(const TScene& a, const TScene& b) {
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Author, b.Author);
    EXPECT_EQ(a.Comments, b.Comments);
    // The document stores ambient as r, g and b alone, so the top byte of a is masked off, while b
    // is expected to hold zero there.
    EXPECT_EQ(a.Ambient & 0xFFFFFF, b.Ambient);
    EXPECT_EQ(a.ShadowOpacity, b.ShadowOpacity);

    ASSERT_EQ(a.CategoryCount(), b.CategoryCount());
    for (int c = 0; c < a.CategoryCount(); ++c) {
        EXPECT_EQ(a.GetCategory(c).Name, b.GetCategory(c).Name);
        EXPECT_EQ(a.GetCategory(c).MaterialCount(), b.GetCategory(c).MaterialCount());
    }
    ASSERT_EQ(a.MaterialCount(), b.MaterialCount());
    for (int m = 0; m < a.MaterialCount(); ++m) {
        const TMaterial& x = a.GetMaterial(m);
        const TMaterial& y = b.GetMaterial(m);
        const std::string where = "material " + x.ID;
        EXPECT_EQ(x.ID, y.ID) << where;
        EXPECT_EQ(x.Name, y.Name) << where;
        EXPECT_EQ(x.Tag, y.Tag) << where;
        EXPECT_TRUE(SameText(x.CategoryName, y.CategoryName)) << where;  // the category keeps its first spelling
        EXPECT_EQ(x.Used, y.Used) << where;
        ASSERT_EQ(x.LayerCount(), y.LayerCount()) << where;
        for (int l = 0; l < x.LayerCount(); ++l) {
            EXPECT_EQ(x.GetLayer(l).IsLightmap, y.GetLayer(l).IsLightmap) << where;
            EXPECT_EQ(x.GetLayer(l).Blend, y.GetLayer(l).Blend) << where;
            EXPECT_EQ(x.GetLayer(l).LayerType, y.GetLayer(l).LayerType) << where;
            EXPECT_EQ(x.GetLayer(l).TextureFile, y.GetLayer(l).TextureFile) << where;
            // No mask here, because a color layer is written with its alpha as well and has to
            // return all four bytes.
            EXPECT_EQ(x.GetLayer(l).Color, y.GetLayer(l).Color) << where;
        }
    }

    ASSERT_EQ(a.PrimitiveCount(), b.PrimitiveCount());
    for (int p = 0; p < a.PrimitiveCount(); ++p) {
        TPrimitive& x = a.GetPrimitive(p);
        TPrimitive& y = b.GetPrimitive(p);
        const std::string where = "primitive " + x.ID;
        EXPECT_EQ(x.ID, y.ID) << where;
        EXPECT_EQ(x.Name, y.Name) << where;
        EXPECT_EQ(x.Tag, y.Tag) << where;
        EXPECT_EQ(x.PrimitiveType, y.PrimitiveType) << where;
        EXPECT_EQ(x.Visible, y.Visible) << where;
        EXPECT_EQ(x.Snap, y.Snap) << where;
        EXPECT_EQ(x.AutoUV, y.AutoUV) << where;
        ASSERT_EQ(x.VertexCount(), y.VertexCount()) << where;
        for (int v = 0; v < x.VertexCount(); ++v) ExpectSameVertex(x.GetVertex(v), y.GetVertex(v), where);
        ASSERT_EQ(x.PolygonCount(), y.PolygonCount()) << where;
        for (int g = 0; g < x.PolygonCount(); ++g) {
            TPolygon& px = x.GetPolygon(g);
            TPolygon& py = y.GetPolygon(g);
            // Once both sides are known to agree on having a material, testing px alone is enough
            // to dereference both pointers below.
            ASSERT_EQ(px.Material == nullptr, py.Material == nullptr) << where;
            if (px.Material != nullptr) {
                // The two scenes hold separate material objects, so the link is compared by ID and
                // not by pointer.
                EXPECT_EQ(px.Material->ID, py.Material->ID) << where;
            }
            ASSERT_EQ(px.VertexCount(), py.VertexCount()) << where;
            for (int v = 0; v < px.VertexCount(); ++v) {
                ASSERT_EQ(px.GetVertex(v) == nullptr, py.GetVertex(v) == nullptr) << where;
                if (px.GetVertex(v) != nullptr) {
                    EXPECT_EQ(px.GetVertex(v)->ID, py.GetVertex(v)->ID) << where;
                }
            }
            if (px.Material == nullptr) continue;  // no coordinates are read without a material
            // The count comes first because GetUVSet can add a set that is missing, as building a
            // polygon in RichScene relies on. Within equal counts the loop only asks for sets that
            // both polygons already have.
            ASSERT_EQ(px.UVSetCount(), py.UVSetCount()) << where;
            for (int k = 0; k < px.UVSetCount(); ++k) {
                ASSERT_EQ(px.GetUVSet(k).Count(), py.GetUVSet(k).Count()) << where;
                for (int j = 0; j < px.GetUVSet(k).Count(); ++j) {
                    EXPECT_EQ(px.GetUVSet(k).GetCoordinate(j).U, py.GetUVSet(k).GetCoordinate(j).U) << where;
                    EXPECT_EQ(px.GetUVSet(k).GetCoordinate(j).V, py.GetUVSet(k).GetCoordinate(j).V) << where;
                }
            }
        }
    }

    ASSERT_EQ(a.LightCount(), b.LightCount());
    for (int l = 0; l < a.LightCount(); ++l) {
        const TLight& x = a.GetLight(l);
        const TLight& y = b.GetLight(l);
        const std::string where = "light " + x.ID;
        EXPECT_EQ(x.ID, y.ID) << where;
        EXPECT_EQ(x.Name, y.Name) << where;
        EXPECT_EQ(x.Tag, y.Tag) << where;
        EXPECT_EQ(x.LightType, y.LightType) << where;
        // Light colors are written without alpha, like the ambient color, so only the low 24 bits
        // can be expected back.
        EXPECT_EQ(x.Diffuse & 0xFFFFFF, y.Diffuse) << where;
        EXPECT_EQ(x.Specular & 0xFFFFFF, y.Specular) << where;
        EXPECT_EQ(x.Active, y.Active) << where;
        EXPECT_EQ(x.Intensity, y.Intensity) << where;
        EXPECT_EQ(x.Range, y.Range) << where;
        EXPECT_EQ(x.Position.X, y.Position.X) << where;
        EXPECT_EQ(x.Position.Z, y.Position.Z) << where;
        EXPECT_EQ(x.Direction.Y, y.Direction.Y) << where;
        // Attenuation is not written for a directional light, nor a cone for a light that is not a
        // spot. For those lights the checks hold because both models still have the default
        // values.
        EXPECT_EQ(x.AttenuationConstant, y.AttenuationConstant) << where;
        EXPECT_EQ(x.AttenuationLinear, y.AttenuationLinear) << where;
        EXPECT_EQ(x.AttenuationQuadratic, y.AttenuationQuadratic) << where;
        EXPECT_EQ(x.ConeInner, y.ConeInner) << where;
        EXPECT_EQ(x.ConeOuter, y.ConeOuter) << where;
        EXPECT_EQ(x.ConeFalloff, y.ConeFalloff) << where;
    }
}

// Everything here survives a document: materials already grouped by
// category, floats of at most 7 significant digits, light fields that the
// light's type writes.
std::unique_ptr<TScene> RichScene() {
    auto scene = std::make_unique<TScene>();
    // The literal "&amp;" has to come back as these five characters. The writer escapes its
    // ampersand again, and a reader that unescaped twice would return a bare "&".
    scene->Name = "Castle \"keep\" <&> &amp;";
    scene->Author = "R&D";
    // Comments are written as an attribute, where XML normalization turns a raw line break into
    // blanks, so this text shows whether CR and LF both survive.
    scene->Comments = "line1\r\nline2";
    scene->Ambient = 0x00102030;
    scene->ShadowOpacity = 12;
    // The first two names differ only in case and share one category, so the scene has two
    // categories, with two materials and one. Equal names stand next to each other, which keeps
    // the material order unchanged when the document groups by category.
    const char* categories[] = {"Walls", "walls", "Floors"};
    for (int m = 0; m < 3; ++m) {
        auto material = std::make_unique<TMaterial>();
        material->ID = m == 2 ? "" : "m" + std::to_string(m);  // the writer fills the empty one in
        material->Name = "Mat <" + std::to_string(m) + ">";
        material->Tag = m == 0 ? "a & b" : "";
        material->CategoryName = categories[m];
        material->Used = m != 1;
        TMaterialLayer& texture = material->AddLayer(std::make_unique<TMaterialLayer>());
        texture.TextureFile = "tex\\" + std::to_string(m) + ".bmp";
        texture.Blend = TBlendOperation::Modulate;
        TMaterialLayer& color = material->AddLayer(std::make_unique<TMaterialLayer>());
        color.LayerType = TLayerType::Color;
        // Red is the lowest byte, so adding m carries into green: material 0 has 0x7F0000FF (red
        // 255, green 0), material 1 has 0x7F000100 (red 0, green 1) and material 2 has 0x7F000101.
        // Alpha stays 127 in each.
        color.Color = 0x7F0000FFu + static_cast<TPackedColor>(m);
        if (m == 0) {
            TMaterialLayer& lightmap = material->AddLayer(std::make_unique<TMaterialLayer>());
            lightmap.IsLightmap = true;
            lightmap.TextureFile = "lm.bmp";
        }
        scene->AddMaterial(std::move(material));
    }
    // Polygons refer to materials through plain pointers, so these must point at the objects
    // inside the scene. Material 0 has three layers and material 2 has two, which gives the
    // polygons different numbers of UV sets.
    TMaterial* first = &scene->GetMaterial(0);
    TMaterial* floors = &scene->GetMaterial(2);
    for (int p = 0; p < 2; ++p) {
        TPrimitive& primitive = scene->AddPrimitive(std::make_unique<TPrimitive>());
        primitive.ID = p == 0 ? "p0" : "";
        primitive.Name = "Prim " + std::to_string(p);
        primitive.Tag = p == 0 ? "tagged" : "";
        primitive.PrimitiveType = p == 0 ? TPrimitiveType::Cube : TPrimitiveType::Text;
        primitive.Snap = TSnapMethod::Vertex;
        primitive.Visible = p == 0;
        primitive.AutoUV = p == 1;
        for (int v = 0; v < 4; ++v) {
            auto vertex = std::make_unique<TVertex>();
            // The fourth vertex is left without an ID and receives its own index, "3", when the
            // scene is written.
            vertex->ID = v == 3 ? "" : "v" + std::to_string(v);
            vertex->X = 0.5f * static_cast<float>(v);
            vertex->Y = -1.25f;
            vertex->Z = 1234.5f;
            primitive.AddVertex(std::move(vertex));
        }
        for (int g = 0; g < 3; ++g) {
            TPolygon& polygon = primitive.AddPolygon(std::make_unique<TPolygon>());
            polygon.Material = g == 0 ? first : g == 1 ? floors : nullptr;
            // One UV set per layer is what the writer reads for a polygon with a material: three
            // sets for g = 0 and two for g = 1. The polygon without a material gets none here,
            // though writing adds one to it that reading does not restore, which is why the
            // comparison skips its coordinates.
            const int sets = polygon.Material != nullptr ? polygon.Material->LayerCount() : 0;
            for (int j = 0; j < 3; ++j) {
                polygon.AddVertex(&primitive.GetVertex(j));
                for (int k = 0; k < sets; ++k) {
                    // Steps of an eighth and a quarter are exact both as floats and as short
                    // decimals. For j = 2 and k = 1 the pair is U = 0.375 and V = 0.75.
                    polygon.GetUVSet(k).AddCoordinate(0.125f * static_cast<float>(j + k), 1.0f - 0.25f * static_cast<float>(k));
                }
            }
        }
    }
    const TLightType types[] = {TLightType::Point, TLightType::Directional, TLightType::Spot};
    for (int l = 0; l < 3; ++l) {
        TLight& light = scene->AddLight(std::make_unique<TLight>());
        light.ID = l == 1 ? "" : "L" + std::to_string(l);
        light.Name = "Light " + std::to_string(l);
        light.Tag = l == 2 ? "spot tag" : "";
        light.LightType = types[l];
        light.Diffuse = 0x00FF8000;
        light.Specular = 0x00010203;
        light.Active = l != 1;
        light.Intensity = 50 + l;
        light.Range = 250 * (l + 1);
        light.Position.X = 1.5f;
        light.Position.Z = -100.0f;
        // Only fields that the light's type writes are set. A direction on a point light would be
        // lost in the document and make the comparison fail.
        if (types[l] != TLightType::Point) light.Direction.Y = -1.0f;
        if (types[l] != TLightType::Directional) {
            light.AttenuationConstant = 0.5f;
            light.AttenuationLinear = 0.01f;
            // Neither 0.01 nor 1.0E-7 has an exact binary form, so these two fields test that the
            // decimal text leads back to the same float.
            light.AttenuationQuadratic = 1.0E-7f;
        }
        if (types[l] == TLightType::Spot) {
            light.ConeInner = 15;
            light.ConeOuter = 45;
            light.ConeFalloff = 2;
        }
    }
    return scene;
}

class SceneRoundTrip : public WithAnsweringHost {
protected:
    // Takes the scene by non-const reference because writing changes it: missing IDs are filled
    // in, and so are UV coordinates that the corners need.
    std::string Write(TScene& scene) {
        MemoryStream stream;
        TXMLSceneWriter(host).WriteScene(scene, stream);
        return stream.Bytes();
    }
};

// Writing has to come before the comparison, since it gives the original the IDs that the read
// model will carry. The document is then served as the scene answer, read, compared field by field
// and written once more.
TEST_F(SceneRoundTrip, AWrittenDocumentReadsIntoTheSameModel) {
    std::unique_ptr<TScene> original = RichScene();
    const std::string document = Write(*original);  // also fills in the missing IDs
    // The material had no ID and the host's answer names no highest one, so numbering starts at 1.
    // The vertex is numbered by its index instead.
    EXPECT_EQ(original->GetMaterial(2).ID, "1");
    EXPECT_EQ(original->GetPrimitive(1).GetVertex(3).ID, "3");

    host.scene_answer = document;
    const std::unique_ptr<TScene> read = TXMLSceneReader(host).ReadScene();
    ExpectSameScene(*original, *read);
    // The read model already has its IDs, so a second write has nothing to assign and must repeat
    // the document byte for byte.
    EXPECT_EQ(Write(*read), document);
}

// Here the materials are not grouped beforehand: "WALLS" follows "Floors" but belongs with
// "Walls". Reading has to merge the two spellings and must not bring back the category whose only
// material was removed.
TEST_F(SceneRoundTrip, RegroupedMaterialsAndUnusedOnesRemoved) {
    TScene scene;
    const char* categories[] = {"Walls", "Floors", "WALLS"};
    for (int m = 0; m < 3; ++m) {
        auto material = std::make_unique<TMaterial>();
        material->ID = std::to_string(m);
        material->CategoryName = categories[m];
        material->Used = m != 1;
        scene.AddMaterial(std::move(material));
    }
    // Removes material 1, the only one in "Floors", and leaves the IDs "0" and "2".
    scene.RemoveUnusedMaterials();
    host.scene_answer = Write(scene);
    const std::unique_ptr<TScene> read = TXMLSceneReader(host).ReadScene();
    ASSERT_EQ(read->MaterialCount(), 2);
    EXPECT_EQ(read->GetMaterial(1).ID, "2");
    EXPECT_EQ(read->GetMaterial(1).CategoryName, "Walls");  // filed under the first spelling
    ASSERT_EQ(read->CategoryCount(), 1);  // the emptied category leaves no material to bring it back
}

}  // namespace
}  // namespace quarvel

namespace quarvel {
namespace {

// The sample scene served by the file-backed stand-in host: reading it and
// writing it gives a document that reads and writes back to the same bytes.
TEST(SceneThroughTheStandInHost, TheSampleSceneSettlesAfterOneWrite) {
    StandInHost host;
    host.LoadSceneFile(std::string(QUARVEL_SOURCE_DIR) + "/samples/castle/scene.xml");

    const std::unique_ptr<TScene> first = TXMLSceneReader(host).ReadScene();
    // Guards against an empty scene, for which the byte comparison below would pass without
    // proving much.
    ASSERT_GT(first->PrimitiveCount(), 0);
    MemoryStream document;
    TXMLSceneWriter(host).WriteScene(*first, document);
    // The spot light without an ID is numbered above the host's highest light.
    const HighestIDs highest = host.GetHighestIDs();
    // This check has to follow the first write, because that is what assigns the ID. With a
    // highest light of 4, for example, the new ID would be "5".
    EXPECT_EQ(first->GetLight(2).ID, std::to_string(highest.Lights + 1));

    // A second host serves the written document from memory, so the second reading depends on
    // those bytes and not on the sample file.
    StandInHost again;
    again.SetSceneAnswer(document.Bytes());
    const std::unique_ptr<TScene> second = TXMLSceneReader(again).ReadScene();
    MemoryStream rewritten;
    TXMLSceneWriter(again).WriteScene(*second, rewritten);
    // The two written documents are compared with each other, not with the sample file, whose own
    // formatting may therefore differ.
    EXPECT_EQ(rewritten.Bytes(), document.Bytes());
    EXPECT_EQ(second->MaterialCount(), first->MaterialCount());
    EXPECT_EQ(second->CategoryCount(), first->CategoryCount());
}

}  // namespace
}  // namespace quarvel
