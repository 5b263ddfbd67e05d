/*
 * Checks the XML text that TXMLSceneWriter makes from a TScene and the changes it leaves in that
 * scene. The tests build a small scene with the New... helpers, set what the host answers or which
 * error code it returns, run the writer into a MemoryStream and compare the bytes. Writing has two
 * stages: the host is first asked for its highest identifiers so that objects without an ID can be
 * numbered, and only then does the document go out. WriteScene runs both stages, while
 * AssignMissingIDs and WriteDocument run one each. Since a write may add IDs and UV sets to the
 * scene, tests that compare runs build a new scene for each run.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/stream.h"
#include "scene/answering_host.h"
#include "scene/scene_writer.h"

namespace quarvel {
namespace {

using testing::WithAnsweringHost;

// Lines joined with the writer's CR LF, no line break at the end.
std::string Lines(std::initializer_list<const char*> lines) {
    // The break goes before an entry and only when text already holds something, so a last entry
    // of "" makes the result end in CR LF. An empty first entry would add nothing, not even a
    // break before the second.
    std::string text;
    for (const char* line : lines) {
        if (!text.empty()) text += "\r\n";
        text += line;
    }
    return text;
}

// ID and category are set before the scene takes the material over, so anything the scene notes
// about the category on adding sees the final name. An empty id leaves the material to be numbered
// by the writer.
TMaterial& NewMaterial(TScene& scene, const std::string& id, const std::string& category = "c") {
    auto material = std::make_unique<TMaterial>();
    material->ID = id;
    material->CategoryName = category;
    return scene.AddMaterial(std::move(material));
}

// Color and file are both stored whatever the type is, so a test can give a color layer a file
// name and see that the writer drops it.
TMaterialLayer& NewLayer(TMaterial& material, TLayerType type, TPackedColor color = 0, const std::string& file = "") {
    TMaterialLayer& layer = material.AddLayer(std::make_unique<TMaterialLayer>());
    layer.LayerType = type;
    layer.Color = color;
    layer.TextureFile = file;
    return layer;
}

// An empty id leaves the vertex to AssignMissingIDs. Coordinates that a test doesn't set come out
// as 0.
TVertex& NewVertex(TPrimitive& primitive, const std::string& id) {
    auto vertex = std::make_unique<TVertex>();
    vertex->ID = id;
    return primitive.AddVertex(std::move(vertex));
}

// The light is added first and filled in through the returned reference. Fields left alone show
// the defaults of TLight in the expected texts, such as range 1000 and intensity 100.
TLight& NewLight(TScene& scene, const std::string& id, TLightType type) {
    TLight& light = scene.AddLight(std::make_unique<TLight>());
    light.ID = id;
    light.LightType = type;
    return light;
}

// The tests reach the writer's callback through host, which comes from the base class: they set
// ids_answer and error_code and read requests. GoogleTest makes a new fixture for each test, so
// these values last through the loops inside one test but don't reach the next.
class SceneWriter : public WithAnsweringHost {
protected:
    // Written in tiny pieces on workers first (which creates what the
    // writer creates in the scene), then again on one thread: the same bytes.
    std::string Write(TScene& scene) {
        MemoryStream stream;
        TXMLSceneWriter writer(host);
        writer.Jobs = 3;
        writer.PieceItems = 1;
        writer.WriteScene(scene, stream);
        MemoryStream sequential;
        // WriteDocument leaves out the request to the host and the numbering, so it depends on the
        // WriteScene call above having filled in the missing IDs.
        TXMLSceneWriter(host).WriteDocument(scene, sequential);
        EXPECT_EQ(stream.Bytes(), sequential.Bytes());
        return stream.Bytes();
    }

    // The document from "<lights>" on.
    std::string LightsPart(TScene& scene) {
        // The search text needs the opening tag, so the scene must have at least one light.
        // Without lights the writer puts out "<lights />", find returns npos and substr throws
        // std::out_of_range.
        const std::string document = Write(scene);
        return document.substr(document.find("  <lights>"));
    }
};

// Pins the defaults of a new TScene, such as shadow opacity 75 and white ambient light, and the
// short form of the three empty lists. The document ends right after "</scene>", with no line
// break.
TEST_F(SceneWriter, AFreshSceneAndTheIdentifierRequest) {
    TScene scene;
    EXPECT_EQ(Write(scene), Lines({
                                "<scene version=\"1.6\">",
                                "  <settings name=\"Vorna Scene\" author=\"\" comments=\"\" shadowOpacity=\"75\">",
                                "    <ambient r=\"255\" g=\"255\" b=\"255\" />",
                                "  </settings>",
                                "  <materials />",
                                "  <primitives />",
                                "  <lights />",
                                "</scene>",
                            }));
    // Write produces the document twice but only WriteScene asks the host, hence one request.
    // ASSERT stops the test here if the list is empty, before requests[0] is read.
    ASSERT_EQ(host.requests.size(), 1u);  // asked even when nothing lacks an ID
    EXPECT_EQ(host.requests[0], Lines({
                                    "<request version=\"1.6\">",
                                    "  <primitives subset=\"none\" />",
                                    "  <materials subset=\"none\" />",
                                    "  <lights subset=\"none\" />",
                                    "</request>",
                                }));
}

TEST_F(SceneWriter, MissingIdsAreNumberedAboveTheHostsHighest) {
    // Two lights elements give 1 and 4, and the unnamed light below becomes 5, so the first one
    // doesn't settle the number. The element other is passed over without its "x" being read as a
    // number, which would raise an error.
    host.ids_answer =
        "<answer><lights highestID=\"1\" /><materials highestID=\"12\" /><primitives highestID=\"30\" />"
        "<lights highestID=\"4\" /><other highestID=\"x\" /></answer>";
    TScene scene;
    // Highest 12 gives 13 to the first unnamed material and 14 to the third. The one called "keep"
    // in between uses up no number.
    NewMaterial(scene, "");
    NewMaterial(scene, "keep");
    NewMaterial(scene, "");
    TPrimitive& unnamed = scene.AddPrimitive(std::make_unique<TPrimitive>());
    // Vertices don't take part in the host's numbering. An unnamed one gets its zero-based index
    // in the primitive, so index 2 becomes "2" although the vertex at index 0 already has that ID.
    NewVertex(unnamed, "2");
    NewVertex(unnamed, "");
    NewVertex(unnamed, "");
    scene.AddPrimitive(std::make_unique<TPrimitive>()).ID = "p";
    NewLight(scene, "", TLightType::Point);
    NewLight(scene, "L", TLightType::Point);

    TXMLSceneWriter(host).AssignMissingIDs(scene);
    EXPECT_EQ(scene.GetMaterial(0).ID, "13");
    EXPECT_EQ(scene.GetMaterial(1).ID, "keep");
    EXPECT_EQ(scene.GetMaterial(2).ID, "14");
    EXPECT_EQ(unnamed.ID, "31");
    EXPECT_EQ(unnamed.GetVertex(0).ID, "2");
    EXPECT_EQ(unnamed.GetVertex(1).ID, "1");
    EXPECT_EQ(unnamed.GetVertex(2).ID, "2");  // numbered by index, duplicates allowed
    EXPECT_EQ(scene.GetPrimitive(1).ID, "p");
    EXPECT_EQ(scene.GetLight(0).ID, "5");
    EXPECT_EQ(scene.GetLight(1).ID, "L");
}

// An answer that is empty, holds only blanks or a comment, or has a root without children counts
// as a highest identifier of 0, so the first number given out is 1. An element that is present
// must carry highestID.
TEST_F(SceneWriter, AnswersWithoutIdentifiersCountFromOne) {
    for (const char* answer : {"", " \r\n\0", "<!-- none -->", "<answer />", "<answer><materials /></answer>"}) {
        // The host is shared by all turns of the loop, so its answer is replaced each time. The
        // scene is new, because IDs given in one turn would hide the numbering in the next.
        host.ids_answer = answer;
        TScene scene;
        NewMaterial(scene, "");
        scene.AddPrimitive(std::make_unique<TPrimitive>());
        NewLight(scene, "", TLightType::Point);
        try {
            TXMLSceneWriter(host).AssignMissingIDs(scene);
        } catch (const Error& e) {
            // Only the last answer lacks its required attribute.
            EXPECT_STREQ(e.what(), "Property \"highestID\" not found for node \"materials\".");
            // An error for one of the other answers fails here, because the answer is compared
            // with the one that may raise it. The continue then skips the ID checks, which count
            // only when AssignMissingIDs has returned.
            EXPECT_EQ(std::string(answer), "<answer><materials /></answer>");
            continue;
        }
        EXPECT_EQ(scene.GetMaterial(0).ID, "1") << answer;
        EXPECT_EQ(scene.GetPrimitive(0).ID, "1") << answer;
        EXPECT_EQ(scene.GetLight(0).ID, "1") << answer;
    }
}

// 2147483647 is the largest signed 32-bit integer, so counting on in that type would overflow. The
// expected 2147483648 needs a wider one.
TEST_F(SceneWriter, TheLargestHostIdentifierDoesNotOverflow) {
    host.ids_answer = "<a><materials highestID=\"2147483647\" /></a>";
    TScene scene;
    NewMaterial(scene, "");
    TXMLSceneWriter(host).AssignMissingIDs(scene);
    EXPECT_EQ(scene.GetMaterial(0).ID, "2147483648");
}

TEST_F(SceneWriter, FailuresBeforeWritingLeaveTheStreamAlone) {
    // A null message means that the text of the error is left open and only the type Error is
    // required.
    struct Case { std::int32_t code; const char* answer; const char* message; };
    // In the first row the code alone causes the failure, since an empty answer is acceptable. The
    // second answer is well-formed but its value is not a number, and that is noticed although the
    // scene has no light to number. The third has an end tag that doesn't match its root.
    const Case cases[] = {
        {3, "", "Vorna callback returned error code 3"},
        {0, "<a><lights highestID=\"many\" /></a>", "'many' is not a valid integer value"},
        {0, "<a><lights highestID=\"1\" /></b>", nullptr},  // the parser's own message
    };
    for (const Case& c : cases) {
        host.error_code = c.code;
        host.ids_answer = c.answer;
        TScene scene;
        MemoryStream stream(std::string("kept"));
        // The position is moved behind "kept", so a byte written too early would lengthen the
        // content and show up in the comparison below.
        stream.Seek(0, SeekOrigin::End);
        try {
            TXMLSceneWriter(host).WriteScene(scene, stream);
            ADD_FAILURE() << "no error for " << c.answer;
        } catch (const Error& e) {
            if (c.message != nullptr) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
        EXPECT_EQ(stream.Bytes(), "kept");
    }
}

TEST_F(SceneWriter, WritesFromTheStreamsPosition) {
    TScene scene;
    MemoryStream stream(std::string("head:"));
    stream.Seek(0, SeekOrigin::End);
    TXMLSceneWriter(host).WriteScene(scene, stream);
    // The 28 bytes are 5 for "head:", 21 for the scene tag and 2 for CR LF. The earlier content
    // stays and the document begins right behind it.
    EXPECT_EQ(stream.Bytes().substr(0, 28), "head:<scene version=\"1.6\">\r\n");
}

TEST_F(SceneWriter, MaterialsLayersPrimitivesAndPolygons) {
    TScene scene;
    scene.Name = "N";
    scene.Author = "A";
    scene.Comments = "C";
    // A negative opacity is written as it stands, without being limited to a range.
    scene.ShadowOpacity = -3;
    // Red is in the lowest byte of a packed color: 0x78 gives r 120, 0x56 gives g 86 and 0x34
    // gives b 52. The top byte 0x12 doesn't appear, because ambient is written without alpha.
    scene.Ambient = 0x12345678;
    NewMaterial(scene, "7", "Walls").Tag = "t";
    TMaterial& brick = scene.GetMaterial(0);
    brick.Name = "Brick";
    brick.Used = true;
    brick.CastShadows = false;
    // IsLightmap turns the written type of this texture layer into "lightmap". Its color is not
    // written, since a texture layer puts out only the file.
    TMaterialLayer& lightmap = NewLayer(brick, TLayerType::Texture, 0xFFFFFFFF, "lm.bmp");
    lightmap.IsLightmap = true;
    lightmap.Blend = TBlendOperation::Add;
    // 0x80FF0000 splits into a 128, b 255, g 0 and r 0, because a layer's color does include
    // alpha. The file name must not appear for a color layer.
    NewLayer(brick, TLayerType::Color, 0x80FF0000, "dropped.bmp").Blend = TBlendOperation::AlphaBlend;
    // Category names match in any letter case, so this material joins "Walls", and the spelling
    // seen first is the one written.
    NewMaterial(scene, "8", "WALLS");
    NewMaterial(scene, "9", "Empty");
    // Removing the only material of "Empty" leaves the category in the scene, and it is still
    // written, in the short form.
    scene.RemoveMaterial(&scene.GetMaterial(2));

    TPrimitive& primitive = scene.AddPrimitive(std::make_unique<TPrimitive>());
    primitive.ID = "p";
    primitive.Name = "Box";
    primitive.PrimitiveType = TPrimitiveType::DirectionalLight;
    primitive.Snap = TSnapMethod::Center;
    primitive.AutoUV = true;
    primitive.Visible = false;
    primitive.Tag = "pt";
    TVertex& a = NewVertex(primitive, "a");
    // The coordinates cover the number format: a whole number loses its fraction, 0.00001 becomes
    // 1E-5, and 12345678 is rounded to seven significant digits, 1.234568E7.
    a.X = 1.5f;
    a.Y = -2.0f;
    a.Z = 0.00001f;
    NewVertex(primitive, "b").X = 12345678.0f;
    TPolygon& textured = primitive.AddPolygon(std::make_unique<TPolygon>());
    textured.Material = &brick;
    textured.AddVertex(&a);
    // A corner without a vertex is still written, with an empty vid, and it takes its place in the
    // UV sets like the others.
    textured.AddVertex(nullptr);
    // Only the first corner has coordinates, and only in set 0. The material has two layers, so
    // the writer must supply zeros for corner 1 in set 0 and for both corners in set 1.
    textured.GetUVSet(0).AddCoordinate(0.5f, 0.25f);
    // Without a material the polygon gets mid "0" and is written with one UV pair per corner, as
    // if there were one layer.
    TPolygon& bare = primitive.AddPolygon(std::make_unique<TPolygon>());
    bare.AddVertex(&primitive.GetVertex(1));
    // A material without layers asks for no UV pairs at all, so the corner has only its vid and no
    // set is created.
    TPolygon& layerless = primitive.AddPolygon(std::make_unique<TPolygon>());
    layerless.Material = &scene.GetMaterial(1);
    layerless.AddVertex(&a);

    // Neighbouring string literals with no comma between them join, so the material and primitive
    // start tags below are single lines of the document. Material 8 shows lightmap="true" without
    // having a layer, so that attribute doesn't follow from the layers.
    EXPECT_EQ(Write(scene),
              Lines({
                  "<scene version=\"1.6\">",
                  "  <settings name=\"N\" author=\"A\" comments=\"C\" shadowOpacity=\"-3\">",
                  "    <ambient r=\"120\" g=\"86\" b=\"52\" />",
                  "  </settings>",
                  "  <materials>",
                  "    <category name=\"Walls\">",
                  "      <material id=\"7\" name=\"Brick\" used=\"true\" lightmap=\"true\" castShadows=\"false\" "
                  "receiveShadows=\"true\">",
                  "        <tag>t</tag>",
                  "        <layer type=\"lightmap\" blend=\"add\">",
                  "          <texture file=\"lm.bmp\" />",
                  "        </layer>",
                  "        <layer type=\"color\" blend=\"alphablend\">",
                  "          <color r=\"0\" g=\"0\" b=\"255\" a=\"128\" />",
                  "        </layer>",
                  "      </material>",
                  "      <material id=\"8\" name=\"\" used=\"false\" lightmap=\"true\" castShadows=\"true\" "
                  "receiveShadows=\"true\" />",
                  "    </category>",
                  "    <category name=\"Empty\" />",
                  "  </materials>",
                  "  <primitives>",
                  "    <primitive id=\"p\" name=\"Box\" type=\"directionalLight\" visible=\"false\" snap=\"center\" "
                  "autoUV=\"true\">",
                  "      <tag>pt</tag>",
                  "      <vertices>",
                  "        <vertex id=\"a\" x=\"1.5\" y=\"-2\" z=\"1E-5\" />",
                  "        <vertex id=\"b\" x=\"1.234568E7\" y=\"0\" z=\"0\" />",
                  "      </vertices>",
                  "      <polygons>",
                  "        <poly mid=\"7\">",
                  "          <vertex vid=\"a\" u0=\"0.5\" v0=\"0.25\" u1=\"0\" v1=\"0\" />",
                  "          <vertex vid=\"\" u0=\"0\" v0=\"0\" u1=\"0\" v1=\"0\" />",
                  "        </poly>",
                  "        <poly mid=\"0\">",
                  "          <vertex vid=\"b\" u0=\"0\" v0=\"0\" />",
                  "        </poly>",
                  "        <poly mid=\"8\">",
                  "          <vertex vid=\"a\" />",
                  "        </poly>",
                  "      </polygons>",
                  "    </primitive>",
                  "  </primitives>",
                  "  <lights />",
                  "</scene>",
              }));

    // Coordinates the writer needed were created and stay in the model.
    ASSERT_EQ(textured.UVSetCount(), 2);
    // Both sets now have one coordinate for each of the two corners: set 0 had one and gained one,
    // and set 1 is new.
    EXPECT_EQ(textured.GetUVSet(0).Count(), 2);
    EXPECT_EQ(textured.GetUVSet(1).Count(), 2);
    EXPECT_EQ(bare.UVSetCount(), 1);
    EXPECT_EQ(layerless.UVSetCount(), 0);
}

// The writer creates only what the corners read: a polygon without corners
// gets no UV set, and sets beyond the material's layers and coordinates beyond
// the corners are neither written nor touched.
TEST_F(SceneWriter, UVSetsAreCreatedOnlyWhereCornersReadThem) {
    TScene scene;
    TMaterial& material = NewMaterial(scene, "m");
    // Two layers make two UV pairs per corner, so the writer has a reason to create sets for the
    // polygon without corners if it went by the material alone.
    NewLayer(material, TLayerType::Color);
    NewLayer(material, TLayerType::Color);
    TPrimitive& primitive = scene.AddPrimitive(std::make_unique<TPrimitive>());
    primitive.ID = "p";
    TVertex& a = NewVertex(primitive, "a");
    TPolygon& empty = primitive.AddPolygon(std::make_unique<TPolygon>());
    empty.Material = &material;
    TPolygon& rich = primitive.AddPolygon(std::make_unique<TPolygon>());
    rich.Material = &material;
    rich.AddVertex(&a);
    // u holds the set number and v the coordinate number, so a wrong choice would show in the
    // text. The single corner reads coordinate 0 of sets 0 and 1, giving u0 0 and u1 1, while set
    // 2 and coordinates 1 to 3 stay unread.
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 4; ++i) rich.GetUVSet(k).AddCoordinate(static_cast<float>(k), static_cast<float>(i));
    }

    const std::string document = Write(scene);
    const std::size_t begin = document.find("      <polygons>");
    const std::size_t end = document.find("      </polygons>");
    ASSERT_NE(begin, std::string::npos);
    // The cut ends just before the closing tag's indentation, so it includes the line break ahead
    // of it. The empty last entry stands for that break.
    EXPECT_EQ(document.substr(begin, end - begin), Lines({
                                                       "      <polygons>",
                                                       "        <poly mid=\"m\" />",
                                                       "        <poly mid=\"m\">",
                                                       "          <vertex vid=\"a\" u0=\"0\" v0=\"0\" u1=\"1\" v1=\"0\" />",
                                                       "        </poly>",
                                                       "",
                                                   }));
    EXPECT_EQ(empty.UVSetCount(), 0);
    // GetUVSet creates a set that is missing, so the count has to be checked before the loop below
    // calls it.
    ASSERT_EQ(rich.UVSetCount(), 3);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rich.GetUVSet(k).Count(), 4);
}

TEST_F(SceneWriter, LightChildrenFollowTheLightType) {
    TScene scene;
    TLight& point = NewLight(scene, "1", TLightType::Point);
    point.Name = "P";
    point.Tag = "tag";
    // The low bytes give r 3, g 2 and b 1. The top byte 0xAA is dropped, as diffuse is written
    // without alpha.
    point.Diffuse = 0xAA010203;
    point.Direction.X = 9;  // not written for a point light
    point.ConeInner = 9;
    // A directional light has a direction but no attenuation, a point light the reverse, and a
    // spot light has both and the cone as well.
    TLight& directional = NewLight(scene, "2", TLightType::Directional);
    directional.Direction.Y = -1;
    directional.Active = false;
    TLight& spot = NewLight(scene, "3", TLightType::Spot);
    spot.Range = 250;
    spot.Intensity = -1;
    // The float nearest to 0.1 is slightly larger than 0.1. Seven significant digits hide the
    // difference, so the text is "0.1".
    spot.Position.Z = 0.1f;
    spot.ConeInner = 10;
    spot.ConeOuter = 20;
    spot.ConeFalloff = 3;
    EXPECT_EQ(LightsPart(scene),
              Lines({
                  "  <lights>",
                  "    <light id=\"1\" type=\"point\" name=\"P\" range=\"1000\" active=\"true\" intensity=\"100\">",
                  "      <tag>tag</tag>",
                  "      <diffuse r=\"3\" g=\"2\" b=\"1\" />",
                  "      <specular r=\"0\" g=\"0\" b=\"0\" />",
                  "      <position x=\"0\" y=\"0\" z=\"0\" />",
                  "      <attenuation constant=\"1\" linear=\"0\" quadratic=\"3E-6\" />",
                  "    </light>",
                  "    <light id=\"2\" type=\"directional\" name=\"\" range=\"1000\" active=\"false\" intensity=\"100\">",
                  "      <diffuse r=\"0\" g=\"0\" b=\"0\" />",
                  "      <specular r=\"0\" g=\"0\" b=\"0\" />",
                  "      <position x=\"0\" y=\"0\" z=\"0\" />",
                  "      <direction x=\"0\" y=\"-1\" z=\"0\" />",
                  "    </light>",
                  "    <light id=\"3\" type=\"spot\" name=\"\" range=\"250\" active=\"true\" intensity=\"-1\">",
                  "      <diffuse r=\"0\" g=\"0\" b=\"0\" />",
                  "      <specular r=\"0\" g=\"0\" b=\"0\" />",
                  "      <position x=\"0\" y=\"0\" z=\"0.1\" />",
                  "      <direction x=\"0\" y=\"0\" z=\"0\" />",
                  "      <attenuation constant=\"1\" linear=\"0\" quadratic=\"3E-6\" />",
                  "      <cone inner=\"10\" outer=\"20\" falloff=\"3\" />",
                  "    </light>",
                  "  </lights>",
                  "</scene>",
              }));
}

TEST_F(SceneWriter, TextsAreEscaped) {
    TScene scene;
    // The name is written as an attribute and the tag as element text, so the two cover both
    // places where characters need escaping.
    scene.Name = "a \"quoted\" <name> & co";
    NewMaterial(scene, "1").Tag = "x < y & z";
    const std::string document = Write(scene);
    EXPECT_NE(document.find("name=\"a &quot;quoted&quot; &lt;name&gt; &amp; co\""), std::string::npos) << document;
    EXPECT_NE(document.find("<tag>x &lt; y &amp; z</tag>"), std::string::npos) << document;
}

// Three primitives of vertices and polygons with two UV sets; bad, when set,
// is a vertex ID in the middle primitive that XML cannot carry.
void FillForPieces(TScene& scene, bool bad) {
    TMaterial& material = NewMaterial(scene, "m");
    NewLayer(material, TLayerType::Color);
    NewLayer(material, TLayerType::Color);
    for (int p = 0; p < 3; ++p) {
        TPrimitive& primitive = scene.AddPrimitive(std::make_unique<TPrimitive>());
        primitive.ID = std::to_string(p + 1);
        // The primitives get 50, 57 and 64 vertices, so pieces of seven items don't end at the
        // same place in each.
        for (int v = 0; v < 50 + p * 7; ++v) {
            TVertex& vertex = NewVertex(primitive, std::to_string(v));
            vertex.X = static_cast<float>(v) / 3;
        }
        for (int g = 0; g < 40; ++g) {
            TPolygon& polygon = primitive.AddPolygon();
            // Polygons 0, 3, 6 and so on have no material and need one UV set, the others need
            // two.
            polygon.Material = g % 3 == 0 ? nullptr : &material;
            // g + k is at most 41, and the smallest primitive has 50 vertices, so the index exists
            // in all three.
            for (int k = 0; k < 3; ++k) polygon.AddVertex(&primitive.GetVertex((g + k) % 50));
            // Even polygons start with one coordinate for three corners and odd ones with none,
            // which leaves the writer different amounts to create.
            if (g % 2 == 0) polygon.GetUVSet(0).AddCoordinate(0.5f, static_cast<float>(g));
        }
    }
    // With the fault in the middle primitive there is valid output both before and after it, so
    // bytes from later pieces would show up if they reached the stream.
    if (bad) scene.GetPrimitive(1).GetVertex(33).ID = "bad\x01";
}

// On workers the document comes out as on one thread, and so does a failure:
// the same message after the same bytes.
TEST_F(SceneWriter, PiecesOnWorkersWriteAndFailAsOneThread) {
    for (const bool bad : {false, true}) {
        std::string messages[3];
        std::string bytes[3];
        const int pieceItems[3] = {0, 7, 1};
        for (int run = 0; run < 3; ++run) {
            // A write adds UV sets to the scene, so reusing one would spare the later runs the
            // work that is being compared.
            TScene scene;
            FillForPieces(scene, bad);
            MemoryStream stream;
            TXMLSceneWriter writer(host);
            writer.Jobs = run == 0 ? 1 : 4;
            writer.PieceItems = pieceItems[run];
            try {
                writer.WriteScene(scene, stream);
            } catch (const Error& e) {
                messages[run] = e.what();
            }
            // The bytes are taken after a failure too, because what was written before the error
            // must also match.
            bytes[run] = stream.Bytes();
        }
        // The single-threaded run is the reference for the others. It must fail exactly when the
        // bad ID is present, or the comparisons below could agree for the wrong reason.
        EXPECT_EQ(messages[0].empty(), !bad);
        for (int run = 1; run < 3; ++run) {
            EXPECT_EQ(messages[run], messages[0]);
            EXPECT_EQ(bytes[run], bytes[0]);
        }
    }
}

// A scene large enough for the pieces of the default size, on every worker.
TEST_F(SceneWriter, ALargeSceneOnEveryWorker) {
    std::string documents[2];
    for (int run = 0; run < 2; ++run) {
        TScene scene;
        TPrimitive& primitive = scene.AddPrimitive(std::make_unique<TPrimitive>());
        for (int v = 0; v < 20000; ++v) NewVertex(primitive, std::to_string(v)).Y = static_cast<float>(v) * 0.25f;
        // Each polygon has one corner and no material, so the writer has a UV set to create for
        // all 15000. The index stays below the 20000 vertices made above.
        for (int g = 0; g < 15000; ++g) primitive.AddPolygon().AddVertex(&primitive.GetVertex(g));
        MemoryStream stream;
        TXMLSceneWriter writer(host);
        writer.Jobs = run == 0 ? 1 : 0;
        writer.WriteScene(scene, stream);
        documents[run] = stream.Bytes();
    }
    EXPECT_EQ(documents[1], documents[0]);
}

}  // namespace
}  // namespace quarvel
