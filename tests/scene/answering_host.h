// A minimal host for the scene tests: it answers the scene request and the
// highest-identifier request with texts the test sets, can fail with an error
// code, and records what it was asked. The fixture hands it to the reader and
// writer as their host link.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/host_link.h"

namespace quarvel::testing {

struct AnsweringHost : THostLink {
    std::string scene_answer;
    std::string ids_answer;
    std::int32_t error_code = 0;
    std::vector<std::string> requests;  // one per fetch

    std::string Send(const std::string& request) override {
        return ExchangeWithHost([this](HostRequest& record) { return Answer(record); }, request);
    }

    std::int32_t Answer(HostRequest& request) {
        if (error_code != 0) return error_code;
        const std::string text = request.RequestText;
        const std::string& answer = text.find("subset=\"all\"") != std::string::npos ? scene_answer : ids_answer;
        if (request.Kind == kHostSizeQuery) {
            request.AnswerSize = static_cast<std::int32_t>(answer.size());
        } else {
            requests.push_back(text);
            std::memcpy(request.Answer, answer.data(), answer.size());
        }
        return 0;
    }
};

class WithAnsweringHost : public ::testing::Test {
protected:
    AnsweringHost host;
};

}  // namespace quarvel::testing
