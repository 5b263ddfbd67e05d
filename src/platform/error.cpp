/*
 * Composes message texts: Format works in printf style, and SystemReason turns a system error
 * number into the platform's own words. LastSystemReason reads the calling thread's last error, so
 * it has to run before another system call replaces that value.
 */
#include "platform/error.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace quarvel {

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // This pass only measures. It uses up the list it reads, so it gets the copy and leaves args
    // for the second pass.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        // The extra byte is the string's own terminator, which vsnprintf overwrites with another
        // NUL.
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

#if defined(_WIN32)
std::string SystemReason(int code) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    // The system allocated text, so it is copied into reason before LocalFree releases it.
    std::string reason = length > 0 && text != nullptr ? std::string(text, length) : Format("System error %d", code);
    if (text != nullptr) LocalFree(text);
    // The system's texts end with a full stop and a line break.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ' ||
                               reason.back() == '.')) {
        reason.pop_back();
    }
    return reason;
}

std::string LastSystemReason() { return SystemReason(static_cast<int>(GetLastError())); }
#else
std::string SystemReason(int code) {
    char buffer[256] = {};
    // The GNU strerror_r may return a static text instead of filling buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return strerror_r(code, buffer, sizeof buffer);
#else
    if (strerror_r(code, buffer, sizeof buffer) != 0) return Format("System error %d", code);
    return buffer;
#endif
}

std::string LastSystemReason() { return SystemReason(errno); }
#endif

}  // namespace quarvel
