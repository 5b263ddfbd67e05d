#include "quarvel/shown_names.h"

#include <cstdint>

#include "platform/error.h"

namespace quarvel::cli {

namespace {

// Control characters below 0x20 and DEL, in caret notation.
std::string Caret(unsigned char c) {
    return {'^', static_cast<char>(c == 0x7F ? '?' : c + 64)};
}

}  // namespace

std::string ListedName(const std::string& name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) break;
        if (byte < 0x20) {
            out += Caret(byte);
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
            out.append(name, i, length);
            i += length;
        } else {
            out += Format("\\x%02X", byte);
            ++i;
        }
    }
    return out;
}

std::size_t Utf8Length(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[at + k]);
        if ((c & 0xC0) != 0x80) return 0;
        code = code << 6 | (c & 0x3F);
    }
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

}  // namespace quarvel::cli
