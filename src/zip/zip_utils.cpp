/*
 * Turns an entry name into the form stored in a zip archive, tests whether a stored name would
 * climb out of its folder, and does the hash, percentage and date arithmetic of the writer.
 * StoredName works on backslashes and turns them into "/" only at its end, while
 * StoredNameLeavesRoot accepts either separator. No function keeps state between calls, so they
 * can be used in any order.
 */
#include "zip/zip_utils.h"

#include "platform/files.h"
#include "platform/strings.h"

namespace quarvel {

namespace {

// The drive part of a folder part: through its first colon, or for a server
// path (two backslashes in a row) everything before its fourth backslash.
std::size_t DrivePartLength(std::string_view folder) {
    const std::size_t colon = folder.find(':');
    if (colon != std::string_view::npos) return colon + 1;
    if (folder.find("\\\\") == std::string_view::npos) return 0;
    int backslashes = 0;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        // For "\\server\share\dir\" the fourth backslash is at index 14, so the drive part is
        // "\\server\share".
        if (folder[i] == '\\' && ++backslashes == 4) return i;
    }
    return folder.size();
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Windows drops trailing dots and blanks of a path component, so ".. " and
// "..." climb like "..".
bool ClimbsUp(std::string_view part) {
    int dots = 0;
    for (const char c : part) {
        if (c == '.') {
            ++dots;
        } else if (c != ' ') {
            return false;
        }
    }
    return dots >= 2;
}

}  // namespace

std::string StoredName(std::string_view entryName, TStoreOptions options) {
    std::string name(entryName);
    for (char& c : name) {
        if (c == '/') c = '\\';
    }

    // Drive and server parts never go into the archive (soStripDrive is always on
    // for zip archives).
    const std::string fileName = ExtractFileName(name);
    std::string folder = ExtractFilePath(name);
    const std::size_t drive = DrivePartLength(folder);
    const bool colonDrive = drive > 0 && folder[drive - 1] == ':';
    std::size_t keep = drive;
    if (!colonDrive && drive < folder.size() && drive > 0) ++keep;  // the fourth backslash
    // "C:\dir\a.txt" gives drive 2 and keep 3, "C:dir\a.txt" stays at 2; both leave "dir\a.txt".
    if (colonDrive && keep < folder.size() && folder[keep] == '\\') ++keep;
    folder.erase(0, keep);
    name = folder + fileName;

    if (name.size() > 1 && name[0] == '\\') name.erase(0, 1);
    if (options.Contains(soStripPath)) name = fileName;
    if (options.Contains(soRemoveDots)) {
        while (StartsWith(name, "..\\")) name.erase(0, 3);
    }
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    return name;
}

bool StoredNameLeavesRoot(std::string_view storedName) {
    if (storedName.empty()) return false;
    if (IsSeparator(storedName[0])) return true;
    int depth = 0;
    std::size_t start = 0;
    while (start <= storedName.size()) {
        std::size_t end = start;
        while (end < storedName.size() && !IsSeparator(storedName[end])) ++end;
        const std::string_view part = storedName.substr(start, end - start);
        if (start == 0 && part.find(':') != std::string_view::npos) return true;
        if (ClimbsUp(part)) {
            // "a/../b" goes 1, 0, 1 and stays inside; "a/../../b" reaches -1 at its third part,
            // and no later folder can make up for that.
            if (--depth < 0) return true;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return false;
}

std::uint32_t NameHash(std::string_view name) {
    std::uint32_t h = 0;
    for (const char c : name) {
        h = (h << 4) + static_cast<unsigned char>(UpperAscii(c));
        // Folds the top four bits into bits 4 to 7 and clears them, so the hash stays below 2^28
        // and the next shift loses nothing.
        const std::uint32_t g = h & 0xF0000000u;
        if (g != 0) {
            h ^= g >> 24;
            h &= ~g;
        }
    }
    return h;
}

std::int32_t Percentage(std::int64_t part, std::int64_t total) {
    if (total > 16384000) {
        part = (part + 128) >> 8;
        total = (total + 128) >> 8;
    }
    if (total <= 0) return 0;
    // For totals up to 16384000, 100 appears only once part has reached total: 999 of 1000 gives
    // 99.
    if (part >= total) return 100;
    return static_cast<std::int32_t>(part * 100 / total);
}

void DosDateTime(const DateTime& time, std::uint16_t& dosTime, std::uint16_t& dosDate) {
    if (time.year < 1980 || time.year > 2107) {
        dosTime = 0;
        dosDate = 0;
        return;
    }
    // Seconds are halved to fit five bits, so odd ones are lost: 22:13:21 gives 45056 + 416 + 10 =
    // 45482, which reads back as 22:13:20.
    dosTime = static_cast<std::uint16_t>(time.hour * 2048 + time.minute * 32 + time.second / 2);
    dosDate = static_cast<std::uint16_t>((time.year - 1980) * 512 + time.month * 32 + time.day);
}

}  // namespace quarvel
