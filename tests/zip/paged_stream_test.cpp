#include "zip/paged_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>

#include "platform/file_stream.h"
#include "support/test_support.h"
#include "zip/zip_errors.h"
#include "zip_test_util.h"

namespace quarvel {
namespace {

using test::Throws;
using ziptest::FilesStartingWith;
using ziptest::RandomBytes;
using ziptest::SameBytes;
using ziptest::TempFolder;

// A swap file whose writes or reads take nothing.
class BrokenSwap : public MemoryStream {
public:
    BrokenSwap(bool failWrites, bool failReads) : failWrites_(failWrites), failReads_(failReads) {}
    std::size_t Write(const void* buffer, std::size_t count) override {
        return failWrites_ ? 0 : MemoryStream::Write(buffer, count);
    }
    std::size_t Read(void* buffer, std::size_t count) override {
        return failReads_ ? 0 : MemoryStream::Read(buffer, count);
    }

private:
    bool failWrites_;
    bool failReads_;
};

// A swap file on a full disk: every write fails with ENOSPC.
class FullDisk : public FileStream {
public:
    FullDisk() : FileStream("/dev/full", FileMode::OpenReadWrite, ShareMode::DenyNone) {}
    // The device keeps no position; the store checks that a seek got there.
    std::int64_t Seek(std::int64_t offset, SeekOrigin) override { return offset; }
};

std::string ReadAll(Stream& stream) {
    std::string out(static_cast<std::size_t>(stream.Size()), '\0');
    stream.SetPosition(0);
    EXPECT_EQ(stream.Read(out.data(), out.size()), out.size());
    return out;
}

TEST(PagedStream, SmallDataStaysInMemory) {
    TempFolder folder;
    {
        TVirtualMemoryStream store(folder.Path());
        const std::string data = RandomBytes(100 * 1024, 1);  // exactly 25 pages
        store.WriteBuffer(data.data(), data.size());
        EXPECT_TRUE(SameBytes(ReadAll(store), data));
        EXPECT_EQ(store.PagesInMemory(), 25u);
        EXPECT_EQ(store.SwapFileName(), "");
    }
    EXPECT_TRUE(FilesStartingWith(folder.Path(), "VMS").empty());
}

// The swap file's name goes as soon as the file is open: nothing is left in the
// folder, whatever way the process ends.
TEST(PagedStream, LargeDataSpillsToAnUnnamedSwapFile) {
    TempFolder folder;
    std::string swapName;
    {
        TVirtualMemoryStream store(folder.Path());
        const std::string data = RandomBytes(1024 * 1024 + 123, 2);
        // Written in uneven pieces so that writes straddle pages.
        for (std::size_t at = 0; at < data.size(); at += 1000) {
            store.WriteBuffer(data.data() + at, std::min<std::size_t>(1000, data.size() - at));
        }
        EXPECT_LE(store.PagesInMemory(), 25u);
        swapName = store.SwapFileName();
        ASSERT_FALSE(swapName.empty());
        EXPECT_EQ(ExtractFilePath(swapName), IncludeTrailingDelimiter(folder.Path()));
        EXPECT_EQ(ExtractFileName(swapName).rfind("VMS", 0), 0u);
        EXPECT_FALSE(FileExists(swapName));
        EXPECT_TRUE(FilesStartingWith(folder.Path(), "VMS").empty());
        EXPECT_TRUE(SameBytes(ReadAll(store), data));

        // Random access: overwrite a stretch in the middle and read around it.
        const std::string patch = RandomBytes(10000, 3);
        store.SetPosition(500000);
        store.WriteBuffer(patch.data(), patch.size());
        std::string expected = data;
        expected.replace(500000, patch.size(), patch);
        EXPECT_TRUE(SameBytes(ReadAll(store), expected));
        store.SetPosition(499990);
        char around[30];
        ASSERT_EQ(store.Read(around, sizeof around), sizeof around);
        EXPECT_EQ(std::string(around, sizeof around), expected.substr(499990, 30));
        EXPECT_LE(store.PagesInMemory(), 25u);
    }
    EXPECT_FALSE(FileExists(swapName));
    EXPECT_TRUE(FilesStartingWith(folder.Path(), "VMS").empty());
}

TEST(PagedStream, TheLeastRecentlyUsedPageGoesToTheSwapFileAtItsOwnOffset) {
    TempFolder folder;
    MemoryStream* swap = nullptr;
    TVirtualMemoryStream store(folder.Path(), [&swap](const std::string&) {
        auto stream = std::make_unique<MemoryStream>();
        swap = stream.get();
        return stream;
    });
    const std::string data = RandomBytes(25 * 4096, 6);
    store.WriteBuffer(data.data(), data.size());
    char byte;
    store.SetPosition(0);
    ASSERT_EQ(store.Read(&byte, 1), 1u);  // page 0 is used again; page 1 is now the oldest
    store.SetPosition(25 * 4096);
    store.WriteBuffer("z", 1);
    ASSERT_NE(swap, nullptr);
    EXPECT_EQ(swap->Size(), 2 * 4096);
    EXPECT_TRUE(SameBytes(swap->Bytes().substr(4096), data.substr(4096, 4096)));
    // A stream of the opener's stands in for the file, whose name goes at once.
    EXPECT_TRUE(FilesStartingWith(folder.Path(), "VMS").empty());
    EXPECT_EQ(store.PagesInMemory(), 25u);
}

TEST(PagedStream, ReadsStopAtSizeGapsAndCutTailsReadAsZeros) {
    TempFolder folder;
    TVirtualMemoryStream store(folder.Path());
    store.SetPosition(10000);
    store.WriteBuffer("xy", 2);
    EXPECT_EQ(store.Size(), 10002);
    store.SetPosition(0);
    std::string bytes(20000, '?');
    EXPECT_EQ(store.Read(bytes.data(), bytes.size()), 10002u);
    EXPECT_TRUE(SameBytes(bytes.substr(0, 10000), std::string(10000, '\0')));
    EXPECT_EQ(bytes.substr(10000, 2), "xy");

    // Cut into a page after the data spilled, then grow again: the cut bytes
    // must not come back.
    const std::string data = RandomBytes(300000, 4);
    store.SetPosition(0);
    store.WriteBuffer(data.data(), data.size());
    store.SetSize(5000);
    EXPECT_EQ(store.Size(), 5000);
    store.SetPosition(200000);
    store.WriteBuffer("z", 1);
    const std::string all = ReadAll(store);
    EXPECT_TRUE(SameBytes(all.substr(0, 5000), data.substr(0, 5000)));
    EXPECT_TRUE(SameBytes(all.substr(5000, 195000), std::string(195000, '\0')));
    EXPECT_EQ(all.substr(200000), "z");
}

// Reads, writes and cuts of all sizes at random places, from single bytes to
// many pages, page-aligned or not, checked against a plain memory stream: the
// large transfers that bypass the pages must agree with the pages, with the
// swap file and with the zeros of gaps and cut tails.
TEST(PagedStream, TransfersOfAllSizesAgreeWithAPlainStream) {
    TempFolder folder;
    {
        TVirtualMemoryStream store(folder.Path());
        MemoryStream plain;
        std::mt19937 random(11);
        const std::size_t sizes[] = {1, 100, 4095, 4096, 4097, 3 * 4096, 40000, 150000};
        constexpr std::int64_t kSpan = 600000;  // about 150 pages
        for (int step = 0; step < 3000; ++step) {
            const std::size_t count = sizes[random() % std::size(sizes)];
            std::int64_t at = static_cast<std::int64_t>(random() % kSpan);
            if (random() % 2 == 0) at -= at % 4096;
            const unsigned what = random() % 16;
            if (what < 8) {
                const std::string bytes = RandomBytes(count, static_cast<std::uint32_t>(step));
                store.SetPosition(at);
                store.WriteBuffer(bytes.data(), bytes.size());
                plain.SetPosition(at);
                plain.WriteBuffer(bytes.data(), bytes.size());
            } else if (what < 15) {
                std::string got(count, '?'), expected(count, '?');
                store.SetPosition(at);
                plain.SetPosition(at);
                const std::size_t n = store.Read(got.data(), count);
                ASSERT_EQ(n, plain.Read(expected.data(), count)) << step;
                ASSERT_TRUE(SameBytes(got.substr(0, n), expected.substr(0, n))) << step;
                ASSERT_EQ(store.Position(), plain.Position());
            } else {
                store.SetSize(at);
                plain.SetSize(at);
            }
            ASSERT_EQ(store.Size(), plain.Size());
            ASSERT_LE(store.PagesInMemory(), 25u);
        }
        EXPECT_FALSE(store.SwapFileName().empty());
        EXPECT_TRUE(SameBytes(ReadAll(store), plain.Bytes()));
    }
    EXPECT_TRUE(FilesStartingWith(folder.Path(), "VMS").empty());
}

TEST(PagedStream, SeekOrigins) {
    TVirtualMemoryStream store;
    store.WriteBuffer("abcdef", 6);
    EXPECT_EQ(store.Seek(-2, SeekOrigin::End), 4);
    EXPECT_EQ(store.Seek(-1, SeekOrigin::Current), 3);
    EXPECT_EQ(store.Seek(1, SeekOrigin::Begin), 1);
    EXPECT_TRUE(Throws<EVMSInvalidOrigin>([&] { store.Seek(0, static_cast<SeekOrigin>(3)); },
                                          "VMS: invalid origin 3, should be 0, 1, 2"));
}

TEST(PagedStream, SwapFailuresNameTheSwapFile) {
    TempFolder folder;
    const std::string data = RandomBytes(200000, 5);
    {
        TVirtualMemoryStream store(folder.Path(), [](const std::string&) {
            return std::make_unique<BrokenSwap>(true, false);
        });
        // The swap file's name is chosen when the first page is evicted.
        EXPECT_THAT([&] { store.WriteBuffer(data.data(), data.size()); },
                    ::testing::ThrowsMessage<EVMSWriteFail>(::testing::StartsWith(
                        "VMS: Failed to write 4096 bytes to swap file " + IncludeTrailingDelimiter(folder.Path()) + "VMS")));
        EXPECT_THAT(store.SwapFileName(), ::testing::StartsWith(IncludeTrailingDelimiter(folder.Path()) + "VMS"));
    }
    {
        TVirtualMemoryStream store(folder.Path(), [](const std::string&) {
            return std::make_unique<BrokenSwap>(false, true);
        });
        store.WriteBuffer(data.data(), data.size());
        // One byte brings its page in; the whole store is read past the pages.
        for (const std::size_t count : {std::size_t {1}, data.size()}) {
            store.SetPosition(0);
            std::string bytes(count, '\0');
            EXPECT_TRUE(Throws<EVMSReadFail>([&] { store.Read(bytes.data(), count); },
                                             "VMS: Failed to read 4096 bytes from swap file " + store.SwapFileName()))
                << count << " bytes";
        }
    }
    {
        TVirtualMemoryStream store(folder.Path(), [](const std::string&) -> std::unique_ptr<Stream> {
            throw Error("Cannot open file");
        });
        EXPECT_THAT([&] { store.WriteBuffer(data.data(), data.size()); },
                    ::testing::ThrowsMessage<EVMSErrorOpenSwap>(
                        ::testing::StartsWith("VMS: Cannot open swap file " + IncludeTrailingDelimiter(folder.Path()) + "VMS")));
    }
    EXPECT_TRUE(FilesStartingWith(folder.Path(), "VMS").empty());
}

// The system's reason rides beside the message, which stays the table's text.
TEST(PagedStream, SwapFailuresCarryTheSystemsReason) {
    TempFolder folder;
    const std::string data = RandomBytes(200000, 6);
    struct Case {
        const char* name;
        std::string swapFolder;
        SwapOpener opener;
        std::string message;  // a prefix
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a swap folder that is not there", IncludeTrailingDelimiter(folder.Path()) + "none", {},
         "VMS: Cannot open swap file " + IncludeTrailingDelimiter(folder.Path()) + "none/" + "VMSXXXXXX.tmp",
         SystemReason(ENOENT)},
        {"a full disk", folder.Path(),
         [](const std::string&) -> std::unique_ptr<Stream> { return std::make_unique<FullDisk>(); },
         "VMS: Failed to write 4096 bytes to swap file " + IncludeTrailingDelimiter(folder.Path()) + "VMS",
         SystemReason(ENOSPC)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVirtualMemoryStream store(c.swapFolder, c.opener);
        try {
            store.WriteBuffer(data.data(), data.size());
            ADD_FAILURE() << "no error";
        } catch (const EZipException& e) {
            EXPECT_THAT(e.what(), ::testing::StartsWith(c.message));
            EXPECT_EQ(e.Reason(), c.reason);
        }
    }
    EXPECT_TRUE(FilesStartingWith(folder.Path(), "VMS").empty());
}

}  // namespace
}  // namespace quarvel
