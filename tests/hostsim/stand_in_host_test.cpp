// The file-backed stand-in host, driven through the callback the host protocol
// uses, and as a host link of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host_link.h"
#include "hostsim/stand_in_host.h"
#include "package/scratch_folder.h"
#include "platform/error.h"
#include "platform/strings.h"
#include "support/test_support.h"
#include "xml/xml_reader.h"

namespace quarvel {
namespace {

const char kSceneRequest[] =
    "<request version=\"1.6\">\r\n  <materials subset=\"all\" />\r\n  <primitives subset=\"all\" />\r\n"
    "  <lights subset=\"all\" />\r\n</request>";
const char kIdsRequest[] =
    "<request version=\"1.6\">\r\n  <primitives subset=\"none\" />\r\n  <materials subset=\"none\" />\r\n"
    "  <lights subset=\"none\" />\r\n</request>";
const char kInstallRequest[] = "<request version=\"1.6\">\r\n  <installdirectory />\r\n</request>";

// The highest identifiers here are material 12, primitive 30 and light 5. The vertex carries 999
// to show that identifiers of other elements are not counted.
const char kScene[] =
    "<answer><materials><category name=\"c\">"
    "<material id=\"4\" name=\"a\" used=\"true\" /><material id=\"12\" name=\"b\" used=\"true\" />"
    "</category></materials><primitives><primitive id=\"30\" name=\"p\"><vertices>"
    "<vertex id=\"999\" x=\"0\" y=\"0\" z=\"0\" /></vertices></primitive></primitives>"
    "<lights><light id=\"5\" /></lights></answer>";

// The children of an answer as name=highestID pairs, in order.
std::string HighestOf(const std::string& answer) {
    TXMLStringReader reader(Trim(answer));
    std::unique_ptr<TXMLNode> root = reader.GetRootNode();
    std::string result;
    // Without a root the result is empty. Each pair ends in a blank, so the expected texts do too.
    for (int i = 0; root && i < root->ChildCount(); ++i)
        result += root->Child(i)->Name() + "=" + root->Child(i)->GetProperty("highestID") + " ";
    return result;
}

TEST(ScanHighestIDs, DecimalIdsOfTheThreeKinds) {
    struct Case {
        const char* text;
        HighestIDs expected;
    };
    const Case cases[] = {
        {kScene, {12, 30, 5}},
        {"", {0, 0, 0}},
        {"<materials id=\"50\"><material ID='7' /><MATERIAL id=\"9\"/></materials>", {9, 0, 0}},
        {"<material id=\"x1\" /><material id=\"0x40\" /><material id=\"-3\" /><material id=\"\" />", {0, 0, 0}},
        {"<material id=\"99999999999\" /><material id=\"2147483647\" />", {2147483647, 0, 0}},
        {"<!-- <light id=\"70\" /> --><light name=\"a>b\" id=\"8\" />", {0, 0, 8}},
        {"<primitive name=\"q\" id = \"3\"><vertex id=\"800\" /></primitive><lights id=\"9\" />", {0, 3, 0}},
        {"<light id=\"4", {0, 0, 0}},  // cut short: nothing read, no overrun
        // Other elements: a value is quoted only after "=", and may hold ">".
        {"<a b=\"x><light id='60'/>\" c = 'y>' d=e\"f>\" ><light id=\"2\" />", {0, 0, 2}},
        // Places where pieces may end, in a comment, a value and CDATA.
        {"<a>\r\n<!-- <light id=\"70\">\r\n --><light name=\"a>\r\nb\" id=\"8\">\r\n<![CDATA[ <light id=\"90\">\r\n]]>"
         "<primitive id=\"6\" />\r\n<material id=\"5\">\r\n",
         {5, 6, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        HighestIDs ids = ScanHighestIDs(c.text);
        EXPECT_EQ(ids.Materials, c.expected.Materials);
        EXPECT_EQ(ids.Primitives, c.expected.Primitives);
        EXPECT_EQ(ids.Lights, c.expected.Lights);
        // In pieces on workers, wherever they end.
        for (std::size_t piece = 1; piece < 40; ++piece) {
            ids = ScanHighestIDs(c.text, 3, piece);
            EXPECT_EQ(ids.Materials, c.expected.Materials) << "pieces of " << piece;
            EXPECT_EQ(ids.Primitives, c.expected.Primitives) << "pieces of " << piece;
            EXPECT_EQ(ids.Lights, c.expected.Lights) << "pieces of " << piece;
        }
    }
}

class StandInHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        host.SetSceneAnswer(kScene);
        // The ampersand has to be escaped in the XML answer, and must come back as a plain one
        // when that answer is parsed.
        host.SetInstallDirectory("C:\\R&D\\Vorna");
    }
    std::string SendHostRequest(const std::string& request) { return link.Send(request); }
    std::string ErrorOf(const std::string& request) {
        try {
            SendHostRequest(request);
        } catch (const Error& e) {
            return e.what();
        }
        // A text of its own, so that a missing exception is plain to see in a failed comparison.
        return "no error";
    }

    StandInHost host;
    // Declared after the host, so it is destroyed first and the host is no longer current when it
    // goes.
    ScopedHostInstall installed{host};
    // The callback, as a plug-in library is handed it.
    TCallbackHostLink link{&StandInHost::Callback};
};

TEST_F(StandInHostTest, AnswersTheThreeRequests) {
    EXPECT_EQ(SendHostRequest(kSceneRequest), kScene);

    std::string install = SendHostRequest(kInstallRequest);
    TXMLStringReader reader(install);
    std::unique_ptr<TXMLNode> root = reader.GetRootNode();
    ASSERT_TRUE(root);
    ASSERT_EQ(root->ChildCount(), 1);
    EXPECT_EQ(root->Child(0)->Name(), "installdirectory");
    EXPECT_EQ(root->Child(0)->Text(), "C:\\R&D\\Vorna");

    // The answer follows the order of the request, which asks for primitives before materials.
    EXPECT_EQ(HighestOf(SendHostRequest(kIdsRequest)), "primitives=30 materials=12 lights=5 ");
    // Values set by hand replace the scanned ones. They are given as materials, primitives,
    // lights, so 200 comes first in the answer.
    host.SetHighestIDs({100, 200, 300});
    EXPECT_EQ(HighestOf(SendHostRequest(kIdsRequest)), "primitives=200 materials=100 lights=300 ");

    // A request for something unknown, or with no element at all, gets an empty answer and no
    // error.
    EXPECT_EQ(SendHostRequest("<request version=\"1.6\"><weather /></request>"), "");
    EXPECT_EQ(SendHostRequest("<!-- no element -->"), "");
}

TEST_F(StandInHostTest, AsAHostLinkItAnswersAndMisbehavesAsThroughTheCallback) {
    EXPECT_EQ(host.Send(kSceneRequest), SendHostRequest(kSceneRequest));
    // One request by each route, with a query and a fetch for each, makes four calls in one log.
    ASSERT_EQ(host.Calls().size(), 4u);
    EXPECT_EQ(host.Calls()[0].Kind, kHostSizeQuery);
    EXPECT_EQ(host.Calls()[1].Kind, kHostFetch);
    // Counting starts here: four calls are logged already, yet 2 means the fetch of the next
    // request.
    host.FailOnCall(2, 9);
    EXPECT_TRUE(test::Throws<Error>([&] { host.Send(kSceneRequest); }, "Vorna callback returned error code 9"));
}

TEST_F(StandInHostTest, HandsTheSceneOverOnce) {
    host.SetHandOverScene(true);
    // A size query alone keeps it.
    EXPECT_EQ(host.AnswerFor(kSceneRequest), kScene);
    // Send makes both the query and the fetch, and it is the fetch that gives the scene away.
    EXPECT_EQ(host.Send(kSceneRequest), kScene);
    EXPECT_EQ(host.SceneAnswer(), "");
    EXPECT_EQ(host.Send(kSceneRequest), "");
    // Its identifiers were taken before it went.
    EXPECT_EQ(HighestOf(host.Send(kIdsRequest)), "primitives=30 materials=12 lights=5 ");
}

// A scene of a few megabytes: its identifiers are scanned for on a worker, and
// Send hands the text itself over after the two calls of the protocol.
TEST(StandInHostLarge, HandsALargeSceneOverWithTheIdentifiersScannedAside) {
    std::string scene = "<answer><materials><category name=\"c\"><material id=\"17\" name=\"m\" /></category>"
                        "</materials><primitives>";
    for (int i = 1; scene.size() < (3u << 20); ++i) {
        scene += "<primitive id=\"" + std::to_string(i) + "\" name=\"p\"><vertices><vertex id=\"0\" x=\"1\" "
                 "y=\"2\" z=\"3\" /></vertices></primitive>";
    }
    scene += "</primitives><lights><light id=\"6\" /></lights></answer>";
    const HighestIDs expected = ScanHighestIDs(scene);
    ASSERT_GT(expected.Primitives, 1000);

    for (const bool explicitIds : {false, true}) {
        StandInHost host;
        host.SetSceneAnswer(scene);
        host.SetHandOverScene(true);
        if (explicitIds) host.SetHighestIDs({1, 2, 3});
        EXPECT_EQ(host.Send(kSceneRequest), scene);
        ASSERT_EQ(host.Calls().size(), 2u);
        EXPECT_EQ(host.Calls()[0].Kind, kHostSizeQuery);
        EXPECT_TRUE(host.Calls()[0].AnswerNull);
        EXPECT_EQ(host.Calls()[1].Kind, kHostFetch);
        EXPECT_FALSE(host.Calls()[1].AnswerNull);
        EXPECT_EQ(host.Calls()[1].AnswerSize, static_cast<std::int32_t>(scene.size()));
        EXPECT_EQ(host.Calls()[1].RequestText, kSceneRequest);
        EXPECT_EQ(host.SceneAnswer(), "");
        const HighestIDs ids = host.GetHighestIDs();
        EXPECT_EQ(ids.Materials, explicitIds ? 1 : expected.Materials);
        EXPECT_EQ(ids.Primitives, explicitIds ? 2 : expected.Primitives);
        EXPECT_EQ(ids.Lights, explicitIds ? 3 : expected.Lights);
    }

    // A fetch told to fail fails as through the callback, and keeps the scene.
    StandInHost host;
    host.SetSceneAnswer(scene);
    host.SetHandOverScene(true);
    host.FailOnCall(2, 5);
    EXPECT_TRUE(test::Throws<Error>([&] { host.Send(kSceneRequest); }, "Vorna callback returned error code 5"));
    EXPECT_EQ(host.SceneAnswer(), scene);
    // A scene replaced while its scan runs is scanned anew.
    host.SetSceneAnswer(scene + "<material id=\"99999999\" />");
    EXPECT_EQ(host.GetHighestIDs().Materials, 99999999);
}

TEST_F(StandInHostTest, RecordsEveryCall) {
    SendHostRequest(kInstallRequest);
    const auto& calls = host.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Kind, kHostSizeQuery);
    EXPECT_TRUE(calls[0].AnswerNull);
    EXPECT_EQ(calls[0].AnswerSize, 0);
    EXPECT_EQ(calls[1].Kind, kHostFetch);
    EXPECT_FALSE(calls[1].AnswerNull);
    EXPECT_GT(calls[1].AnswerSize, 0);
    EXPECT_EQ(calls[0].RequestText, kInstallRequest);
    EXPECT_EQ(calls[1].RequestText, kInstallRequest);
}

TEST_F(StandInHostTest, Misbehaves) {
    host.FailOnCall(1, 7);
    EXPECT_EQ(ErrorOf(kSceneRequest), "Vorna callback returned error code 7");
    // The failed query is logged as well, and no fetch follows it.
    EXPECT_EQ(host.Calls().size(), 1u);

    host.ClearCalls();
    host.FailOnCall(4, 42);  // the fetch of the second request
    EXPECT_EQ(SendHostRequest(kSceneRequest), kScene);
    EXPECT_EQ(ErrorOf(kSceneRequest), "Vorna callback returned error code 42");

    // Calls count from 1, so call number 0 turns the failure off.
    host.FailOnCall(0, 0);
    // The host reports 40 bytes more than it writes. The link's buffer starts out zeroed, so the
    // surplus arrives as zero bytes, which Trim removes.
    host.SetOverReport(40);
    std::string answer = SendHostRequest(kSceneRequest);
    EXPECT_EQ(answer, std::string(kScene) + std::string(40, '\0'));
    EXPECT_EQ(Trim(answer), kScene);

    // A request it cannot read is an internal failure: code -1, never an
    // exception through the callback.
    host.SetOverReport(0);
    EXPECT_EQ(ErrorOf("<request><unclosed"), "Vorna callback returned error code -1");
    // The callback can return just a number, so the reason for the -1 is kept here.
    EXPECT_FALSE(host.LastError().empty());
}

TEST_F(StandInHostTest, OneCurrentHostRestoredAfterAScope) {
    EXPECT_EQ(StandInHost::Current(), &host);
    {
        StandInHost other;
        other.SetInstallDirectory("D:\\Other");
        // Declared after the other host, so it puts the fixture's host back before that one is
        // destroyed.
        ScopedHostInstall inner(other);
        EXPECT_EQ(StandInHost::Current(), &other);
        // The link is still the fixture's: the callback looks up the current host when it is
        // called.
        EXPECT_NE(SendHostRequest(kInstallRequest).find("D:\\Other"), std::string::npos);
    }
    EXPECT_EQ(StandInHost::Current(), &host);
    EXPECT_EQ(SendHostRequest(kSceneRequest), kScene);

    host.Uninstall();
    EXPECT_EQ(StandInHost::Current(), nullptr);
    // The bare callback with no current host answers with an error code.
    EXPECT_EQ(ErrorOf(kSceneRequest), "Vorna callback returned error code -1");
}

TEST(StandInHostFile, LoadsTheSceneFileOrFailsWithTheOpenError) {
    testing::ScratchFolder folder;
    StandInHost host;
    const std::string bytes = std::string("<a>\0\xff</a>", 9);
    host.LoadSceneFile(folder.Write("scene.xml", bytes));
    EXPECT_EQ(host.SceneAnswer(), bytes);
    host.LoadSceneFile(folder.Write("empty.xml", ""));
    EXPECT_EQ(host.SceneAnswer(), "");
    EXPECT_EQ(host.GetHighestIDs().Materials, 0);
    for (const std::string& unreadable : {folder.Path("missing.xml"), folder.Path("")}) {
        EXPECT_TRUE(test::Throws<Error>([&] { host.LoadSceneFile(unreadable); }, "Cannot open file " + unreadable));
    }
}

// A large file is read in pieces on workers, which scan their pieces for the
// identifiers as they go: wherever a piece ends (in a comment, a value, a tag,
// CDATA), the identifiers are those of a scan of the whole text.
TEST(StandInHostFile, ALargeFileReadInPiecesHasTheIdentifiersOfTheWholeText) {
    const std::string line = "<vertex id=\"123456\" x=\"1\" />\r\n";
    const std::string snippets[] = {
        "<!-- <light id=\"70\">\r\n<material id=\"71\">\r\n -->\r\n",
        "<material name=\"a>\r\nb\" id=\"72\">\r\n",
        "<![CDATA[ <light id=\"74\">\r\n ]]>\r\n",
        "<primitive\r\n id=\"73\">\r\n",
    };
    testing::ScratchFolder folder;
    for (std::size_t before = 0; before < 60; before += 7) {
        SCOPED_TRACE(before);
        std::string text = "<answer>\r\n";
        // A snippet across each place where a piece of 1, 2, 4 or 8 MB ends.
        for (int mb = 1; mb <= 16; ++mb) {
            const std::size_t end = (std::size_t{1} << 20) * static_cast<std::size_t>(mb) - before;
            while (text.size() + line.size() < end) text += line;
            text.append(end - text.size(), ' ');
            text += snippets[static_cast<std::size_t>(mb) % std::size(snippets)];
        }
        text += "<light id=\"9\" /></answer>";
        StandInHost host;
        std::vector<std::int64_t> told;
        host.LoadSceneFile(folder.Write("scene.xml", text), [&](std::int64_t read) { told.push_back(read); });
        ASSERT_TRUE(host.SceneAnswer() == text);
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
        EXPECT_EQ(told.back(), static_cast<std::int64_t>(text.size()));
        const HighestIDs ids = host.GetHighestIDs();
        EXPECT_EQ(ids.Materials, 72);
        EXPECT_EQ(ids.Primitives, 73);
        EXPECT_EQ(ids.Lights, 9);
    }
}

// A file that grows while it is read is read to its new end; one that shrinks
// up to where it ends (what was read before it shrank may stay). Either way
// the identifiers are those of the text read.
TEST(StandInHostFile, AFileThatChangesSizeWhileReadGivesWhatWasRead) {
    testing::ScratchFolder folder;
    std::string text;
    for (int i = 1; text.size() < (20u << 20); ++i) text += "<primitive id=\"" + std::to_string(i) + "\" />\r\n";
    const std::string name = folder.Write("scene.xml", text);
    const std::string more = "<material id=\"5\" />";
    StandInHost host;
    bool changed = false;
    host.LoadSceneFile(name, [&](std::int64_t) {
        if (!std::exchange(changed, true)) std::ofstream(name, std::ios::binary | std::ios::app) << more;
    });
    EXPECT_TRUE(host.SceneAnswer() == text + more);
    EXPECT_EQ(host.GetHighestIDs().Materials, 5);

    folder.Write("scene.xml", text);
    changed = false;
    const std::size_t shrunk = text.size() / 3 + 5;
    host.LoadSceneFile(name, [&](std::int64_t) {
        if (!std::exchange(changed, true)) std::filesystem::resize_file(name, shrunk);
    });
    const std::string& read = host.SceneAnswer();
    ASSERT_GE(read.size(), shrunk);
    EXPECT_TRUE(text.compare(0, read.size(), read) == 0);
    const HighestIDs ids = host.GetHighestIDs();
    EXPECT_EQ(ids.Primitives, ScanHighestIDs(read).Primitives);
}

TEST(StandInHostFile, TellsTheBytesReadAsItGoes) {
    testing::ScratchFolder folder;
    std::string bytes(20u << 20, 'v');
    bytes[123] = '\0';
    StandInHost host;
    std::vector<std::int64_t> told;
    host.LoadSceneFile(folder.Write("scene.xml", bytes), [&](std::int64_t read) { told.push_back(read); });
    EXPECT_TRUE(host.SceneAnswer() == bytes);
    ASSERT_GE(told.size(), 3u);  // pieces of a few megabytes
    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
    EXPECT_EQ(told.back(), static_cast<std::int64_t>(bytes.size()));
    // What the caller throws stops the reading, and the old answer stays.
    host.SetSceneAnswer(kScene);
    EXPECT_THROW(host.LoadSceneFile(folder.Path("scene.xml"), [](std::int64_t) { throw Error("stop"); }), Error);
    EXPECT_EQ(host.SceneAnswer(), kScene);
}

TEST(StandInHostFile, ReadsAPipeToItsEnd) {
    // As the packager is given "<(generate)": a pipe, more than it buffers.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string bytes = kScene;
    while (bytes.size() < 300000) bytes += bytes;
    // Writing needs its own thread: once the pipe is full, write blocks until the loader reads,
    // and on one thread neither would go on.
    std::thread writer([&] {
        for (std::size_t done = 0; done < bytes.size();) {
            // A write may take only part of the bytes, so the loop moves on by what was taken and
            // stops on an error.
            const ssize_t n = ::write(ends[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(ends[1]);
    });
    StandInHost host;
    // Writing to a pipe with no reader raises SIGPIPE, which would end the whole test program.
    // Ignored, it leaves write to return an error, and the thread can finish.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_NO_THROW(host.LoadSceneFile("/dev/fd/" + std::to_string(ends[0])));
    // A writer left waiting by a reader that stopped early fails instead.
    ::close(ends[0]);
    // The thread uses local variables and relies on the ignored signal, so it must end before
    // either goes.
    writer.join();
    std::signal(SIGPIPE, previous);
    // Compared as a truth value, so that a failure prints the size and not hundreds of thousands
    // of bytes.
    EXPECT_TRUE(host.SceneAnswer() == bytes) << host.SceneAnswer().size() << " bytes";
}

TEST(StandInHostFile, AnAnswerOver2GBIsRefusedBeforeItIsRead) {
    // The host link reports sizes as signed 32-bit numbers. A sparse file: its
    // size is all there is to it.
    testing::ScratchFolder folder;
    const std::string huge = folder.Write("huge.xml", "<answer>");
    std::error_code error;
    // This makes 2147483648 bytes, one more than the largest size allowed.
    std::filesystem::resize_file(huge, std::uintmax_t {1} << 31, error);
    if (error) GTEST_SKIP() << "no sparse file: " << error.message();
    StandInHost host;
    host.SetSceneAnswer(kScene);
    EXPECT_TRUE(test::Throws<Error>(
        [&] { host.LoadSceneFile(huge); },
        "The scene file " + huge + " is larger than 2 GB: host answers are limited to 2 GB (2147483647 bytes)."));
    // A refused file leaves the earlier scene in place.
    EXPECT_EQ(host.SceneAnswer(), kScene);
}

}  // namespace
}  // namespace quarvel
