// How the tool's messages are worded and where they go.
#include <cstdio>
#include <new>
#include <string>

#include "platform/error.h"
#include "platform/terminal.h"
#include "zip/zip_errors.h"
#include "quarvel/commands.h"

namespace quarvel::cli {

std::string ErrorText(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "Out of memory";
    std::string text = error.what();
    // The zip layer wraps a failed write or read in "Invalid Stream" and the
    // failure itself on a line of its own (the plug-in's dialog shows both);
    // a command line says the failure, on one line.
    const std::string wrapper = std::string(ZipMessage(zeBadStream)) + "\r\n";
    if (text.compare(0, wrapper.size(), wrapper) == 0 && text.size() > wrapper.size()) text.erase(0, wrapper.size());
    std::string line;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '\r' && text[at] != '\n') {
            line.push_back(text[at]);
        } else if (!line.empty() && line.back() != ' ') {
            line += ": ";
        }
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == ':')) line.pop_back();
    const auto* withReason = dynamic_cast<const Error*>(&error);
    if (withReason == nullptr || withReason->Reason().empty()) return line;
    // The reason once, though the message may hold it already.
    const std::string reason = ": " + withReason->Reason();
    if (line.size() >= reason.size() && line.compare(line.size() - reason.size(), reason.size(), reason) == 0)
        return line;
    return line + reason;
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
    // With command "list" the hint reads "Try 'quarvel list --help'."; with an empty command it
    // reads "Try 'quarvel --help'."
    std::fprintf(stderr, "Try 'quarvel %s--help'.\n", command.empty() ? "" : (command + " ").c_str());
    return kExitUsage;
}

}  // namespace quarvel::cli
