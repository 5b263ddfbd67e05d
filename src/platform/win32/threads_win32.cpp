// Windows side of the threads: _beginthreadex, slim reader/writer locks and
// condition variables (all in the system's own DLLs).
#include <windows.h>
#include <process.h>

#include <memory>

#include "platform/error.h"
#include "platform/threads.h"

namespace quarvel {

// The header stores both objects as plain pointers to stay free of windows.h; the casts below rely
// on these sizes matching.
static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*), "a CONDITION_VARIABLE is one pointer");

namespace {

SRWLOCK* AsLock(void*& storage) { return reinterpret_cast<SRWLOCK*>(&storage); }
CONDITION_VARIABLE* AsCondition(void*& storage) { return reinterpret_cast<CONDITION_VARIABLE*>(&storage); }

unsigned __stdcall RunBody(void* argument) {
    // Takes over the body that the constructor released, so the callable and its captures are
    // destroyed on this thread, before Join can return.
    const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return 0;
}

}  // namespace

int HardwareThreads() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int count = 0;
        // The mask has one bit per usable processor, and each step clears the lowest set bit: 1011
        // becomes 1010, 1000, then 0, which counts 3.
        for (; process != 0; process &= process - 1) ++count;
        return count;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

TThread::TThread(std::function<void()> body) {
    // Kept on the heap because the new thread may outlast this constructor; if the start fails,
    // owned still frees it.
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    // _beginthreadex, not CreateThread: the C runtime then sets up (and
    // frees) what it keeps for each thread.
    const std::uintptr_t handle = _beginthreadex(nullptr, 0, &RunBody, owned.get(), 0, nullptr);
    if (handle == 0) throw Error("Cannot start a thread", LastSystemReason());
    owned.release();  // the thread owns it now
    handle_ = reinterpret_cast<void*>(handle);
}

TThread::~TThread() { Join(); }

void TThread::Join() {
    // A null handle marks a thread already joined, which makes the destructor's call harmless
    // after an explicit Join.
    if (handle_ == nullptr) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
}

void TMutex::Lock() { AcquireSRWLockExclusive(AsLock(lock_)); }
void TMutex::Unlock() { ReleaseSRWLockExclusive(AsLock(lock_)); }

void TCondition::Wait(TLock& lock) {
    // The final 0 says the lock is held exclusively, as TMutex::Lock takes it. Releasing it and
    // going to sleep are one atomic step, so a notification sent under the lock cannot slip in
    // between.
    SleepConditionVariableSRW(AsCondition(condition_), AsLock(lock.mutex_.lock_), INFINITE, 0);
}

bool TCondition::WaitFor(TLock& lock, int milliseconds) {
    // Negative times become 0; cast directly, -1 would turn into INFINITE.
    const DWORD wait = milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0;
    return SleepConditionVariableSRW(AsCondition(condition_), AsLock(lock.mutex_.lock_), wait, 0) != 0;
}

void TCondition::NotifyOne() { WakeConditionVariable(AsCondition(condition_)); }
void TCondition::NotifyAll() { WakeAllConditionVariable(AsCondition(condition_)); }

}  // namespace quarvel
