/*
 * Turns a scene into one XML document, after giving missing identifiers numbers that continue from
 * the host's highest. Identifiers are settled before the first byte is written, because polygons
 * refer to materials and vertices by them. Control then passes through nested write methods that
 * share one XML writer and must open and close its elements in matching order. For a large scene
 * with several jobs, workers render runs of vertices or polygons as text, and the calling thread
 * splices these in between the tags it writes itself. Writing can change the scene, since UV sets
 * and coordinates that polygons lack are created on the way.
 */
#include "scene/scene_writer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/numbers.h"
#include "platform/strings.h"
#include "platform/threads.h"
#include "host/host_link.h"
#include "xml/ordered_work.h"
#include "xml/xml_reader.h"
#include "xml/xml_writer.h"

namespace quarvel {

namespace {

// Counters run in 64 bits: a host that reports the largest 32-bit identifier
// still gets fresh, distinct numbers rather than an overflow.
class IdCounter {
public:
    // Takes the highest number in use, not the first free one: with 41 here, Next gives "42" and
    // then "43". With 2147483647 it gives "2147483648".
    explicit IdCounter(std::int32_t highest) : value_(highest) {}
    std::string Next() { return std::to_string(++value_); }

private:
    std::int64_t value_;
};

// The vertices and polygons of a large scene are written in pieces of this
// many on workers (a piece of polygons is some 300 KB of text), and only when
// the scene holds at least kParallelItems of them together.
constexpr int kVerticesPerPiece = 8192;
constexpr int kPolygonsPerPiece = 2048;
constexpr std::int64_t kParallelItems = 32768;

// Appends whatever is written to a string.
class StringSink : public Stream {
public:
    explicit StringSink(std::string& text) : text_(text) {}
    // Nothing can be read back from the sink, so a read reports zero bytes.
    std::size_t Read(void*, std::size_t) override { return 0; }
    // Takes the whole buffer in one go, so the count returned is the count asked for; there is no
    // partial write to handle.
    std::size_t Write(const void* buffer, std::size_t count) override {
        text_.append(static_cast<const char*>(buffer), count);
        return count;
    }
    // The sink only appends. Both arguments are ignored and the position reported is the end of
    // the text: after 10 bytes have been written, a seek to anywhere answers 10.
    std::int64_t Seek(std::int64_t, SeekOrigin) override { return static_cast<std::int64_t>(text_.size()); }

private:
    std::string& text_;
};

// A run of one primitive's vertices or polygons, written apart.
struct Piece {
    // Not const, because writing polygons may add UV sets to them. The pointer also tells which
    // primitive a piece belongs to, by address, so the scene's primitives must stay where they are
    // while pieces exist.
    TPrimitive* primitive;
    // True for a run of polygons, false for a run of vertices; begin and end index the list it
    // selects.
    bool polygons;
    // The run is begin up to but not including end, and holds at least one item, as an empty list
    // is given no piece.
    int begin;
    int end;
};

// Walks the scene and writes it through an XML writer it does not own. The vectors at the end are
// scratch space reused from polygon to polygon, so one instance must not serve two threads; each
// piece written on a worker gets an instance of its own.
class DocumentWriter {
public:
    // The defaults suit a worker's instance: one job, so that it never starts workers itself.
    DocumentWriter(TXMLWriter& xml, float scale, int jobs = 1, int piece_items = 0)
        : xml_(xml), scale_(scale), jobs_(jobs), pieceItems_(piece_items) {}

    // The scene cannot be const here, because writing its polygons may create the UV sets they
    // lack.
    void Write(TScene& scene) {
        xml_.OpenTag("scene");
        xml_.AddProperty("version", "1.6");
        WriteSettings(scene);
        xml_.OpenTag("materials");
        for (int i = 0; i < scene.CategoryCount(); ++i) WriteCategory(scene.GetCategory(i));
        xml_.CloseTag("materials");
        xml_.OpenTag("primitives");
        WritePrimitives(scene);
        xml_.CloseTag("primitives");
        xml_.OpenTag("lights");
        for (int i = 0; i < scene.LightCount(); ++i) WriteLight(scene.GetLight(i));
        xml_.CloseTag("lights");
        xml_.CloseTag("scene");
    }

private:
    void WriteColor(const char* name, TPackedColor color) {
        xml_.OpenTag(name);
        WriteRgb(color);
        xml_.CloseTag(name);
    }

