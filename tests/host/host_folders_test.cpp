// The install-directory request and the host's settings file, with a host
// that answers whatever text the test gives it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host_folders.h"
#include "host/host_link.h"
#include "package/scratch_folder.h"
#include "platform/error.h"
#include "support/test_support.h"

namespace quarvel {
namespace {

// A callback gives out one global answer text, and a callback link carries it to the folder
// functions, so each request runs through both steps of the protocol. The callback is a plain
// function pointer with no room for state, so answer, last request and error code are globals that
// the fixture resets before each test. For the texture folder, the answer names a scratch folder
// in which the settings file is then looked up.
std::string g_answer;
std::string g_lastRequest;
std::int32_t g_errorCode = 0;

std::int32_t QUARVEL_STDCALL FixedAnswerHost(HostRequest* r) {
    g_lastRequest = r->RequestText;
    // The request is noted before this return, and a nonzero code leaves AnswerSize and Answer
    // untouched.
    if (g_errorCode != 0) return g_errorCode;
    if (r->Kind == kHostSizeQuery)
        r->AnswerSize = static_cast<std::int32_t>(g_answer.size());
    else
        std::memcpy(r->Answer, g_answer.data(), g_answer.size());
    return 0;
}

class HostFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_answer.clear();
        g_lastRequest.clear();
        g_errorCode = 0;
    }
    // The qualified name is needed: inside the class, the plain name would find this member and
    // hide the free function.
    std::string GetInstallDirectory() { return quarvel::GetInstallDirectory(host); }
    std::string GetTextureFolder() { return quarvel::GetTextureFolder(host); }

    TCallbackHostLink host{&FixedAnswerHost};
};

TEST_F(HostFoldersTest, RequestTextIsExact) {
    g_answer = "<answer><installdirectory>C:\\Vorna</installdirectory></answer>";
    EXPECT_EQ(GetInstallDirectory(), "C:\\Vorna");
    // The query and the fetch both store their text here, so this compares the one sent with the
    // fetch.
    EXPECT_EQ(g_lastRequest, "<request version=\"1.6\">\r\n  <installdirectory />\r\n</request>");
}

TEST_F(HostFoldersTest, InstallDirectoryFromTheAnswer) {
    struct Case {
        const char* answer;
        const char* expected;
    };
    // The last of several matching children wins, so A then B gives B, and the element name
    // matches in any letter case.
    const Case cases[] = {
        {"<a><installdirectory>A</installdirectory><installdirectory>B</installdirectory></a>", "B"},
        {"<a><InstallDirectory>C:\\Program Files\\Vorna</InstallDirectory></a>", "C:\\Program Files\\Vorna"},
        {"  \r\n<x><other>Q</other></x>\r\n", ""},       // no such child
        {"<installdirectory>root itself</installdirectory>", ""},  // only children count
        {"<a><installdirectory>C:\\R&amp;D</installdirectory></a>", "C:\\R&D"},
        {"<!-- nothing but a comment -->", ""},               // no element: empty, no error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        g_answer = c.answer;
        EXPECT_EQ(GetInstallDirectory(), c.expected);
    }
    // Zero bytes the host left unwritten at the end are trimmed away.
    g_answer = std::string("<a><installdirectory>Z</installdirectory></a>\0\0\0", 48);
    // The text is 45 bytes of XML and three zeros, hence the explicit length of 48.
    EXPECT_EQ(GetInstallDirectory(), "Z");
}

TEST_F(HostFoldersTest, ErrorsPassThrough) {
    g_errorCode = 3;
    EXPECT_TRUE(test::Throws<Error>([&] { GetInstallDirectory(); }, "Vorna callback returned error code 3"));
    EXPECT_TRUE(test::Throws<Error>([&] { GetTextureFolder(); }, "Vorna callback returned error code 3"));
    // Without a callback the answer is empty text, which is an error, whereas a lone comment gives
    // an empty folder.
    TCallbackHostLink none(nullptr);
    EXPECT_TRUE(test::Throws<Error>([&] { quarvel::GetInstallDirectory(none); },
                                    "Could not read rootnode from xml: no data available."));
}

TEST_F(HostFoldersTest, TextureFolderFromTheHostSettingsFile) {
    struct Case {
        const char* ini;  // nullptr: no settings file
        const char* expected;
    };
    const Case cases[] = {
        {"[DIRS]\r\ntexturefiles=D:\\Maps\\Textures\\\r\n", "D:\\Maps\\Textures\\"},
        {"[Dirs]\r\nTextureFiles =  D:\\Maps\\Textures  \r\n", "D:\\Maps\\Textures"},  // kept as it is
        {"[Other]\r\ntexturefiles=X\\\r\n", ""},
        {"[Dirs]\r\nmeshfiles=X\\\r\n", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "no file");
        // A new folder for each case keeps an earlier Vorna.ini out of the case that has none.
        testing::ScratchFolder folder;
        if (c.ini) folder.Write("Vorna.ini", c.ini);
        g_answer = "<a><installdirectory>" + folder.Dir() + "</installdirectory></a>";
        EXPECT_EQ(GetTextureFolder(), c.expected);
    }
}

}  // namespace
}  // namespace quarvel
