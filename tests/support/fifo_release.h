// For tests that open a FIFO which has no writer and must not wait for one:
// should the open wait after all, a writer comes along after a long while and
// lets it return, so that the test fails instead of hanging. POSIX only.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace quarvel::test {

class FifoRelease {
public:
    explicit FifoRelease(std::string fifo)
        : fifo_(std::move(fifo)), thread_([this] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (finished_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) return;
              // Succeeds only while a reader waits in open(), which it releases.
              const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
              if (fd >= 0) ::close(fd);
          }) {}
    ~FifoRelease() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        finished_.notify_one();
        thread_.join();
    }
    FifoRelease(const FifoRelease&) = delete;
    FifoRelease& operator=(const FifoRelease&) = delete;

private:
    std::string fifo_;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace quarvel::test
