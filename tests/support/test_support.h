// Small helpers shared by the test programs.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace quarvel::test {

// Bytes as upper-case hexadecimal pairs separated by single blanks: "01 00 FF".
inline std::string Hex(std::string_view bytes) {
    std::string out;
    char pair[4];
    for (const unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02X ", c);
        out += pair;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

// Passes when calling f throws an E whose what() is exactly message:
//     EXPECT_TRUE(Throws<EZipInvalid>([&] { archive.Load(); }, "Invalid file - not a PKZip file"));
template <typename E, typename F>
::testing::AssertionResult Throws(F&& f, std::string_view message) {
    try {
        f();
    } catch (const E& e) {
        if (std::string_view(e.what()) == message) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "threw the expected class with \"" << e.what() << "\", not \""
                                             << message << "\"";
    } catch (const std::exception& e) {
        return ::testing::AssertionFailure() << "threw another class with \"" << e.what() << "\"";
    } catch (...) {
        return ::testing::AssertionFailure() << "threw something that is not a std::exception";
    }
    return ::testing::AssertionFailure() << "threw nothing; expected \"" << message << "\"";
}

}  // namespace quarvel::test
