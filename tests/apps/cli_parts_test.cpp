// The command-line tool's parts on their own: the option parser, the
// progress line, JSON texts and the interrupt watchdog.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "package/scratch_folder.h"
#include "quarvel/command_line.h"
#include "quarvel/fixed_time.h"
#include "quarvel/interrupt.h"
#include "quarvel/json_writer.h"
#include "quarvel/progress_bar.h"
#include "quarvel/shown_names.h"

namespace quarvel::cli {
namespace {

TEST(OptionParser, FormsPeopleType) {
    // The fields are the long name, the short letter (0 for none) and whether the option takes a
    // value.
    const OptionParser parser({{"output", 'o', true}, {"all", 0, false}, {"verbose", 'v', false}, {"quiet", 'q', false}});
    struct Case {
        std::vector<std::string> args;
        std::string output;  // "" for none
        bool all, verbose, quiet;
        std::vector<std::string> operands;
        std::string error;
    };
    // Short options can be joined, and one that takes a value uses up the rest of its word:
    // "-vqop.vnp" is -v, -q and -o with "p.vnp". "--" turns everything after it into operands, and
    // a lone "-" is an operand or a value, not an option. A long option's value follows "=" or
    // comes as the next word.
    const std::vector<Case> cases = {
        {{"s.xml", "-o", "p.vnp"}, "p.vnp", false, false, false, {"s.xml"}, ""},
        {{"-op.vnp", "s.xml"}, "p.vnp", false, false, false, {"s.xml"}, ""},
        {{"--output=p.vnp", "s.xml"}, "p.vnp", false, false, false, {"s.xml"}, ""},
        {{"--output", "p.vnp", "--output=q.vnp"}, "q.vnp", false, false, false, {}, ""},  // the last counts
        {{"--output="}, "", false, false, false, {}, ""},
        {{"-vqop.vnp"}, "p.vnp", false, true, true, {}, ""},
        {{"-vq", "--all", "a", "b"}, "", true, true, true, {"a", "b"}, ""},
        {{"--", "-o", "--all", "-"}, "", false, false, false, {"-o", "--all", "-"}, ""},
        {{"-", "-o", "-"}, "-", false, false, false, {"-"}, ""},
        {{"-x"}, "", false, false, false, {}, "unknown option '-x'"},
        {{"-vx"}, "", false, false, false, {}, "unknown option '-x'"},
        {{"--outputs=a"}, "", false, false, false, {}, "unknown option '--outputs'"},
        {{"--all=1"}, "", false, false, false, {}, "option '--all' takes no value"},
        {{"s.xml", "-o"}, "", false, false, false, {}, "option '-o' needs a value"},
        {{"--output"}, "", false, false, false, {}, "option '--output' needs a value"},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& arg : c.args) trace += arg + " ";
        SCOPED_TRACE(trace);
        ParsedOptions parsed;
        std::string error;
        // Parse returns true exactly when the case expects no error text.
        EXPECT_EQ(parser.Parse(c.args, parsed, error), c.error.empty());
        EXPECT_EQ(error, c.error);
        // What parsed holds after an error is left open, so callers should not read it then.
        if (!c.error.empty()) continue;
        // The output column holds "" both for an option not given and for "--output=".
        EXPECT_EQ(parsed.Has("output") ? parsed.Value("output") : "", c.output);
        EXPECT_EQ(parsed.Has("all"), c.all);
        EXPECT_EQ(parsed.Has("verbose"), c.verbose);
        EXPECT_EQ(parsed.Has("quiet"), c.quiet);
        EXPECT_EQ(parsed.Operands(), c.operands);
    }
}

// The state gives round numbers: 300 of 1200 MB is 25%, 300 MB in 10 seconds is 30.0 MB/s, and the
// 900 MB left take 30 seconds at that rate.
TEST(ProgressLine, FitsEveryWidthAndGivesUpFieldsInOrder) {
    ProgressState state;
    state.label = "Packing";
    state.done = 300 << 20;
    state.total = 1200 << 20;
    state.entry = "Textures/a rather long folder name/castle_wall_diffuse.tga";
    state.entryDone = 3 << 20;
    state.entryTotal = 12 << 20;
    state.seconds = 10;

    // Wide enough for all fields. The bar's fill is rounded down: a quarter of 30 cells is 7.5,
    // shown as 7.
    const std::string wide = FormatProgressLine(state, 200);
    EXPECT_EQ(wide, "Packing [#######.......................]  25%  " + state.entry +
                        "  3.0/12.0 MB  30.0 MB/s  0:30 left");
    struct Case {
        int width;
        std::string line;
    };
    // At 120 and 80 columns the name is cut from the front until the line is exactly 119 and 79
    // characters long, which keeps the file name's end readable. At 60 the name is gone, at 40 the
    // entry's sizes too, at 25 the bar and the time left. At 8 even the percentage goes, since
    // "Packing" fills the 7 characters allowed.
    const std::vector<Case> cases = {
        // The throughput goes first, then the entry's name is shortened; the
        // bar is a third of what the label and the percentage leave.
        {120, "Packing [#######.......................]  25%  ...ther long folder name/castle_wall_diffuse.tga"
              "  3.0/12.0 MB  0:30 left"},
        {80, "Packing [#####................]  25%  ...ll_diffuse.tga  3.0/12.0 MB  0:30 left"},
        {60, "Packing [###...........]  25%  3.0/12.0 MB  0:30 left"},
        {40, "Packing [##........]  25%  0:30 left"},
        // Too narrow for a bar.
        {25, "Packing 25%"},
        {8, "Packing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(FormatProgressLine(state, c.width), c.line);
    }
    // The last column stays free, as a full line can make a terminal wrap and spoil redrawing in
    // place. Widths 0 and 1 must give an empty line.
    for (int width = 0; width <= 200; ++width) {
        EXPECT_LE(static_cast<int>(FormatProgressLine(state, width).size()), std::max(width - 1, 0)) << width;
    }
    // Names of every length pass under a bar that stays where it is.
    for (const int width : {40, 60, 80, 100, 160}) {
        SCOPED_TRACE(width);
        ProgressState named = state;
        named.entry = "";
        // The column of the closing bracket with no entry name is the reference. Names from 5 to
        // 94 characters must leave it there, or the bar would jump as the entries change.
        const std::size_t end = FormatProgressLine(named, width).find(']');
        for (const std::size_t length : {1, 8, 20, 40, 90}) {
            named.entry = std::string(length, 'n') + ".tga";
            EXPECT_EQ(FormatProgressLine(named, width).find(']'), end) << length;
        }
    }

    // While the document is written its size is not known yet; in the first
    // half second no time is estimated.
    state.entryTotal = -1;
    // 300 MB in 0.2 seconds is 1500 MB/s, shown as 1.5 GB/s. The rate appears this early, but the
    // time left does not.
    state.seconds = 0.2;
    EXPECT_EQ(FormatProgressLine(state, 200),
              "Packing [#######.......................]  25%  " + state.entry + "  writing 3.0 MB  1.5 GB/s");
    // A guessed size is used while entryTotal is -1, and the "~" marks it as an estimate.
    state.entryGuess = 12 << 20;
    EXPECT_EQ(FormatProgressLine(state, 200),
              "Packing [#######.......................]  25%  " + state.entry + "  writing 3.0/~12.0 MB  1.5 GB/s");
}

TEST(ProgressLine, Units) {
    EXPECT_EQ(FormatBytes(0), "0 B");
    EXPECT_EQ(FormatBytes(1023), "1023 B");
    EXPECT_EQ(FormatBytes(1536), "1.5 KB");
    EXPECT_EQ(FormatBytes(5 << 20), "5.0 MB");
    // The cast comes before the shift because 3 << 30 does not fit an int.
    EXPECT_EQ(FormatBytes(std::int64_t(3) << 30), "3.0 GB");
    // Both numbers use the unit of the total, so 512 bytes of 3 MB read as 0.0.
    EXPECT_EQ(FormatBytesOf(512, 3 << 20), "0.0/3.0 MB");
    // Seconds are rounded, 4.6 to 5. Hours appear once needed: 3723 is 3600 + 2 * 60 + 3.
    EXPECT_EQ(FormatDuration(4.6), "0:05");
    EXPECT_EQ(FormatDuration(754), "12:34");
    EXPECT_EQ(FormatDuration(3723), "1:02:03");
}

TEST(Json, TextsAreAlwaysValid) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {std::string("\t\r\n\x01\x1f", 5), "\"\\t\\r\\n\\u0001\\u001f\""},
        {std::string("nul\0here", 8), "\"nul\\u0000here\""},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},  // UTF-8 passes
        // Bytes that are not UTF-8, one U+FFFD each: a code-page byte, a
        // sequence cut short, an overlong form, a surrogate.
        {"caf\xe9", "\"caf\\ufffd\""},
        {"\xc3", "\"\\ufffd\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
    };
    for (const Case& c : cases) EXPECT_EQ(JsonQuote(c.in), c.out) << c.in;

