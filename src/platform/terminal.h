// The terminal and the requests from outside to stop: what a command-line
// tool asks of the system around it.
//
// Stop requests are SIGINT, SIGTERM and SIGHUP (the terminal went away) on
// POSIX, the console's Ctrl-C, Ctrl-Break and close events on Windows. A
// request only sets a flag, which the program checks at its own steps; a
// watchdog ends the process itself when the program has not finished a grace
// time after the request (a call blocked on a device or a hung network file
// system would keep the flag from being seen), and at once on a second one.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>

namespace quarvel {

enum class TStandardStream { Output, Error };

bool IsTerminal(TStandardStream stream);
// The width in columns of the terminal stream goes to; 0 when not known.
int TerminalColumns(TStandardStream stream);

// Writes text to stream (stdout or stderr) after what the stream holds. On a
// Windows console it goes in one console call: the C library writes to a
// console, whose streams are unbuffered, one character at a time, and each
// character costs a round trip to the console (under Wine a fifth of a
// millisecond, so a line of a hundred characters takes 20 ms). Elsewhere it
// goes through the stream. Failures are the stream's, as for fputs.
void PutText(std::FILE* stream, std::string_view text);

// Writes text to the standard error past the C library's buffers and locks
// (another thread may hold them, blocked in the middle of a write); a failure
// is ignored.
void WriteStandardError(const char* text, std::size_t size);
// Ends the process at once with status: no destructors, no buffers flushed.
[[noreturn]] void EndProcessNow(int status);

// Installs the stop-request handlers and the watchdog for its lifetime; one
// at a time. Meanwhile SIGPIPE is ignored, so that a write to a closed pipe
// fails (EPIPE) where the program sees it. A signal that the process started
// with ignored stays ignored (a shell starts a background job so, with
// SIGINT ignored; nohup so, with SIGHUP).
class TStopWatch {
public:
    // overdue runs on the watchdog's thread once a request is overdue, and
    // must end the process (EndProcessNow).
    TStopWatch(int graceMilliseconds, void (*overdue)());
    ~TStopWatch();
    TStopWatch(const TStopWatch&) = delete;
    TStopWatch& operator=(const TStopWatch&) = delete;

    // Whether a request came since the watch began.
    static bool Requested();
};

}  // namespace quarvel