    // Red sits in the lowest byte, then green, then blue; the top byte is left out. For example
    // 0x00FF8040 gives r 64, g 128 and b 255. These are attributes, so the caller must have opened
    // the element and put no child in it yet.
    void WriteRgb(TPackedColor color) {
        xml_.AddPropertyAsInteger("r", static_cast<std::int32_t>(color & 0xFF));
        xml_.AddPropertyAsInteger("g", static_cast<std::int32_t>(color >> 8 & 0xFF));
        xml_.AddPropertyAsInteger("b", static_cast<std::int32_t>(color >> 16 & 0xFF));
    }

    // An empty tag leaves no element at all. As this writes a child element, callers add their own
    // element's attributes first.
    void WriteTag(const std::string& tag) {
        if (tag.empty()) return;
        xml_.OpenTag("tag");
        xml_.AddText(tag);
        xml_.CloseTag("tag");
    }

    void WritePoint(const char* name, float x, float y, float z) {
        xml_.OpenTag(name);
        xml_.AddPropertyAsFloat("x", x);
        xml_.AddPropertyAsFloat("y", y);
        xml_.AddPropertyAsFloat("z", z);
        xml_.CloseTag(name);
    }

    void WriteSettings(const TScene& scene) {
        xml_.OpenTag("settings");
        xml_.AddProperty("name", scene.Name);
        xml_.AddProperty("author", scene.Author);
        xml_.AddProperty("comments", scene.Comments);
        xml_.AddPropertyAsInteger("shadowOpacity", scene.ShadowOpacity);
        WriteColor("ambient", scene.Ambient);
        xml_.CloseTag("settings");
    }

    void WriteCategory(const TMaterialCategory& category) {
        xml_.OpenTag("category");
        xml_.AddProperty("name", category.Name);
        for (int i = 0; i < category.MaterialCount(); ++i) WriteMaterial(category.GetMaterial(i));
        xml_.CloseTag("category");
    }

    void WriteMaterial(const TMaterial& material) {
        xml_.OpenTag("material");
        xml_.AddProperty("id", material.ID);
        xml_.AddProperty("name", material.Name);
        xml_.AddPropertyAsBoolean("used", material.Used);
        xml_.AddPropertyAsBoolean("lightmap", material.Lightmap);
        xml_.AddPropertyAsBoolean("castShadows", material.CastShadows);
        xml_.AddPropertyAsBoolean("receiveShadows", material.ReceiveShadows);
        WriteTag(material.Tag);
        for (int i = 0; i < material.LayerCount(); ++i) WriteLayer(material.GetLayer(i));
        xml_.CloseTag("material");
    }

    void WriteLayer(const TMaterialLayer& layer) {
        xml_.OpenTag("layer");
        // A lightmap layer is written under its own type name whatever its LayerType holds, yet
        // LayerType still decides below whether a texture or a color element follows.
        xml_.AddProperty("type", layer.IsLightmap ? LightmapLayerName
                                                  : NameOf(LayerTypeNames, static_cast<std::size_t>(layer.LayerType)));
        xml_.AddProperty("blend", NameOf(BlendOperationNames, static_cast<std::size_t>(layer.Blend)));
        if (layer.LayerType == TLayerType::Texture) {
            xml_.OpenTag("texture");
            xml_.AddProperty("file", layer.TextureFile);
            xml_.CloseTag("texture");
        } else {
            xml_.OpenTag("color");
            WriteRgb(layer.Color);
            // Alpha is the top byte as a number, not a fraction: 0x40 there is written as 64.
            xml_.AddPropertyAsFloat("a", static_cast<float>(layer.Color >> 24));
            xml_.CloseTag("color");
        }
        xml_.CloseTag("layer");
    }

