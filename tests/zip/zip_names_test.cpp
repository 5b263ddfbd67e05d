/*
 * Checks, without touching a file, the pure naming, percentage and date helpers and the in-memory
 * entry list. Tables of cases drive most tests, and each failure message carries its input. Stored
 * names are tested twice: first how an entry name is turned into one, then whether a stored name
 * would climb out of the extraction folder. The list test builds up state, so its steps depend on
 * their order.
 */
#include <gtest/gtest.h>

#include "zip/zip_archive.h"
#include "zip/zip_utils.h"

namespace quarvel {
namespace {

struct NameCase {
    const char* entry;
    TStoreOptions options;
    const char* stored;
};

// The drive has to go before the dots: in "D:\..\x.txt" the ".." leads only once "D:" is gone. The
// same "..\..\x.txt" appears with and without soRemoveDots to show that soStripDrive alone keeps
// the climb.
TEST(StoredName, DrivesServersDotsAndSeparators) {
    const TStoreOptions normal {soStripDrive, soRemoveDots};
    const NameCase cases[] = {
        {"..\\..\\x.txt", normal, "x.txt"},
        {"D:\\data\\x.txt", normal, "data/x.txt"},
        {"\\\\srv\\share\\dir\\x.txt", normal, "dir/x.txt"},
        {"\\\\srv\\share\\x.txt", normal, "x.txt"},
        {"//srv/share/dir/sub/x.txt", normal, "dir/sub/x.txt"},
        {"Map Files\\scene.vxs", normal, "Map Files/scene.vxs"},
        {"Textures\\wall.jpg", normal, "Textures/wall.jpg"},
        {"\\dir\\x.txt", normal, "dir/x.txt"},
        {"C:x.txt", normal, "x.txt"},
        {"D:\\..\\x.txt", normal, "x.txt"},
        {"..\\..\\x.txt", {soStripDrive}, "../../x.txt"},
        {"a\\..\\x.txt", normal, "a/../x.txt"},  // only leading "..\" goes
        {"D:\\data\\deep\\x.txt", {soStripDrive, soStripPath}, "x.txt"},
        {"\\", normal, "/"},
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(StoredName(c.entry, c.options), c.stored) << c.entry;
    }
}

// What counts is the depth reached on the way, not the mere presence of "..": "a/b/../../c" gets
// back to the root and stays inside, while "a/../../x" goes one above it. In "a/b/../../. ./../x"
// the part ". ." must not count as a folder, or the last ".." would only return to the root.
TEST(StoredName, WhichLeaveTheArchivesRoot) {
    struct Case {
        const char* stored;
        bool leaves;
    };
    const Case cases[] = {
        {"Textures/wall.jpg", false},  {"a/../b.jpg", false},       {"a/b/../../c", false},
        {"./x", false},                {"a//b", false},             {"..x/y..", false},
        {"a/.../b", false},            {"a:b/c", true},             {"C:x.jpg", true},
        {"/etc/passwd", true},         {"//srv/share/x", true},     {"\\x", true},
        {"/", true},                   {"../x", true},              {"a/../../x", true},
        {"r/../../../w.jpg", true},    {"a\\..\\..\\x", true}, {"..", true},
        {"... /x", true},              {"a/b/../../. ./../x", true}, {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(StoredNameLeavesRoot(c.stored), c.leaves) << c.stored;
}

TEST(ZipUtils, PercentageScalesLargeTotals) {
    struct Case { std::int64_t part, total; std::int32_t expected; };
    // 8192000 of 16384001 reduces to 32000 of 64000, hence 50; plain truncating division would
    // give 49.
    const Case cases[] = {
        {0, 0, 0}, {5, -1, 0}, {1, 3, 33}, {2, 3, 66}, {3, 3, 100}, {4, 3, 100},
        {9, 20, 45}, {18, 20, 90},
        // Above 16,384,000 both are reduced to (n + 128) >> 8 first.
        {8192000, 16384001, 50}, {3000000000LL, 4000000000LL, 75}, {4000000000LL - 1, 4000000000LL, 100},
    };
    for (const Case& c : cases) EXPECT_EQ(Percentage(c.part, c.total), c.expected) << c.part << "/" << c.total;
}

TEST(ZipUtils, DosDateTime) {
    std::uint16_t time = 1, date = 1;
    DosDateTime(DateTime {2024, 2, 29, 23, 59, 59}, time, date);
    // Seconds are stored in units of two, so 59 becomes 29.
    EXPECT_EQ(time, 23 * 2048 + 59 * 32 + 29);
    // Years count from 1980, so 2024 is 44.
    EXPECT_EQ(date, 44 * 512 + 2 * 32 + 29);
    DosDateTime(DateTime {1979, 12, 31, 1, 2, 3}, time, date);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(date, 0);
    // 2108 would be year 128, one more than the seven-bit field holds.
    DosDateTime(DateTime {2108, 1, 1, 1, 2, 3}, time, date);
    EXPECT_EQ(date, 0);
}

TEST(ArchiveList, PjwIndexIgnoresCaseAndSkipsDroppedItems) {
    // Reference values of the PJW hash of the upper-cased names.
    EXPECT_EQ(NameHash("a.txt"), 4471252u);
    EXPECT_EQ(NameHash("textures/WALL.jpg"), 4073079u);
    EXPECT_EQ(NameHash("Map Files/scene.vxs"), 166737459u);

    TArchiveList list;
    // More names than buckets, so buckets chain several items.
    for (int i = 0; i < 3000; ++i) {
        auto item = std::make_unique<TZipItem>();
        item->FileName = "Textures/t" + std::to_string(i) + ".jpg";
        list.Add(std::move(item));
    }
    ASSERT_EQ(list.Count(), 3000);
    for (int i = 0; i < 3000; i += 7) {
        TZipItem* found = list.Find("TEXTURES/T" + std::to_string(i) + ".JPG");
        ASSERT_NE(found, nullptr);
        // Comparing addresses proves that the very item at that position was found, not just one
        // with an equal name.
        EXPECT_EQ(found, &list.Item(i));
    }
    EXPECT_EQ(list.Find("Textures/t3000.jpg"), nullptr);

    // Marking alone must hide the item from Find, before RemoveDropped takes it out.
    list.Item(10).Action = TZipItemAction::Dropped;
    EXPECT_EQ(list.Find("textures/t10.jpg"), nullptr);
    list.RemoveDropped();
    EXPECT_EQ(list.Count(), 2999);
    EXPECT_EQ(list.Item(10).FileName, "Textures/t11.jpg");
    // Later items have moved down one place, and lookup must still reach them.
    EXPECT_EQ(list.Find("textures/t11.jpg"), &list.Item(10));
}

}  // namespace
}  // namespace quarvel
