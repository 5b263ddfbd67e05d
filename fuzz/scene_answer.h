// The host of fuzz targets that read their input as the host's answer to the
// scene request: that request gets g_answer, any other the empty answer.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "host/host_link.h"

namespace fuzz_support {

inline std::string g_answer;

inline std::int32_t QUARVEL_STDCALL AnswerWithInput(quarvel::HostRequest* request) {
    const bool scene_request = std::strstr(request->RequestText, "subset=\"all\"") != nullptr;
    const std::size_t size = scene_request ? g_answer.size() : 0;
    if (request->Kind == quarvel::kHostSizeQuery) {
        request->AnswerSize = static_cast<std::int32_t>(size);
    } else if (size > 0) {
        std::memcpy(request->Answer, g_answer.data(), size);
    }
    return 0;
}

}  // namespace fuzz_support
