/*
 * Parses a decimal count of seconds by hand, so that blanks, a plus sign or trailing text are
 * refused, and fits it to the range a zip entry can hold.
 */
#include "quarvel/fixed_time.h"

#include <cstdint>

namespace quarvel::cli {

namespace {

constexpr std::int64_t kFirst = 315532800;   // 1980-01-01 00:00:00
constexpr std::int64_t kLast = 4354819199;   // 2107-12-31 23:59:59

}  // namespace

std::optional<std::int64_t> FixedSeconds(const std::string& text, std::string& error) {
    std::int64_t seconds = 0;
    bool negative = false;
    std::size_t at = 0;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        at = 1;
    }
    // Refuses "" and a lone "-". Eighteen digits stay below the 64-bit limit of about 9.2e18, so
    // the sum below cannot overflow.
    if (at == text.size() || text.size() - at > 18) {
        error = "is not a whole number of seconds";
        return std::nullopt;
    }
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9') {
            error = "is not a whole number of seconds";
            return std::nullopt;
        }
        seconds = seconds * 10 + (text[at] - '0');
    }
    if (negative) seconds = -seconds;
    if (seconds > kLast) {
        error = "lies past 2107, the last year a zip entry can hold";
        return std::nullopt;
    }
    // Too early is raised, not refused: "-5" and "0" both give 315532800.
    return seconds < kFirst ? kFirst : seconds;
}

std::optional<DateTime> FixedTimeFromSeconds(const std::string& text, std::string& error) {
    const std::optional<std::int64_t> seconds = FixedSeconds(text, error);
    if (!seconds) return std::nullopt;
    return UtcDateTime(*seconds);
}

}  // namespace quarvel::cli
