// The host link: the one callback the host hands over, and the two-call protocol
// (size query, then fetch) through which request texts go to the host and
// answer texts come back.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#if defined(_WIN32) && !defined(_WIN64)
#define QUARVEL_STDCALL __stdcall
#else
#define QUARVEL_STDCALL
#endif

namespace quarvel {

// The record passed to the host on every call. On 32-bit Windows its layout is
// shared with the host: 16 bytes, little-endian, 32-bit pointers, these offsets.
struct HostRequest {
    std::int32_t Kind;        // 0 = size query, 1 = fetch
    char* RequestText;        // a zero-terminated copy of the request, valid during the call
    char* Answer;             // size query: null; fetch: AnswerSize zero bytes plus one more
    std::int32_t AnswerSize;  // size query: the host stores its answer's length here
};

enum : std::int32_t { kHostSizeQuery = 0, kHostFetch = 1 };

// 0 for success, any other value is an error code of the host.
using HostCallback = std::int32_t(QUARVEL_STDCALL*)(HostRequest* request);

// The stored callback: null until the host sets one; replaced by each later call.
void SetHostCallback(HostCallback callback);
HostCallback GetHostCallback();

// Sends one request through the stored callback and returns the raw answer,
// exactly as many bytes as the host reported. No callback: the empty answer.
// A non-zero result raises "Vorna callback returned error code %d".
std::string SendHostRequest(const std::string& request);

// A request in the envelope every request shares: root "request" with version
// "1.6" and one empty child element for each thing asked for, in order, each
// with the attribute subset when subset is not empty.
std::string ComposeHostRequest(std::initializer_list<const char*> children, std::string_view subset = {});

}  // namespace quarvel
