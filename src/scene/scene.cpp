/*
 * Builds, searches and prunes a scene held in memory. Each primitive looks its vertices up by key
 * in one of two ways: while every key spells its own index, the key is turned into a number and
 * used directly; the first other key switches the primitive for good to stored keys and a hash
 * table, which look-ups bring up to date. The scene files materials under categories by name and
 * finds the category again by that name on removal. Polygons and categories hold plain pointers to
 * materials, so both must let go of a material that is destroyed.
 */
#include "scene/scene.h"

#include <algorithm>
#include <unordered_set>

#include "platform/error.h"
#include "platform/strings.h"

namespace quarvel {

namespace {

// Vertex keys are looked up once per polygon corner, so folding and
// comparing are kept inline here.
inline unsigned char FoldCase(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Below 'A' the difference is negative and wraps to a huge unsigned value, so one comparison
    // tests both ends: 'Z' gives 25 and is folded, '[' gives 26 and is not. Bytes outside A-Z,
    // those of UTF-8 sequences included, stay as they are.
    return static_cast<unsigned>(byte - 'A') < 26u ? static_cast<unsigned char>(byte | 0x20) : byte;
}

bool SameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    }
    return true;
}

// FNV-1a over the case-folded bytes, so that keys equal up to letter case
// land in the same chain.
std::uint32_t HashKey(std::string_view key) {
    std::uint32_t hash = 2166136261u;
    for (const char c : key) {
        hash ^= FoldCase(c);
        hash *= 16777619u;
    }
    return hash;
}

Error MissingCategory(const TMaterial& material) {
    return Error("Material category \"" + material.CategoryName + "\"  not found");
}

}  // namespace

// --- TMaterial ---------------------------------------------------------------

TMaterialLayer& TMaterial::AddLayer(std::unique_ptr<TMaterialLayer> layer) {
    layers_.push_back(std::move(layer));
    return *layers_.back();
}

bool TMaterial::HasLightmapLayer() const {
    return std::any_of(layers_.begin(), layers_.end(), [](const auto& layer) { return layer->IsLightmap; });
}

// --- TMaterialCategory -------------------------------------------------------

void TMaterialCategory::RemoveMaterial(const TMaterial* material) {
    const auto it = std::find(materials_.begin(), materials_.end(), material);
    if (it != materials_.end()) materials_.erase(it);
}

// --- TUVCoordinates, TPolygon ------------------------------------------------

TUVCoordinate& TUVCoordinates::GetCoordinate(int i) {
    const auto index = static_cast<std::size_t>(i);
    // On an empty set, i = 2 makes three coordinates. The resize may move those already there,
    // which ends earlier references.
    if (coordinates_.size() <= index) coordinates_.resize(index + 1);
    return coordinates_[index];
}

TUVCoordinates& TPolygon::GetUVSet(int k) {
    const auto index = static_cast<std::uint32_t>(k);
    if (index >= uvSetCount_) {
        // An index of 2 or more means a new count above kSetsInPlace, the same test by which
        // Sets() picks the heap block. With two sets in place, k = 3 allocates four and moves the
        // two over.
        if (index >= kSetsInPlace) {
            auto grown = std::make_unique<TUVCoordinates[]>(index + 1);
            // Sets() chooses by the old count, so it is asked before uvSetCount_ changes, and the
            // sets are moved out before uvSets_ is replaced, which frees any earlier block.
            TUVCoordinates* sets = Sets();
            for (std::uint32_t i = 0; i < uvSetCount_; ++i) grown[i] = std::move(sets[i]);
            uvSets_ = std::move(grown);
        }
        uvSetCount_ = index + 1;
    }
    return Sets()[index];
}

// --- TPrimitive --------------------------------------------------------------

TPrimitive::TPrimitive() = default;

// Polygons refer to vertices, so they go first.
TPrimitive::~TPrimitive() {
    polygons_.clear();
    vertices_.clear();
}

