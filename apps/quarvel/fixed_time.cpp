/*
 * Turns decimal seconds since 1970 into a UTC date and time that a zip entry can hold. The text is
 * checked and summed digit by digit, brought into range, then split into whole days, which
 * FromDays turns into a date, and the seconds left in the day.
 */
#include "quarvel/fixed_time.h"

#include <cstdint>

namespace quarvel::cli {

namespace {

constexpr std::int64_t kFirst = 315532800;   // 1980-01-01 00:00:00
constexpr std::int64_t kLast = 4354819199;   // 2107-12-31 23:59:59

// The proleptic Gregorian date of a day count from 1970-01-01 (days in eras
// of 400 years, each 146097 days long, counted from March on).
DateTime FromDays(std::int64_t days) {
    // Moves day 0 to 1 March of year 0, so a leap day ends its counted year. Day 3652 becomes
    // 723120: era 4, dayOfEra 138732, yearOfEra 379, dayOfYear 306, shifted 10, hence 1980-01-01.
    days += 719468;
    const std::int64_t era = days / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
    DateTime time;
    time.day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    time.month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
    time.year = static_cast<int>(yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0));
    return time;
}

}  // namespace

std::optional<DateTime> FixedTimeFromSeconds(const std::string& text, std::string& error) {
    std::int64_t seconds = 0;
    bool negative = false;
    std::size_t at = 0;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        at = 1;
    }
    // Eighteen digits fit in 64 bits, so the sum cannot overflow; a lone "-" fails here too.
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
    // Must come before the division, which rounds toward zero and would leave negative remainders
    // for times before 1970.
    if (seconds < kFirst) seconds = kFirst;
    DateTime time = FromDays(seconds / 86400);
    const std::int64_t ofDay = seconds % 86400;
    time.hour = static_cast<int>(ofDay / 3600);
    time.minute = static_cast<int>(ofDay / 60 % 60);
    time.second = static_cast<int>(ofDay % 60);
    return time;
}

}  // namespace quarvel::cli
