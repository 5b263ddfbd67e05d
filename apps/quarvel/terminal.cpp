/*
 * Tells whether stdout and stderr are terminals and how wide the one on stderr is, with a Windows
 * and a POSIX way for each question.
 */
#include "quarvel/terminal.h"

#include <cstdio>
#include <cstdlib>

#include "platform/numbers.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace quarvel::cli {

bool StdoutIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stdout)) != 0;
#else
    return isatty(fileno(stdout)) != 0;
#endif
}

bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

int TerminalWidth() {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    // The visible window counts, not the buffer behind it; both edges are inclusive, so 0 to 79 is
    // 80 columns.
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size {};
    // A successful answer of 0 columns is passed over too.
    if (ioctl(fileno(stderr), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    std::int32_t columns = 0;
    if (const char* text = std::getenv("COLUMNS"); text != nullptr && TryStrToInt(text, columns) && columns > 0)
        return columns;
    return 80;
}

}  // namespace quarvel::cli
