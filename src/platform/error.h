// Errors of the whole system: an exception that carries the message text the
// user sees. Subsystems derive their own classes where callers must tell them apart.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace quarvel {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    Error(const std::string& message, std::string reason) : std::runtime_error(message), reason_(std::move(reason)) {}

    // The operating system's own words for what went wrong ("No space left on
    // device"), when a system call failed; empty otherwise. Kept apart from the
    // message: the plug-in shows its messages exactly as they are, while the
    // command-line tool adds the reason behind them.
    const std::string& Reason() const { return reason_; }

private:
    std::string reason_;
};

// The system's text for an error number (errno on POSIX, GetLastError() on
// Windows), and for the last error of the calling thread.
std::string SystemReason(int code);
std::string LastSystemReason();

// printf-like composition of messages ("%s" for texts, "%d" for integers).
std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace quarvel