    void WritePrimitives(TScene& scene) {
        // Counted in 64 bits across primitives, for comparison with the threshold.
        std::int64_t items = 0;
        for (int i = 0; i < scene.PrimitiveCount(); ++i) {
            const TPrimitive& primitive = scene.GetPrimitive(i);
            items += primitive.VertexCount() + primitive.PolygonCount();
        }
        // An explicit piece size bypasses the threshold, but one job always means the plain loop
        // below. With the default size, 30000 vertices and 2768 polygons make 32768 items and just
        // reach the pieces.
        if (jobs_ > 1 && (pieceItems_ > 0 || items >= kParallelItems)) return WritePrimitivesInPieces(scene);
        for (int i = 0; i < scene.PrimitiveCount(); ++i) {
            TPrimitive& primitive = scene.GetPrimitive(i);
            WritePrimitiveStart(primitive);
            WriteVertices(primitive, 0, primitive.VertexCount());
            WriteListChange();
            WritePolygons(primitive, 0, primitive.PolygonCount());
            WritePrimitiveEnd();
        }
    }

    // The document is a concatenation: workers write the pieces of vertices
    // and polygons, each into a text of its own, and this thread writes the
    // rest around them in order. A piece whose worker failed is written here
    // again, so that a failure comes with the very message and output of the
    // sequential writer.
    void WritePrimitivesInPieces(TScene& scene) {
        const int vertices_per_piece = pieceItems_ > 0 ? pieceItems_ : kVerticesPerPiece;
        const int polygons_per_piece = pieceItems_ > 0 ? pieceItems_ : kPolygonsPerPiece;
        std::vector<Piece> pieces;
        for (int i = 0; i < scene.PrimitiveCount(); ++i) {
            TPrimitive& primitive = scene.GetPrimitive(i);
            const int vertices = primitive.VertexCount();
            const int polygons = primitive.PolygonCount();
            // The step is cut to what remains, so v lands exactly on the count and cannot overflow
            // even with a huge piece size. With 20000 vertices and 8192 a piece, the runs are
            // 0-8192, 8192-16384 and 16384-20000.
            for (int v = 0; v < vertices; v += std::min(vertices_per_piece, vertices - v))
                pieces.push_back({&primitive, false, v, v + std::min(vertices_per_piece, vertices - v)});
            // Polygon pieces follow the vertex pieces of the same primitive. The writing loop at
            // the end takes pieces in this very order, so the two must change together.
            for (int p = 0; p < polygons; p += std::min(polygons_per_piece, polygons - p))
                pieces.push_back({&primitive, true, p, p + std::min(polygons_per_piece, polygons - p)});
        }
        const float scale = scale_;
        // Runs on workers. The list of pieces is captured by reference and must not change once
        // work exists; the scale is copied, so the lambda needs nothing from this DocumentWriter.
        const auto write_piece = [&pieces, scale](int index, std::string& text) {
            WritePiece(pieces[static_cast<std::size_t>(index)], scale, text);
        };
        // Declared after pieces and write_piece, so that it is destroyed before them, also when an
        // exception leaves this method.
        std::unique_ptr<TOrderedWork<std::string>> work;
        try {
            work = std::make_unique<TOrderedWork<std::string>>(static_cast<int>(pieces.size()), jobs_, write_piece);
        } catch (const Error&) {
            // No thread to be had (a small address space): written here alone.
            jobs_ = 1;
            // With jobs_ at 1 this call takes the sequential loop and cannot come back here. No
            // primitive has been written yet, so starting over duplicates nothing.
            WritePrimitives(scene);
            return;
        }
        // Index of the piece whose result is due. It runs on across the calls of add_pieces and
        // stays in step with work->Next, which is called once per piece.
        std::size_t next = 0;
        // Adds the results for one list of one primitive, stopping at the first piece of another
        // list or primitive. A primitive without vertices has no such piece, so the loop ends at
        // once and its vertices element stays empty.
        const auto add_pieces = [&](const TPrimitive& primitive, bool polygons) {
            for (; next < pieces.size() && pieces[next].primitive == &primitive && pieces[next].polygons == polygons;
                 ++next) {
                std::exception_ptr error;
                const std::string& text = work->Next(error);
                if (!error) {
                    xml_.AddPiece(text);
                    continue;
                }
                // The worker's text is dropped whole and the run is written straight into xml_. If
                // the failure happens again, its exception leaves from here, after everything that
                // precedes it in the document.
                const Piece& piece = pieces[next];
                if (polygons) {
                    WritePolygons(*piece.primitive, piece.begin, piece.end);
                } else {
                    WriteVertices(*piece.primitive, piece.begin, piece.end);
                }
            }
        };
        for (int i = 0; i < scene.PrimitiveCount(); ++i) {
            TPrimitive& primitive = scene.GetPrimitive(i);
            WritePrimitiveStart(primitive);
            add_pieces(primitive, false);
            WriteListChange();
            add_pieces(primitive, true);
            WritePrimitiveEnd();
        }
    }

