// The host link: the two-call protocol (size query, then fetch) through which
// request texts go to the host and answer texts come back, and THostLink, the
// object the scene reader, the scene writer and the package builder are handed
// to talk to the host.
#pragma once

#include <cstdint>
#include <functional>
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

// Sends request texts to the host and returns its raw answers.
class THostLink {
public:
    virtual ~THostLink() = default;
    // The host's answer to one request, exactly as many bytes as the host
    // reported (callers trim it before parsing). Host failures raise
    // "Vorna callback returned error code %d".
    virtual std::string Send(const std::string& request) = 0;
};

// The link over the callback the host hands to the plug-in. Without a
// callback every answer is empty, which is no error.
class TCallbackHostLink : public THostLink {
public:
    explicit TCallbackHostLink(HostCallback callback) : callback_(callback) {}
    std::string Send(const std::string& request) override;
    HostCallback Callback() const { return callback_; }

private:
    HostCallback callback_;
};

// The protocol itself, with call standing for the host: a size query, then
// (when it succeeds) a fetch into AnswerSize zero bytes plus one more, each
// call with its own heap copy of the request. A non-zero result of either
// call raises "Vorna callback returned error code %d".
std::string ExchangeWithHost(const std::function<std::int32_t(HostRequest&)>& call, const std::string& request);

// A request in the envelope every request shares: root "request" with version
// "1.6" and one empty child element for each thing asked for, in order, each
// with the attribute subset when subset is not empty.
std::string ComposeHostRequest(std::initializer_list<const char*> children, std::string_view subset = {});

}  // namespace quarvel
