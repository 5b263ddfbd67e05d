/*
 * Turns text that came from a file into text for a terminal, one byte or one UTF-8 sequence at a
 * time. ListedName and ListedComment follow unzip's rules and let other bytes through, while
 * ShownName escapes whatever would make its result invalid UTF-8 or leave a control character in
 * it. Both name functions use Caret for control characters. No state is kept between calls.
 */
#include "quarvel/shown_names.h"

#include <cstdint>

#include "platform/error.h"
#include "platform/strings.h"

namespace quarvel::cli {

namespace {

// Control characters below 0x20 and DEL, in caret notation.
std::string Caret(unsigned char c) {
    // ESC is 27, and 27 + 64 = 91 is '['. DEL is 127 and would give 191, which is outside ASCII,
    // hence its own case.
    return {'^', static_cast<char>(c == 0x7F ? '?' : c + 64)};
}

}  // namespace

std::string ListedName(const std::string& name, std::uint16_t versionMadeBy) {
    // Code page 850 in ISO 8859-1, where it has the character, else the
    // nearest look ('+', '-', '|' as 0xA6 for the box drawings); bytes from
    // 0x80 up.
    static constexpr unsigned char kDosToIso[128] = {
        0xC7, 0xFC, 0xE9, 0xE2, 0xE4, 0xE0, 0xE5, 0xE7, 0xEA, 0xEB, 0xE8, 0xEF, 0xEE, 0xEC, 0xC4, 0xC5,
        0xC9, 0xE6, 0xC6, 0xF4, 0xF6, 0xF2, 0xFB, 0xF9, 0xFF, 0xD6, 0xDC, 0xF8, 0xA3, 0xD8, 0xD7, 0x83,
        0xE1, 0xED, 0xF3, 0xFA, 0xF1, 0xD1, 0xAA, 0xBA, 0xBF, 0xAE, 0xAC, 0xBD, 0xBC, 0xA1, 0xAB, 0xBB,
        0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xC1, 0xC2, 0xC0, 0xA9, 0xA6, 0xA6, 0x2B, 0x2B, 0xA2, 0xA5, 0x2B,
        0x2B, 0x2D, 0x2D, 0x2B, 0x2D, 0x2B, 0xE3, 0xC3, 0x2B, 0x2B, 0x2D, 0x2D, 0xA6, 0x2D, 0x2B, 0xA4,
        0xF0, 0xD0, 0xCA, 0xCB, 0xC8, 0x69, 0xCD, 0xCE, 0xCF, 0x2B, 0x2B, 0xA6, 0x5F, 0xA6, 0xCC, 0xAF,
        0xD3, 0xDF, 0xD4, 0xD2, 0xF5, 0xD5, 0xB5, 0xFE, 0xDE, 0xDA, 0xDB, 0xD9, 0xFD, 0xDD, 0xAF, 0xB4,
        0xAD, 0xB1, 0x3D, 0xBE, 0xB6, 0xA7, 0xF7, 0xB8, 0xB0, 0xA8, 0xB7, 0xB9, 0xB3, 0xB2, 0xA6, 0xA0,
    };
    // The high byte names the system: 0x0014 gives 0 and uses the table, 0x0314 gives 3 and leaves
    // bytes from 0x80 up alone.
    const unsigned host = versionMadeBy >> 8;
    const bool dos = host == 0 || host == 6;
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) break;
        if (byte < 0x20) {
            out += Caret(byte);
        } else if (byte >= 0x80 && dos) {
            out += static_cast<char>(kDosToIso[byte - 0x80]);
        } else {
            out += c;
        }
    }
    return out;
}

std::string ListedComment(const std::string& comment) {
    std::string out;
    for (const char c : comment) {
        if (c == '\0') break;
        if (c == '\r' || c == '\x13') continue;
        if (c == '\x1b') {
            out += "^[";
        } else {
            out += c;
        }
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

std::string ShownName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += Caret(byte);
            ++i;
        } else if (byte < 0x80) {
            out += name[i++];
        } else if (const std::size_t length = Utf8Length(name, i);
                   length > 0 && !(byte == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0)) {
            // The sequence is copied whole. The test above may read name[i + 1], because a valid
            // sequence that starts with 0xC2 has a second byte.
            out.append(name, i, length);
            i += length;
        } else {
            // Moves on by a single byte, so that a valid character right after a broken one is
            // still recognised.
            out += Format("\\x%02X", byte);
            ++i;
        }
    }
    return out;
}

bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Length(text, i);
        // Without this return a length of 0 would leave i where it is, and the loop would not end.
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace quarvel::cli
