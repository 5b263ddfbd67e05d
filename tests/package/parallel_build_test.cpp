// The package's entry pool: results in order, within the budget, and an
// early end that stops the workers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "package/entry_pool.h"
#include "platform/error.h"
#include "platform/stream.h"
#include "platform/threads.h"
#include "support/test_support.h"
#include "zip/entry_compression.h"

namespace quarvel {
namespace {

// A compressed entry of the given size, its data in memory.
TCompressedEntry Sized(std::uint32_t size) {
    TCompressedEntry entry;
    entry.CompressedSize = size;
    entry.Data = std::make_unique<MemoryStream>(std::string(size, 'x'));
    return entry;
}

TEST(EntryPool, ResultsComeInOrderWithinTheBudget) {
    constexpr int kWorkers = 4;
    constexpr std::uint32_t kSize = 10000;
    constexpr std::int64_t kBudget = 25000;
    TMutex mutex;
    TCondition changed;
    int done = 0;
    std::vector<TEntryPool::TJob> jobs;
    // The first job waits until the others could have run far ahead of it
    // (they may not: the budget stops them), or for a while.
    jobs.push_back([&](const std::atomic<bool>&) {
        TLock lock(mutex);
        for (int i = 0; i < 20 && done < 8; ++i) changed.WaitFor(lock, 10);
        return Sized(kSize);
    });
    for (int i = 1; i < 40; ++i) {
        jobs.push_back([&, i](const std::atomic<bool>&) {
            if (i == 7) throw Error("job 7 failed");
            TCompressedEntry entry = Sized(kSize);
            TLock lock(mutex);
            ++done;
            changed.NotifyAll();
            return entry;
        });
    }
    TEntryPool pool(kWorkers, kBudget, std::move(jobs));
    int beats = 0;
    for (std::size_t i = 0; i < 40; ++i) {
        TEntryResult result = pool.Take(i, [&] { ++beats; });
        if (i == 7) {
            EXPECT_TRUE(test::Throws<Error>([&] { std::rethrow_exception(result.Failure); }, "job 7 failed"));
        } else {
            EXPECT_FALSE(result.Failure);
            EXPECT_EQ(result.Entry.CompressedSize, kSize);
        }
    }
    EXPECT_LE(pool.PeakWaitingBytes(), kBudget + kWorkers * kSize);
    EXPECT_TRUE(test::Throws<std::logic_error>([&] { pool.Take(3, {}); }, "entries taken out of order"));
}

TEST(EntryPool, LeavingEarlyStopsTheWorkers) {
    std::atomic<int> started{0};
    std::vector<TEntryPool::TJob> jobs;
    for (int i = 0; i < 100; ++i) {
        jobs.push_back([&](const std::atomic<bool>& cancelled) {
            ++started;
            // A long entry that looks at the flag now and then.
            while (!cancelled) ::usleep(100);
            return Sized(1);
        });
    }
    {
        TEntryPool pool(3, 0, std::move(jobs));
    }  // cancels and joins
    EXPECT_LE(started.load(), 3);
}

}  // namespace
}  // namespace quarvel