    // The writer places commas, line breaks and the two-blank indentation itself; the calls give
    // just the structure. An empty array or object stays on one line, and closing the outermost
    // object adds the final line break.
    JsonWriter json;
    json.BeginObject();
    json.Key("a").Number(-5);
    json.Key("b").BeginArray();
    json.String("x");
    json.Null();
    json.Bool(true);
    json.EndArray();
    json.Key("c").BeginArray();
    json.EndArray();
    json.Key("d").BeginObject();
    json.EndObject();
    // The second argument is the number of decimals, so 0.25 is padded to 0.250.
    json.Key("e").Fixed(0.25, 3);
    json.EndObject();
    EXPECT_EQ(json.Text(), "{\n  \"a\": -5,\n  \"b\": [\n    \"x\",\n    null,\n    true\n  ],\n  \"c\": [],\n  \"d\": {},\n"
                           "  \"e\": 0.250\n}\n");
}

TEST(Json, AMemberThatIsNotUtf8CarriesItsBytes) {
    JsonWriter json;
    json.BeginObject();
    // The replacement character loses the original byte, so a second member, the key with "Bytes"
    // added, holds the whole string in hexadecimal: "a" is 61, the bad byte ff, ".png" 2e706e67. A
    // reader can get the exact name back from it.
    json.Key("source").String("a\xff.png");
    json.Key("name").String("caf\xc3\xa9");  // UTF-8: no bytes member
    json.Key("list").BeginArray();
    json.String("\xe9");  // in an array there is no member to add
    json.EndArray();
    json.EndObject();
    EXPECT_EQ(json.Text(), "{\n  \"source\": \"a\\ufffd.png\",\n  \"sourceBytes\": \"61ff2e706e67\",\n"
                           "  \"name\": \"caf\xc3\xa9\",\n  \"list\": [\n    \"\\ufffd\"\n  ]\n}\n");
}

