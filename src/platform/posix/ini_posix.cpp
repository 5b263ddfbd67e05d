// A small ini reader and writer for systems without profile-string functions.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/ini.h"
#include "platform/strings.h"

namespace quarvel {

namespace {

// A file that cannot be opened gives no lines, so reading falls back and writing starts a new
// file. Binary mode leaves line ends alone; a trailing carriage return is dropped here, so both
// line-end styles are accepted.
std::vector<std::string> ReadLines(const std::string& fileName) {
    std::vector<std::string> lines;
    std::ifstream in(NativePath(fileName), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// "[name]" -> name, else false.
bool SectionName(const std::string& line, std::string& name) {
    const std::string_view text = TrimView(line);
    if (text.size() < 2 || text.front() != '[') return false;
    // Text after the first closing bracket is ignored: "[a] x" names section a.
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    name = Trim(text.substr(1, close - 1));
    return true;
}

// The first equals sign splits the line, so "a=b=c" gives key a and value "b=c".
bool KeyValue(const std::string& line, std::string& key, std::string& value) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(std::string_view(line).substr(0, eq));
    value = Trim(std::string_view(line).substr(eq + 1));
    return true;
}

}  // namespace

// The first matching key wins. Sections that repeat a name are searched in turn, since each header
// sets inSection anew.
std::string ReadIniString(const std::string& fileName, const std::string& section,
                          const std::string& key, const std::string& fallback) {
    bool inSection = false;
    std::string name, k, v;
    for (const auto& line : ReadLines(fileName)) {
        if (SectionName(line, name)) {
            inSection = SameText(name, section);
        } else if (inSection && KeyValue(line, k, v) && SameText(k, key)) {
            // Quotes round a whole value are dropped, as the Windows reader does.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
                // One matching pair is removed; the size test above keeps a lone quote from
                // matching itself.
                v = v.substr(1, v.size() - 2);
            }
            return v;
        }
    }
    return fallback;
}

// Rewrites the whole file from its lines, replacing the first matching key or adding one. Each
// line is written back with a CRLF end, whatever it had before.
bool WriteIniString(const std::string& fileName, const std::string& section,
                    const std::string& key, const std::string& value) {
    std::vector<std::string> lines = ReadLines(fileName);
    const std::string entry = key + "=" + value;
    bool inSection = false;
    // Where a new entry would go: just after the section's last line that is not blank, or -1
    // while the section has not been found. For "[a]", "x=1", "", "[b]" it moves from 1 to 2, so a
    // new key in a lands before the blank line.
    std::ptrdiff_t sectionEnd = -1;
    std::string name, k, v;
    bool done = false;
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        if (SectionName(lines[i], name)) {
            // The section ends at the next header, so a later section of the same name is not
            // touched.
            if (inSection) break;
            inSection = SameText(name, section);
            if (inSection) sectionEnd = static_cast<std::ptrdiff_t>(i) + 1;
        } else if (inSection) {
            if (KeyValue(lines[i], k, v) && SameText(k, key)) {
                lines[i] = entry;
                done = true;
            } else if (!TrimView(lines[i]).empty()) {
                sectionEnd = static_cast<std::ptrdiff_t>(i) + 1;
            }
        }
    }
    if (!done) {
        if (sectionEnd < 0) {
            if (!lines.empty() && !TrimView(lines.back()).empty()) lines.emplace_back();
            lines.push_back("[" + section + "]");
            lines.push_back(entry);
        } else {
            lines.insert(lines.begin() + sectionEnd, entry);
        }
    }
    std::ostringstream text;
    for (const auto& line : lines) text << line << "\r\n";
    // Opening truncates the file, so the full new text is built beforehand.
    std::ofstream out(NativePath(fileName), std::ios::binary | std::ios::trunc);
    out << text.str();
    // Flushing here makes a failed write show in the result; the destructor would swallow it.
    return static_cast<bool>(out.flush());
}

}  // namespace quarvel
