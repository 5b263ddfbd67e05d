// Calendar dates and times: local, and in UTC from a count of seconds.
#pragma once

#include <cstdint>

namespace quarvel {

struct DateTime {
    int year = 0;
    int month = 0;   // 1 to 12
    int day = 0;     // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

DateTime LocalNow();

// Seconds since 1970-01-01 00:00:00 UTC, now.
std::int64_t SecondsNow();
// The UTC calendar date and time of seconds since 1970-01-01 00:00:00 UTC
// (proleptic Gregorian; any count, negative too). The same on every machine,
// whatever its time zone.
DateTime UtcDateTime(std::int64_t seconds);

}  // namespace quarvel
