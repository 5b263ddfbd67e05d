// Threads, a mutex and a condition variable. On POSIX they wrap the standard
// library's; the 32-bit Windows toolchain's win32 thread model has no
// std::thread or std::mutex, so there they are Win32's own objects (a thread
// from _beginthreadex, a slim reader/writer lock, a condition variable),
// which need no runtime DLL beside the system's.
#pragma once

#include <functional>

#if !defined(_WIN32)
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace quarvel {

// How many threads the machine runs at once for this process (the processors
// it may use); at least 1.
int HardwareThreads();

// Runs body on a thread of its own from construction on. The destructor joins
// it when Join has not. The body must not let an exception escape: as with
// std::thread, that ends the process. A thread that cannot be started raises
// Error "Cannot start a thread" with the system's reason.
class TThread {
public:
    explicit TThread(std::function<void()> body);
    ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Waits for the body to return; later calls do nothing.
    void Join();

private:
#if defined(_WIN32)
    void* handle_ = nullptr;
#else
    std::thread thread_;
#endif
};

class TMutex {
public:
    TMutex() = default;
    TMutex(const TMutex&) = delete;
    TMutex& operator=(const TMutex&) = delete;

    void Lock();
    void Unlock();

private:
    friend class TCondition;
#if defined(_WIN32)
    void* lock_ = nullptr;  // an SRWLOCK, whose initial state is all zero
#else
    std::mutex mutex_;
#endif
};

// Holds a mutex for its scope.
class TLock {
public:
    explicit TLock(TMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~TLock() { mutex_.Unlock(); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

private:
    friend class TCondition;
    TMutex& mutex_;
};

// Waits release the lock's mutex while they sleep and hold it again when they
// return; a wait may also return without a notification, so callers test
// their condition in a loop.
class TCondition {
public:
    TCondition() = default;
    TCondition(const TCondition&) = delete;
    TCondition& operator=(const TCondition&) = delete;

    void Wait(TLock& lock);
    // Waits at most milliseconds; false when that time ran out.
    bool WaitFor(TLock& lock, int milliseconds);
    void NotifyOne();
    void NotifyAll();

    // Waits until ready() holds.
    template <typename Ready>
    void Wait(TLock& lock, Ready ready) {
        while (!ready()) Wait(lock);
    }

private:
#if defined(_WIN32)
    void* condition_ = nullptr;  // a CONDITION_VARIABLE, whose initial state is all zero
#else
    std::condition_variable condition_;
#endif
};

}  // namespace quarvel