std::uint32_t TPrimitive::DecimalID(std::string_view key) {
    // Nine digits give at most 999999999, which fits 32 bits and cannot be taken for kNotDecimal.
    // "07" is refused because it is a different key from "7" but would give the same number.
    if (key.empty() || key.size() > 9 || (key[0] == '0' && key.size() > 1)) return kNotDecimal;
    std::uint32_t value = 0;
    for (const char c : key) {
        if (c < '0' || c > '9') return kNotDecimal;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value;
}

void TPrimitive::Keyed(const TVertex& vertex, std::uint32_t decimal) {
    if (keysAreIndexes_) {
        // The vertex is already in the list, so its own index is size - 1. After "0" and "1", a
        // third key "7" gives 7 against 2: "0" and "1" are written out below, then "7" is added,
        // and keys_ again has one key per vertex.
        if (decimal == vertices_.size() - 1) return;
        // The keys so far spelt their indexes; from here on each is kept.
        keysAreIndexes_ = false;
        keys_.reserve(vertices_.size());
        for (std::size_t i = 0; i + 1 < vertices_.size(); ++i) keys_.push_back(std::to_string(i));
    }
    keys_.push_back(vertex.ID);
}

TVertex& TPrimitive::AddVertex(std::unique_ptr<TVertex> vertex) {
    TVertex& added = vertices_.emplace_back(std::move(*vertex));
    // The key is taken from the stored vertex, as the one passed in has been moved from.
    Keyed(added);
    return added;
}

TVertex& TPrimitive::AddVertex(std::string_view id) {
    TVertex& added = vertices_.emplace_back();
    added.ID = id;
    Keyed(added);
    return added;
}

TVertex& TPrimitive::AddVertex(std::string_view id, std::uint32_t decimal) {
    TVertex& added = vertices_.emplace_back();
    added.ID = id;
    Keyed(added, decimal);
    return added;
}

TPolygon& TPrimitive::AddPolygon(std::unique_ptr<TPolygon> polygon) { return polygons_.emplace_back(std::move(*polygon)); }

TPolygon& TPrimitive::AddPolygon() { return polygons_.emplace_back(); }

void TPrimitive::InsertIntoIndex(std::uint32_t vertex_index) {
    const std::string& key = keys_[vertex_index];
    const std::size_t mask = slots_.size() - 1;
    // Linear probing: the mask wraps the slot round the table, whose size is a power of two. The
    // loop ends because the table is at most half full, so a free slot is always met.
    for (std::size_t slot = HashKey(key) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = slots_[slot];
        // An equal key already indexed is replaced: the vertex added last wins.
        if (entry == 0 || SameKey(keys_[entry - 1], key)) {
            slots_[slot] = vertex_index + 1;
            return;
        }
    }
}

void TPrimitive::IndexNewVertices() {
    const std::size_t count = vertices_.size();
    if (indexedCount_ == count) return;
    // Keeps the table at most half full: 8 vertices fit 16 slots, the ninth needs 18 and so gets
    // 32. A key's slot depends on the table size, so after growing every key is entered again from
    // index 0.
    if (slots_.size() < 2 * count) {
        std::size_t size = 16;
        while (size < 2 * count) size *= 2;
        slots_.assign(size, 0);
        indexedCount_ = 0;
    }
    // Ascending order matters: of equal keys the later vertex replaces the earlier one.
    for (std::size_t i = indexedCount_; i < count; ++i) InsertIntoIndex(static_cast<std::uint32_t>(i));
    indexedCount_ = count;
}

TVertex* TPrimitive::FindVertex(std::string_view id) {
    if (keysAreIndexes_) {
        // Key i spells i: the keys are distinct, and letter case plays no part
        // in digits, so only the key spelt exactly as id can match.
        const std::uint32_t index = DecimalID(id);
        // An id that is no plain decimal gives kNotDecimal, which fails this bound just as an
        // index past the end does.
        return index < vertices_.size() ? &vertices_[index] : nullptr;
    }
    IndexNewVertices();
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = HashKey(id) & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = slots_[slot];
        // Entries are replaced but never taken out singly, so no gap opens in a chain and a free
        // slot proves the key absent.
        if (entry == 0) return nullptr;
        if (SameKey(keys_[entry - 1], id)) return &vertices_[entry - 1];
    }
}

