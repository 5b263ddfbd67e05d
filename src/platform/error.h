// Errors of the whole system: an exception that carries the message text the
// user sees. Subsystems derive their own classes where callers must tell them apart.
#pragma once

#include <stdexcept>
#include <string>

namespace quarvel {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// printf-like composition of messages ("%s" for texts, "%d" for integers).
std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace quarvel
