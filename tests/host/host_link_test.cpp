// The callback protocol seen from the host's side: a scripted host records
// what it is handed in each call and answers as the test tells it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_link.h"
#include "platform/error.h"
#include "support/test_support.h"

namespace quarvel {
namespace {

struct SeenCall {
    std::int32_t kind;
    std::string request;
    bool answerNull;
    std::int32_t answerSize;
    bool bufferZeroed;  // all AnswerSize + 1 bytes zero on entry (fetch only)
};

struct Script {
    std::string answer;        // what the host writes in the fetch
    std::int32_t reported = 0;  // what the size query reports
    int failCall = 0;          // 1-based call that returns failCode
    std::int32_t failCode = 0;
    bool scribble = false;     // overwrite the request copy it was given
    std::int32_t fetchSize = -1;  // if >= 0, stored into AnswerSize during the fetch
    std::vector<SeenCall> calls;
};

Script* g_script = nullptr;

std::int32_t QUARVEL_STDCALL ScriptedHost(HostRequest* r) {
    Script& s = *g_script;
    SeenCall seen{r->Kind, r->RequestText, r->Answer == nullptr, r->AnswerSize, false};
    if (r->Kind == kHostFetch && r->Answer != nullptr && r->AnswerSize >= 0) {
        seen.bufferZeroed = true;
        for (std::int32_t i = 0; i <= r->AnswerSize; ++i) seen.bufferZeroed &= r->Answer[i] == 0;
    }
    s.calls.push_back(seen);
    if (static_cast<int>(s.calls.size()) == s.failCall) return s.failCode;
    if (s.scribble) std::memset(r->RequestText, 'X', std::strlen(r->RequestText));
    if (r->Kind == kHostSizeQuery) {
        r->AnswerSize = s.reported;
    } else {
        std::memcpy(r->Answer, s.answer.data(), s.answer.size());
        if (s.fetchSize >= 0) r->AnswerSize = s.fetchSize;
    }
    return 0;
}

class HostLinkTest : public ::testing::Test {
protected:
    void SetUp() override { g_script = &script; }
    void TearDown() override { g_script = nullptr; }
    std::string SendHostRequest(const std::string& request) { return link.Send(request); }

    Script script;
    TCallbackHostLink link{&ScriptedHost};
};

TEST_F(HostLinkTest, WithoutACallbackTheAnswerIsEmptyAndNoCallIsMade) {
    TCallbackHostLink none(nullptr);
    EXPECT_EQ(none.Callback(), nullptr);
    EXPECT_EQ(none.Send("<request />"), "");
    EXPECT_TRUE(script.calls.empty());
}

TEST_F(HostLinkTest, SizeQueryThenFetchWithFreshCopiesOfTheRequest) {
    script.answer = "<answer />";
    script.reported = 10;
    script.scribble = true;  // the fetch must still get the untouched text
    EXPECT_EQ(SendHostRequest("<request version=\"1.6\" />"), "<answer />");

    ASSERT_EQ(script.calls.size(), 2u);
    const SeenCall& query = script.calls[0];
    EXPECT_EQ(query.kind, 0);
    EXPECT_EQ(query.request, "<request version=\"1.6\" />");
    EXPECT_TRUE(query.answerNull);
    EXPECT_EQ(query.answerSize, 0);
    const SeenCall& fetch = script.calls[1];
    EXPECT_EQ(fetch.kind, 1);
    EXPECT_EQ(fetch.request, "<request version=\"1.6\" />");
    EXPECT_FALSE(fetch.answerNull);
    EXPECT_EQ(fetch.answerSize, 10);
    EXPECT_TRUE(fetch.bufferZeroed);
}

TEST_F(HostLinkTest, AnswerIsExactlyTheReportedSize) {
    struct Case {
        std::int32_t reported;
        std::string written;
        std::string expected;
    };
    const std::string sixty(60, 'a');
    const Case cases[] = {
        {0, "", ""},                                    // fetch still made, into one zero byte
        {-5, "", ""},                                   // a negative size is an empty answer
        {5, "hello", "hello"},
        {100, sixty, sixty + std::string(40, '\0')},    // unwritten tail stays zero
        {4, std::string("a\0b\0", 4), std::string("a\0b\0", 4)},  // zero bytes are carried
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reported);
        script = Script();
        script.reported = c.reported;
        script.answer = c.written;
        EXPECT_EQ(SendHostRequest("<r />"), c.expected);
        ASSERT_EQ(script.calls.size(), 2u);
        EXPECT_FALSE(script.calls[1].answerNull);
        EXPECT_EQ(script.calls[1].answerSize, c.reported);
        EXPECT_EQ(script.calls[1].bufferZeroed, c.reported >= 0);
    }
}

TEST_F(HostLinkTest, SizeComesFromTheQueryEvenIfTheFetchChangesIt) {
    script.reported = 3;
    script.answer = "abc";
    script.fetchSize = 1000;
    EXPECT_EQ(SendHostRequest("<r />"), "abc");
}

TEST_F(HostLinkTest, ErrorCodesOfEitherCall) {
    struct Case {
        int failCall;
        std::int32_t code;
        std::size_t callsMade;
        const char* message;
    };
    const Case cases[] = {
        {1, 7, 1, "Vorna callback returned error code 7"},  // no fetch after a failed query
        {2, -2, 2, "Vorna callback returned error code -2"},
        {2, 2147483647, 2, "Vorna callback returned error code 2147483647"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        script = Script();
        script.reported = 4;
        script.answer = "abcd";
        script.failCall = c.failCall;
        script.failCode = c.code;
        EXPECT_TRUE(test::Throws<Error>([&] { SendHostRequest("<r />"); }, c.message));
        EXPECT_EQ(script.calls.size(), c.callsMade);
    }
}

}  // namespace
}  // namespace quarvel
