#include "host/host_link.h"

#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/error.h"
#include "platform/large_pages.h"
#include "xml/xml_writer.h"

namespace quarvel {

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(HostRequest) == 16, "the host expects a 16-byte record");
static_assert(offsetof(HostRequest, Kind) == 0);
static_assert(offsetof(HostRequest, RequestText) == 4);
static_assert(offsetof(HostRequest, Answer) == 8);
static_assert(offsetof(HostRequest, AnswerSize) == 12);
#endif

namespace {

// Each call gets its own heap copy of the request: the host may keep the
// pointer only for the duration of that call, and may scribble on it.
std::unique_ptr<char[]> CopyRequest(const std::string& request) {
    auto copy = std::make_unique<char[]>(request.size() + 1);
    std::memcpy(copy.get(), request.data(), request.size());
    copy[request.size()] = '\0';
    return copy;
}

std::int32_t CallHost(const std::function<std::int32_t(HostRequest&)>& call, HostRequest& record,
                      const std::string& request) {
    std::unique_ptr<char[]> copy = CopyRequest(request);
    record.RequestText = copy.get();
    const std::int32_t result = call(record);
    record.RequestText = nullptr;
    return result;
}

}  // namespace

std::string ExchangeWithHost(const std::function<std::int32_t(HostRequest&)>& call, const std::string& request) {
    HostRequest record{};
    record.Kind = kHostSizeQuery;
    record.Answer = nullptr;
    record.AnswerSize = 0;
    std::int32_t result = CallHost(call, record, request);
    if (result != 0) throw Error(Format("Vorna callback returned error code %d", result));

    // A size of 0 or less still gets a fetch call, with a buffer of a single
    // zero byte: the host never sees a null Answer in a fetch.
    const std::size_t size = record.AnswerSize > 0 ? static_cast<std::size_t>(record.AnswerSize) : 0;
    // The answer is fetched straight into the string that is returned: one
    // zero byte beyond the reported size, cut off afterwards.
    std::string answer;
    answer.reserve(size + 1);
    AdviseLargePages(answer.data(), size + 1);
    answer.assign(size + 1, '\0');
    record.Kind = kHostFetch;
    record.Answer = answer.data();
    result = CallHost(call, record, request);
    if (result != 0) throw Error(Format("Vorna callback returned error code %d", result));

    answer.resize(size);
    return answer;
}

std::string TCallbackHostLink::Send(const std::string& request) {
    if (callback_ == nullptr) return std::string();
    const HostCallback callback = callback_;
    return ExchangeWithHost([callback](HostRequest& record) { return callback(&record); }, request);
}

std::string ComposeHostRequest(std::initializer_list<const char*> children, std::string_view subset) {
    TXMLStringWriter writer;
    writer.WriteDeclaration = false;
    writer.OpenTag("request");
    writer.AddProperty("version", "1.6");
    for (const char* child : children) {
        writer.OpenTag(child);
        if (!subset.empty()) writer.AddProperty("subset", subset);
        writer.CloseTag(child);
    }
    writer.CloseTag("request");
    return writer.GetText();
}

}  // namespace quarvel
