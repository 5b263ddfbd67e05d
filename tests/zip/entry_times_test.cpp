// Entry times of reproducible archives: clamped to the latest time and taken
// in UTC, so that two machines in different time zones write the same bytes;
// without a latest time, local times as before.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "package/scratch_folder.h"
#include "platform/file_stream.h"
#include "platform/stream.h"
#include "zip/entry_compression.h"

namespace quarvel {
namespace {

// A DOS date and time as "YYYY-MM-DD HH:MM:SS".
std::string DosText(const TCompressedEntry& entry) {
    const int date = entry.LastModFileDate, time = entry.LastModFileTime;
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", 1980 + (date >> 9), (date >> 5) & 15,
                  date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return text;
}

void SetZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
}

TEST(EntryTimes, ClampedAndInUtcWhateverTheZone) {
    testing::ScratchFolder folder;
    const std::string older = folder.Write("older.tga", "older");
    const std::string newer = folder.Write("newer.tga", "newer");
    const utimbuf olderTime{1600000000, 1600000000};  // 2020-09-13 12:26:40 UTC
    const utimbuf newerTime{1800000000, 1800000000};  // 2027-01-15 08:00:00 UTC
    ASSERT_EQ(::utime(older.c_str(), &olderTime), 0);
    ASSERT_EQ(::utime(newer.c_str(), &newerTime), 0);

    const char* const previous = std::getenv("TZ");
    const std::string saved = previous != nullptr ? previous : "";
    struct Row {
        std::string older, newer, stream;
    };
    std::vector<Row> rows;
    // POSIX zone rules, which need no zone database; and the older file's
    // local time in each.
    const std::vector<std::pair<const char*, const char*>> zones = {
        {"UTC0", "2020-09-13 12:26:40"},
        {"EST5EDT,M3.2.0,M11.1.0", "2020-09-13 08:26:40"},
        {"IST-5:30", "2020-09-13 17:56:40"},
    };
    for (const auto& [zone, localTime] : zones) {
        SetZone(zone);
        TEntryCompressionSettings settings;
        settings.LatestTime = 1700000000;  // 2023-11-14 22:13:20 UTC
        Row row;
        FileStream olderFile(older, FileMode::OpenRead, ShareMode::DenyNone);
        row.older = DosText(CompressEntry(olderFile, settings));
        FileStream newerFile(newer, FileMode::OpenRead, ShareMode::DenyNone);
        row.newer = DosText(CompressEntry(newerFile, settings));
        MemoryStream document("<scene />");
        row.stream = DosText(CompressEntry(document, settings));  // the moment of packing, clamped
        rows.push_back(row);

        // Without a latest time, a file keeps its local time.
        FileStream local(older, FileMode::OpenRead, ShareMode::DenyNone);
        EXPECT_EQ(DosText(CompressEntry(local, TEntryCompressionSettings{})), localTime) << zone;
    }
    if (previous != nullptr) {
        SetZone(saved.c_str());
    } else {
        ::unsetenv("TZ");
        ::tzset();
    }
    for (const Row& row : rows) {
        EXPECT_EQ(row.older, "2020-09-13 12:26:40");
        EXPECT_EQ(row.newer, "2023-11-14 22:13:20");
        EXPECT_EQ(row.stream, "2023-11-14 22:13:20");
    }
}

}  // namespace
}  // namespace quarvel
