#include "quarvel/entry_time.h"

#include <ctime>

#include "platform/error.h"
#include "quarvel/package_reader.h"

namespace quarvel::cli {

namespace {

// Days from 1970-01-01 to the proleptic Gregorian date (years counted from
// March, so that the leap day ends a year).
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

}  // namespace

std::int64_t LocalOffsetAt(int year, int month, int day, int hour, int minute, int second) {
    std::tm local {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const std::time_t moment = std::mktime(&local);
    if (moment == static_cast<std::time_t>(-1)) return 0;
    // mktime settled the fields (a time skipped by a clock change moves on):
    // the offset is what they read as UTC minus the moment.
    const std::int64_t asUtc = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) * 86400 +
                               local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
    return asUtc - static_cast<std::int64_t>(moment);
}

std::string EntryTimestamp(std::uint16_t dosDate, std::uint16_t dosTime, EntryZone zone) {
    const DateTime t = DecodeDosDateTime(dosDate, dosTime);
    const std::string text = Format("%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
    if (zone == EntryZone::Unknown) return text;
    const std::int64_t offset =
        zone == EntryZone::Utc ? 0 : LocalOffsetAt(t.year, t.month, t.day, t.hour, t.minute, t.second);
    const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    return text + Format("%c%02d:%02d", offset < 0 ? '-' : '+', static_cast<int>(minutes / 60),
                         static_cast<int>(minutes % 60));
}

}  // namespace quarvel::cli
