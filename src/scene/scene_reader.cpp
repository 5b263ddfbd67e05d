#include "scene/scene_reader.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/float_format.h"
#include "platform/numbers.h"
#include "platform/strings.h"
#include "plugin/host_link.h"
#include "xml/xml_reader.h"

namespace quarvel {

namespace {

// An attribute's text without making a string of it in the tree (GetProperty
// would, for every corner of every polygon). Absent, it fails through
// GetProperty with the reader's own message.
std::string_view Text(const TXMLNode& node, std::string_view name) {
    const TStringDictionary& properties = node.Properties();
    const int index = properties.IndexOf(name);
    if (index < 0) return node.GetProperty(name);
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
// When a node holds exactly the expected attributes in that order their
// indexes are known without a search by name: the hot path of vertices and
// polygon corners. Any other node is read attribute by attribute by name.
template <typename Name>
bool HasExactly(const TStringDictionary& properties, const Name* lowercase_names, std::size_t count) {
    if (static_cast<std::size_t>(properties.Count()) != count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        if (properties.Key(static_cast<int>(i)) != lowercase_names[i]) return false;
    }
    return true;
}

// The conversion of GetPropertyAsFloat, on a value found by index.
float FloatValue(std::string_view text) {
    float value = 0;
    if (!TryStrToFloat(text, value)) throw Error("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

constexpr std::string_view kVertexNames[] = {"id", "x", "y", "z"};

// Hashing of std::string keys looked up by std::string_view.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};

// r | g << 8 | b << 16, combined without range checks or masking.
TPackedColor ReadColor(const TXMLNode& node) {
    const auto r = static_cast<std::uint32_t>(node.GetPropertyAsInteger("r"));
    const auto g = static_cast<std::uint32_t>(node.GetPropertyAsInteger("g"));
    const auto b = static_cast<std::uint32_t>(node.GetPropertyAsInteger("b"));
    return r | g << 8 | b << 16;
}

// A layer colour carries alpha; without "a" it is opaque.
TPackedColor ReadColorWithAlpha(const TXMLNode& node) {
    const TPackedColor rgb = ReadColor(node);
    if (!node.HasProperty("a")) return rgb | 0xFF000000u;
    return rgb | static_cast<std::uint32_t>(node.GetPropertyAsInteger("a")) << 24;
}

// Walks the answer's node tree into a scene, reporting the second half of the
// progress as it reaches the materials and each primitive and light.
class SceneBuilder {
public:
    SceneBuilder(TScene& scene, float scale, const ProgressCallback& progress, std::int32_t text_length)
        : scene_(scene), scale_(scale), progress_(progress), text_length_(text_length) {}

    void Build(const TXMLNode& root) {
        for (int i = 0; i < root.ChildCount(); ++i) {
            const TXMLNode& child = *root.Child(i);
            const std::string& name = child.Name();
            if (name == "settings") {
                ReadSettings(child);
            } else if (name == "materials") {
                ReadMaterials(child);
            } else if (name == "primitives") {
                for (int p = 0; p < child.ChildCount(); ++p) {
                    if (child.Child(p)->Name() == "primitive") ReadPrimitive(*child.Child(p));
                }
            } else if (name == "lights") {
                for (int l = 0; l < child.ChildCount(); ++l) {
                    if (child.Child(l)->Name() == "light") ReadLight(*child.Child(l));
                }
            }
        }
    }

private:
    void ReportPosition(const TXMLNode& node) {
        if (!progress_) return;
        progress_(RoundHalfEven(static_cast<double>(node.Position()) / text_length_ * 50 + 50));
    }

    void ReadSettings(const TXMLNode& node) {
        scene_.Name = Text(node, "name");
        scene_.Author = Text(node, "author");
        scene_.Comments = Text(node, "comments");
        scene_.ShadowOpacity = node.GetPropertyAsInteger("shadowOpacity");
        for (int i = 0; i < node.ChildCount(); ++i) {
            if (node.Child(i)->Name() == "ambient") scene_.Ambient = ReadColor(*node.Child(i));
        }
    }

    void ReadMaterials(const TXMLNode& node) {
        ReportPosition(node);
        for (int i = 0; i < node.ChildCount(); ++i) {
            const TXMLNode& category = *node.Child(i);
            if (category.Name() != "category") continue;
            const std::string category_name(Text(category, "name"));
            for (int m = 0; m < category.ChildCount(); ++m) {
                if (category.Child(m)->Name() == "material") ReadMaterial(*category.Child(m), category_name);
            }
        }
    }

    void ReadMaterial(const TXMLNode& node, const std::string& category_name) {
        auto created = std::make_unique<TMaterial>();
        created->CategoryName = category_name;
        TMaterial& material = scene_.AddMaterial(std::move(created));
        material_cache_.clear();  // a new material may be the first with a cached ID
        material.ID = Text(node, "id");
        material.Name = Text(node, "name");
        material.Used = node.GetPropertyAsBoolean("used");
        for (int i = 0; i < node.ChildCount(); ++i) {
            const TXMLNode& child = *node.Child(i);
            if (child.Name() == "tag") {
                material.Tag = child.Text();
            } else if (child.Name() == "layer") {
                ReadLayer(material, child);
            }
        }
    }

    static void ReadLayer(TMaterial& material, const TXMLNode& node) {
        // The new layer is appended first; it does not count as a lightmap
        // until the checks below have passed.
        TMaterialLayer& layer = material.AddLayer(std::make_unique<TMaterialLayer>());
        const std::string_view type = Text(node, "type");
        const bool is_lightmap = type == LightmapLayerName;
        if (is_lightmap) {
            layer.LayerType = TLayerType::Texture;
        } else {
            layer.LayerType = LookUp<TLayerType>(LayerTypeNames, type, "Unknown layer type \"");
        }
        layer.Blend = LookUp<TBlendOperation>(BlendOperationNames, Text(node, "blend"),
                                              "Unknown blend operation \"");
        if (material.HasLightmapLayer()) {
            throw Quoting(is_lightmap ? "Multiple lightmaps encountered for material \""
                                      : "Layers encountered after lightmap for material \"",
                          material.Name, "\"");
        }
        layer.IsLightmap = is_lightmap;
        for (int i = 0; i < node.ChildCount(); ++i) {
            const TXMLNode& child = *node.Child(i);
            if (child.Name() == "color") {
                layer.Color = ReadColorWithAlpha(child);
            } else if (child.Name() == "texture") {
                layer.TextureFile = Text(child, "file");
            }
        }
        if (layer.LayerType == TLayerType::Texture && layer.TextureFile.empty()) layer.LayerType = TLayerType::Color;
    }

    void ReadPrimitive(const TXMLNode& node) {
        ReportPosition(node);
        TPrimitive& primitive = scene_.AddPrimitive(std::make_unique<TPrimitive>());
        primitive.ID = Text(node, "id");
        primitive.Name = Text(node, "name");
        primitive.PrimitiveType =
            LookUp<TPrimitiveType>(PrimitiveTypeNames, Text(node, "type"), "Unknown primitive type \"");
        primitive.Visible = node.GetPropertyAsBoolean("visible");
        primitive.Snap = LookUp<TSnapMethod>(SnapMethodNames, Text(node, "snap"), "Unknown snap method \"");
        primitive.AutoUV = node.GetPropertyAsBoolean("autoUV");
        for (int i = 0; i < node.ChildCount(); ++i) {
            const TXMLNode& child = *node.Child(i);
            const std::string& name = child.Name();
            if (name == "tag") {
                primitive.Tag = child.Text();
            } else if (name == "vertices") {
                primitive.ReserveVertices(primitive.VertexCount() + child.ChildCount());
                for (int v = 0; v < child.ChildCount(); ++v) {
                    if (child.Child(v)->Name() == "vertex") ReadVertex(primitive, *child.Child(v));
                }
            } else if (name == "polygons") {
                primitive.ReservePolygons(primitive.PolygonCount() + child.ChildCount());
                for (int p = 0; p < child.ChildCount(); ++p) {
                    if (child.Child(p)->Name() == "poly") ReadPolygon(primitive, *child.Child(p));
                }
            }
        }
    }

    void ReadVertex(TPrimitive& primitive, const TXMLNode& node) {
        const TStringDictionary& properties = node.Properties();
        if (HasExactly(properties, kVertexNames, 4)) {
            auto created = std::make_unique<TVertex>();
            created->ID = properties.ValueView(0);
            TVertex& vertex = primitive.AddVertex(std::move(created));
            vertex.X = FloatValue(properties.ValueView(1)) * scale_;
            vertex.Y = FloatValue(properties.ValueView(2)) * scale_;
            vertex.Z = FloatValue(properties.ValueView(3)) * scale_;
            return;
        }
        auto created = std::make_unique<TVertex>();
        created->ID = Text(node, "id");
        TVertex& vertex = primitive.AddVertex(std::move(created));
        vertex.X = node.GetPropertyAsFloat("x") * scale_;
        vertex.Y = node.GetPropertyAsFloat("y") * scale_;
        vertex.Z = node.GetPropertyAsFloat("z") * scale_;
    }

    void ReadPolygon(TPrimitive& primitive, const TXMLNode& node) {
        TPolygon& polygon = primitive.AddPolygon(std::make_unique<TPolygon>());
        polygon.Material = FindMaterial(Text(node, "mid"));
        const int layers = polygon.Material != nullptr ? polygon.Material->LayerCount() : 0;
        PrepareCoordinateNames(layers);
        // Room for every child as a corner: most polygons hold nothing else.
        const int children = node.ChildCount();
        polygon.ReserveVertices(children);
        bool sets_made = false;
        for (int i = 0; i < children; ++i) {
            const TXMLNode& corner = *node.Child(i);
            if (corner.Name() != "vertex") continue;
            const TStringDictionary& properties = corner.Properties();
            const bool in_order = HasExactly(properties, corner_names_.data(), 1 + 2 * static_cast<std::size_t>(layers));
            polygon.AddVertex(primitive.FindVertex(in_order ? properties.ValueView(0) : Text(corner, "vid")));
            if (layers > 0 && !sets_made) {
                // The first corner brings every set into being.
                polygon.GetUVSet(layers - 1);
                for (int k = 0; k < layers; ++k) polygon.GetUVSet(k).Reserve(children);
                sets_made = true;
            }
            if (in_order) {
                for (int k = 0; k < layers; ++k) {
                    const float u = FloatValue(properties.ValueView(1 + 2 * k));
                    const float v = FloatValue(properties.ValueView(2 + 2 * k));
                    polygon.GetUVSet(k).AddCoordinate(u, v);
                }
                continue;
            }
            for (int k = 0; k < layers; ++k) {
                const float u = corner.GetPropertyAsFloat(u_names_[static_cast<std::size_t>(k)]);
                const float v = corner.GetPropertyAsFloat(v_names_[static_cast<std::size_t>(k)]);
                polygon.GetUVSet(k).AddCoordinate(u, v);
            }
        }
    }

    void ReadLight(const TXMLNode& node) {
        ReportPosition(node);
        TLight& light = scene_.AddLight(std::make_unique<TLight>());
        light.ID = Text(node, "id");
        light.LightType = LookUp<TLightType>(LightTypeNames, Text(node, "type"), "Unknown light type \"");
        light.Name = Text(node, "name");
        light.Range = RoundHalfEven(static_cast<double>(node.GetPropertyAsInteger("range")) * scale_);
        light.Active = node.GetPropertyAsBoolean("active");
        light.Intensity = node.GetPropertyAsInteger("intensity");
        for (int i = 0; i < node.ChildCount(); ++i) {
            const TXMLNode& child = *node.Child(i);
            const std::string& name = child.Name();
            if (name == "tag") {
                light.Tag = child.Text();
            } else if (name == "attenuation") {
                light.AttenuationConstant = child.GetPropertyAsFloat("constant");
                light.AttenuationLinear = child.GetPropertyAsFloat("linear");
                light.AttenuationQuadratic = child.GetPropertyAsFloat("quadratic");
            } else if (name == "direction") {
                light.Direction.X = child.GetPropertyAsFloat("x");
                light.Direction.Y = child.GetPropertyAsFloat("y");
                light.Direction.Z = child.GetPropertyAsFloat("z");
            } else if (name == "position") {
                light.Position.X = child.GetPropertyAsFloat("x") * scale_;
                light.Position.Y = child.GetPropertyAsFloat("y") * scale_;
                light.Position.Z = child.GetPropertyAsFloat("z") * scale_;
            } else if (name == "cone") {
                if (light.LightType != TLightType::Spot) throw Error("Cone properties only supported for spotlights.");
                light.ConeInner = child.GetPropertyAsInteger("inner");
                light.ConeOuter = child.GetPropertyAsInteger("outer");
                light.ConeFalloff = child.GetPropertyAsInteger("falloff");
            } else if (name == "diffuse") {
                light.Diffuse = ReadColor(child);
            } else if (name == "specular") {
                light.Specular = ReadColor(child);
            }
        }
    }

    // TScene::FindMaterial is a linear search and every polygon asks for its
    // material; between two additions of a material its answer for an ID
    // cannot change, so the answers are kept until the next addition.
    TMaterial* FindMaterial(std::string_view id) {
        const auto found = material_cache_.find(id);
        if (found != material_cache_.end()) return found->second;
        TMaterial* material = scene_.FindMaterial(id);
        material_cache_.emplace(std::string(id), material);
        return material;
    }

    void PrepareCoordinateNames(int layers) {
        if (corner_names_.empty()) corner_names_.push_back("vid");
        while (static_cast<int>(u_names_.size()) < layers) {
            const std::string k = IntToStr(static_cast<std::int32_t>(u_names_.size()));
            u_names_.push_back("u" + k);
            v_names_.push_back("v" + k);
            corner_names_.push_back(u_names_.back());
            corner_names_.push_back(v_names_.back());
        }
    }

    TScene& scene_;
    const float scale_;
    const ProgressCallback& progress_;
    const std::int32_t text_length_;
    std::unordered_map<std::string, TMaterial*, TextHash, std::equal_to<>> material_cache_;
    std::vector<std::string> u_names_;  // "u0", "u1", ...
    std::vector<std::string> v_names_;
    std::vector<std::string> corner_names_;  // "vid", "u0", "v0", "u1", "v1", ...
};

}  // namespace

TXMLSceneReader::TXMLSceneReader() = default;
TXMLSceneReader::~TXMLSceneReader() = default;

void TXMLSceneReader::ParseProgress(std::int32_t position, std::int32_t total) {
    text_length_ = total;
    if (!OnProgress || total <= 0) return;
    OnProgress(RoundHalfEven(static_cast<double>(position) / total * 50));
}

std::unique_ptr<TScene> TXMLSceneReader::ReadScene() {
    std::string answer = SendHostRequest(ComposeHostRequest({"materials", "primitives", "lights"}, "all"));
    TrimInPlace(answer);
    // The parser reports the text length only after its 32nd token; a shorter
    // answer still has a length of its own to measure positions against.
    text_length_ = 0;
    const auto answer_length = static_cast<std::int32_t>(answer.size());

    std::unique_ptr<TXMLNode> root;
    {
        // The reader and its copy of the text are released before the build:
        // the tree does not depend on them.
        TXMLStringReader reader(std::move(answer));
        reader.OnParseProgress = [this](std::int32_t position, std::int32_t total) { ParseProgress(position, total); };
        root = reader.GetRootNode();
    }
    if (!root) throw Error("Could not read rootnode from xml: no data available.");

    auto scene = std::make_unique<TScene>();
    const std::int32_t length = text_length_ > 0 ? text_length_ : answer_length;
    SceneBuilder(*scene, scale_, OnProgress, length > 0 ? length : 1).Build(*root);
    return scene;
}

}  // namespace quarvel