TEST(ShownNames, ControlsAndBytesThatAreNotUtf8) {
    struct Case {
        std::string in, listed, shown;
    };
    // A control character is shown as "^" and the character 64 above it: escape (27) becomes "^[",
    // a line feed (10) "^J". Printed raw, the second name would set the terminal's title and clear
    // its screen. ListedName ends at a zero byte and keeps delete and broken UTF-8 as they are,
    // while ShownName writes "^@", "^?" and \xHH. The split literal in the C1 case keeps the "2"
    // from being read as another hexadecimal digit.
    const std::vector<Case> cases = {
        {"plain/name.tga", "plain/name.tga", "plain/name.tga"},
        {"evil\x1b]0;pwned\x07\x1b[2J.txt", "evil^[]0;pwned^G^[[2J.txt", "evil^[]0;pwned^G^[[2J.txt"},
        {"two\nlines\r\t", "two^Jlines^M^I", "two^Jlines^M^I"},
        {std::string("nul\0after", 9), "nul", "nul^@after"},
        {"del\x7f", "del\x7f", "del^?"},
        {"caf\xc3\xa9", "caf\xc3\xa9", "caf\xc3\xa9"},                // UTF-8 passes
        {"ff\xff.png", "ff\xff.png", "ff\\xFF.png"},                  // not UTF-8
        {"csi\xc2\x9b" "2J", "csi\xc2\x9b" "2J", "csi\\xC2\\x9B2J"},  // a C1 control in UTF-8
        {"cut\xe2\x82", "cut\xe2\x82", "cut\\xE2\\x82"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ShownName(c.in));
        EXPECT_EQ(ListedName(c.in, 0x031E), c.listed);  // made on Unix: bytes as they are
        EXPECT_EQ(ShownName(c.in), c.shown);
        // Holds for broken input too, because each byte that is not UTF-8 is spelled out in ASCII.
        EXPECT_TRUE(IsUtf8(ShownName(c.in)));
    }
    // Made on FAT: code page 850, shown in ISO 8859-1.
    EXPECT_EQ(ListedName("caf\x82 \x9b\xff\x1b", 0x0014), "caf\xe9 \xf8\xa0^[");
}

