/*
 * Tells whether stdout and stderr are terminals and how wide the output may be: the system's
 * figure for stderr first, then a positive COLUMNS, then 80.
 */
#include "quarvel/terminal.h"

#include <cstdlib>

#include "platform/numbers.h"
#include "platform/terminal.h"

namespace quarvel::cli {

bool StdoutIsTerminal() { return IsTerminal(TStandardStream::Output); }

bool StderrIsTerminal() { return IsTerminal(TStandardStream::Error); }

int TerminalWidth() {
    if (const int columns = TerminalColumns(TStandardStream::Error); columns > 0) return columns;
    std::int32_t columns = 0;
    if (const char* text = std::getenv("COLUMNS"); text != nullptr && TryStrToInt(text, columns) && columns > 0)
        return columns;
    return 80;
}

}  // namespace quarvel::cli
