// What the tool needs to know of the terminal it runs in.
#pragma once

namespace quarvel::cli {

bool StdoutIsTerminal();
bool StderrIsTerminal();

// The width of the terminal on stderr in columns; COLUMNS, or 80, when the
// system does not say.
int TerminalWidth();

}  // namespace quarvel::cli