// --- TScene ------------------------------------------------------------------

TScene::TScene() = default;

TScene::~TScene() {
    // Primitives go before the materials their polygons point to. Categories may outlast the
    // materials because destroying them does not follow their pointers.
    lights_.clear();
    primitives_.clear();
    materials_.clear();
    while (!categories_.empty()) categories_.pop_back();
}

TMaterialCategory* TScene::FindCategory(std::string_view name) const {
    for (const auto& category : categories_) {
        if (SameText(category->Name, name)) return category.get();
    }
    return nullptr;
}

TMaterial& TScene::AddMaterial(std::unique_ptr<TMaterial> material) {
    // Kept because the move below empties the unique_ptr.
    TMaterial* added = material.get();
    materials_.push_back(std::move(material));
    TMaterialCategory* category = FindCategory(added->CategoryName);
    if (category == nullptr) {
        categories_.push_back(std::make_unique<TMaterialCategory>());
        category = categories_.back().get();
        category->Name = added->CategoryName;
    }
    category->AddMaterial(added);
    return *added;
}

TPrimitive& TScene::AddPrimitive(std::unique_ptr<TPrimitive> primitive) {
    primitives_.push_back(std::move(primitive));
    return *primitives_.back();
}

TLight& TScene::AddLight(std::unique_ptr<TLight> light) {
    lights_.push_back(std::move(light));
    return *lights_.back();
}

TMaterial* TScene::FindMaterial(std::string_view id) const {
    for (const auto& material : materials_) {
        if (material->ID == id) return material.get();
    }
    return nullptr;
}

void TScene::DestroyMaterial(TMaterialCategory& category, TMaterial* material) {
    // The category lets go first, so it never holds a pointer to a destroyed material. Polygon
    // references are the caller's to deal with.
    category.RemoveMaterial(material);
    const auto it = std::find_if(materials_.begin(), materials_.end(),
                                 [material](const auto& owned) { return owned.get() == material; });
    if (it != materials_.end()) materials_.erase(it);
}

void TScene::RemoveMaterial(TMaterial* material) {
    // Looked up before anything is altered, so a throw leaves the scene as it was. CategoryName
    // must still name the category the material was filed under.
    TMaterialCategory* category = FindCategory(material->CategoryName);
    if (category == nullptr) throw MissingCategory(*material);
    // No polygon may keep a reference to a destroyed material.
    for (const auto& primitive : primitives_) {
        for (int p = 0; p < primitive->PolygonCount(); ++p) {
            TPolygon& polygon = primitive->GetPolygon(p);
            if (polygon.Material == material) polygon.Material = nullptr;
        }
    }
    DestroyMaterial(*category, material);
}

// Gathers the materials in use in one pass over the polygons, where RemoveMaterial would scan them
// all again for each removal. What is destroyed here has no polygon referring to it, so no
// reference needs clearing.
void TScene::RemoveUnusedMaterials() {
    std::unordered_set<const TMaterial*> referenced;
    for (const auto& primitive : primitives_) {
        for (int p = 0; p < primitive->PolygonCount(); ++p) {
            const TMaterial* material = primitive->GetPolygon(p).Material;
            if (material != nullptr) referenced.insert(material);
        }
    }
    // Runs backwards because erasing shifts only later materials, which have been examined: with
    // four, erasing 2 moves 3 into its place and the loop goes on to 1.
    for (int i = MaterialCount() - 1; i >= 0; --i) {
        TMaterial* material = materials_[static_cast<std::size_t>(i)].get();
        if (material->Used || referenced.count(material) != 0) continue;
        TMaterialCategory* category = FindCategory(material->CategoryName);
        // Unlike in RemoveMaterial, a throw here can come after other materials have been removed,
        // and those stay removed.
        if (category == nullptr) throw MissingCategory(*material);
        DestroyMaterial(*category, material);
    }
}

}  // namespace quarvel
