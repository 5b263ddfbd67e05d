// Arbitrary bytes as the host's answer to the scene request. Every failure
// must be a quarvel::Error; a scene that was read must write a document that
// reads again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/error.h"
#include "platform/stream.h"
#include "host/host_link.h"
#include "scene/scene_reader.h"
#include "scene/scene_writer.h"
#include "scene_answer.h"

using fuzz_support::AnswerWithInput;
using fuzz_support::g_answer;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quarvel::TCallbackHostLink host(&AnswerWithInput);
    g_answer.assign(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<quarvel::TScene> scene;
    try {
        quarvel::TXMLSceneReader reader(host);
        reader.OnProgress = [](std::int32_t percent) {
            if (percent < 0 || percent > 100) std::abort();
        };
        scene = reader.ReadScene();
    } catch (const quarvel::Error&) {
        return 0;
    }

    quarvel::MemoryStream stream;
    try {
        quarvel::TXMLSceneWriter(host).WriteScene(*scene, stream);
    } catch (const quarvel::Error& e) {
        // The one refusal allowed: a text the answer carried (through an
        // entity or a raw control byte) that XML cannot hold.
        if (std::string(e.what()).find("cannot be written in XML") == std::string::npos) std::abort();
        return 0;
    }
    g_answer = stream.Bytes();
    const std::unique_ptr<quarvel::TScene> again = quarvel::TXMLSceneReader(host).ReadScene();
    if (again->MaterialCount() != scene->MaterialCount() || again->PrimitiveCount() != scene->PrimitiveCount() ||
        again->LightCount() != scene->LightCount()) {
        std::abort();
    }
    return 0;
}
