/*
 * Ends an interrupted command in one of two ways. The command polls through ThrowIfInterrupted and
 * unwinds with an exception, or the guard's watchdog runs EndProcess, which removes the registered
 * files and ends the process. Both share the registry, under its mutex, and one flag that lets a
 * single message out.
 */
#include "quarvel/interrupt.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/threads.h"

namespace quarvel::cli {

namespace {

// How long the command has to unwind by itself after a request.
constexpr int kGraceMilliseconds = 500;
const char kMessage[] = "quarvel: Interrupted.\n";

std::atomic<bool> g_reported {false};

TMutex& RegistryMutex() {
    static TMutex mutex;
    return mutex;
}

std::vector<std::string>& Registry() {
    static std::vector<std::string> files;
    return files;
}

void WriteMessage() {
    // The exchange is atomic, so if the command and the watchdog arrive together, just one of them
    // sees false and writes.
    if (g_reported.exchange(true)) return;
    WriteStandardError(kMessage, sizeof kMessage - 1);
}

// Called by the watchdog only, when the command did not unwind in time.
void EndProcess() {
    {
        // Keeps the list from changing under the loop while the command registers or unregisters
        // files.
        TLock lock(RegistryMutex());
        for (const std::string& file : Registry()) RemoveFile(file);
    }
    WriteMessage();
    EndProcessNow(kExitInterrupted);
}

}  // namespace

InterruptGuard::InterruptGuard() : watch_(kGraceMilliseconds, EndProcess) { g_reported = false; }

InterruptGuard::~InterruptGuard() = default;

bool Interrupted() { return TStopWatch::Requested(); }

void ThrowIfInterrupted() {
    if (Interrupted()) throw EInterrupted();
}

void ReportInterrupted() {
    std::fflush(stdout);
    std::fflush(stderr);
    WriteMessage();
}

void RegisterTemporaryFile(const std::string& fileName) {
    TLock lock(RegistryMutex());
    Registry().push_back(fileName);
}

void UnregisterTemporaryFile(const std::string& fileName) {
    TLock lock(RegistryMutex());
    std::vector<std::string>& files = Registry();
    // Removes one match: a name registered twice needs two calls, and an unknown name is ignored.
    const auto it = std::find(files.begin(), files.end(), fileName);
    if (it != files.end()) files.erase(it);
}

}  // namespace quarvel::cli
