// The in-memory form of one scene as the host hands it over: settings,
// materials filed in categories, primitives with vertices and polygons, and
// lights. Plain data plus a few look-up and maintenance operations; it knows
// nothing of XML or of the host.
//
// Ownership: a TScene owns its materials, categories, primitives and lights; a
// category only refers to materials; a primitive owns its vertices and
// polygons; a polygon refers to vertices of its own primitive and to one
// material of the scene, and owns its UV sets, which own their coordinates; a
// light owns its position and direction. Index accessors expect
// 0 <= i < count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "scene/block_list.h"
#include "scene/scene_constants.h"
#include "scene/small_vector.h"

namespace quarvel {

// Red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
using TPackedColor = std::uint32_t;

class TMaterialLayer {
public:
    bool IsLightmap = false;  // a material's lightmap is always its last layer
    TBlendOperation Blend = TBlendOperation::Replace;
    TLayerType LayerType = TLayerType::Texture;
    std::string TextureFile;  // relative to the host's texture folder
    TPackedColor Color = 0;
};

class TMaterial {
public:
    std::string ID;
    std::string Name;
    std::string Tag;
    std::string CategoryName;
    bool Used = false;
    bool Lightmap = true;
    bool CastShadows = true;
    bool ReceiveShadows = true;

    int LayerCount() const { return static_cast<int>(layers_.size()); }
    TMaterialLayer& GetLayer(int i) const { return *layers_[static_cast<std::size_t>(i)]; }
    TMaterialLayer& AddLayer(std::unique_ptr<TMaterialLayer> layer);
    bool HasLightmapLayer() const;

private:
    std::vector<std::unique_ptr<TMaterialLayer>> layers_;
};

class TMaterialCategory {
public:
    std::string Name;

    int MaterialCount() const { return static_cast<int>(materials_.size()); }
    TMaterial& GetMaterial(int i) const { return *materials_[static_cast<std::size_t>(i)]; }
    void AddMaterial(TMaterial* material) { materials_.push_back(material); }
    // Drops the first reference to material; the material itself lives on.
    void RemoveMaterial(const TMaterial* material);

private:
    std::vector<TMaterial*> materials_;
};

class TVertex {
public:
    float X = 0;
    float Y = 0;
    float Z = 0;
    std::string ID;
};

class TUVCoordinate {
public:
    float U = 0;
    float V = 0;
};

// The texture coordinates of one polygon for one material layer, one per
// corner. Coordinates are held by value; a reference from GetCoordinate stays
// valid until the next coordinate is added.
class TUVCoordinates {
public:
    int Count() const { return static_cast<int>(coordinates_.size()); }
    // The coordinate at index i; missing ones up to i are created as (0, 0).
    TUVCoordinate& GetCoordinate(int i);
    void AddCoordinate(float u, float v) { coordinates_.push_back(TUVCoordinate{u, v}); }

private:
    scene_detail::SmallVector<TUVCoordinate, 4> coordinates_;
};

class TPolygon {
public:
    TMaterial* Material = nullptr;  // may be empty

    int VertexCount() const { return static_cast<int>(vertices_.size()); }
    // May be nullptr: a corner that named a vertex its primitive lacks.
    TVertex* GetVertex(int i) const { return vertices_[static_cast<std::size_t>(i)]; }
    void AddVertex(TVertex* vertex) { vertices_.push_back(vertex); }

    int UVSetCount() const { return static_cast<int>(uvSetCount_); }
    // UV set k belongs to layer k of the material; missing sets up to k are
    // created empty. A reference stays valid until the next set is created.
    TUVCoordinates& GetUVSet(int k);

private:
    scene_detail::SmallVector<TVertex*, 4> vertices_;
    // Materials mostly have one or two layers: up to two sets live in the
    // polygon, which spares a heap block for each of a million polygons. More
    // live in one block of exactly their number, the first two included: they
    // are created all at once, as a polygon's first corner is read.
    static constexpr std::uint32_t kSetsInPlace = 2;
    TUVCoordinates* Sets() { return uvSetCount_ > kSetsInPlace ? uvSets_.get() : setsInPlace_; }
    TUVCoordinates setsInPlace_[kSetsInPlace];
    std::unique_ptr<TUVCoordinates[]> uvSets_;  // with more than kSetsInPlace
    std::uint32_t uvSetCount_ = 0;
};

// Vertices and polygons are held by value in blocks that never move, so a
// reference to one stays valid for the primitive's life.
class TPrimitive {
public:
    TPrimitive();
    ~TPrimitive();
    TPrimitive(const TPrimitive&) = delete;
    TPrimitive& operator=(const TPrimitive&) = delete;

    std::string ID;
    std::string Name;
    TPrimitiveType PrimitiveType = TPrimitiveType::UserDefined;
    bool Visible = true;
    TSnapMethod Snap = TSnapMethod::None;
    bool AutoUV = false;
    std::string Tag;

    int VertexCount() const { return static_cast<int>(vertices_.size()); }
    TVertex& GetVertex(int i) { return vertices_[static_cast<std::size_t>(i)]; }
    const TVertex& GetVertex(int i) const { return vertices_[static_cast<std::size_t>(i)]; }
    // Appends a vertex keyed by its ID as it is now; a later change of the ID
    // does not change the key. The vertex is moved into the primitive: use
    // the reference returned.
    TVertex& AddVertex(std::unique_ptr<TVertex> vertex);
    // Appends a vertex at (0, 0, 0) with the ID id, keyed by it.
    TVertex& AddVertex(std::string_view id);
    // The vertex keyed by id, letter case ignored; among equal keys the one
    // added last. nullptr when no key matches.
    TVertex* FindVertex(std::string_view id);

