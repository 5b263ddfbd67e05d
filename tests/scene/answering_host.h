// A minimal host for the scene tests: it answers the scene request and the
// highest-identifier request with texts the test sets, can fail with an error
// code, and records what it was asked. Installed for the lifetime of a fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_link.h"

namespace quarvel::testing {

struct AnsweringHost {
    std::string scene_answer;
    std::string ids_answer;
    std::int32_t error_code = 0;
    std::vector<std::string> requests;  // one per fetch

    static AnsweringHost*& Current() {
        static AnsweringHost* current = nullptr;
        return current;
    }

    static std::int32_t QUARVEL_STDCALL Callback(HostRequest* request) {
        AnsweringHost& host = *Current();
        if (host.error_code != 0) return host.error_code;
        const std::string text = request->RequestText;
        const std::string& answer = text.find("subset=\"all\"") != std::string::npos ? host.scene_answer
                                                                                     : host.ids_answer;
        if (request->Kind == kHostSizeQuery) {
            request->AnswerSize = static_cast<std::int32_t>(answer.size());
        } else {
            host.requests.push_back(text);
            std::memcpy(request->Answer, answer.data(), answer.size());
        }
        return 0;
    }
};

class WithAnsweringHost : public ::testing::Test {
protected:
    void SetUp() override {
        AnsweringHost::Current() = &host;
        SetHostCallback(&AnsweringHost::Callback);
    }
    void TearDown() override {
        SetHostCallback(nullptr);
        AnsweringHost::Current() = nullptr;
    }

    AnsweringHost host;
};

}  // namespace quarvel::testing
