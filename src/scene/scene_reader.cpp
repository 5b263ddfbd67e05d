#include "scene/scene_reader.h"

#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/error.h"
#include "platform/numbers.h"
#include "plugin/host_link.h"
#include "xml/xml_reader.h"
#include "xml/xml_writer.h"

namespace quarvel {

namespace {

// <request version="1.6"> with materials, primitives and lights, subset "all".
std::string SceneRequest() {
    TXMLStringWriter writer;
    writer.WriteDeclaration = false;
    writer.OpenTag("request");
    writer.AddProperty("version", "1.6");
    for (const char* what : {"materials", "primitives", "lights"}) {
        writer.OpenTag(what);
        writer.AddProperty("subset", "all");
        writer.CloseTag(what);
    }
    writer.CloseTag("request");
    return writer.GetText();
}

// Removes characters with codes 0 to 32 from both ends without a second copy
// of what may be a very large text.
void TrimInPlace(std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
    text.resize(end);
    std::size_t begin = 0;
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 32) ++begin;
    text.erase(0, begin);
}

template <typename Enum, std::size_t N>
Enum LookUp(const std::array<std::string_view, N>& table, const std::string& text, const char* message) {
    const int ordinal = IndexOfName(table, text);
    if (ordinal < 0) throw Error(Format(message, text.c_str()));
    return static_cast<Enum>(ordinal);
}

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
        scene_.Name = node.GetProperty("name");
        scene_.Author = node.GetProperty("author");
        scene_.Comments = node.GetProperty("comments");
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
            const std::string& category_name = category.GetProperty("name");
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
        material.ID = node.GetProperty("id");
        material.Name = node.GetProperty("name");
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
        const std::string& type = node.GetProperty("type");
        const bool is_lightmap = type == LightmapLayerName;
        if (is_lightmap) {
            layer.LayerType = TLayerType::Texture;
        } else {
            layer.LayerType = LookUp<TLayerType>(LayerTypeNames, type, "Unknown layer type \"%s\".");
        }
        layer.Blend = LookUp<TBlendOperation>(BlendOperationNames, node.GetProperty("blend"),
                                              "Unknown blend operation \"%s\".");
        if (material.HasLightmapLayer()) {
            throw Error(Format(is_lightmap ? "Multiple lightmaps encountered for material \"%s\""
                                           : "Layers encountered after lightmap for material \"%s\"",
                               material.Name.c_str()));
        }
        layer.IsLightmap = is_lightmap;
        for (int i = 0; i < node.ChildCount(); ++i) {
            const TXMLNode& child = *node.Child(i);
            if (child.Name() == "color") {
                layer.Color = ReadColorWithAlpha(child);
            } else if (child.Name() == "texture") {
                layer.TextureFile = child.GetProperty("file");
            }
        }
        if (layer.LayerType == TLayerType::Texture && layer.TextureFile.empty()) layer.LayerType = TLayerType::Color;
    }

    void ReadPrimitive(const TXMLNode& node) {
        ReportPosition(node);
        TPrimitive& primitive = scene_.AddPrimitive(std::make_unique<TPrimitive>());
        primitive.ID = node.GetProperty("id");
        primitive.Name = node.GetProperty("name");
        const std::string& type = node.GetProperty("type");
        primitive.PrimitiveType = LookUp<TPrimitiveType>(PrimitiveTypeNames, type, "Unknown primitive type \"%s\".");
        primitive.Visible = node.GetPropertyAsBoolean("visible");
        primitive.Snap = LookUp<TSnapMethod>(SnapMethodNames, node.GetProperty("snap"), "Unknown snap method \"%s\".");
        primitive.AutoUV = node.GetPropertyAsBoolean("autoUV");
        for (int i = 0; i < node.ChildCount(); ++i) {
            const TXMLNode& child = *node.Child(i);
            const std::string& name = child.Name();
            if (name == "tag") {
                primitive.Tag = child.Text();
            } else if (name == "vertices") {
                for (int v = 0; v < child.ChildCount(); ++v) {
                    if (child.Child(v)->Name() == "vertex") ReadVertex(primitive, *child.Child(v));
                }
            } else if (name == "polygons") {
                for (int p = 0; p < child.ChildCount(); ++p) {
                    if (child.Child(p)->Name() == "poly") ReadPolygon(primitive, *child.Child(p));
                }
            }
        }
    }

    void ReadVertex(TPrimitive& primitive, const TXMLNode& node) {
        auto created = std::make_unique<TVertex>();
        created->ID = node.GetProperty("id");
        TVertex& vertex = primitive.AddVertex(std::move(created));
        vertex.X = node.GetPropertyAsFloat("x") * scale_;
        vertex.Y = node.GetPropertyAsFloat("y") * scale_;
        vertex.Z = node.GetPropertyAsFloat("z") * scale_;
    }

    void ReadPolygon(TPrimitive& primitive, const TXMLNode& node) {
        TPolygon& polygon = primitive.AddPolygon(std::make_unique<TPolygon>());
        polygon.Material = FindMaterial(node.GetProperty("mid"));
        const int layers = polygon.Material != nullptr ? polygon.Material->LayerCount() : 0;
        PrepareCoordinateNames(layers);
        for (int i = 0; i < node.ChildCount(); ++i) {
            const TXMLNode& corner = *node.Child(i);
            if (corner.Name() != "vertex") continue;
            polygon.AddVertex(primitive.FindVertex(corner.GetProperty("vid")));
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
        light.ID = node.GetProperty("id");
        light.LightType = LookUp<TLightType>(LightTypeNames, node.GetProperty("type"), "Unknown light type \"%s\".");
        light.Name = node.GetProperty("name");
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
    TMaterial* FindMaterial(const std::string& id) {
        const auto found = material_cache_.find(id);
        if (found != material_cache_.end()) return found->second;
        TMaterial* material = scene_.FindMaterial(id);
        material_cache_.emplace(id, material);
        return material;
    }

    void PrepareCoordinateNames(int layers) {
        while (static_cast<int>(u_names_.size()) < layers) {
            const std::string k = IntToStr(static_cast<std::int32_t>(u_names_.size()));
            u_names_.push_back("u" + k);
            v_names_.push_back("v" + k);
        }
    }

    TScene& scene_;
    const float scale_;
    const ProgressCallback& progress_;
    const std::int32_t text_length_;
    std::unordered_map<std::string, TMaterial*> material_cache_;
    std::vector<std::string> u_names_;  // "u0", "u1", ...
    std::vector<std::string> v_names_;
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
    std::string answer = SendHostRequest(SceneRequest());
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