    // On a worker: the piece's bytes into text.
    static void WritePiece(const Piece& piece, float scale, std::string& text) {
        // Starts from nothing, whatever the string held before, as the sink only appends.
        text.clear();
        StringSink sink(text);
        TXMLWriter xml(sink);
        // The piece carries no enclosing tags. Its writer is told the elements around it, which
        // are the ones xml_ has open when add_pieces splices the text in; a change to the nesting
        // in one place needs the same change here.
        xml.StartInside({"scene", "primitives", "primitive", piece.polygons ? "polygons" : "vertices"});
        DocumentWriter writer(xml, scale);
        if (piece.polygons) {
            writer.WritePolygons(*piece.primitive, piece.begin, piece.end);
        } else {
            writer.WriteVertices(*piece.primitive, piece.begin, piece.end);
        }
        // The text is the piece's result, so whatever the writer still holds must reach it before
        // this returns.
        xml.Flush();
    }

    // Up to the start tag of the vertices.
    void WritePrimitiveStart(const TPrimitive& primitive) {
        xml_.OpenTag("primitive");
        xml_.AddProperty("id", primitive.ID);
        xml_.AddProperty("name", primitive.Name);
        xml_.AddProperty("type", NameOf(PrimitiveTypeNames, static_cast<std::size_t>(primitive.PrimitiveType)));
        xml_.AddPropertyAsBoolean("visible", primitive.Visible);
        xml_.AddProperty("snap", NameOf(SnapMethodNames, static_cast<std::size_t>(primitive.Snap)));
        xml_.AddPropertyAsBoolean("autoUV", primitive.AutoUV);
        WriteTag(primitive.Tag);
        // Left open, together with the primitive element. WriteListChange and then
        // WritePrimitiveEnd must follow to close them, even when both lists are empty.
        xml_.OpenTag("vertices");
    }

    // From the vertices to the polygons.
    void WriteListChange() {
        xml_.CloseTag("vertices");
        xml_.OpenTag("polygons");
    }

    void WritePrimitiveEnd() {
        xml_.CloseTag("polygons");
        xml_.CloseTag("primitive");
    }

    void WriteVertices(const TPrimitive& primitive, int begin, int end) {
        static constexpr std::string_view kCoordinateNames[] = {"x", "y", "z"};
        for (int i = begin; i < end; ++i) {
            const TVertex& vertex = primitive.GetVertex(i);
            // Names and values are matched by position. The scene keeps its unscaled coordinates;
            // only the written ones are multiplied.
            const float coordinates[] = {vertex.X * scale_, vertex.Y * scale_, vertex.Z * scale_};
            xml_.AddEmptyElement("vertex", "id", vertex.ID, kCoordinateNames, coordinates);
        }
    }

    void WritePolygons(TPrimitive& primitive, int begin, int end) {
        for (int i = begin; i < end; ++i) WritePolygon(primitive.GetPolygon(i));
    }

