// Win32 side of the terminal and the stop requests: a console control
// handler, which the console runs on a thread of its own, so that it is the
// watchdog too.
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/terminal.h"

namespace quarvel {

namespace {

// Both flags are shared between the console's handler thread and the program's threads, hence
// atomic.
std::atomic<bool> g_requested {false};
std::atomic<bool> g_watchDone {false};
// These two are plain variables because the constructor sets them before it registers the handler
// that reads them.
int g_graceMilliseconds = 0;
void (*g_overdue)() = nullptr;

HANDLE Handle(TStandardStream stream) {
    return GetStdHandle(stream == TStandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

// The first event records the request and waits out the grace period here; a second one skips the
// wait and goes straight to g_overdue. Other events return FALSE and pass to the next handler.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    const bool second = g_requested.exchange(true);
    if (!second) {
        // Polls every 10 ms, so a grace of 2000 makes up to 200 sleeps. Staying in the handler
        // also holds off the end of the process on a close event, which follows once the handler
        // returns.
        for (int waited = 0; waited < g_graceMilliseconds; waited += 10) {
            if (g_watchDone) return TRUE;
            Sleep(10);
        }
    }
    // Catches a watch that ended during the last sleep, or before a second event got here.
    if (g_watchDone) return TRUE;
    g_overdue();
    return TRUE;
}

}  // namespace

bool IsTerminal(TStandardStream stream) {
    return _isatty(_fileno(stream == TStandardStream::Output ? stdout : stderr)) != 0;
}

int TerminalColumns(TStandardStream stream) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    // Measures the visible window, not the wider buffer; both edges are inclusive, so 0 to 79
    // gives 80. A stream that is no console gives 0.
    if (GetConsoleScreenBufferInfo(Handle(stream), &info)) return info.srWindow.Right - info.srWindow.Left + 1;
    return 0;
}

// The program's texts are in the ANSI code page; the console shows UTF-16
// whatever its own code page.
void PutText(std::FILE* stream, std::string_view text) {
    const intptr_t os = _get_osfhandle(_fileno(stream));
    HANDLE handle = os == -1 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(os);
    DWORD mode = 0;
    // GetConsoleMode fails for a file or a pipe, so redirected output keeps its original bytes.
    if (text.empty() || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // WriteConsoleW bypasses the C stream's buffer; text still waiting there must go out first to
    // keep the order.
    std::fflush(stream);
    const int size = static_cast<int>(text.size());
    // One wide character per byte is enough room, as the conversion never yields more units than
    // it reads bytes.
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), size);
    DWORD written = 0;
    if (length <= 0 || !WriteConsoleW(handle, wide.data(), static_cast<DWORD>(length), &written, nullptr))
        std::fwrite(text.data(), 1, text.size(), stream);
}

void WriteStandardError(const char* text, std::size_t size) {
    // Writes to the system handle directly, without the C stream's buffer or lock.
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);
}

void EndProcessNow(int status) { ExitProcess(static_cast<UINT>(status)); }

TStopWatch::TStopWatch(int graceMilliseconds, void (*overdue)()) {
    // The state is global, so only one watch can be in use at a time; it is reset before the
    // handler can run.
    g_requested = false;
    g_watchDone = false;
    g_graceMilliseconds = graceMilliseconds;
    g_overdue = overdue;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TStopWatch::~TStopWatch() {
    // Set before the handler is removed, so that one still waiting returns at its next poll
    // instead of calling g_overdue.
    g_watchDone = true;
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

bool TStopWatch::Requested() { return g_requested; }

}  // namespace quarvel
