// POSIX side of the terminal and the stop requests: signal handlers that set
// a flag and wake a watchdog thread through a pipe.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "platform/error.h"
#include "platform/terminal.h"

namespace quarvel {

namespace {

int FileNumber(TStandardStream stream) { return stream == TStandardStream::Output ? 1 : 2; }

// The signals that ask the process to stop.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t g_requested = 0;
// The handler wakes the watchdog ('s'); the watch's end stops it ('q').
int g_pipe[2] = {-1, -1};
std::thread g_watchdog;
struct sigaction g_previous[sizeof kStopSignals / sizeof kStopSignals[0]] {};
struct sigaction g_previousPipe {};
bool g_installed[sizeof kStopSignals / sizeof kStopSignals[0]] {};

extern "C" void OnSignal(int) {
    const int saved = errno;
    g_requested = 1;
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

void Watch(int graceMilliseconds, void (*overdue)()) {
    if (NextByte(-1) != 's') return;
    // A second request is overdue at once; the watch's end means the program
    // finished in time.
    if (NextByte(graceMilliseconds) == 'q') return;
    overdue();
}

}  // namespace

bool IsTerminal(TStandardStream stream) { return ::isatty(FileNumber(stream)) != 0; }

int TerminalColumns(TStandardStream stream) {
    winsize size {};
    if (::ioctl(FileNumber(stream), TIOCGWINSZ, &size) == 0) return size.ws_col;
    return 0;
}

void PutText(std::FILE* stream, std::string_view text) { std::fwrite(text.data(), 1, text.size(), stream); }

void WriteStandardError(const char* text, std::size_t size) {
    if (::write(2, text, size) < 0) {
        // stderr is gone; the exit status still tells.
    }
}

void EndProcessNow(int status) { _exit(status); }

TStopWatch::TStopWatch(int graceMilliseconds, void (*overdue)()) {
    g_requested = 0;
    if (::pipe(g_pipe) != 0) throw Error("Cannot create a pipe", LastSystemReason());
    for (const int fd : g_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The watchdog must not take the signals itself: the main thread's
    // blocked calls are to see them.
    sigset_t signals, previous;
    sigemptyset(&signals);
    for (const int signal : kStopSignals) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    g_watchdog = std::thread(Watch, graceMilliseconds, overdue);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    // No SA_RESTART: a call blocked in the kernel returns with EINTR.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        sigaction(kStopSignals[i], nullptr, &g_previous[i]);
        g_installed[i] = g_previous[i].sa_handler != SIG_IGN;
        if (g_installed[i]) sigaction(kStopSignals[i], &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &g_previousPipe);
}

TStopWatch::~TStopWatch() {
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        if (g_installed[i]) sigaction(kStopSignals[i], &g_previous[i], nullptr);
    }
    sigaction(SIGPIPE, &g_previousPipe, nullptr);
    const char stop = 'q';
    if (::write(g_pipe[1], &stop, 1) == 1 && g_watchdog.joinable()) g_watchdog.join();
    if (g_watchdog.joinable()) g_watchdog.detach();
    for (int& fd : g_pipe) {
        ::close(fd);
        fd = -1;
    }
}

bool TStopWatch::Requested() { return g_requested != 0; }

}  // namespace quarvel
