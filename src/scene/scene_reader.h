// Builds a TScene from the host's answer to the scene request: the request
// goes out over the host link, and the model is built from the answer's
// elements as the parser meets them (no node tree is made of the answer; a
// failure of the model counts only once the whole answer has parsed).
// Progress runs 0-50 while the answer is parsed and 50-100 for the model, in
// step with where each element stands in the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/host_link.h"
#include "platform/progress.h"
#include "scene/scene.h"

namespace quarvel {

class TXMLSceneReader {
public:
    // Asks host for the scene; the link must outlive the reader.
    explicit TXMLSceneReader(THostLink& host);
    ~TXMLSceneReader();
    TXMLSceneReader(const TXMLSceneReader&) = delete;
    TXMLSceneReader& operator=(const TXMLSceneReader&) = delete;

    ProgressCallback OnProgress;
    // Workers that cut a large answer into pieces, scan them and read their
    // vertices and polygons: 1 (the default) reads it on the calling thread,
    // 0 one per hardware thread.
    // The scene, any failure and the progress reports are the same whatever
    // the number.
    int Jobs = 1;
    // The size of a piece; 0: the reader's own choice (see TXMLReader).
    std::size_t PieceBytes = 0;

    // Fetches and reads the whole scene; the caller owns the result. Every
    // failure is an Error with its message, and no scene is returned.
    std::unique_ptr<TScene> ReadScene();

    // Applied to vertex coordinates, light positions and ranges as they are read.
    float Scale() const { return scale_; }

private:
    void ParseProgress(std::int32_t position, std::int32_t total);

    THostLink& host_;
    const float scale_ = 1.0f;
    std::int32_t textLength_ = 0;  // from the parse progress reports
};

}  // namespace quarvel