    // A polygon without material still writes one pair u0/v0; a corner whose
    // vertex the primitive lacks is written with an empty vid. The UV sets and
    // coordinates that the corners lack are created first, as reading them one
    // by one would create them; then each set is looked up once per polygon.
    void WritePolygon(TPolygon& polygon) {
        const TMaterial* material = polygon.Material;
        xml_.OpenTag("poly");
        // A polygon without material refers to material "0".
        xml_.AddProperty("mid", material != nullptr ? std::string_view(material->ID) : std::string_view("0"));
        // One u/v pair per material layer. A material without layers gives 0 sets, and the corners
        // are then written with their vid alone.
        const int sets = material != nullptr ? material->LayerCount() : 1;
        const int corners = polygon.VertexCount();
        PrepareCoordinateNames(sets);
        if (corners > 0 && sets > 0) {
            // Asking for the last index makes all the missing sets at once, before the loop keeps
            // pointers to any of them; growth later on could move the sets and leave those
            // pointers dangling.
            if (polygon.UVSetCount() < sets) polygon.GetUVSet(sets - 1);
            for (int k = 0; k < sets; ++k) {
                TUVCoordinates& set = polygon.GetUVSet(k);
                if (set.Count() < corners) set.GetCoordinate(corners - 1);
                uvSets_[static_cast<std::size_t>(k)] = &set;
            }
        }
        // The name list may be longer than this polygon needs, as it keeps the size of the largest
        // one so far. After a polygon with three layers it holds six names, and one with a single
        // layer uses the first two, u0 and v0.
        const std::span<const std::string_view> names(uvNames_.data(), 2 * static_cast<std::size_t>(sets));
        for (int j = 0; j < corners; ++j) {
            const TVertex* vertex = polygon.GetVertex(j);
            for (int k = 0; k < sets; ++k) {
                // The pointers were set for this polygon above, as a corner exists here, and each
                // set already has a coordinate for every corner.
                const TUVCoordinate& uv = uvSets_[static_cast<std::size_t>(k)]->GetCoordinate(j);
                uvValues_[2 * static_cast<std::size_t>(k)] = uv.U;
                uvValues_[2 * static_cast<std::size_t>(k) + 1] = uv.V;
            }
            xml_.AddEmptyElement("vertex", "vid", vertex != nullptr ? std::string_view(vertex->ID) : std::string_view(),
                                 names, std::span<const float>(uvValues_.data(), names.size()));
        }
        xml_.CloseTag("poly");
    }

    void WriteLight(const TLight& light) {
        xml_.OpenTag("light");
        xml_.AddProperty("id", light.ID);
        xml_.AddProperty("type", NameOf(LightTypeNames, static_cast<std::size_t>(light.LightType)));
        xml_.AddProperty("name", light.Name);
        xml_.AddPropertyAsInteger("range", light.Range);
        xml_.AddPropertyAsBoolean("active", light.Active);
        xml_.AddPropertyAsInteger("intensity", light.Intensity);
        WriteTag(light.Tag);
        WriteColor("diffuse", light.Diffuse);
        WriteColor("specular", light.Specular);
        WritePoint("position", light.Position.X, light.Position.Y, light.Position.Z);
        // A directional light gets a direction, a point light an attenuation, and a spot light
        // both of these and a cone. The position is written for every type.
        const bool spot = light.LightType == TLightType::Spot;
        if (light.LightType == TLightType::Directional || spot) {
            WritePoint("direction", light.Direction.X, light.Direction.Y, light.Direction.Z);
        }
        if (light.LightType == TLightType::Point || spot) {
            xml_.OpenTag("attenuation");
            xml_.AddPropertyAsFloat("constant", light.AttenuationConstant);
            xml_.AddPropertyAsFloat("linear", light.AttenuationLinear);
            xml_.AddPropertyAsFloat("quadratic", light.AttenuationQuadratic);
            xml_.CloseTag("attenuation");
        }
        if (spot) {
            xml_.OpenTag("cone");
            xml_.AddPropertyAsInteger("inner", light.ConeInner);
            xml_.AddPropertyAsInteger("outer", light.ConeOuter);
            xml_.AddPropertyAsInteger("falloff", light.ConeFalloff);
            xml_.CloseTag("cone");
        }
        xml_.CloseTag("light");
    }

    // Makes room for at least this many sets and never shrinks, so most calls return at once. For
    // two sets uvNames_ becomes u0, v0, u1, v1: set k has its names at 2k and 2k + 1, the same
    // places WritePolygon uses for the values.
    void PrepareCoordinateNames(int sets) {
        if (static_cast<int>(uNames_.size()) >= sets) return;
        while (static_cast<int>(uNames_.size()) < sets) {
            const std::string k = IntToStr(static_cast<std::int32_t>(uNames_.size()));
            uNames_.push_back("u" + k);
            vNames_.push_back("v" + k);
            uvSets_.push_back(nullptr);
        }
        // The names moved as their vectors grew: their views are taken again.
        uvNames_.clear();
        for (std::size_t k = 0; k < uNames_.size(); ++k) {
            uvNames_.push_back(uNames_[k]);
            uvNames_.push_back(vNames_[k]);
        }
        uvValues_.resize(uvNames_.size());
    }

