// The enumerations that the host's scene answer and the package's scene
// document spell as words, with their text tables. An enumerator's ordinal is
// the index of its word in the table; words compare exactly (case matters).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace quarvel {

enum class TLayerType : std::uint8_t { Texture = 0, Color = 1 };

enum class TBlendOperation : std::uint8_t { Ignore = 0, Replace = 1, Add = 2, Modulate = 3, AlphaBlend = 4 };

enum class TPrimitiveType : std::uint8_t {
    Rectangle = 0,
    Cube = 1,
    Pyramid = 2,
    Cylinder = 3,
    Polyline = 4,
    Vertice = 5,
    Sphere = 6,
    Torus = 7,
    Plane = 8,
    UserDefined = 9,
    Prefab = 10,
    Undefined = 11,
    Grid = 12,
    PointLight = 13,
    DirectionalLight = 14,
    SpotLight = 15,
    Primitive = 16,
    Light = 17,
    Ellipse = 18,
    Text = 19,
};

enum class TSnapMethod : std::uint8_t { None = 0, Vertex = 1, Center = 2, Location = 3 };

enum class TLightType : std::uint8_t { Point = 0, Directional = 1, Spot = 2 };

inline constexpr std::array<std::string_view, 2> LayerTypeNames = {"texture", "color"};

// Not an entry of LayerTypeNames: the documents use it for a texture layer
// that is its material's lightmap.
inline constexpr std::string_view LightmapLayerName = "lightmap";

inline constexpr std::array<std::string_view, 5> BlendOperationNames = {
    "ignore", "replace", "add", "modulate", "alphablend"};

inline constexpr std::array<std::string_view, 20> PrimitiveTypeNames = {
    "rectangle", "cube",      "pyramid",    "cylinder",         "polyline",
    "vertice",   "sphere",    "torus",      "plane",            "userdefined",
    "prefab",    "undefined", "grid",       "pointlight",       "directionalLight",
    "spotlight", "primitive", "light",      "ellipse",          "text"};

inline constexpr std::array<std::string_view, 4> SnapMethodNames = {"none", "vertex", "center", "location"};

inline constexpr std::array<std::string_view, 3> LightTypeNames = {"point", "directional", "spot"};

// Index of the first entry equal to text, or -1.
int IndexOfName(std::span<const std::string_view> table, std::string_view text);

// The word of an ordinal. An ordinal outside the table (only possible through
// a cast) fails with an Error instead of reading past the table.
std::string_view NameOf(std::span<const std::string_view> table, std::size_t ordinal);

}  // namespace quarvel
