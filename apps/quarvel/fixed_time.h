// The fixed time of a reproducible package: --mtime SECONDS or the
// SOURCE_DATE_EPOCH convention, seconds since 1970-01-01 00:00:00 UTC, taken
// as a calendar date and time in UTC, so that machines in every time zone
// write the same bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace quarvel::cli {

// A zip entry's time runs from 1980 to 2107: an earlier time gives
// 1980-01-01 00:00:00, a later one, or a text that is not a whole number of
// seconds, gives nothing (error says why).
std::optional<std::int64_t> FixedSeconds(const std::string& text, std::string& error);
// The same as a calendar date and time in UTC.
std::optional<DateTime> FixedTimeFromSeconds(const std::string& text, std::string& error);

}  // namespace quarvel::cli
