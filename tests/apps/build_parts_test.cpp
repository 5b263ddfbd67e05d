// The parts the packager brings into builds: entry times in UTC and with
// their zone, make's dependency file, and make's jobserver tokens.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "package/scratch_folder.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "quarvel/commands.h"
#include "quarvel/depfile.h"
#include "quarvel/entry_time.h"
#include "quarvel/jobserver.h"
#include "zip/zip_errors.h"

namespace quarvel::cli {
namespace {

TEST(UtcDateTime, CalendarOfSeconds) {
    struct Case {
        std::int64_t seconds;
        DateTime time;
    };
    // The leap day of 2000 tests the 400-year rule, and 4354819199 no longer fits 32 bits. The
    // negative cases need division that rounds down: -1 / 86400 truncated would give day 0,
    // 1970-01-01, where the right day is the one before.
    const std::vector<Case> cases = {
        {0, {1970, 1, 1, 0, 0, 0}},
        {951782400, {2000, 2, 29, 0, 0, 0}},
        {1700000000, {2023, 11, 14, 22, 13, 20}},
        {4354819199, {2107, 12, 31, 23, 59, 59}},
        {-1, {1969, 12, 31, 23, 59, 59}},
        {-11644473600, {1601, 1, 1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const DateTime t = UtcDateTime(c.seconds);
        // Comparing whole vectors makes a failure print all six fields at once.
        EXPECT_EQ((std::vector<int>{t.year, t.month, t.day, t.hour, t.minute, t.second}),
                  (std::vector<int>{c.time.year, c.time.month, c.time.day, c.time.hour, c.time.minute, c.time.second}));
    }
}

// Sets TZ for the test's lifetime. The zones are written out as POSIX rules,
// which need no time zone database on the machine.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone) {
        // The value is copied into a string because the setenv below may invalidate the pointer
        // getenv returned.
        if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the zone that was there before, and calls tzset again so that the C library drops
    // the test's rules. Without this, later tests in the same process would run in the wrong zone.
    ~ZoneScope() {
        if (had_) {
            ::setenv("TZ", old_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::string old_;
    // Tells a TZ that was unset from one set to "", which mean different things to the C library.
    bool had_ = false;
};

// The packed date and time carry no zone, so the zone argument decides the suffix: +00:00 for Utc,
// the offset in force at that date for Local, nothing for Unknown. The digits themselves stay as
// stored; no case converts them.
TEST(EntryTimestamp, SaysItsZone) {
    // 2023-11-14 22:13:20 and 2023-07-01 12:00:00 as a zip entry holds them.
    const std::uint16_t winterDate = (43 << 9) | (11 << 5) | 14, winterTime = (22 << 11) | (13 << 5) | 10;
    // Years count from 1980, so 43 is 2023, and seconds are stored halved, so the 10 in winterTime
    // reads back as 20. 12 << 11 is noon with zero minutes and seconds.
    const std::uint16_t summerDate = (43 << 9) | (7 << 5) | 1, summerTime = 12 << 11;
    EXPECT_EQ(EntryTimestamp(winterDate, winterTime, EntryZone::Utc), "2023-11-14T22:13:20+00:00");
    EXPECT_EQ(EntryTimestamp(winterDate, winterTime, EntryZone::Unknown), "2023-11-14T22:13:20");
    {
        // POSIX offsets count westward, so EST5 is -05:00. Daylight time runs from the second
        // Sunday in March to the first Sunday in November: 14 November falls outside it, 1 July
        // inside, at -04:00.
        ZoneScope zone("EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(EntryTimestamp(winterDate, winterTime, EntryZone::Utc), "2023-11-14T22:13:20+00:00");
        EXPECT_EQ(EntryTimestamp(winterDate, winterTime, EntryZone::Local), "2023-11-14T22:13:20-05:00");
        EXPECT_EQ(EntryTimestamp(summerDate, summerTime, EntryZone::Local), "2023-07-01T12:00:00-04:00");
    }
    {
        // The sign is reversed again: -5:30 lies east of Greenwich and prints as +05:30. The half
        // hour shows that minutes are not dropped.
        ZoneScope zone("IST-5:30");
        EXPECT_EQ(EntryTimestamp(winterDate, winterTime, EntryZone::Local), "2023-11-14T22:13:20+05:30");
    }
}

TEST(Depfile, NamesAsMakeReadsThem) {
    struct Case {
        std::string name, quoted;
    };
    // A dollar sign is doubled, while blank, tab, #, colon and % get a backslash. A backslash in
    // the name is doubled where it stands before a blank or at the end, since make would otherwise
    // take it as escaping what follows.
    const std::vector<Case> cases = {
        {"/a/plain.tga", "/a/plain.tga"},
        {"/a/two words.tga", "/a/two\\ words.tga"},
        {"/a/$HOME.tga", "/a/$$HOME.tga"},
        {"/a/#1.tga", "/a/\\#1.tga"},
        {"C:/a.tga", "C\\:/a.tga"},
        {"/a/50%.tga", "/a/50\\%.tga"},
        {"/a/back\\ slash", "/a/back\\\\\\ slash"},  // the backslash doubled, the blank escaped
        {"/a/end\\", "/a/end\\\\"},
        {"/a/tab\there", "/a/tab\\\there"},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeQuoted(c.name), c.quoted) << c.name;
    // A line break ends a make rule and has no quoted form, so such a name is refused.
    EXPECT_THROW(MakeQuoted("/a/line\nbreak"), Error);

    // After the rule, the two sources follow as targets without prerequisites or recipe. With
    // those, make does not stop when a source has been deleted since; it takes the target as out
    // of date and rebuilds.
    EXPECT_EQ(DepfileText("out/castle.vnp", {"/s/scene.xml", "/s/my oak.tga"}),
              "out/castle.vnp: \\\n /s/scene.xml \\\n /s/my\\ oak.tga\n"
              "\n/s/scene.xml:\n\n/s/my\\ oak.tga:\n");
}

TEST(Jobserver, FoundInMakeflags) {
    struct Case {
        std::string makeflags;
        std::string fifo;
        int readFd, writeFd;  // -2: no jobserver
    };
    // A pipe comes back as two descriptors with an empty fifo, a named fifo as its path with both
    // descriptors -1. Words after "--" are variable assignments, so a jobserver option inside one
    // does not count.
    const std::vector<Case> cases = {
        {"", "", -2, -2},
        {"s -- VAR=1", "", -2, -2},
        {" -j2 --jobserver-auth=3,4", "", 3, 4},
        {"-j --jobserver-fds=5,6 -j --jobserver-auth=7,8", "", 7, 8},  // the last counts
        {"-j4 --jobserver-auth=fifo:/tmp/GMfifo1234", "/tmp/GMfifo1234", -1, -1},
        {"-j4 --jobserver-auth=fifo:", "", -2, -2},
        {"-j4 --jobserver-auth=gmake_semaphore_1", "", -2, -2},  // another system's kind
        {"-j2 -- X=--jobserver-auth=3,4", "", -2, -2},  // a variable's value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.makeflags);
        const std::optional<JobserverAddress> found = FindJobserver(c.makeflags);
        ASSERT_EQ(found.has_value(), c.readFd != -2);
        // A case without a jobserver ends here, since there is no address to dereference.
        if (!found) continue;
        EXPECT_EQ(found->fifo, c.fifo);
        EXPECT_EQ(found->readFd, c.readFd);
        EXPECT_EQ(found->writeFd, c.writeFd);
    }
    std::string error;
    // 0 means that no count was given. Unset and empty are silent; the malformed values below also
    // return 0 but fill error, so a caller has to look at both.
    EXPECT_EQ(JobsFromEnvironment(nullptr, error), 0);
    EXPECT_EQ(JobsFromEnvironment("", error), 0);
    EXPECT_EQ(JobsFromEnvironment("3", error), 3);
    EXPECT_EQ(error, "");
    for (const char* bad : {"0", "-2", "many", "2x"}) {
        error.clear();
        EXPECT_EQ(JobsFromEnvironment(bad, error), 0);
        EXPECT_EQ(error, std::string("QUARVEL_JOBS \"") + bad + "\" is not a number of workers, 1 or more");
    }
}

// The bytes waiting in a pool, read without waiting.
std::string Drain(int fd) {
    // O_NONBLOCK belongs to the open file description, which duplicated and inherited descriptors
    // share, so the old flags are put back afterwards. Reading also removes the bytes from the
    // pool.
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string bytes;
    char c;
    while (::read(fd, &c, 1) == 1) bytes.push_back(c);
    ::fcntl(fd, F_SETFL, flags);
    return bytes;
}

TEST(Jobserver, TakesFreeTokensAndGivesThemBack) {
    int pool[2];
    ASSERT_EQ(::pipe(pool), 0);
    ASSERT_EQ(::write(pool[1], "ab", 2), 2);
    {
        // The pipe stays blocking for make: reading goes through a
        // description of our own.
        JobTokens tokens(JobserverAddress{"", pool[0], pool[1]});
        EXPECT_TRUE(tokens.Limited());
        EXPECT_EQ(tokens.Problem(), "");
        EXPECT_EQ(tokens.Take(8), 3);  // two free tokens and the implicit one
        // Setting O_NONBLOCK on the inherited description would change how make itself and its
        // other children read the pipe.
        EXPECT_EQ(::fcntl(pool[0], F_GETFL) & O_NONBLOCK, 0);
    }
    // Leaving the scope gave both tokens back. Drain empties the pool, so the next part starts
    // from nothing.
    EXPECT_EQ(Drain(pool[0]), "ab");
    ASSERT_EQ(::write(pool[1], "abc", 3), 3);
    {
        JobTokens tokens(JobserverAddress{"", pool[0], pool[1]});
        EXPECT_EQ(tokens.Take(2), 2);  // one taken of three
        // With "a" held by tokens, draining the rest leaves the pool empty. The "a" found after
        // the scope can then only be the token that was given back, with its byte unchanged.
        EXPECT_EQ(Drain(pool[0]), "bc");
    }
    EXPECT_EQ(Drain(pool[0]), "a");
    {
        // None free: one worker, no waiting.
        JobTokens tokens(JobserverAddress{"", pool[0], pool[1]});
        EXPECT_EQ(tokens.Take(4), 1);
    }
    {
        // Descriptors that are not make's pipe: one worker, and why.
        testing::ScratchFolder folder;
        const int file = ::open(folder.Write("f", "").c_str(), O_RDONLY);
        // A regular file opened for reading stands in for descriptors that were closed or reused
        // before this process started.
        JobTokens tokens(JobserverAddress{"", file, file});
        EXPECT_EQ(tokens.Take(4), 1);
        EXPECT_EQ(tokens.Problem(), "make's jobserver is not open here (mark the recipe with '+')");
        ::close(file);
    }
    ::close(pool[0]);
    ::close(pool[1]);

    // No jobserver: the count asked for.
    JobTokens none(std::nullopt);
    // Without a jobserver there is nothing to share, so Take grants the full count.
    EXPECT_FALSE(none.Limited());
    EXPECT_EQ(none.Take(6), 6);
}

TEST(Jobserver, NamedFifo) {
    testing::ScratchFolder folder;
    const std::string fifo = folder.Path("jobs");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening for reading and writing does not wait for a partner on Linux, and keeps a writer
    // present, so the pool does not run into end of file.
    const int make = ::open(fifo.c_str(), O_RDWR);  // make holds it open
    ASSERT_GE(make, 0);
    ASSERT_EQ(::write(make, "+++", 3), 3);
    {
        JobTokens tokens(JobserverAddress{fifo, -1, -1});
        // Three workers need two tokens besides the implicit one, so one of the three "+" stays in
        // the fifo and two return at the end of the scope.
        EXPECT_EQ(tokens.Take(3), 3);
        EXPECT_EQ(Drain(make), "+");
    }
    EXPECT_EQ(Drain(make), "++");
    ::close(make);

    // A fifo that cannot be opened does not fail the build: one worker remains, and Problem() says
    // why.
    JobTokens gone(JobserverAddress{folder.Path("none"), -1, -1});
    EXPECT_EQ(gone.Take(3), 1);
    EXPECT_NE(gone.Problem().find("cannot open make's jobserver"), std::string::npos);
}

TEST(ErrorText, OneLineWithTheReasonOnce) {
    const Error full("Cannot write file /d/x.vnp", "No space left on device");
    EXPECT_EQ(ErrorText(full), "Cannot write file /d/x.vnp: No space left on device");
    // The zip layer's wrapper (the plug-in's texts keep it) holds the reason
    // in its text and carries it too.
    EXPECT_EQ(ErrorText(EBadStream(full)), "Cannot write file /d/x.vnp: No space left on device");
    // The wrapper's general first line is dropped when a more exact one follows.
    EXPECT_EQ(ErrorText(Error(std::string(ZipMessage(zeBadStream)) + "\r\nStream read error")), "Stream read error");
    // Line breaks become ": " and a trailing one disappears, so the text fits on one line of
    // output.
    EXPECT_EQ(ErrorText(Error("first\r\nsecond\nthird\r\n")), "first: second: third");
    EXPECT_EQ(ErrorText(Error("Cannot open file a", "Permission denied")), "Cannot open file a: Permission denied");
}

}  // namespace
}  // namespace quarvel::cli
