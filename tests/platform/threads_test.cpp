// The platform's threads and locks.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/threads.h"

namespace quarvel {
namespace {

TEST(Threads, WorkersShareALockAndHandOverThroughACondition) {
    EXPECT_GE(HardwareThreads(), 1);

    TMutex mutex;
    TCondition changed;
    int total = 0;
    int turn = 0;  // the threads run their second halves in order 0, 1, 2, 3
    std::vector<int> order;
    {
        std::vector<std::unique_ptr<TThread>> threads;
        for (int t = 0; t < 4; ++t) {
            threads.push_back(std::make_unique<TThread>([&, t] {
                for (int i = 0; i < 10000; ++i) {
                    TLock lock(mutex);
                    ++total;
                }
                TLock lock(mutex);
                changed.Wait(lock, [&] { return turn == t; });
                order.push_back(t);
                ++turn;
                changed.NotifyAll();
            }));
        }
        threads[0]->Join();
        threads[0]->Join();  // a second join does nothing
    }  // the others are joined here
    EXPECT_EQ(total, 40000);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));

    TLock lock(mutex);
    EXPECT_FALSE(changed.WaitFor(lock, 1));  // nobody notifies
}

}  // namespace
}  // namespace quarvel
