#include "package/texture_names.h"

#include <string_view>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/strings.h"

namespace quarvel {

namespace {

// Windows drops trailing dots and blanks of a path component, so ".. " and
// "..." can climb like "..": every component of only dots and blanks with at
// least two dots counts as one.
bool ClimbsUp(std::string_view part) {
    int dots = 0;
    for (char c : part) {
        if (c == '.') ++dots;
        else if (c != ' ') return false;
    }
    return dots >= 2;
}

bool HasControlCharacter(const std::string& name) {
    for (const char c : name) {
        if (static_cast<unsigned char>(c) < 32) return true;
    }
    return false;
}

bool HasDoubledSeparator(const std::string& name) {
    for (std::size_t i = 1; i < name.size(); ++i) {
        if (IsPathDelimiter(name[i - 1]) && IsPathDelimiter(name[i])) return true;
    }
    return false;
}

// Calls visit with each component between separators (empty ones included).
template <typename Visit>
void ForEachComponent(const std::string& name, Visit visit) {
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !IsPathDelimiter(name[end])) ++end;
        visit(std::string_view(name.data() + start, end - start));
        start = end + 1;
    }
}

}  // namespace

bool TextureNameLeavesFolder(const std::string& name) {
    if (name.empty()) return false;
    // "\x", "/x" and "\\server\share" are rooted; any colon is a drive
    // ("C:\x", "C:x") or, on Windows, a stream of another file.
    if (IsPathDelimiter(name[0]) || name.find(':') != std::string::npos) return true;
    int depth = 0;
    bool leaves = false;
    ForEachComponent(name, [&](std::string_view part) {
        if (ClimbsUp(part)) {
            if (--depth < 0) leaves = true;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
    });
    return leaves;
}

bool IsDeviceName(const std::string& component) {
    // The device is named by what comes before the first dot ("CON.txt",
    // "nul.tar.gz"), with trailing blanks dropped ("AUX .png").
    std::string base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    base = UpperAscii(base);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0)) {
        const auto digit = static_cast<unsigned char>(base[3]);
        // The superscript digits one, two and three of the Windows code page
        // name ports as well.
        return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
    }
    return false;
}

std::string ShowControlCharacters(const std::string& name) {
    std::string shown;
    shown.reserve(name.size());
    for (const char c : name) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 32) {
            shown += Format("<0x%02X>", code);
        } else {
            shown += c;
        }
    }
    return shown;
}

std::string TextureNameProblem(const std::string& name) {
    if (HasControlCharacter(name))
        return Format("Texture file name \"%s\" holds a control character.", ShowControlCharacters(name).c_str());
    if (TextureNameLeavesFolder(name))
        return Format("Texture file name \"%s\" leaves the texture folder.", name.c_str());
    if (HasDoubledSeparator(name))
        return Format("Texture file name \"%s\" has two separators in a row.", name.c_str());
    bool device = false;
    ForEachComponent(name, [&](std::string_view part) { device = device || IsDeviceName(std::string(part)); });
    if (device) return Format("Texture file name \"%s\" names a device.", name.c_str());
    return std::string();
}

}  // namespace quarvel
