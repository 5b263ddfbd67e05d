// POSIX side of the threads: the standard library's types.
#include <sched.h>

#include <chrono>
#include <system_error>

#include "platform/error.h"
#include "platform/threads.h"

namespace quarvel {

int HardwareThreads() {
    // The processors this process may run on (a container or taskset may
    // allow fewer than the machine has).
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    // The library may answer 0 when it does not know, so the result is held to at least 1.
    const unsigned count = std::thread::hardware_concurrency();
    return count > 0 ? static_cast<int>(count) : 1;
}

TThread::TThread(std::function<void()> body) {
    try {
        thread_ = std::thread(std::move(body));
    } catch (const std::system_error& e) {
        throw Error("Cannot start a thread", SystemReason(e.code().value()));
    }
}

// Destroying a std::thread that is still joinable ends the program, so the destructor waits for
// the body to finish.
TThread::~TThread() { Join(); }

void TThread::Join() {
    if (thread_.joinable()) thread_.join();
}

void TMutex::Lock() { mutex_.lock(); }
void TMutex::Unlock() { mutex_.unlock(); }

void TCondition::Wait(TLock& lock) {
    // The caller already holds the mutex, so it is adopted, not locked again. After the wait,
    // release() leaves it locked for the caller; otherwise held would unlock it on the way out.
    // Wake-ups can be spurious, so callers must check their condition again.
    std::unique_lock<std::mutex> held(lock.mutex_.mutex_, std::adopt_lock);
    condition_.wait(held);
    held.release();
}

// False means the time ran out; true does not prove that the awaited condition holds.
bool TCondition::WaitFor(TLock& lock, int milliseconds) {
    std::unique_lock<std::mutex> held(lock.mutex_.mutex_, std::adopt_lock);
    const bool notified = condition_.wait_for(held, std::chrono::milliseconds(milliseconds)) == std::cv_status::no_timeout;
    held.release();
    return notified;
}

void TCondition::NotifyOne() { condition_.notify_one(); }
void TCondition::NotifyAll() { condition_.notify_all(); }

}  // namespace quarvel
