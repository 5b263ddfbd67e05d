/*
 * Checks the scene reader from the host's answer to the finished model. A test puts answer text
 * into the host, reads it, and looks at the scene, the error message or the progress reports.
 * Small text builders supply the parts of an answer, so that a case spells out just what it
 * varies. The parameterised tests repeat each check for several ways of reading. The last tests
 * take the plain read on one thread as the standard and require every piece size they try to give
 * the same result.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/numbers.h"
#include "platform/stream.h"
#include "scene/answering_host.h"
#include "scene/scene_reader.h"
#include "scene/scene_writer.h"
#include "xml/xml_reader.h"

namespace quarvel {
namespace {

using testing::WithAnsweringHost;

// The parts of an answer the cases below vary.
std::string Material(const std::string& layers, const std::string& name = "Brick", const std::string& id = "m1") {
    // The arguments go into the text as they are, so special characters must come already escaped.
    // The default id "m1" is the one that the polygons in several tests name.
    return "<material id=\"" + id + "\" name=\"" + name + "\" used=\"true\">" + layers + "</material>";
}

// Each call gives a whole materials element with one category, so joining two calls gives an
// answer with two such elements.
std::string Materials(const std::string& materials, const std::string& category = "Walls") {
    return "<materials><category name=\"" + category + "\">" + materials + "</category></materials>";
}

// The type and blend are free text, which lets the failure cases pass names that the reader does
// not know.
std::string Layer(const std::string& type, const std::string& children = "", const std::string& blend = "replace") {
    return "<layer type=\"" + type + "\" blend=\"" + blend + "\">" + children + "</layer>";
}

// Each call gives a primitives element of its own around one primitive. The id is the same every
// time, and the tests tell primitives apart by position.
std::string Primitive(const std::string& children, const std::string& type = "cube", const std::string& snap = "none") {
    return "<primitives><primitive id=\"p1\" name=\"Box\" type=\"" + type + "\" visible=\"true\" snap=\"" + snap +
           "\" autoUV=\"false\">" + children + "</primitive></primitives>";
}

// The range is text and not a number, so that a case can pass something like "far" and see it
// rejected.
std::string Light(const std::string& type, const std::string& children = "", const std::string& range = "250") {
    return "<lights><light id=\"l1\" type=\"" + type + "\" name=\"Lamp\" range=\"" + range +
           "\" active=\"true\" intensity=\"80\">" + children + "</light></lights>";
}

// One id is a capital and the other a small letter. Corners that say "a" or "B" are then found
// only if case is ignored.
const std::string kVertices =
    "<vertices><vertex id=\"A\" x=\"1\" y=\"2\" z=\"3\" /><vertex id=\"b\" x=\"-1.5\" y=\"0\" z=\"0.25\" /></vertices>";

std::string Answer(const std::string& body) { return "<scene version=\"1.6\">" + body + "</scene>"; }

// How the answer is read: on one thread, or scanned in pieces of a given
// size, on workers or on the one thread. Every test of the reader runs each way.
struct ReadMode {
    // 1 keeps the work on the calling thread; larger values allow workers.
    int jobs;
    // 0 reads the answer without cutting it into pieces.
    std::size_t pieceBytes;
};

// The host comes from one base and the parameter from the other. WithAnsweringHost already derives
// from the test class, so the second base has to be the bare parameter interface and not another
// test class.
class SceneReader : public WithAnsweringHost, public ::testing::WithParamInterface<ReadMode> {
protected:
    // A reader of the host's answer, in the test's way.
    void Configure(TXMLSceneReader& reader) const {
        // Both settings have to be in place before ReadScene is called.
        reader.Jobs = GetParam().jobs;
        reader.PieceBytes = GetParam().pieceBytes;
    }

    // Takes only what stands inside the root element. The scene is handed to the caller and used
    // after the reader is gone, and errors pass through to the test.
    std::unique_ptr<TScene> Read(const std::string& body) {
        host.scene_answer = Answer(body);
        TXMLSceneReader reader(host);
        Configure(reader);
        return reader.ReadScene();
    }

    // Takes the whole answer, root included, so that it can also be empty or malformed. A read
    // that succeeds gives a text that no expected message equals, so a missing failure shows up as
    // a plain mismatch.
    std::string FailureOf(const std::string& answer) {
        host.scene_answer = answer;
        try {
            TXMLSceneReader reader(host);
            Configure(reader);
            reader.ReadScene();
        } catch (const Error& e) {
            // The text is copied into the returned string before the exception is destroyed.
            return e.what();
        }
        return "(no error)";
    }
};

INSTANTIATE_TEST_SUITE_P(OneThreadAndPieces, SceneReader,
                         ::testing::Values(ReadMode{1, 0}, ReadMode{3, 1}, ReadMode{4, 37}, ReadMode{1, 37}),
                         [](const ::testing::TestParamInfo<ReadMode>& info) {
                             // The names come out as OneThread, Pieces1, Pieces37 and
                             // OneThreadPieces37. Test names must be unique, and without the test
                             // for one job the last two modes would share a name.
                             if (info.param.pieceBytes == 0) return std::string("OneThread");
                             return (info.param.jobs == 1 ? "OneThreadPieces" : "Pieces") +
                                    std::to_string(info.param.pieceBytes);
                         });

TEST_P(SceneReader, SendsTheSceneRequest) {
    Read("");
    // The host notes a request when it delivers the answer and not when it is asked for the size,
    // so one fetch counts once.
    ASSERT_EQ(host.requests.size(), 1u);
    // The text is compared whole, with line breaks and indentation. The host also relies on its
    // wording: it picks the scene answer by finding subset="all" in it.
    EXPECT_EQ(host.requests[0],
              "<request version=\"1.6\">\r\n  <materials subset=\"all\" />\r\n  <primitives subset=\"all\" />\r\n"
              "  <lights subset=\"all\" />\r\n</request>");
}

TEST_P(SceneReader, SettingsOnlyAndDefaults) {
    // There is no ambient child here, so the ambient colour keeps its default.
    auto scene = Read("<settings name=\"S\" author=\"\" comments=\"\" shadowOpacity=\"40\" />");
    EXPECT_EQ(scene->Name, "S");
    EXPECT_EQ(scene->ShadowOpacity, 40);
    EXPECT_EQ(scene->Ambient, 0xFFFFFFFFu);
    EXPECT_EQ(scene->MaterialCount() + scene->PrimitiveCount() + scene->LightCount(), 0);

    // The second settings element has no ambient child, so the colour from the first one stays
    // while the attributes are replaced. Red is the lowest byte: 255 gives 0xFF, 128 shifted by 8
    // gives 0x8000, together 0x80FF.
    scene = Read("<unknown /><settings name=\"a\" author=\"b\" comments=\"c\" shadowOpacity=\"1\">"
                 "<ambient r=\"255\" g=\"128\" b=\"0\" /><other /></settings>"
                 "<settings name=\"S2\" author=\"x &amp; y\" comments=\"\" shadowOpacity=\"2\" />");
    EXPECT_EQ(scene->Name, "S2");  // a later settings overwrites the earlier one
    EXPECT_EQ(scene->Author, "x & y");
    EXPECT_EQ(scene->ShadowOpacity, 2);
    EXPECT_EQ(scene->Ambient, 0x000080FFu);  // no alpha for ambient

    // Nothing carries over from the read before; each read starts from a new scene with its
    // defaults.
    scene = Read("");
    EXPECT_EQ(scene->Name, "Vorna Scene");
}

TEST_P(SceneReader, ColoursAreCombinedWithoutMasking) {
    const std::string rgb = "r=\"255\" g=\"128\" b=\"0\"";
    // The three layers cover a missing alpha, which counts as 255 and gives 0xFF in the top byte,
    // a given alpha of 16, which gives 0x10, and values outside a byte.
    auto scene = Read(Materials(Material(Layer("color", "<color " + rgb + " />") +
                                         Layer("color", "<color " + rgb + " a=\"16\" />") +
                                         Layer("color", "<color r=\"256\" g=\"0\" b=\"-1\" />"))) +
                      Light("point", "<diffuse " + rgb + " /><specular r=\"1\" g=\"2\" b=\"3\" />"));
    const TMaterial& material = scene->GetMaterial(0);
    EXPECT_EQ(material.GetLayer(0).Color, 0xFF0080FFu);
    EXPECT_EQ(material.GetLayer(1).Color, 0x100080FFu);
    // Red 256 is 0x100 and so lands in the byte for green, while -1 shifted by 16 gives
    // 0xFFFF0000. Combined with the alpha that makes 0xFFFF0100.
    EXPECT_EQ(material.GetLayer(2).Color, 0xFFFF0100u);  // b=-1 ORs every upper bit in
    // Light colours without an alpha leave the top byte at zero, unlike the colours of layers.
    EXPECT_EQ(scene->GetLight(0).Diffuse, 0x000080FFu);
    EXPECT_EQ(scene->GetLight(0).Specular, 0x00030201u);
}

TEST_P(SceneReader, LayersTakeTheirTypeBlendAndFile) {
    // The stored type depends on the file as well as on the type attribute: a texture or lightmap
    // layer without a file becomes a color layer, whereas a color layer stays one even when it
    // names a file. The lightmap comes last because further layers after it are an error.
    auto scene = Read(Materials(
        Material("<tag>rough</tag>" + Layer("texture", "<texture file=\"brick.bmp\" /><color r=\"1\" g=\"1\" b=\"1\" />",
                                            "modulate") +
                     Layer("texture") + Layer("color", "<texture file=\"ignored.bmp\" />", "alphablend") +
                     Layer("lightmap", "<texture file=\"lm.bmp\" />", "add")) +
        Material(Layer("lightmap", "", "ignore"), "Plain", "m2")));
    ASSERT_EQ(scene->MaterialCount(), 2);
    const TMaterial& brick = scene->GetMaterial(0);
    EXPECT_EQ(brick.ID, "m1");
    EXPECT_EQ(brick.Name, "Brick");
    EXPECT_EQ(brick.Tag, "rough");
    EXPECT_EQ(brick.CategoryName, "Walls");
    EXPECT_TRUE(brick.Used);
    ASSERT_EQ(brick.LayerCount(), 4);

    struct Expect { TLayerType type; TBlendOperation blend; bool lightmap; const char* file; };
    const Expect expected[] = {
        {TLayerType::Texture, TBlendOperation::Modulate, false, "brick.bmp"},
        {TLayerType::Color, TBlendOperation::Replace, false, ""},  // texture without a file
        {TLayerType::Color, TBlendOperation::AlphaBlend, false, "ignored.bmp"},
        {TLayerType::Texture, TBlendOperation::Add, true, "lm.bmp"},
    };
    for (int i = 0; i < 4; ++i) {
        const TMaterialLayer& layer = brick.GetLayer(i);
        EXPECT_EQ(layer.LayerType, expected[i].type) << i;
        EXPECT_EQ(layer.Blend, expected[i].blend) << i;
        EXPECT_EQ(layer.IsLightmap, expected[i].lightmap) << i;
        EXPECT_EQ(layer.TextureFile, expected[i].file) << i;
    }
    EXPECT_EQ(brick.GetLayer(0).Color, 0xFF010101u);  // a colour child is kept whatever the type
    // The alpha of 255 is filled in only when a color element is read. A layer without one keeps
    // plain zero.
    EXPECT_EQ(brick.GetLayer(1).Color, 0u);

    const TMaterialLayer& plain_lightmap = scene->GetMaterial(1).GetLayer(0);
    EXPECT_EQ(plain_lightmap.LayerType, TLayerType::Color);  // a lightmap without a file
    EXPECT_TRUE(plain_lightmap.IsLightmap);
    EXPECT_EQ(plain_lightmap.Blend, TBlendOperation::Ignore);
}

TEST_P(SceneReader, BooleansFollowTheXmlReaderRule) {
    // Yes, 1 and true count in any letter case. Other text, such as "on" or the empty string, is
    // false and not an error.
    const char* texts[] = {"YES", "1", "True", "on", "no", ""};
    const bool values[] = {true, true, true, false, false, false};
    for (int i = 0; i < 6; ++i) {
        // Written out by hand because the builder fixes the attribute to true.
        auto scene = Read("<materials><category name=\"c\"><material id=\"1\" name=\"n\" used=\"" +
                          std::string(texts[i]) + "\" /></category></materials>");
        EXPECT_EQ(scene->GetMaterial(0).Used, values[i]) << texts[i];
    }
}

TEST_P(SceneReader, CategoriesMergeAndEmptyOnesLeaveNoTrace) {
    // "walls" joins "Walls", and "Empty" does not appear because a category comes into being with
    // its first material. The unknown junk element is passed over.
    auto scene = Read("<materials><category name=\"Walls\">" + Material("", "a", "1") +
                      "</category><category name=\"Empty\" /><category name=\"walls\">" + Material("", "b", "2") +
                      "</category><junk />" + "</materials>" +
                      Materials(Material("", "c", "3"), "Floors"));  // a second materials element adds
    ASSERT_EQ(scene->CategoryCount(), 2);
    EXPECT_EQ(scene->GetCategory(0).Name, "Walls");
    EXPECT_EQ(scene->GetCategory(0).MaterialCount(), 2);
    EXPECT_EQ(scene->GetCategory(1).Name, "Floors");
    EXPECT_EQ(scene->MaterialCount(), 3);
}

TEST_P(SceneReader, PrimitivesVerticesAndPolygons) {
    // The corners carry two pairs of u and v because material m1 gets two layers below; the number
    // of layers decides how many pairs are read.
    const std::string polygons =
        "<polygons>"
        "<poly mid=\"m1\"><vertex vid=\"a\" u0=\"0.5\" v0=\"0.25\" u1=\"1\" v1=\"2\" />"
        "<vertex vid=\"missing\" u0=\"3\" v0=\"4\" u1=\"5\" v1=\"6\" /><other /></poly>"
        "<poly mid=\"later\"><vertex vid=\"B\" /></poly>"
        "</polygons>";
    // The materials stand on both sides of the primitive on purpose: m1 is known when the polygons
    // are read, "later" is not.
    auto scene = Read(Materials(Material(Layer("color") + Layer("color"))) +
                      Primitive("<tag>t</tag>" + kVertices + polygons + "<extra />", "directionalLight", "location") +
                      Materials(Material("", "Later", "later")));
    ASSERT_EQ(scene->PrimitiveCount(), 1);
    TPrimitive& primitive = scene->GetPrimitive(0);
    EXPECT_EQ(primitive.ID, "p1");
    EXPECT_EQ(primitive.Name, "Box");
    EXPECT_EQ(primitive.Tag, "t");
    EXPECT_EQ(primitive.PrimitiveType, TPrimitiveType::DirectionalLight);
    EXPECT_EQ(primitive.Snap, TSnapMethod::Location);
    EXPECT_TRUE(primitive.Visible);
    ASSERT_EQ(primitive.VertexCount(), 2);
    EXPECT_EQ(primitive.GetVertex(1).ID, "b");
    EXPECT_EQ(primitive.GetVertex(1).X, -1.5f);
    EXPECT_EQ(primitive.GetVertex(1).Z, 0.25f);
    ASSERT_EQ(primitive.PolygonCount(), 2);

    TPolygon& first = primitive.GetPolygon(0);
    EXPECT_EQ(first.Material, &scene->GetMaterial(0));
    ASSERT_EQ(first.VertexCount(), 2);
    EXPECT_EQ(first.GetVertex(0), &primitive.GetVertex(0));  // "a" finds the vertex keyed "A"
    EXPECT_EQ(first.GetVertex(1), nullptr);                  // unknown vid: an empty corner
    // Two sets for two layers, each with a coordinate for both corners. Corners and coordinates
    // stay matched by index even though the second corner has no vertex.
    ASSERT_EQ(first.UVSetCount(), 2);
    EXPECT_EQ(first.GetUVSet(0).Count(), 2);
    EXPECT_EQ(first.GetUVSet(0).GetCoordinate(0).U, 0.5f);
    EXPECT_EQ(first.GetUVSet(0).GetCoordinate(1).V, 4.0f);  // read for the empty corner too
    EXPECT_EQ(first.GetUVSet(1).GetCoordinate(1).U, 5.0f);

    // The material named by the second polygon comes later in the answer.
    TPolygon& second = primitive.GetPolygon(1);
    // A material that is not known when the polygon is read is not filled in later. Without one
    // there is no layer count either, so no coordinates are read.
    EXPECT_EQ(second.Material, nullptr);
    EXPECT_EQ(second.UVSetCount(), 0);
    EXPECT_EQ(second.GetVertex(0), &primitive.GetVertex(1));
}

// Polygons name materials by number mostly; a number that named none may
// name one once the material has come.
TEST_P(SceneReader, AMaterialCountsFromWhereItComes) {
    const std::string polygons = "<vertices><vertex id=\"0\" x=\"1\" y=\"2\" z=\"3\" /></vertices>"
                                 "<polygons><poly mid=\"7\"><vertex vid=\"0\" /></poly></polygons>";
    // The same polygon text stands before and after the material. The first leaves its polygon
    // without a material, and that failed lookup must not be remembered, or the second would miss
    // material 7 as well.
    auto scene = Read(Primitive(polygons) + Materials(Material("", "Seven", "7")) + Primitive(polygons));
    ASSERT_EQ(scene->PrimitiveCount(), 2);
    EXPECT_EQ(scene->GetPrimitive(0).GetPolygon(0).Material, nullptr);
    EXPECT_EQ(scene->GetPrimitive(1).GetPolygon(0).Material, &scene->GetMaterial(0));
}

TEST_P(SceneReader, AttributesMayComeInAnyOrderAndCase) {
    // The host's own order is read by position; any other order, extra
    // attributes or other letter case must give the same model.
    const std::string in_order =
        "<vertices><vertex id=\"A\" x=\"1\" y=\"2\" z=\"3\" /></vertices>"
        "<polygons><poly mid=\"m1\"><vertex vid=\"a\" u0=\"0.5\" v0=\"0.25\" u1=\"1\" v1=\"2\" /></poly></polygons>";
    // Differs from the first text in the order and letter case of the attributes and in one
    // unknown attribute. The values are the same, so both must pass the checks in the loop.
    const std::string shuffled =
        "<vertices><vertex Z=\"3\" extra=\"\" y=\"2\" X=\"1\" ID=\"A\" /></vertices>"
        "<polygons><poly mid=\"m1\"><vertex V1=\"2\" u1=\"1\" v0=\"0.25\" u0=\"0.5\" vid=\"a\" /></poly></polygons>";
    for (const std::string& primitive : {in_order, shuffled}) {
        // Two layers make the reader ask for u1 and v1 too, so the attributes that come first in
        // the shuffled text are really used.
        auto scene = Read(Materials(Material(Layer("color") + Layer("color"))) + Primitive(primitive));
        TPrimitive& read = scene->GetPrimitive(0);
        ASSERT_EQ(read.VertexCount(), 1);
        EXPECT_EQ(read.GetVertex(0).ID, "A");
        EXPECT_EQ(read.GetVertex(0).X, 1.0f);
        EXPECT_EQ(read.GetVertex(0).Z, 3.0f);
        TPolygon& polygon = read.GetPolygon(0);
        EXPECT_EQ(polygon.GetVertex(0), &read.GetVertex(0));
        EXPECT_EQ(polygon.GetUVSet(0).GetCoordinate(0).U, 0.5f);
        EXPECT_EQ(polygon.GetUVSet(0).GetCoordinate(0).V, 0.25f);
        EXPECT_EQ(polygon.GetUVSet(1).GetCoordinate(0).V, 2.0f);
    }
    // The path for attributes out of order must reject a bad number with the usual message.
    EXPECT_EQ(FailureOf(Answer(Primitive("<vertices><vertex z=\"x\" y=\"0\" x=\"0\" id=\"1\" /></vertices>"))),
              "'x' is not a valid floating point value");
}

TEST_P(SceneReader, VerticesListedAfterThePolygonsAreNotFound) {
    // Corners are resolved at the moment they are read, so the order within the primitive matters.
    // The corner still exists but is empty, and both vertices are added afterwards.
    auto scene = Read(Primitive("<polygons><poly mid=\"\"><vertex vid=\"A\" /></poly></polygons>" + kVertices));
    EXPECT_EQ(scene->GetPrimitive(0).GetPolygon(0).GetVertex(0), nullptr);
    EXPECT_EQ(scene->GetPrimitive(0).VertexCount(), 2);
}

TEST_P(SceneReader, LightsByType) {
    // The children of a light may come in any order. The cone is allowed here because the light is
    // a spot; its type is an attribute and therefore known before the children are read.
    auto scene = Read(Light("spot",
                            "<tag>x</tag><cone inner=\"10\" outer=\"20\" falloff=\"3\" />"
                            "<attenuation constant=\"2\" linear=\"0.5\" quadratic=\"0.125\" />"
                            "<direction x=\"0\" y=\"-1\" z=\"0\" /><position x=\"1\" y=\"2\" z=\"3\" />"
                            "<position x=\"4\" y=\"5\" z=\"6\" />") +
                      Light("directional", "<attenuation constant=\"3\" linear=\"0\" quadratic=\"0\" />", "-7"));
    ASSERT_EQ(scene->LightCount(), 2);
    const TLight& spot = scene->GetLight(0);
    EXPECT_EQ(spot.ID, "l1");
    EXPECT_EQ(spot.Name, "Lamp");
    EXPECT_EQ(spot.Tag, "x");
    EXPECT_EQ(spot.LightType, TLightType::Spot);
    EXPECT_EQ(spot.Range, 250);
    EXPECT_EQ(spot.Intensity, 80);
    EXPECT_TRUE(spot.Active);
    EXPECT_EQ(spot.ConeInner, 10);
    EXPECT_EQ(spot.ConeOuter, 20);
    EXPECT_EQ(spot.ConeFalloff, 3);
    EXPECT_EQ(spot.AttenuationConstant, 2.0f);
    EXPECT_EQ(spot.AttenuationQuadratic, 0.125f);
    EXPECT_EQ(spot.Direction.Y, -1.0f);
    EXPECT_EQ(spot.Position.X, 4.0f);  // the later child wins
    const TLight& directional = scene->GetLight(1);
    EXPECT_EQ(directional.LightType, TLightType::Directional);
    EXPECT_EQ(directional.AttenuationConstant, 3.0f);  // every type may carry attenuation
    // Whole numbers are taken as they come, with no check that a range is positive.
    EXPECT_EQ(directional.Range, -7);
}

TEST_P(SceneReader, FailuresCarryTheirMessages) {
    // Here the answer is the complete text, root included, because some of the cases have no root
    // at all.
    struct Case { std::string answer; std::string message; };
    // Type and blend names count with their letter case, so "Texture" and "Replace" are unknown. A
    // cone without attributes on a directional light still gets the message about spotlights,
    // which shows that the light type is checked before the attributes. Likewise the category
    // reports its own missing name before the bare material inside it is looked at. The answer
    // with zero bytes is built with an explicit length of 13, since as a plain C string it would
    // end at the first of them.
    const Case cases[] = {
        {Answer(Materials(Material(Layer("Texture")))), "Unknown layer type \"Texture\"."},
        {Answer(Materials(Material(Layer("color", "", "Replace")))), "Unknown blend operation \"Replace\"."},
        {Answer(Primitive("", "cube", "grid")), "Unknown snap method \"grid\"."},
        {Answer(Primitive("", "box")), "Unknown primitive type \"box\"."},
        {Answer(Light("area")), "Unknown light type \"area\"."},
        {Answer(Materials(Material(Layer("color") + Layer("lightmap") + Layer("lightmap")))),
         "Multiple lightmaps encountered for material \"Brick\""},
        {Answer(Materials(Material(Layer("color") + Layer("color") + Layer("lightmap") + Layer("texture"), "Stone",
                                   "id9"))),
         "Layers encountered after lightmap for material \"Stone\""},
        {Answer(Light("point", "<cone inner=\"1\" outer=\"2\" falloff=\"3\" />")),
         "Cone properties only supported for spotlights."},
        {Answer(Light("directional", "<cone />")), "Cone properties only supported for spotlights."},
        {Answer(Light("spot", "<cone inner=\"1\" outer=\"2\" />")), "Property \"falloff\" not found for node \"cone\"."},
        {Answer(Materials(Material(Layer("color") + Layer("color"))) +
                Primitive(kVertices + "<polygons><poly mid=\"m1\"><vertex vid=\"A\" u0=\"0\" v0=\"0\" v1=\"0\" />"
                                      "</poly></polygons>")),
         "Property \"u1\" not found for node \"vertex\"."},
        {Answer("<settings name=\"n\" author=\"\" comments=\"\" />"),
         "Property \"shadowOpacity\" not found for node \"settings\"."},
        {Answer("<materials><category><material /></category></materials>"),
         "Property \"name\" not found for node \"category\"."},
        {Answer(Light("point", "", "far")), "'far' is not a valid integer value"},
        {Answer(Primitive("<vertices><vertex id=\"1\" x=\"1,5\" y=\"0\" z=\"0\" /></vertices>")),
         "'1,5' is not a valid floating point value"},
        {"", "Could not read rootnode from xml: no data available."},
        {" \r\n\t ", "Could not read rootnode from xml: no data available."},
        {"<!-- nothing but a comment -->", "Could not read rootnode from xml: no data available."},
        {std::string("\0\0<!-- c -->\0", 13), "Could not read rootnode from xml: no data available."},
    };
    for (const Case& c : cases) EXPECT_EQ(FailureOf(c.answer), c.message) << c.answer;
}

// Only elements in their place count: the same names anywhere else, and
// everything inside an element that is not read, leave no trace.
TEST_P(SceneReader, ElementsOutOfPlaceAreIgnoredWithAllTheyHold) {
    const std::string settings = "<settings name=\"S\" author=\"\" comments=\"\" shadowOpacity=\"1\" />";
    // Valid elements are put where the reader does not expect them: inside an unknown element, a
    // material without a category, a primitive within a group. Only the last primitive stands in
    // its place, and even its vertex is hidden in a group.
    auto scene = Read("<other>" + settings + Materials(Material("")) + Primitive("") + Light("point") + "</other>" +
                      "<materials><material id=\"x\" name=\"n\" used=\"1\" /><group>" +
                      Materials(Material("")) + "</group></materials>" +
                      "<primitives><group><primitive id=\"p\" name=\"\" type=\"cube\" visible=\"1\" snap=\"none\" "
                      "autoUV=\"0\" /></group></primitives>" +
                      Primitive("<vertices><group><vertex id=\"1\" x=\"1\" y=\"1\" z=\"1\" /></group></vertices>"
                                "<tag>t<b>not this</b>u</tag>"));
    EXPECT_EQ(scene->Name, "Vorna Scene");
    EXPECT_EQ(scene->MaterialCount(), 0);
    EXPECT_EQ(scene->LightCount(), 0);
    ASSERT_EQ(scene->PrimitiveCount(), 1);
    EXPECT_EQ(scene->GetPrimitive(0).VertexCount(), 0);
    // The tag takes the text that stands directly in it and joins the parts; the text of the
    // nested element is left out.
    EXPECT_EQ(scene->GetPrimitive(0).Tag, "tu");
}

TEST_P(SceneReader, MalformedAnswersAndHostErrorsPassThrough) {
    // Only the fact of a failure is checked for these two, not its wording.
    EXPECT_NE(FailureOf("<scene><settings></scene>"), "(no error)");
    EXPECT_NE(FailureOf("<a /><b />"), "(no error)");
    // A code other than zero makes the host refuse every exchange before it looks at the request.
    // The answer itself is valid, so the message can only come from the code.
    host.error_code = 7;
    EXPECT_EQ(FailureOf(Answer("")), "Vorna callback returned error code 7");
}

TEST_P(SceneReader, ATrailingZeroFilledAnswerIsTrimmed) {
    // Called to place the answer in the host as well; the next line then wraps that same text.
    auto scene = Read("<settings name=\"Z\" author=\"\" comments=\"\" shadowOpacity=\"1\" />");
    // The host reports the full size with the 40 zero bytes included, so it is the reader that has
    // to drop them and the white space in front.
    host.scene_answer = "\r\n " + host.scene_answer + std::string(40, '\0');
    TXMLSceneReader reader(host);
    Configure(reader);
    EXPECT_EQ(reader.ReadScene()->Name, "Z");
}

// Node positions as the XML reader gives them, for the build-phase figures.
std::vector<std::int32_t> ElementPositions(const std::string& text, int& length_out, int* reports = nullptr) {
    TXMLStringReader reader(text);
    // Stays 0 if the parser never reports, which happens for a short text. Callers that divide by
    // the length have to rule that out first.
    length_out = 0;
    // Set before the root is asked for, because the reports come while the text is being parsed.
    reader.OnParseProgress = [&](std::int32_t, std::int32_t total) {
        length_out = total;
        if (reports != nullptr) ++*reports;
    };
    const std::unique_ptr<TXMLNode> root = reader.GetRootNode();
    std::vector<std::int32_t> positions;
    // Gathers one position for a materials element as a whole, but one for each child of
    // primitives and lights. These are the steps at which building the model reports progress, in
    // document order.
    for (int i = 0; i < root->ChildCount(); ++i) {
        const TXMLNode& child = *root->Child(i);
        if (child.Name() == "materials") positions.push_back(child.Position());
        if (child.Name() == "primitives" || child.Name() == "lights") {
            for (int j = 0; j < child.ChildCount(); ++j) positions.push_back(child.Child(j)->Position());
        }
    }
    return positions;
}

TEST_P(SceneReader, ProgressRunsThroughParseAndBuild) {
    std::string body = Materials(Material(Layer("color")));
    // The many primitives make the text long enough for more than 100 parse reports, and they add
    // 100 build reports.
    for (int i = 0; i < 100; ++i) body += Primitive(kVertices);
    body += Light("point") + Light("spot");
    host.scene_answer = Answer(body);

    int length = 0;
    int parse_reports = 0;
    const std::vector<std::int32_t> positions = ElementPositions(host.scene_answer, length, &parse_reports);
    // Also rules out a zero length before it is used as a divisor below.
    ASSERT_EQ(length, static_cast<int>(host.scene_answer.size()));
    ASSERT_GT(parse_reports, 100);
    std::vector<std::int32_t> expected_build;
    for (const std::int32_t position : positions) {
        // Parsing covers the first 50 percent and building the second. An element halfway through
        // the text gives 0.5 * 50 + 50 = 75.
        expected_build.push_back(RoundHalfEven(static_cast<double>(position) / length * 50 + 50));
    }

    std::vector<std::int32_t> reports;
    TXMLSceneReader reader(host);
    Configure(reader);
    reader.OnProgress = [&](std::int32_t percent) { reports.push_back(percent); };
    reader.ReadScene();

    // Needed before the split: the build reports are counted back from the end, and with fewer
    // reports than that the iterators would run past the beginning.
    ASSERT_GT(reports.size(), expected_build.size());
    const std::vector<std::int32_t> parse(reports.begin(), reports.end() - static_cast<long>(expected_build.size()));
    const std::vector<std::int32_t> build(reports.end() - static_cast<long>(expected_build.size()), reports.end());
    EXPECT_EQ(parse.size(), static_cast<std::size_t>(parse_reports));  // one per 32 tokens
    EXPECT_EQ(build, expected_build);
    // The first position is that of the materials element near the start of a long text, so its
    // share of the second half rounds to nothing.
    EXPECT_EQ(build.front(), 50);
    EXPECT_LE(build.back(), 100);
    // Parse reports may repeat a percentage but must not go back or pass 50, also when several
    // workers take part.
    for (std::size_t i = 0; i < parse.size(); ++i) {
        EXPECT_LE(parse[i], 50);
        if (i > 0) {
            EXPECT_LE(parse[i - 1], parse[i]);
        }
    }
    // The last report comes shortly before the end of the text, so the parse half must be nearly
    // full by then.
    EXPECT_GE(parse.back(), 45);
}

TEST_P(SceneReader, AShortAnswerMeasuresProgressByItsOwnLength) {
    // Fewer than 32 tokens: the parser never reports, so no text length
    // arrives; the answer's own length stands in.
    host.scene_answer = Answer("<lights><light id=\"1\" type=\"point\" name=\"\" range=\"1\" active=\"1\" intensity=\"1\" />"
                               "</lights>");
    std::vector<std::int32_t> reports;
    TXMLSceneReader reader(host);
    Configure(reader);
    reader.OnProgress = [&](std::int32_t percent) { reports.push_back(percent); };
    reader.ReadScene();
    // One light gives one build report, and there are none from parsing.
    ASSERT_EQ(reports.size(), 1u);
    int length = 0;
    const std::int32_t position = ElementPositions(host.scene_answer, length)[0];
    // Confirms what the test rests on: with no parse report the length is still 0, and dividing by
    // it would give no usable percentage.
    EXPECT_EQ(length, 0);
    EXPECT_EQ(reports[0],
              RoundHalfEven(static_cast<double>(position) / static_cast<double>(host.scene_answer.size()) * 50 + 50));
    // The light stands inside the text and not at its start or end, so the figure must lie
    // strictly between the bounds. A wrong length would easily push it out.
    EXPECT_GT(reports[0], 50);
    EXPECT_LT(reports[0], 100);
}

// The whole answer must parse before the model's own failures count: a
// malformed text fails as such even after an element the model rejects, and
// the build's progress up to the rejected element still follows the parse's.
TEST_P(SceneReader, TheParseFailsBeforeTheModel) {
    // Valid XML, but with a snap method that the model does not know.
    const std::string rejected = Primitive("", "cube", "grid");
    EXPECT_EQ(FailureOf(Answer(rejected) + "<second />"), "Only 1 root node supported.");
    // Searching backwards from position 0 is a test for how the message starts; what follows the
    // tag name is left open.
    EXPECT_EQ(FailureOf("<scene>" + rejected + "<lights></light></scene>").rfind("Opening tag \"lights\" doesn't mach", 0),
              0u);
    // The scene element is never closed. Which message the parser gives does not matter here, only
    // that it is not the model's.
    EXPECT_NE(FailureOf("<scene>" + rejected), "Unknown snap method \"grid\".");

    std::string body;
    // Primitive 10 of 0 to 19 is the one rejected. Those after it are valid, so a build that went
    // on would send more reports.
    for (int i = 0; i < 20; ++i) body += Primitive(kVertices, "cube", i == 10 ? "grid" : "none");
    host.scene_answer = Answer(body);
    int length = 0;
    int parse_reports = 0;
    const std::vector<std::int32_t> positions = ElementPositions(host.scene_answer, length, &parse_reports);
    std::vector<std::int32_t> expected;
    // Includes index 10, because an element reports its position before its contents are judged.
    // That makes 11 build reports.
    for (std::size_t i = 0; i <= 10; ++i) {
        expected.push_back(RoundHalfEven(static_cast<double>(positions[i]) / length * 50 + 50));
    }
    std::vector<std::int32_t> reports;
    TXMLSceneReader reader(host);
    Configure(reader);
    reader.OnProgress = [&](std::int32_t percent) { reports.push_back(percent); };
    EXPECT_THROW(reader.ReadScene(), Error);
    // Every parse report must have arrived although the build fails, and nothing may follow the
    // report of the rejected element.
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(parse_reports) + expected.size());
    EXPECT_EQ(std::vector<std::int32_t>(reports.end() - static_cast<long>(expected.size()), reports.end()), expected);
}

// What a read gives: the model as the writer writes it, or the message; and
// the progress reports either way.
struct Reading {
    // Stays empty when the read fails.
    std::string document;
    // Stays empty when the read succeeds, so comparing it also compares whether there was a
    // failure at all.
    std::string message;
    std::vector<std::int32_t> progress;
    // Which vertex of its primitive each corner refers to (-1: none): among
    // vertices of equal IDs the document cannot tell.
    std::vector<int> corners;
};

// Compares addresses and not IDs. An empty corner is null and matches no vertex, so it gives -1
// too.
int IndexOf(const TPrimitive& primitive, const TVertex* vertex) {
    for (int i = 0; i < primitive.VertexCount(); ++i) {
        if (&primitive.GetVertex(i) == vertex) return i;
    }
    return -1;
}

Reading ReadWith(testing::AnsweringHost& host, int jobs, std::size_t piece_bytes) {
    Reading reading;
    TXMLSceneReader reader(host);
    reader.Jobs = jobs;
    reader.PieceBytes = piece_bytes;
    // Declared before the reader and filled by reference, so that the reports made before a
    // failure are kept.
    reader.OnProgress = [&reading](std::int32_t percent) { reading.progress.push_back(percent); };
    try {
        const std::unique_ptr<TScene> scene = reader.ReadScene();
        // The corners of all polygons go into one flat list in model order. Two reads with the
        // same list have the same number of corners and the same vertex at each.
        for (int p = 0; p < scene->PrimitiveCount(); ++p) {
            const TPrimitive& primitive = scene->GetPrimitive(p);
            for (int g = 0; g < primitive.PolygonCount(); ++g) {
                const TPolygon& polygon = primitive.GetPolygon(g);
                for (int c = 0; c < polygon.VertexCount(); ++c) {
                    reading.corners.push_back(IndexOf(primitive, polygon.GetVertex(c)));
                }
            }
        }
        MemoryStream document;
        // Writing the scene out turns the whole model into one text, which spares a comparison
        // member by member.
        TXMLSceneWriter(host).WriteDocument(*scene, document);
        reading.document = document.Bytes();
    } catch (const Error& e) {
        reading.message = e.what();
    }
    return reading;
}

// Without a parameter, since these tests go through the ways of reading themselves and compare
// them with each other.
class ScenePieces : public WithAnsweringHost {};

// Answers that put something unusual where pieces may end: every piece size
// from 1 byte on moves the edges over every character. Read in pieces, each
// gives the model, the message and the progress of the read on one thread.
TEST_F(ScenePieces, WhateverStandsAtAnEdgeReadsAsOnOneThread) {
    std::string vertices;
    for (int i = 0; i < 6; ++i) {
        vertices += "        <vertex id=\"" + std::to_string(i) + "\" x=\"" + std::to_string(i) +
                    ".5\" y=\"-2\" z=\"0.125\" />\r\n";
    }
    // Ends inside the open vertices element, so what a case adds between head and tail stands
    // among the vertices. The tag text holds a line break and a reference, so every case has edges
    // falling on those as well.
    const std::string head =
        "<scene version=\"1.6\">\r\n  <materials>\r\n    <category name=\"C\">\r\n"
        "      <material id=\"1\" name=\"M\" used=\"true\">\r\n        <tag>two\r\nlines &amp; more</tag>\r\n"
        "        <layer type=\"texture\" blend=\"replace\">\r\n          <texture file=\"a.bmp\" />\r\n"
        "        </layer>\r\n      </material>\r\n    </category>\r\n  </materials>\r\n  <primitives>\r\n"
        "    <primitive id=\"1\" name=\"P\" type=\"userdefined\" visible=\"true\" snap=\"none\" autoUV=\"false\">\r\n"
        "      <vertices>\r\n" + vertices;
    // Closes what the head left open and adds a polygon that uses vertex 1 and material 1, so a
    // lost vertex or material shows in the result.
    const std::string tail = "      </vertices>\r\n      <polygons>\r\n        <poly mid=\"1\">\r\n"
                             "          <vertex vid=\"1\" u0=\"0.5\" v0=\"0.25\" />\r\n        </poly>\r\n"
                             "      </polygons>\r\n    </primitive>\r\n  </primitives>\r\n</scene>\r\n";
    // No expected text is given. A case may succeed or fail; what counts is that reading in pieces
    // does the same as reading without them. The last case is put into the tag by cutting the head
    // at the word "two".
    const struct {
        const char* what;
        std::string answer;
    } cases[] = {
        {"nothing unusual", head + tail},
        {"a fault", head + "        <vertex id='9' />\r\n" + tail},
        {"a comment with tags and line breaks", head + "        <!-- <vertex id=\"8\" />\r\n> -- >\r\n-->\r\n" + tail},
        {"CDATA", head + "        <![CDATA[ <a> ]]>\r\n" + tail},
        {"references", head + "        <vertex id=\"a&amp;b&lt;\" x=\"1\" y=\"2\" z=\"3\" />\r\n" + tail},
        {"multi-byte characters", head + "        <vertex id=\"\xC3\xA9\xE2\x82\xAC\" x=\"1\" y=\"2\" z=\"3\" />\r\n" + tail},
        {"a value holding > and a line break", head + "        <vertex id=\"a>\r\n<b>\" x=\"1\" y=\"2\" z=\"3\" />\r\n" + tail},
        {"a tag that does not match", head + "      </vertex>\r\n" + tail},
        {"a model failure", head + "        <vertex id=\"7\" x=\"one\" y=\"2\" z=\"3\" />\r\n" + tail},
        {"an answer cut short", head + "        <vertex id=\"7\" x=\"1\""},
        {"text where the model takes none", head + "        x > y\r\n" + tail},
        {"text ending in \">\" before a line break",
         head.substr(0, head.find("two")) + "a <b /> c />\r\n  >\r\n" + head.substr(head.find("two")) + tail},
    };
    for (const auto& c : cases) {
        host.scene_answer = c.answer;
        const Reading alone = ReadWith(host, 1, 0);
        // Guards against a comparison that proves nothing: the plain read must have got far enough
        // to report several times.
        ASSERT_GT(alone.progress.size(), 2u) << c.what;
        // A vertex line here is 52 characters long, so the sizes run from cuts within every name
        // and value up to pieces that hold about three lines.
        for (std::size_t piece = 1; piece <= 160; ++piece) {
            const Reading pieces = ReadWith(host, 3, piece);
            EXPECT_EQ(pieces.message, alone.message) << c.what << ", pieces of " << piece;
            EXPECT_EQ(pieces.document, alone.document) << c.what << ", pieces of " << piece;
            EXPECT_EQ(pieces.progress, alone.progress) << c.what << ", pieces of " << piece;
        }
    }
}

// Vertices and polygons as workers read them into values ahead of the model,
// and what ends such a run or makes it none: each answer read in pieces of
// every size from one element to many gives the model, the message and the
// progress of the read on one thread.
TEST_F(ScenePieces, VerticesAndPolygonsBuiltOnWorkersReadAsOnOneThread) {
    // Only id and x vary. The id is inserted unescaped, so a case that wants a reference writes it
    // out itself.
    const auto vertex = [](const std::string& id, const std::string& x = "1.5") {
        return "        <vertex id=\"" + id + "\" x=\"" + x + "\" y=\"-2\" z=\"0.125\" />\r\n";
    };
    // A corner: its vid, then u and v of each layer.
    const auto corner = [](const std::string& vid, int layers) {
        std::string text = "          <vertex vid=\"" + vid + "\"";
        // The values differ by layer so that mixed-up sets would show: two layers give u0 0.1, v0
        // 0.75, u1 0.2 and v1 1.75.
        for (int k = 0; k < layers; ++k) {
            text += " u" + std::to_string(k) + "=\"0." + std::to_string(k + 1) + "\" v" + std::to_string(k) + "=\"" +
                    std::to_string(k) + ".75\"";
        }
        return text + " />\r\n";
    };
    const auto poly = [](const std::string& mid, const std::string& corners) {
        return "        <poly mid=\"" + mid + "\">\r\n" + corners + "        </poly>\r\n";
    };
    // Gives a bare primitive without the element around it, so that several can follow each other
    // inside one primitives element.
    const auto primitive = [](const std::string& id, const std::string& vertices, const std::string& polygons,
                              const std::string& type = "userdefined") {
        return "    <primitive id=\"" + id + "\" name=\"P\" type=\"" + type +
               "\" visible=\"true\" snap=\"none\" autoUV=\"false\">\r\n      <vertices>\r\n" + vertices +
               "      </vertices>\r\n      <polygons>\r\n" + polygons + "      </polygons>\r\n    </primitive>\r\n";
    };
    // Material 1 has two layers, material 2 none; material 9 is unknown.
    const std::string materials =
        "  <materials>\r\n    <category name=\"C\">\r\n      <material id=\"1\" name=\"M\" used=\"true\">\r\n"
        "        <layer type=\"texture\" blend=\"replace\">\r\n          <texture file=\"a.bmp\" />\r\n"
        "        </layer>\r\n        <layer type=\"color\" blend=\"modulate\">\r\n"
        "          <color r=\"1\" g=\"2\" b=\"3\" a=\"4\" />\r\n        </layer>\r\n      </material>\r\n"
        "      <material id=\"2\" name=\"N\" used=\"false\">\r\n      </material>\r\n    </category>\r\n"
        "  </materials>\r\n";
    std::string numbered;
    // The ids equal the indexes 0 to 5, and x differs for each vertex, from 0.5 to 5.5.
    for (int i = 0; i < 6; ++i) numbered += vertex(std::to_string(i), std::to_string(i) + ".5");
    // Mixes corners that fit their material with ones that do not: none or one pair under the
    // unknown material 9, three pairs under material 2, which has no layers, and three pairs where
    // two are needed. Two polygons have no corners, one written as an empty element and one with
    // an end tag.
    const std::string polygons = poly("1", corner("0", 2) + corner("3", 2) + corner("5", 2)) +
                                 poly("9", corner("1", 0) + corner("2", 1)) + poly("2", corner("4", 3)) +
                                 "        <poly mid=\"1\" />\r\n" + poly("1", "") + poly("1", corner("2", 3) + corner("1", 2));
    // Keys that are not their indexes: found ignoring case, the last of equal keys.
    const std::string named = vertex("A") + vertex("b", "2") + vertex("a", "-3");
    // "a" leads to the third vertex, the later of "A" and "a", "B" to the second, and "c" to none,
    // so the corners are 2, 1 and -1.
    const std::string named_polygons = poly("1", corner("a", 2) + corner("B", 2) + corner("c", 2));
    const auto answer = [&](const std::string& primitives, const std::string& before = "") {
        return "<scene version=\"1.6\">\r\n" + materials + before + "  <primitives>\r\n" + primitives +
               "  </primitives>\r\n</scene>\r\n";
    };
    const std::string both = primitive("1", numbered, polygons) + primitive("2", named, named_polygons);
    // Continues from inside an open vertices element, so it belongs after open_first and whatever
    // vertices a case adds.
    const std::string tail = "      </vertices>\r\n      <polygons>\r\n" + polygons + "      </polygons>\r\n    </primitive>\r\n";
    // Leaves the vertices element open after six vertices. The next one added has index 6, so
    // there "6" continues the numbering while "07" and a second "3" break it.
    const std::string open_first =
        "    <primitive id=\"1\" name=\"P\" type=\"userdefined\" visible=\"true\" snap=\"none\" autoUV=\"false\">\r\n"
        "      <vertices>\r\n" + numbered;
    // The cases break the regular pattern at different points: in the numbering of the ids, in the
    // number and names of the attributes, in the order of elements, and in which materials are
    // known when a polygon is read. Some fail, such as the primitive of type "blob", whose message
    // must come first although valid runs follow it.
    const struct {
        const char* what;
        std::string answer;
    } cases[] = {
        {"runs across primitives", answer(both + both)},
        {"a fault inside a vertex run", answer(open_first + vertex("6", "one") + vertex("7") + tail)},
        {"an unknown primitive type before the runs", answer(primitive("0", "", "", "blob") + both)},
        {"a duplicate vertex id", answer(open_first + vertex("3", "9") + tail + both)},
        {"a vertex id that is not its index", answer(open_first + vertex("07") + tail)},
        {"a missing vertex id", answer(primitive("1", numbered, poly("1", corner("6", 2) + corner("x", 2))))},
        {"a corner short of a layer", answer(primitive("1", numbered, poly("1", corner("0", 2)) + poly("1", corner("1", 1))))},
        {"a vertex with one more attribute", answer(open_first + "        <vertex id=\"6\" x=\"1\" y=\"2\" z=\"3\" w=\"4\" />\r\n" + tail)},
        {"names in capitals", answer(open_first + "        <VERTEX ID=\"6\" X=\"1\" Y=\"2\" Z=\"3\" />\r\n" + tail)},
        {"references in ids", answer(primitive("1", numbered + vertex("a&amp;b"), poly("1&amp;", corner("a&amp;b", 2))))},
        {"a comment between vertices", answer(open_first + "        <!-- <vertex id=\"6\" x=\"1\" y=\"2\" z=\"3\" /> -->\r\n" + tail)},
        {"vertices and polygons out of place",
         answer(primitive("1", numbered + poly("1", corner("0", 2)), numbered + polygons))},
        {"materials added between primitives", answer(both + "  </primitives>\r\n" + materials + "  <primitives>\r\n" + both)},
        {"a material that comes after polygons named it",
         answer(primitive("1", numbered, poly("3", corner("0", 0))) + "  </primitives>\r\n" +
                materials.substr(0, materials.find("    </category>")) +
                "      <material id=\"3\" name=\"O\" used=\"true\">\r\n" + Layer("color") + "\r\n      </material>\r\n" +
                materials.substr(materials.find("    </category>")) + "  <primitives>\r\n" +
                primitive("2", numbered, poly("3", corner("1", 1))))},
        {"a corner that does not close", answer(primitive("1", numbered, poly("1", corner("0", 2) + "        </vertex>\r\n")))},
    };
    std::vector<std::size_t> piece_sizes;
    // Every size up to a little more than one vertex line of 52 characters, so that edges fall at
    // each place within an element.
    for (std::size_t piece = 1; piece <= 60; ++piece) piece_sizes.push_back(piece);
    // Larger pieces hold whole runs of vertices and polygons. Steps of 29 reach 1488 with 50
    // sizes, which keeps the number of reads within reason while the edges still move about.
    for (std::size_t piece = 67; piece <= 1500; piece += 29) piece_sizes.push_back(piece);
    for (const auto& c : cases) {
        host.scene_answer = c.answer;
        const Reading alone = ReadWith(host, 1, 0);
        ASSERT_GT(alone.progress.size(), 2u) << c.what;
        // The pieces must not depend on threads either: they are read once with workers and once
        // on the calling thread.
        for (const int jobs : {3, 1}) {
            for (const std::size_t piece : piece_sizes) {
                const Reading pieces = ReadWith(host, jobs, piece);
                EXPECT_EQ(pieces.message, alone.message) << c.what << ", pieces of " << piece << " on " << jobs;
                EXPECT_EQ(pieces.document, alone.document) << c.what << ", pieces of " << piece << " on " << jobs;
                EXPECT_EQ(pieces.progress, alone.progress) << c.what << ", pieces of " << piece << " on " << jobs;
                // Finds a corner tied to the wrong one of two vertices with the same ID. With the
                // duplicate "3", corners naming it must give index 6, the later vertex, and not 3.
                EXPECT_EQ(pieces.corners, alone.corners) << c.what << ", pieces of " << piece << " on " << jobs;
            }
        }
    }
}

}  // namespace
}  // namespace quarvel
