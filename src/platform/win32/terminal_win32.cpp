// Win32 side of the terminal and the stop requests: a console control
// handler, which the console runs on a thread of its own, so that it is the
// watchdog too.
#include <io.h>
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "platform/terminal.h"

namespace quarvel {

namespace {

std::atomic<bool> g_requested {false};
std::atomic<bool> g_watchDone {false};
int g_graceMilliseconds = 0;
void (*g_overdue)() = nullptr;

HANDLE Handle(TStandardStream stream) {
    return GetStdHandle(stream == TStandardStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    const bool second = g_requested.exchange(true);
    if (!second) {
        for (int waited = 0; waited < g_graceMilliseconds; waited += 10) {
            if (g_watchDone) return TRUE;
            Sleep(10);
        }
    }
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
    if (GetConsoleScreenBufferInfo(Handle(stream), &info)) return info.srWindow.Right - info.srWindow.Left + 1;
    return 0;
}

void WriteStandardError(const char* text, std::size_t size) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);
}

void EndProcessNow(int status) { ExitProcess(static_cast<UINT>(status)); }

TStopWatch::TStopWatch(int graceMilliseconds, void (*overdue)()) {
    g_requested = false;
    g_watchDone = false;
    g_graceMilliseconds = graceMilliseconds;
    g_overdue = overdue;
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TStopWatch::~TStopWatch() {
    g_watchDone = true;
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
}

bool TStopWatch::Requested() { return g_requested; }

}  // namespace quarvel
