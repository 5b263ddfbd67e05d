// Path helpers shared by both sides of the platform layer.
#include <string>

#include "platform/files.h"

namespace quarvel {

bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }

namespace {

// Index just past the last folder separator or drive colon.
std::size_t FileNameStart(std::string_view fileName) {
    // i stays one past the character tested, so the unsigned index never drops below zero;
    // "C:\a\b.txt" gives 5.
    for (std::size_t i = fileName.size(); i > 0; --i) {
        const char c = fileName[i - 1];
        if (IsPathDelimiter(c) || c == ':') return i;
    }
    return 0;
}

}  // namespace

// Cuts where ExtractFileName does, so the two results joined give back the input.
std::string ExtractFilePath(std::string_view fileName) {
    return std::string(fileName.substr(0, FileNameStart(fileName)));
}

std::string ExtractFileName(std::string_view fileName) {
    return std::string(fileName.substr(FileNameStart(fileName)));
}

std::string ExtractFileExt(std::string_view fileName) {
    const std::size_t start = FileNameStart(fileName);
    const std::size_t dot = fileName.rfind('.');
    // A dot before start belongs to a folder: in "a.b\c" the dot is at 1 and the name starts at 4.
    if (dot == std::string_view::npos || dot < start) return std::string();
    return std::string(fileName.substr(dot));
}

std::string ChangeFileExt(std::string_view fileName, std::string_view extension) {
    const std::size_t start = FileNameStart(fileName);
    std::size_t dot = fileName.rfind('.');
    // Without an extension the cut falls at the end, so the new one is appended. No dot is added:
    // extension must bring its own.
    if (dot == std::string_view::npos || dot < start) dot = fileName.size();
    return std::string(fileName.substr(0, dot)) + std::string(extension);
}

std::string IncludeTrailingDelimiter(std::string_view folder) {
    std::string out(folder);
    // The empty test comes first because back() needs a character; an empty folder becomes a lone
    // separator.
    if (out.empty() || !IsPathDelimiter(out.back())) {
#if defined(_WIN32)
        out += '\\';
#else
        out += '/';
#endif
    }
    return out;
}

}  // namespace quarvel