    TXMLWriter& xml_;
    const float scale_;
    // Not const: set to 1 when no workers can be started.
    int jobs_;
    // 0 stands for the default sizes and the threshold.
    const int pieceItems_;
    std::vector<std::string> uNames_;  // "u0", "u1", ...
    std::vector<std::string> vNames_;
    std::vector<TUVCoordinates*> uvSets_;  // the polygon's, while it is written
    std::vector<std::string_view> uvNames_;  // "u0", "v0", "u1", ... of the names above
    std::vector<float> uvValues_;            // a corner's, in the order of uvNames_
};

}  // namespace

THighestIDs TXMLSceneWriter::QueryHighestIDs() {
    THighestIDs highest;
    // Trimmed, so that an answer of white space alone counts as empty.
    const std::string answer = Trim(host_.Send(ComposeHostRequest({"primitives", "materials", "lights"}, "none")));
    if (answer.empty()) return highest;
    TXMLStringReader reader(answer);
    const std::unique_ptr<TXMLNode> root = reader.GetRootNode();
    if (!root) return highest;  // only comments: as good as an empty answer
    // A kind the answer leaves out keeps its 0, elements of other names are passed over, and of
    // two elements with the same name the later one counts.
    for (int i = 0; i < root->ChildCount(); ++i) {
        const TXMLNode& child = *root->Child(i);
        if (child.Name() == "primitives") {
            highest.Primitives = child.GetPropertyAsInteger("highestID");
        } else if (child.Name() == "materials") {
            highest.Materials = child.GetPropertyAsInteger("highestID");
        } else if (child.Name() == "lights") {
            highest.Lights = child.GetPropertyAsInteger("highestID");
        }
    }
    return highest;
}

void TXMLSceneWriter::AssignMissingIDs(TScene& scene) {
    // The host is asked even if no identifier turns out to be missing.
    const THighestIDs highest = QueryHighestIDs();
    // One counter per kind, so a material and a light may be given the same number. Identifiers
    // already set are kept and use up no number.
    IdCounter materials(highest.Materials);
    IdCounter primitives(highest.Primitives);
    IdCounter lights(highest.Lights);
    for (int i = 0; i < scene.MaterialCount(); ++i) {
        TMaterial& material = scene.GetMaterial(i);
        if (material.ID.empty()) material.ID = materials.Next();
    }
    for (int i = 0; i < scene.PrimitiveCount(); ++i) {
        TPrimitive& primitive = scene.GetPrimitive(i);
        if (primitive.ID.empty()) primitive.ID = primitives.Next();
        // Vertices are numbered by their index; uniqueness is not sought.
        for (int v = 0; v < primitive.VertexCount(); ++v) {
            TVertex& vertex = primitive.GetVertex(v);
            if (vertex.ID.empty()) vertex.ID = IntToStr(v);
        }
    }
    for (int i = 0; i < scene.LightCount(); ++i) {
        TLight& light = scene.GetLight(i);
        if (light.ID.empty()) light.ID = lights.Next();
    }
}

void TXMLSceneWriter::WriteScene(TScene& scene, Stream& stream) {
    // Comes first, so that a failure while asking the host leaves the stream untouched.
    AssignMissingIDs(scene);
    WriteDocument(scene, stream);
}

void TXMLSceneWriter::WriteDocument(TScene& scene, Stream& stream) {
    TXMLWriter xml(stream);
    // Must be set before the first tag is written, as a declaration could only stand at the start
    // of the document.
    xml.WriteDeclaration = false;
    // A negative Jobs counts as 0 and gives one worker per hardware thread.
    DocumentWriter(xml, scale_, Jobs > 0 ? Jobs : HardwareThreads(), PieceItems).Write(scene);
}

}  // namespace quarvel
