#include "scene/scene_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/numbers.h"
#include "platform/strings.h"
#include "host/host_link.h"
#include "xml/float_format.h"
#include "xml/xml_reader.h"

namespace quarvel {

namespace {

// An attribute's text without making a string of it (GetProperty would, for
// every corner of every polygon). Absent, it fails through GetProperty with the
// reader's own message.
std::string_view Text(const TXMLElement& element, std::string_view name) {
    const TStringDictionary& properties = element.Properties();
    const int index = properties.IndexOf(name);
    if (index < 0) return element.GetProperty(name);
    return properties.ValueView(index);
}

// A message that quotes a text of the answer, whatever its length.
Error Quoting(std::string_view before, std::string_view text, std::string_view after) {
    std::string message(before);
    message.append(text).append(after);
    return Error(message);
}

// A text missing from the table fails with message_start, the text and "\".".
template <typename Enum, std::size_t N>
Enum LookUp(const std::array<std::string_view, N>& table, std::string_view text, std::string_view message_start) {
    const int ordinal = IndexOfName(table, text);
    if (ordinal < 0) throw Quoting(message_start, text, "\".");
    return static_cast<Enum>(ordinal);
}

// The parser keeps attributes in document order under lowercased names, and
// the host writes each kind of element with its attributes in one fixed order.
// When an element holds exactly the expected attributes in that order their
// indexes are known without a search by name: the hot path of vertices and
// polygon corners. Any other element is read attribute by attribute by name.
//
// The names of one parse are kept once each, so a key that matched once is
// recognised again by its address; seen[i] remembers it.
template <typename Name>
bool HasExactly(const TStringDictionary& properties, const Name* lowercase_names, std::size_t count,
                const std::string** seen) {
    if (static_cast<std::size_t>(properties.Count()) != count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& key = properties.Key(static_cast<int>(i));
        if (&key == seen[i]) continue;
        if (key != lowercase_names[i]) return false;
        seen[i] = &key;
    }
    return true;
}

// The conversion of GetPropertyAsFloat, on a value found by index.
float FloatValue(std::string_view text) {
    float value = 0;
    if (!TryStrToFloat(text, value)) throw Error("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

// The same, for an attribute of a start tag: a worker may have read it.
float FloatValue(const TXMLStartTag& tag, int index) {
    float value = 0;
    if (tag.ReadNumber(index, value)) return value;
    return FloatValue(tag.Properties().ValueView(index));
}

constexpr std::string_view kVertexNames[] = {"id", "x", "y", "z"};

// Hashing of std::string keys looked up by std::string_view.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// r | g << 8 | b << 16, combined without range checks or masking.
TPackedColor ReadColor(const TXMLElement& element) {
    const auto r = static_cast<std::uint32_t>(element.GetPropertyAsInteger("r"));
    const auto g = static_cast<std::uint32_t>(element.GetPropertyAsInteger("g"));
    const auto b = static_cast<std::uint32_t>(element.GetPropertyAsInteger("b"));
    return r | g << 8 | b << 16;
}

// A layer colour carries alpha; without "a" it is opaque.
TPackedColor ReadColorWithAlpha(const TXMLElement& element) {
    const TPackedColor rgb = ReadColor(element);
    if (!element.HasProperty("a")) return rgb | 0xFF000000u;
    return rgb | static_cast<std::uint32_t>(element.GetPropertyAsInteger("a")) << 24;
}

// The bulk of an answer is vertices and polygons, the same few elements over
// and over. A worker that has scanned a piece of the answer reads the runs of
// them it holds into values ready for the model: a vertex as
//   <vertex id="7" x="1.5" y="2" z="-3" />
// (exactly these attributes in this order), a polygon as
//   <poly mid="3"> <vertex vid="7" u0="0.5" v0="1" u1=... /> ... </poly>
// (mid alone; its corners with vid, then u and v for layers 0, 1, ... in
// turn). Element and attribute names are as the host spells them, values
// without references, numbers that TryStrToFloat reads. Anything else ends a
// run, and its tokens go the usual way. Whether a run's elements really are
// vertices or polygons of a primitive is known only in order, on the thread
// that builds the model: it takes them as values where the element they sit in
// says so (TakeRun), and otherwise the usual events.
struct RunVertex {
    std::string_view id;
    std::uint32_t decimal;  // TPrimitive::DecimalID(id)
    float x, y, z;          // scaled
};

struct RunCorner {
    std::string_view vid;
    std::uint32_t decimal;
    std::uint32_t firstUV;  // in RunValues::uvs: u, v of layer 0, of layer 1, ...
    std::uint32_t layers;   // u and v pairs it holds
};

struct RunPolygon {
    std::string_view mid;
    std::uint32_t midDecimal;  // TPrimitive::DecimalID(mid)
    std::uint32_t token;  // of its start tag, in the piece
    std::uint32_t firstCorner;  // in RunValues::corners
    std::uint32_t corners;
    std::uint32_t fewestLayers;  // of its corners' pairs; the most there are without corners
};

struct Run {
    bool polygons;          // else vertices
    std::uint32_t first;    // its first element in vertices or polygons
    std::uint32_t count;    // elements
    std::uint32_t endToken;  // after its last element
};

class RunValues : public TPieceValues {
public:
    void Clear() {
        RunStarts.clear();
        runs.clear();
        vertices.clear();
        polygons.clear();
        corners.clear();
        uvs.clear();
    }

    std::vector<Run> runs;  // one for each of RunStarts
    std::vector<RunVertex> vertices;
    std::vector<RunPolygon> polygons;
    std::vector<RunCorner> corners;
    std::vector<float> uvs;
};

// Reads the runs of a piece's tokens on a worker; nothing in it changes.
class RunBuilder : public TPieceBuilder {
public:
    explicit RunBuilder(float scale) : scale_(scale) {}

    void Build(const TToken* tokens, std::size_t count, std::unique_ptr<TPieceValues>& values) const override {
        if (values == nullptr) values = std::make_unique<RunValues>();
        auto& runs = static_cast<RunValues&>(*values);
        runs.Clear();
        std::size_t i = 0;
        while (i < count) {
            const TToken& token = tokens[i];
            const bool vertex = token.Kind == StartTag && token.Text == "vertex";
            if (!vertex && !(token.Kind == StartTag && token.Text == "poly")) {
                ++i;
                continue;
            }
            Run run{!vertex, static_cast<std::uint32_t>(vertex ? runs.vertices.size() : runs.polygons.size()), 0, 0};
            std::size_t at = i;
            for (;;) {
                const std::size_t end =
                    vertex ? ReadVertex(tokens, count, at, runs) : ReadPolygon(tokens, count, at, runs);
                if (end == at) break;
                at = end;
                ++run.count;
            }
            if (run.count == 0) {
                ++i;
                continue;
            }
            run.endToken = static_cast<std::uint32_t>(at);
            runs.RunStarts.push_back(static_cast<std::uint32_t>(i));
            runs.runs.push_back(run);
            i = at;
        }
    }

private:
    static bool IsName(const TToken& token, std::string_view name) {
        return token.Kind == AttributeName && token.Text == name;
    }
    static bool IsPlainValue(const TToken& token) {
        return token.Kind == AttributeValue && token.Text.find('&') == std::string_view::npos;
    }
    // A value read as a number as the model reads it (values with references
    // are read once resolved, the usual way).
    static bool IsNumber(const TToken& token, float& number) {
        return token.Kind == AttributeValue && token.Text.find('&') == std::string_view::npos &&
               TryStrToFloat(token.Text, number);
    }
    // "/" right after a value.
    static bool ClosesAfterValue(const TToken& token) { return token.Kind == EndTag && token.Text.empty(); }
    // "u0", "v0", "u1", ... for layer k.
    static bool IsCoordinateName(const TToken& token, char letter, std::uint32_t k) {
        if (token.Kind != AttributeName || token.Text.size() < 2 || token.Text[0] != letter) return false;
        return TPrimitive::DecimalID(token.Text.substr(1)) == k;
    }

    // The tokens of a vertex from at: where they end, or at when they are no such vertex.
    std::size_t ReadVertex(const TToken* tokens, std::size_t count, std::size_t at, RunValues& runs) const {
        if (count - at < 10) return at;
        const TToken* t = tokens + at;
        float x = 0;
        float y = 0;
        float z = 0;
        if (t[0].Kind != StartTag || t[0].Text != "vertex" || !IsName(t[1], "id") || !IsPlainValue(t[2]) ||
            !IsName(t[3], "x") || !IsName(t[5], "y") || !IsName(t[7], "z") || !ClosesAfterValue(t[9]) ||
            !IsNumber(t[4], x) || !IsNumber(t[6], y) || !IsNumber(t[8], z)) {
            return at;
        }
        runs.vertices.push_back({t[2].Text, TPrimitive::DecimalID(t[2].Text), x * scale_, y * scale_, z * scale_});
        return at + 10;
    }

    // The same for a polygon with its corners.
    static std::size_t ReadPolygon(const TToken* tokens, std::size_t count, std::size_t at, RunValues& runs) {
        if (count - at < 4) return at;
        const TToken* t = tokens + at;
        if (t[0].Kind != StartTag || t[0].Text != "poly" || !IsName(t[1], "mid") || !IsPlainValue(t[2])) return at;
        RunPolygon polygon{t[2].Text, TPrimitive::DecimalID(t[2].Text), static_cast<std::uint32_t>(at),
                           static_cast<std::uint32_t>(runs.corners.size()),
                           0, ~std::uint32_t{0}};
        const std::size_t uvs = runs.uvs.size();
        std::size_t i = at + 3;
        const auto undo = [&] {
            runs.corners.resize(polygon.firstCorner);
            runs.uvs.resize(uvs);
            return at;
        };
        // "<poly mid="3"/>" has no corners.
        if (!ClosesAfterValue(tokens[i])) {
            for (;;) {
                if (i >= count) return undo();
                const TToken& next = tokens[i];
                if (next.Kind == EndTag && next.Text == "poly") break;
                if (count - i < 3 || next.Kind != StartTag || next.Text != "vertex" || !IsName(tokens[i + 1], "vid") ||
                    !IsPlainValue(tokens[i + 2])) {
                    return undo();
                }
                RunCorner corner{tokens[i + 2].Text, TPrimitive::DecimalID(tokens[i + 2].Text),
                                 static_cast<std::uint32_t>(runs.uvs.size()), 0};
                i += 3;
                for (;;) {
                    if (i >= count) return undo();
                    if (ClosesAfterValue(tokens[i])) break;
                    float u = 0;
                    float v = 0;
                    if (count - i < 4 || !IsCoordinateName(tokens[i], 'u', corner.layers) ||
                        !IsCoordinateName(tokens[i + 2], 'v', corner.layers) || !IsNumber(tokens[i + 1], u) ||
                        !IsNumber(tokens[i + 3], v)) {
                        return undo();
                    }
                    runs.uvs.push_back(u);
                    runs.uvs.push_back(v);
                    ++corner.layers;
                    i += 4;
                }
                ++i;
                polygon.fewestLayers = std::min(polygon.fewestLayers, corner.layers);
                runs.corners.push_back(corner);
                ++polygon.corners;
            }
        }
        runs.polygons.push_back(polygon);
        return i + 1;
    }

    const float scale_;
};

// Builds the scene from the parser's events while the answer is parsed, so no
// node tree is ever made of it. Each element is handled when its start tag is
// complete, in document order, as a walk over the tree would meet it; what an
// element is depends on the element it sits in.
//
// The answer must parse as a whole before anything of the model counts: the
// first failure of the build is kept and raised only once the parse is
// through (a parse failure later in the text wins), and nothing more is built
// after it. The build's progress (50-100) is reported then as well, after the
// parse's (0-50), with the same values in the same order.
class SceneBuilder : public TXMLContentHandler {
public:
    SceneBuilder(TScene& scene, float scale, bool wants_progress)
        : scene_(scene), scale_(scale), wantsProgress_(wants_progress), runBuilder_(scale) {}

    bool SawRoot() const { return sawRoot_; }

    // The progress of the build, then its failure if there was one.
    void Finish(const ProgressCallback& progress, std::int32_t text_length) {
        if (progress) {
            for (const std::int32_t position : positions_) {
                progress(RoundHalfEven(static_cast<double>(position) / text_length * 50 + 50));
            }
        }
        if (failure_) std::rethrow_exception(failure_);
    }

    void StartElement(const TXMLStartTag& tag) override {
        if (failure_) return;
        try {
            Open(tag);
        } catch (...) {
            failure_ = std::current_exception();
        }
    }

    void Characters(std::string_view text) override {
        if (!failure_ && open_.back().kind == Kind::Tag) tagText_.append(text);
    }

    void EndElement() override {
        if (failure_) return;
        const Element element = open_.back();
        open_.pop_back();
        if (element.kind == Kind::Tag) {
            *element.tag = tagText_;
        } else if (element.kind == Kind::Layer) {
            TMaterialLayer& layer = *element.layer;
            if (layer.LayerType == TLayerType::Texture && layer.TextureFile.empty()) {
                layer.LayerType = TLayerType::Color;
            }
        }
    }

    const TPieceBuilder* PieceBuilder() const override { return &runBuilder_; }

    std::size_t TakeRun(const TPieceValues& values, std::size_t index) override {
        if (failure_ || open_.empty()) return 0;
        const auto& runs = static_cast<const RunValues&>(values);
        const Run& run = runs.runs[index];
        const Element& parent = open_.back();
        const std::uint32_t start = runs.RunStarts[index];
        if (!run.polygons) {
            if (parent.kind != Kind::Vertices) return 0;
            TPrimitive& primitive = *parent.primitive;
            for (std::uint32_t i = run.first; i < run.first + run.count; ++i) {
                const RunVertex& built = runs.vertices[i];
                TVertex& vertex = primitive.AddVertex(built.id, built.decimal);
                vertex.X = built.x;
                vertex.Y = built.y;
                vertex.Z = built.z;
            }
            return run.endToken - start;
        }
        if (parent.kind != Kind::Polygons) return 0;
        TPrimitive& primitive = *parent.primitive;
        for (std::uint32_t i = run.first; i < run.first + run.count; ++i) {
            const RunPolygon& built = runs.polygons[i];
            TMaterial* material = FindMaterial(built.mid, built.midDecimal);
            const int layers = material != nullptr ? material->LayerCount() : 0;
            // A corner short of a layer's coordinates fails: the usual way says how.
            if (built.fewestLayers < static_cast<std::uint32_t>(layers)) return built.token - start;
            TPolygon& polygon = primitive.AddPolygon();
            polygon.Material = material;
            const RunCorner* corners = runs.corners.data() + built.firstCorner;
            for (std::uint32_t c = 0; c < built.corners; ++c) {
                polygon.AddVertex(primitive.FindVertex(corners[c].vid, corners[c].decimal));
            }
            // The first corner brings every set into being at once.
            if (layers > 0 && built.corners > 0) polygon.GetUVSet(layers - 1);
            for (int k = 0; k < layers && built.corners > 0; ++k) {
                TUVCoordinates& set = polygon.GetUVSet(k);
                for (std::uint32_t c = 0; c < built.corners; ++c) {
                    const float* uv = runs.uvs.data() + corners[c].firstUV + 2 * k;
                    set.AddCoordinate(uv[0], uv[1]);
                }
            }
        }
        return run.endToken - start;
    }

private:
    // What an open element is to the scene; Ignored for anything not read
    // (and everything inside it).
    enum class Kind : std::uint8_t {
        Ignored, Root, Settings, Materials, Category, Material, Layer, Primitives, Primitive,
        Vertices, Polygons, Poly, Lights, Light, Tag,
    };
    // An open element and the object of the model it fills, if any.
    struct Element {
        Kind kind;
        TMaterial* material = nullptr;
        TMaterialLayer* layer = nullptr;
        TPrimitive* primitive = nullptr;  // also of its vertices, polygons and each poly
        TPolygon* polygon = nullptr;
        TLight* light = nullptr;
        std::string* tag = nullptr;  // the field the element's text goes to
    };

    void Push(const Element& element) { open_.push_back(element); }
    void PushTag(std::string& field) {
        tagText_.clear();
        Push({.kind = Kind::Tag, .tag = &field});
    }

    void ReportPosition(const TXMLStartTag& tag) {
        if (wantsProgress_) positions_.push_back(tag.Position());
    }

    void Open(const TXMLStartTag& tag) {
        if (open_.empty()) {
            // The root's own name and attributes are not looked at.
            sawRoot_ = true;
            Push({.kind = Kind::Root});
            return;
        }
        const Element parent = open_.back();
        const std::string& name = tag.Name();
        switch (parent.kind) {
        case Kind::Root:
            if (name == "settings") {
                ReadSettings(tag);
                return Push({.kind = Kind::Settings});
            }
            if (name == "materials") {
                ReportPosition(tag);
                return Push({.kind = Kind::Materials});
            }
            if (name == "primitives") return Push({.kind = Kind::Primitives});
            if (name == "lights") return Push({.kind = Kind::Lights});
            break;
        case Kind::Settings:
            if (name == "ambient") scene_.Ambient = ReadColor(tag);
            break;
        case Kind::Materials:
            if (name == "category") {
                categoryName_ = Text(tag, "name");
                return Push({.kind = Kind::Category});
            }
            break;
        case Kind::Category:
            if (name == "material") return Push({.kind = Kind::Material, .material = &ReadMaterial(tag)});
            break;
        case Kind::Material:
            if (name == "tag") return PushTag(parent.material->Tag);
            if (name == "layer") return Push({.kind = Kind::Layer, .layer = &ReadLayer(*parent.material, tag)});
            break;
        case Kind::Layer:
            if (name == "color") {
                parent.layer->Color = ReadColorWithAlpha(tag);
            } else if (name == "texture") {
                parent.layer->TextureFile = Text(tag, "file");
            }
            break;
        case Kind::Primitives:
            if (name == "primitive") return Push({.kind = Kind::Primitive, .primitive = &ReadPrimitive(tag)});
            break;
        case Kind::Primitive:
            if (name == "tag") return PushTag(parent.primitive->Tag);
            if (name == "vertices") return Push({.kind = Kind::Vertices, .primitive = parent.primitive});
            if (name == "polygons") return Push({.kind = Kind::Polygons, .primitive = parent.primitive});
            break;
        case Kind::Vertices:
            if (name == "vertex") ReadVertex(*parent.primitive, tag);
            break;
        case Kind::Polygons:
            if (name == "poly") {
                TPolygon& polygon = ReadPolygon(*parent.primitive, tag);
                return Push({.kind = Kind::Poly, .primitive = parent.primitive, .polygon = &polygon});
            }
            break;
        case Kind::Poly:
            if (name == "vertex") ReadCorner(*parent.primitive, *parent.polygon, tag);
            break;
        case Kind::Lights:
            if (name == "light") return Push({.kind = Kind::Light, .light = &ReadLight(tag)});
            break;
        case Kind::Light:
            if (name == "tag") return PushTag(parent.light->Tag);
            ReadLightPart(*parent.light, tag);
            break;
        case Kind::Ignored:
        case Kind::Tag:
            break;
        }
        Push({.kind = Kind::Ignored});
    }

    void ReadSettings(const TXMLStartTag& tag) {
        scene_.Name = Text(tag, "name");
        scene_.Author = Text(tag, "author");
        scene_.Comments = Text(tag, "comments");
        scene_.ShadowOpacity = tag.GetPropertyAsInteger("shadowOpacity");
    }

    TMaterial& ReadMaterial(const TXMLStartTag& tag) {
        auto created = std::make_unique<TMaterial>();
        created->CategoryName = categoryName_;
        TMaterial& material = scene_.AddMaterial(std::move(created));
        // A new material may be the first with a cached ID.
        materialCache_.clear();
        ++materialsAdded_;
        material.ID = Text(tag, "id");
        material.Name = Text(tag, "name");
        material.Used = tag.GetPropertyAsBoolean("used");
        return material;
    }

    // The layer's children follow as elements of their own; the rule for a
    // texture layer without a file applies when the layer ends.
    static TMaterialLayer& ReadLayer(TMaterial& material, const TXMLStartTag& tag) {
        // The new layer is appended first; it does not count as a lightmap
        // until the checks below have passed.
        TMaterialLayer& layer = material.AddLayer(std::make_unique<TMaterialLayer>());
        const std::string_view type = Text(tag, "type");
        const bool is_lightmap = type == LightmapLayerName;
        if (is_lightmap) {
            layer.LayerType = TLayerType::Texture;
        } else {
            layer.LayerType = LookUp<TLayerType>(LayerTypeNames, type, "Unknown layer type \"");
        }
        layer.Blend = LookUp<TBlendOperation>(BlendOperationNames, Text(tag, "blend"),
                                              "Unknown blend operation \"");
        if (material.HasLightmapLayer()) {
            throw Quoting(is_lightmap ? "Multiple lightmaps encountered for material \""
                                      : "Layers encountered after lightmap for material \"",
                          material.Name, "\"");
        }
        layer.IsLightmap = is_lightmap;
        return layer;
    }

    TPrimitive& ReadPrimitive(const TXMLStartTag& tag) {
        ReportPosition(tag);
        TPrimitive& primitive = scene_.AddPrimitive(std::make_unique<TPrimitive>());
        primitive.ID = Text(tag, "id");
        primitive.Name = Text(tag, "name");
        primitive.PrimitiveType =
            LookUp<TPrimitiveType>(PrimitiveTypeNames, Text(tag, "type"), "Unknown primitive type \"");
        primitive.Visible = tag.GetPropertyAsBoolean("visible");
        primitive.Snap = LookUp<TSnapMethod>(SnapMethodNames, Text(tag, "snap"), "Unknown snap method \"");
        primitive.AutoUV = tag.GetPropertyAsBoolean("autoUV");
        return primitive;
    }

    void ReadVertex(TPrimitive& primitive, const TXMLStartTag& tag) {
        const TStringDictionary& properties = tag.Properties();
        if (HasExactly(properties, kVertexNames, 4, vertexKeys_)) {
            TVertex& vertex = primitive.AddVertex(properties.ValueView(0));
            vertex.X = FloatValue(tag, 1) * scale_;
            vertex.Y = FloatValue(tag, 2) * scale_;
            vertex.Z = FloatValue(tag, 3) * scale_;
            return;
        }
        TVertex& vertex = primitive.AddVertex(Text(tag, "id"));
        vertex.X = tag.GetPropertyAsFloat("x") * scale_;
        vertex.Y = tag.GetPropertyAsFloat("y") * scale_;
        vertex.Z = tag.GetPropertyAsFloat("z") * scale_;
    }

    TPolygon& ReadPolygon(TPrimitive& primitive, const TXMLStartTag& tag) {
        TPolygon& polygon = primitive.AddPolygon();
        polygon.Material = FindMaterial(Text(tag, "mid"));
        layers_ = polygon.Material != nullptr ? polygon.Material->LayerCount() : 0;
        PrepareCoordinateNames(layers_);
        return polygon;
    }

    void ReadCorner(TPrimitive& primitive, TPolygon& polygon, const TXMLStartTag& tag) {
        const TStringDictionary& properties = tag.Properties();
        const int layers = layers_;
        const bool in_order =
            HasExactly(properties, cornerNames_.data(), 1 + 2 * static_cast<std::size_t>(layers), cornerKeys_.data());
        polygon.AddVertex(primitive.FindVertex(in_order ? properties.ValueView(0) : Text(tag, "vid")));
        // The first corner brings every set into being at once.
        if (layers > 0 && polygon.VertexCount() == 1) polygon.GetUVSet(layers - 1);
        if (in_order) {
            for (int k = 0; k < layers; ++k) {
                const float u = FloatValue(tag, 1 + 2 * k);
                const float v = FloatValue(tag, 2 + 2 * k);
                polygon.GetUVSet(k).AddCoordinate(u, v);
            }
            return;
        }
        for (int k = 0; k < layers; ++k) {
            const float u = tag.GetPropertyAsFloat(uNames_[static_cast<std::size_t>(k)]);
            const float v = tag.GetPropertyAsFloat(vNames_[static_cast<std::size_t>(k)]);
            polygon.GetUVSet(k).AddCoordinate(u, v);
        }
    }

    TLight& ReadLight(const TXMLStartTag& tag) {
        ReportPosition(tag);
        TLight& light = scene_.AddLight(std::make_unique<TLight>());
        light.ID = Text(tag, "id");
        light.LightType = LookUp<TLightType>(LightTypeNames, Text(tag, "type"), "Unknown light type \"");
        light.Name = Text(tag, "name");
        light.Range = RoundHalfEven(static_cast<double>(tag.GetPropertyAsInteger("range")) * scale_);
        light.Active = tag.GetPropertyAsBoolean("active");
        light.Intensity = tag.GetPropertyAsInteger("intensity");
        return light;
    }

    void ReadLightPart(TLight& light, const TXMLStartTag& tag) {
        const std::string& name = tag.Name();
        if (name == "attenuation") {
            light.AttenuationConstant = tag.GetPropertyAsFloat("constant");
            light.AttenuationLinear = tag.GetPropertyAsFloat("linear");
            light.AttenuationQuadratic = tag.GetPropertyAsFloat("quadratic");
        } else if (name == "direction") {
            light.Direction.X = tag.GetPropertyAsFloat("x");
            light.Direction.Y = tag.GetPropertyAsFloat("y");
            light.Direction.Z = tag.GetPropertyAsFloat("z");
        } else if (name == "position") {
            light.Position.X = tag.GetPropertyAsFloat("x") * scale_;
            light.Position.Y = tag.GetPropertyAsFloat("y") * scale_;
            light.Position.Z = tag.GetPropertyAsFloat("z") * scale_;
        } else if (name == "cone") {
            if (light.LightType != TLightType::Spot) throw Error("Cone properties only supported for spotlights.");
            light.ConeInner = tag.GetPropertyAsInteger("inner");
            light.ConeOuter = tag.GetPropertyAsInteger("outer");
            light.ConeFalloff = tag.GetPropertyAsInteger("falloff");
        } else if (name == "diffuse") {
            light.Diffuse = ReadColor(tag);
        } else if (name == "specular") {
            light.Specular = ReadColor(tag);
        }
    }

// TScene::FindMaterial is a linear search and every polygon asks for its
    // material; between two additions of a material its answer for an ID
    // cannot change, so the answers are kept until the next addition.
    TMaterial* FindMaterial(std::string_view id) { return FindMaterial(id, TPrimitive::DecimalID(id)); }
    // The same, decimal being DecimalID(id): the host numbers its materials,
    // and a number is found again without hashing.
    TMaterial* FindMaterial(std::string_view id, std::uint32_t decimal) {
        if (decimal < kNumberedMaterials) {
            if (decimal >= materialsByNumber_.size()) materialsByNumber_.resize(decimal + 1);
            Answer& answer = materialsByNumber_[decimal];
            if (answer.materialsAdded != materialsAdded_) answer = {FindMaterialByText(id), materialsAdded_};
            return answer.material;
        }
        return FindMaterialByText(id);
    }
    TMaterial* FindMaterialByText(std::string_view id) {
        const auto found = materialCache_.find(id);
        if (found != materialCache_.end()) return found->second;
        TMaterial* material = scene_.FindMaterial(id);
        materialCache_.emplace(std::string(id), material);
        return material;
    }

    void PrepareCoordinateNames(int layers) {
        if (cornerNames_.empty()) cornerNames_.push_back("vid");
        cornerKeys_.resize(1 + 2 * static_cast<std::size_t>(layers) > cornerKeys_.size()
                                ? 1 + 2 * static_cast<std::size_t>(layers)
                                : cornerKeys_.size());
        while (static_cast<int>(uNames_.size()) < layers) {
            const std::string k = IntToStr(static_cast<std::int32_t>(uNames_.size()));
            uNames_.push_back("u" + k);
            vNames_.push_back("v" + k);
            cornerNames_.push_back(uNames_.back());
            cornerNames_.push_back(vNames_.back());
        }
    }

    TScene& scene_;
    const float scale_;
    const bool wantsProgress_;
    const RunBuilder runBuilder_;
    bool sawRoot_ = false;
    std::exception_ptr failure_;      // the build's first failure
    std::vector<std::int32_t> positions_;  // of the elements that report build progress
    std::vector<Element> open_;      // the open elements, innermost last
    std::string categoryName_;      // of the category being read
    std::string tagText_;           // of the tag element being read
    int layers_ = 0;                   // layers of that polygon's material
    std::unordered_map<std::string, TMaterial*, TextHash, std::equal_to<>> materialCache_;
    // An answer holds until the next material is added: it counts them,
    // so that no addition has to go through all the answers.
    struct Answer {
        TMaterial* material = nullptr;
        std::uint32_t materialsAdded = ~std::uint32_t{0};  // as it was when the answer was found
    };
    std::uint32_t materialsAdded_ = 0;
    static constexpr std::uint32_t kNumberedMaterials = 1u << 16;
    std::vector<Answer> materialsByNumber_;  // by the number an ID spells, below kNumberedMaterials
    std::vector<std::string> uNames_;  // "u0", "u1", ...
    std::vector<std::string> vNames_;
    std::vector<std::string> cornerNames_;  // "vid", "u0", "v0", "u1", "v1", ...
    const std::string* vertexKeys_[4] = {};  // see HasExactly
    std::vector<const std::string*> cornerKeys_;
};

}  // namespace

TXMLSceneReader::TXMLSceneReader(THostLink& host) : host_(host) {}
TXMLSceneReader::~TXMLSceneReader() = default;

void TXMLSceneReader::ParseProgress(std::int32_t position, std::int32_t total) {
    textLength_ = total;
    if (!OnProgress || total <= 0) return;
    OnProgress(RoundHalfEven(static_cast<double>(position) / total * 50));
}

std::unique_ptr<TScene> TXMLSceneReader::ReadScene() {
    std::string answer = host_.Send(ComposeHostRequest({"materials", "primitives", "lights"}, "all"));
    TrimInPlace(answer);
    // The parser reports the text length only after its 32nd token; a shorter
    // answer still has a length of its own to measure positions against.
    textLength_ = 0;
    const auto answer_length = static_cast<std::int32_t>(answer.size());

    auto scene = std::make_unique<TScene>();
    SceneBuilder builder(*scene, scale_, static_cast<bool>(OnProgress));
    {
        // The reader and its copy of the text are released before the build
        // is finished: the scene does not depend on them.
        TXMLStringReader reader(std::move(answer));
        reader.Jobs = Jobs;
        reader.PieceBytes = PieceBytes;
        reader.OnParseProgress = [this](std::int32_t position, std::int32_t total) { ParseProgress(position, total); };
        reader.ReadContent(builder);
    }
    if (!builder.SawRoot()) throw Error("Could not read rootnode from xml: no data available.");
    const std::int32_t length = textLength_ > 0 ? textLength_ : answer_length;
    builder.Finish(OnProgress, length > 0 ? length : 1);
    return scene;
}

}  // namespace quarvel
