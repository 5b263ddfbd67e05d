// An entry's date and time as the --json report gives it: ISO 8601 with the
// zone it is in ("2023-11-14T22:13:20+00:00"). A zip entry holds a calendar
// date and time and no zone: the packager writes UTC when the package is made
// reproducible (--mtime, SOURCE_DATE_EPOCH) and local time otherwise.
#pragma once

#include <cstdint>
#include <string>

namespace quarvel::cli {

enum class EntryZone {
    Utc,
    Local,
    Unknown,  // a package of another maker: the time as it is, no zone given
};

std::string EntryTimestamp(std::uint16_t dosDate, std::uint16_t dosTime, EntryZone zone);

// The offset from UTC, in seconds east, that the local time zone had at the
// given local calendar time (0 when the system cannot tell).
std::int64_t LocalOffsetAt(int year, int month, int day, int hour, int minute, int second);

}  // namespace quarvel::cli
