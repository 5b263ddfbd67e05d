#include "quarvel/interrupt.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#endif

namespace quarvel::cli {

namespace {

// How long the command has to unwind by itself after a request.
constexpr int kGraceMilliseconds = 500;
const char kMessage[] = "quarvel: Interrupted.\n";

volatile std::sig_atomic_t g_interrupted = 0;
std::atomic<bool> g_reported {false};

#if defined(_WIN32)
class RegistryLock {
public:
    RegistryLock() { EnterCriticalSection(Section()); }
    ~RegistryLock() { LeaveCriticalSection(Section()); }
    static CRITICAL_SECTION* Section() {
        static CRITICAL_SECTION section = [] {
            CRITICAL_SECTION s;
            InitializeCriticalSection(&s);
            return s;
        }();
        return &section;
    }
};
#else
std::mutex g_registryMutex;
class RegistryLock {
public:
    RegistryLock() : lock_(g_registryMutex) {}

private:
    std::lock_guard<std::mutex> lock_;
};
#endif

std::vector<std::string>& Registry() {
    static std::vector<std::string> files;
    return files;
}

// Past the C library's buffers and locks: the main thread may hold them,
// blocked in the middle of a write.
void WriteMessage() {
    if (g_reported.exchange(true)) return;
#if defined(_WIN32)
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kMessage, sizeof kMessage - 1, &written, nullptr);
#else
    if (::write(2, kMessage, sizeof kMessage - 1) < 0) {
        // stderr is gone; the exit status still tells.
    }
#endif
}

// Called by the watchdog only, just before the process ends.
[[noreturn]] void EndProcess() {
    {
        RegistryLock lock;
        for (const std::string& file : Registry()) RemoveFile(file);
    }
    WriteMessage();
#if defined(_WIN32)
    ExitProcess(kExitInterrupted);
#else
    _exit(kExitInterrupted);
#endif
}

#if defined(_WIN32)

std::atomic<bool> g_guardDone {false};

// The console runs this on a thread of its own, so it is the watchdog too.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    const bool second = g_interrupted != 0;
    g_interrupted = 1;
    if (!second) {
        for (int waited = 0; waited < kGraceMilliseconds; waited += 10) {
            if (g_guardDone) return TRUE;
            Sleep(10);
        }
    }
    if (g_guardDone) return TRUE;
    EndProcess();
}

#else

// The signal handler wakes the watchdog through a pipe ('s'); the guard's
// end stops it ('q').
int g_pipe[2] = {-1, -1};
std::thread g_watchdog;
struct sigaction g_previousInt {};
struct sigaction g_previousTerm {};

extern "C" void OnSignal(int) {
    const int saved = errno;
    g_interrupted = 1;
    const char wake = 's';
    if (::write(g_pipe[1], &wake, 1) < 0) {
        // Nothing to be done inside a signal handler; the flag is set.
    }
    errno = saved;
}

// The next byte from the pipe; 0 when none came within timeout (-1: wait).
char NextByte(int timeoutMilliseconds) {
    pollfd wait {g_pipe[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    for (;;) {
        int left = -1;
        if (timeoutMilliseconds >= 0) {
            left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
            if (left <= 0) return 0;
        }
        const int ready = ::poll(&wait, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return 0;
        char byte = 0;
        const ssize_t n = ::read(g_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 ? byte : 'q';
    }
}

void Watch() {
    if (NextByte(-1) != 's') return;
    // A second request ends the process at once; the guard's end means the
    // command unwound in time.
    if (NextByte(kGraceMilliseconds) == 'q') return;
    EndProcess();
}

#endif

}  // namespace

InterruptGuard::InterruptGuard() {
    g_interrupted = 0;
    g_reported = false;
#if defined(_WIN32)
    g_guardDone = false;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    if (::pipe(g_pipe) != 0) throw Error("Cannot create a pipe", LastSystemReason());
    for (const int fd : g_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The watchdog must not take the signals itself: the main thread's
    // blocked calls are to see them.
    sigset_t signals, previous;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    g_watchdog = std::thread(Watch);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    // No SA_RESTART: a call blocked in the kernel returns with EINTR.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGINT, &action, &g_previousInt);
    sigaction(SIGTERM, &action, &g_previousTerm);
#endif
}

InterruptGuard::~InterruptGuard() {
#if defined(_WIN32)
    g_guardDone = true;
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
#else
    sigaction(SIGINT, &g_previousInt, nullptr);
    sigaction(SIGTERM, &g_previousTerm, nullptr);
    const char stop = 'q';
    if (::write(g_pipe[1], &stop, 1) == 1 && g_watchdog.joinable()) g_watchdog.join();
    if (g_watchdog.joinable()) g_watchdog.detach();
    for (int& fd : g_pipe) {
        ::close(fd);
        fd = -1;
    }
#endif
}

bool Interrupted() { return g_interrupted != 0; }

void ThrowIfInterrupted() {
    if (g_interrupted) throw EInterrupted();
}

void ReportInterrupted() {
    std::fflush(stdout);
    std::fflush(stderr);
    WriteMessage();
}

void RegisterTemporaryFile(const std::string& fileName) {
    RegistryLock lock;
    Registry().push_back(fileName);
}

void UnregisterTemporaryFile(const std::string& fileName) {
    RegistryLock lock;
    std::vector<std::string>& files = Registry();
    const auto it = std::find(files.begin(), files.end(), fileName);
    if (it != files.end()) files.erase(it);
}

}  // namespace quarvel::cli