TEST(FixedTime, SecondsSince1970InUtc) {
    struct Case {
        std::string text;
        int year, month, day, hour, minute, second;
        std::string error;
    };
    // The two ends are treated differently: a time before 1980 is raised to the first moment a zip
    // entry can hold, while one past 2107 is an error. The twenty nines exceed 64 bits and are
    // reported like text that is no number. The zero fields of refused cases are not compared.
    const std::vector<Case> cases = {
        {"1700000000", 2023, 11, 14, 22, 13, 20, ""},
        {"951782400", 2000, 2, 29, 0, 0, 0, ""},    // a leap day
        {"1234567890", 2009, 2, 13, 23, 31, 30, ""},
        {"4354819199", 2107, 12, 31, 23, 59, 59, ""},  // the last a zip entry holds
        {"315532800", 1980, 1, 1, 0, 0, 0, ""},
        {"0", 1980, 1, 1, 0, 0, 0, ""},  // before 1980: the first a zip entry holds
        {"-5", 1980, 1, 1, 0, 0, 0, ""},
        {"4354819200", 0, 0, 0, 0, 0, 0, "lies past 2107, the last year a zip entry can hold"},
        {"", 0, 0, 0, 0, 0, 0, "is not a whole number of seconds"},
        {"-", 0, 0, 0, 0, 0, 0, "is not a whole number of seconds"},
        {"1.5", 0, 0, 0, 0, 0, 0, "is not a whole number of seconds"},
        {"12a", 0, 0, 0, 0, 0, 0, "is not a whole number of seconds"},
        {"99999999999999999999", 0, 0, 0, 0, 0, 0, "is not a whole number of seconds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const std::optional<DateTime> time = FixedTimeFromSeconds(c.text, error);
        EXPECT_EQ(error, c.error);
        // An assertion that ends the test, because the code below dereferences time whenever it is
        // present.
        ASSERT_EQ(time.has_value(), c.error.empty());
        if (!time) continue;
        EXPECT_EQ((std::vector<int>{time->year, time->month, time->day, time->hour, time->minute, time->second}),
                  (std::vector<int>{c.year, c.month, c.day, c.hour, c.minute, c.second}));
    }
}

// A child process that guards itself, registers a temporary file and then
// blocks in a call that never returns by itself (a read that retries after
// every interruption, as the file layer's reads do).
pid_t StartBlockedChild(const std::string& temporary, const std::string& errFile, int pipeEnds[2]) {
    const pid_t pid = fork();
    if (pid == 0) {
        // 99 differs from the 130 the test expects, so a failed setup cannot pass for an
        // interrupt.
        if (!std::freopen(errFile.c_str(), "w", stderr)) _exit(99);
        // While the child held its own copy of the write end, its read would not see end of file,
        // and it would stay behind if the parent died.
        close(pipeEnds[1]);
        InterruptGuard guard;
        // Registered before the file is created: the parent takes the file's existence as the sign
        // to send the signal, and by then it must be on the list for removal.
        RegisterTemporaryFile(temporary);
        if (std::FILE* file = std::fopen(temporary.c_str(), "w")) std::fclose(file);
        char byte;
        for (;;) {
            const ssize_t n = read(pipeEnds[0], &byte, 1);
            // Retrying after EINTR means that the signal alone does not end the loop, so something
            // other than this thread has to end the process.
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        // _exit leaves without running the exit handlers and buffered output that the child
        // inherited from the test program.
        _exit(0);
    }
    return pid;
}

TEST(InterruptWatchdog, EndsABlockedProcessAfterRemovingItsTemporaryFiles) {
    testing::ScratchFolder folder;
    // The second round sends SIGTERM right after SIGINT and must end the same way, with the same
    // status and a single message. Both rounds use the same path, which works because the first
    // must have removed the file; a leftover would end the second round's wait too early.
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice);
        const std::string temporary = folder.Path("package.tmp");
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t pid = StartBlockedChild(temporary, folder.Path("stderr.txt"), pipeEnds);
        close(pipeEnds[0]);
        // Once the file is there, the guard is in place.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls with a 30-second limit, so a child that fails to start makes the test fail instead
        // of hang.
        while (!std::filesystem::exists(temporary) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(std::filesystem::exists(temporary));
        kill(pid, SIGINT);
        if (twice) kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        // The write end is kept open until the child is gone. Closed earlier, it would give the
        // child's read an end of file, and the child would leave with status 0 by itself.
        close(pipeEnds[1]);
        ASSERT_TRUE(WIFEXITED(status));
        // 130 is 128 plus 2, the number of SIGINT, as shells report it.
        EXPECT_EQ(WEXITSTATUS(status), 130);
        EXPECT_FALSE(std::filesystem::exists(temporary));
        EXPECT_EQ(testing::ReadFile(folder.Path("stderr.txt")), "quarvel: Interrupted.\n");
    }
}

TEST(InterruptWatchdog, StaysOutOfTheWayOfACommandThatEndsInTime) {
    InterruptGuard guard;
    EXPECT_FALSE(Interrupted());
    // raise returns after the handler has run in this thread, so the flag can be checked on the
    // next line. Without the guard, the signal's default action would end the test program.
    raise(SIGINT);
    EXPECT_TRUE(Interrupted());
    // Interrupted() merely reports the signal; ThrowIfInterrupted turns it into an exception, by
    // which a running command can unwind normally.
    EXPECT_THROW(ThrowIfInterrupted(), EInterrupted);
    // The guard ends within the grace time: the process goes on.
}

}  // namespace
}  // namespace quarvel::cli
