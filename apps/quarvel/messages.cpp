// How the tool's messages are worded and where they go.
#include <cstdio>
#include <new>
#include <string>

#include "platform/console_output.h"
#include "platform/error.h"
#include "quarvel/commands.h"

namespace quarvel::cli {

std::string ErrorText(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "Out of memory";
    const auto* withReason = dynamic_cast<const Error*>(&error);
    if (withReason != nullptr && !withReason->Reason().empty()) return std::string(error.what()) + ": " + withReason->Reason();
    return error.what();
}

void PrintError(const std::string& message) {
    std::fflush(stdout);
    PutText(stderr, "quarvel: " + message + "\n");
}

void PrintError(const std::exception& error) {
    // Short enough to need no allocation of its own.
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) {
        std::fflush(stdout);
        std::fputs("quarvel: Out of memory\n", stderr);
        return;
    }
    PrintError(ErrorText(error));
}

void PrintWarning(const std::string& message) {
    std::fflush(stdout);
    PutText(stderr, "quarvel: warning: " + message + "\n");
}

int UsageError(const std::string& message, const std::string& command) {
    PrintError(message);
    std::fprintf(stderr, "Try 'quarvel %s--help'.\n", command.empty() ? "" : (command + " ").c_str());
    return kExitUsage;
}

}  // namespace quarvel::cli
