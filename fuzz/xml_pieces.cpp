// The reader with the text scanned in pieces on workers against the reader on
// one thread. The first byte chooses the piece size (1 to 64 bytes) and the
// workers (2 to 5); the rest is the text. Both give the same tree, positions
// included, with the same progress reports, or the same message. Read as the
// host's answer to the scene request, where the workers also build vertices
// and polygons (or the one thread, in pieces, for the most workers), both
// give the same scene (as the writer writes it), the same progress, or the
// same message.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host_link.h"
#include "platform/error.h"
#include "platform/stream.h"
#include "same_tree.h"
#include "scene_answer.h"
#include "scene/scene_reader.h"
#include "scene/scene_writer.h"
#include "xml/xml_reader.h"

namespace {

using quarvel::TXMLNode;

struct Outcome {
    std::unique_ptr<TXMLNode> root;
    std::string message;
    std::vector<std::int32_t> progress;  // position, total, position, total, ...
};

Outcome Read(const std::string& text, int jobs, std::size_t piece_bytes) {
    Outcome outcome;
    quarvel::TXMLStringReader reader(text);
    reader.Jobs = jobs;
    reader.PieceBytes = piece_bytes;
    reader.OnParseProgress = [&outcome](std::int32_t position, std::int32_t total) {
        outcome.progress.push_back(position);
        outcome.progress.push_back(total);
    };
    try {
        outcome.root = reader.GetRootNode();
    } catch (const quarvel::Error& e) {
        outcome.message = e.what();
    }
    return outcome;
}

struct SceneOutcome {
    std::string document;  // or the message
    std::vector<std::int32_t> progress;
};

SceneOutcome ReadScene(int jobs, std::size_t piece_bytes) {
    SceneOutcome outcome;
    quarvel::TCallbackHostLink host(&fuzz_support::AnswerWithInput);
    try {
        quarvel::TXMLSceneReader reader(host);
        reader.Jobs = jobs;
        reader.PieceBytes = piece_bytes;
        reader.OnProgress = [&outcome](std::int32_t percent) { outcome.progress.push_back(percent); };
        const std::unique_ptr<quarvel::TScene> scene = reader.ReadScene();
        quarvel::MemoryStream document;
        quarvel::TXMLSceneWriter(host).WriteDocument(*scene, document);
        outcome.document = document.Bytes();
    } catch (const quarvel::Error& e) {
        outcome.document = std::string("failed: ") + e.what();
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece_bytes = 1 + data[0] % 64;
    const int jobs = 2 + data[0] / 64;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const Outcome alone = Read(text, 1, 0);
    const Outcome pieces = Read(text, jobs, piece_bytes);
    if (pieces.message != alone.message || pieces.progress != alone.progress) __builtin_trap();
    if (static_cast<bool>(pieces.root) != static_cast<bool>(alone.root)) __builtin_trap();
    using fuzz_support::Positions;
    if (alone.root && !fuzz_support::SameTree(*alone.root, *pieces.root, Positions::Compared)) __builtin_trap();

    fuzz_support::g_answer = text;
    const SceneOutcome scene_alone = ReadScene(1, 0);
    // Five workers for the tree: the scene read in pieces on the one thread.
    const SceneOutcome scene_pieces = ReadScene(jobs == 5 ? 1 : jobs, piece_bytes);
    if (scene_pieces.document != scene_alone.document || scene_pieces.progress != scene_alone.progress) {
        __builtin_trap();
    }
    return 0;
}
