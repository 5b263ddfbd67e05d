// Small helpers of the zip writer: stored entry names, the name hash of the
// item index, progress percentages and MS-DOS dates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "zip/zip_types.h"

namespace quarvel {

// The name under which an entry is stored: drive or server and share removed, a
// leading backslash dropped, optionally only the file name, leading "..\" removed
// with soRemoveDots, "/" as the separator.
std::string StoredName(std::string_view entryName, TStoreOptions options);

// Whether an extractor that trusts the stored name would write outside its
// folder: the name is absolute ("/x", "//server/share/x"), its first component
// holds a drive colon ("C:x"), or its ".." components climb above its start
// (components of dots and blanks with two dots or more count as "..", as
// Windows reads them so). Either separator counts.
bool StoredNameLeavesRoot(std::string_view storedName);

// PJW (ELF) hash of the name in upper case.
std::uint32_t NameHash(std::string_view name);

// part * 100 / total with integer division, clamped to 0..100; large totals are
// scaled down by 256 first so the product cannot overflow.
std::int32_t Percentage(std::int64_t part, std::int64_t total);

// MS-DOS time (hour * 2048 + minute * 32 + second / 2) and date
// ((year - 1980) * 512 + month * 32 + day); both 0 outside the years 1980 to 2107.
void DosDateTime(const DateTime& time, std::uint16_t& dosTime, std::uint16_t& dosDate);

}  // namespace quarvel