    // What DecimalID(id) gives when id is no plain decimal number.
    static constexpr std::uint32_t kNotDecimal = 0xFFFFFFFFu;
    // The number id spells in plain decimal ("0", "17"; no sign, no leading
    // zero, below 10^9), or kNotDecimal: a key that may be read ahead, on
    // any thread, for the two calls below.
    static std::uint32_t DecimalID(std::string_view id);
    // AddVertex(id) and FindVertex(id), decimal being DecimalID(id).
    TVertex& AddVertex(std::string_view id, std::uint32_t decimal);
    TVertex* FindVertex(std::string_view id, std::uint32_t decimal) {
        if (keysAreIndexes_) return decimal < vertices_.size() ? &vertices_[decimal] : nullptr;
        return FindVertex(id);
    }

    int PolygonCount() const { return static_cast<int>(polygons_.size()); }
    TPolygon& GetPolygon(int i) { return polygons_[static_cast<std::size_t>(i)]; }
    const TPolygon& GetPolygon(int i) const { return polygons_[static_cast<std::size_t>(i)]; }
    // Appends the polygon, moved into the primitive: use the reference returned.
    TPolygon& AddPolygon(std::unique_ptr<TPolygon> polygon);
    TPolygon& AddPolygon();

private:
    void Keyed(const TVertex& vertex) { Keyed(vertex, DecimalID(vertex.ID)); }
    void Keyed(const TVertex& vertex, std::uint32_t decimal);
    void IndexNewVertices();
    void InsertIntoIndex(std::uint32_t vertex_index);

    scene_detail::BlockList<TVertex> vertices_;
    // Whether every key so far is its index in plain decimal, as the host
    // numbers vertices: then a look-up needs no index, and the keys are not
    // kept (keys_ stays empty until the first key that is not its index).
    bool keysAreIndexes_ = true;
    std::vector<std::string> keys_;  // keys_[i] is the key of vertices_[i]
    scene_detail::BlockList<TPolygon> polygons_;

    // Open-addressing hash index over keys_, built on the first look-up and
    // brought up to date by the next look-up after additions. Each slot holds
    // a vertex index + 1, 0 for a free slot; the table size is a power of two
    // and at most half full.
    std::vector<std::uint32_t> slots_;
    std::size_t indexedCount_ = 0;
};

class TLight {
public:
    std::string ID;
    std::string Name;
    std::string Tag;
    TLightType LightType = TLightType::Point;
    TVertex Position;   // its ID is not used
    TVertex Direction;  // its ID is not used
    TPackedColor Diffuse = 0;   // alpha byte not used
    TPackedColor Specular = 0;  // alpha byte not used
    bool Active = true;
    std::int32_t Intensity = 100;
    float AttenuationConstant = 1.0f;
    float AttenuationLinear = 0.0f;
    float AttenuationQuadratic = 3.0E-6f;  // bit pattern 0x3649539C
    std::int32_t Range = 1000;
    std::int32_t ConeInner = 0;
    std::int32_t ConeOuter = 0;
    std::int32_t ConeFalloff = 0;
};

class TScene {
public:
    TScene();
    ~TScene();
    TScene(const TScene&) = delete;
    TScene& operator=(const TScene&) = delete;

    std::string Name = "Vorna Scene";
    std::string Author;
    std::string Comments;
    TPackedColor Ambient = 0xFFFFFFFF;
    std::int32_t ShadowOpacity = 75;

    int MaterialCount() const { return static_cast<int>(materials_.size()); }
    TMaterial& GetMaterial(int i) const { return *materials_[static_cast<std::size_t>(i)]; }
    int CategoryCount() const { return static_cast<int>(categories_.size()); }
    TMaterialCategory& GetCategory(int i) const { return *categories_[static_cast<std::size_t>(i)]; }
    int PrimitiveCount() const { return static_cast<int>(primitives_.size()); }
    TPrimitive& GetPrimitive(int i) const { return *primitives_[static_cast<std::size_t>(i)]; }
    int LightCount() const { return static_cast<int>(lights_.size()); }
    TLight& GetLight(int i) const { return *lights_[static_cast<std::size_t>(i)]; }

    // Takes the material and files it under the category named by its
    // CategoryName (letter case ignored; a new category is named as this
    // material spells it). Set CategoryName before the call.
    TMaterial& AddMaterial(std::unique_ptr<TMaterial> material);
    TPrimitive& AddPrimitive(std::unique_ptr<TPrimitive> primitive);
    TLight& AddLight(std::unique_ptr<TLight> light);

    // The first material whose ID equals id exactly, or nullptr.
    TMaterial* FindMaterial(std::string_view id) const;

    // Takes the material out of its category and out of the scene and
    // destroys it; polygons that referred to it are left without material.
    // Fails with "Material category \"%s\"  not found" (changing nothing)
    // when its category is missing.
    void RemoveMaterial(TMaterial* material);

    // Removes every material flagged unused that no polygon refers to: a
    // material a polygon still needs is kept whatever the host's flag says.
    // The order of what remains is unchanged; emptied categories stay.
    void RemoveUnusedMaterials();

private:
    TMaterialCategory* FindCategory(std::string_view name) const;
    void DestroyMaterial(TMaterialCategory& category, TMaterial* material);

    std::vector<std::unique_ptr<TMaterial>> materials_;
    std::vector<std::unique_ptr<TMaterialCategory>> categories_;
    std::vector<std::unique_ptr<TPrimitive>> primitives_;
    std::vector<std::unique_ptr<TLight>> lights_;
};

}  // namespace quarvel
