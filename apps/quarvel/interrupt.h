// Ctrl-C and termination requests (SIGINT, SIGTERM, SIGHUP; the console's
// Ctrl-C, Ctrl-Break and close events on Windows) while a command works.
//
// The request only sets a flag: the command checks it at every progress step
// (every few kilobytes of an entry) and unwinds like a failure, so that every
// temporary file goes with its owner. A system call that blocks (a device, a
// hung network file system) would keep the flag from being seen; a watchdog
// then ends the process itself, shortly after the request, once it has removed
// the temporary files registered with it. A second request does not wait.
#pragma once

#include <string>

#include "platform/error.h"
#include "platform/terminal.h"

namespace quarvel::cli {

constexpr int kExitInterrupted = 130;

// Raised by ThrowIfInterrupted.
class EInterrupted : public Error {
public:
    EInterrupted() : Error("Interrupted.") {}
};

// Installs the handlers and the watchdog for its lifetime; one at a time.
// Meanwhile a write to a closed pipe fails as an error (SIGPIPE is ignored),
// so that pack -v | head -1 ends the run cleanly too.
class InterruptGuard {
public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

private:
    TStopWatch watch_;
};

bool Interrupted();
void ThrowIfInterrupted();

// "quarvel: Interrupted." on stderr, once, whether the command or the
// watchdog gets there first.
void ReportInterrupted();

// Files the watchdog removes before it ends the process.
void RegisterTemporaryFile(const std::string& fileName);
void UnregisterTemporaryFile(const std::string& fileName);

}  // namespace quarvel::cli
