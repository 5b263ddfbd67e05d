// Writes a TScene as the package's scene document. Before writing it gives an
// identifier to every material, primitive, vertex and light that has none,
// numbering new materials, primitives and lights above the highest
// identifiers the host reports as in use.
#pragma once

#include <cstdint>

#include "host/host_link.h"
#include "platform/stream.h"
#include "scene/scene.h"

namespace quarvel {

// The highest identifiers the host has in use, per kind.
struct THighestIDs {
    std::int32_t Materials = 0;
    std::int32_t Primitives = 0;
    std::int32_t Lights = 0;
};

class TXMLSceneWriter {
public:
    // Asks host for its highest identifiers; the link must outlive the writer.
    explicit TXMLSceneWriter(THostLink& host) : host_(host) {}

    // Fills in missing identifiers in scene (it stays changed), then writes
    // the document into stream from its current position. Missing UV sets and
    // coordinates are created on the way and stay in the scene.
    void WriteScene(TScene& scene, Stream& stream);
    // The second step of WriteScene alone: writes the document of the scene as
    // it stands, without asking the host. The bytes depend on the scene only.
    void WriteDocument(TScene& scene, Stream& stream);

    // Asks the host; an empty answer, or one holding no element, gives all 0.
    THighestIDs QueryHighestIDs();
    void AssignMissingIDs(TScene& scene);

    // Workers that write the vertices and polygons of a large scene in
    // pieces: 1 (the default) writes everything on the calling thread, 0 one
    // per hardware thread. The document, and any failure with what was
    // written before it, are the same whatever the number (after a failure,
    // pieces beyond it may have had their missing UV sets created).
    int Jobs = 1;
    // The vertices or polygons of one piece; 0 (the default) 8192 vertices or
    // 2048 polygons, and only for a scene of 32768 and more together. Any
    // other number cuts a scene of any size (tests cut tiny pieces).
    int PieceItems = 0;

    // Multiplies vertex coordinates as they are written.
    float Scale() const { return scale_; }

private:
    THostLink& host_;
    const float scale_ = 1.0f;
};

}  // namespace quarvel
