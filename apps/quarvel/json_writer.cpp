/*
 * Builds a JSON text piece by piece in one string. Keys and values first pass BeforeValue, which
 * uses the stack of open levels in empty_ to place commas and new lines, and afterKey_ to keep a
 * value beside its key. Begin and End calls must pair up, and inside an object Key comes before
 * each value.
 */
#include "quarvel/json_writer.h"

#include "platform/error.h"

namespace quarvel::cli {

namespace {

// The length of the UTF-8 sequence at text[at], or 0 when it is not one.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    // C0 and C1 could only begin overlong forms, and 80 to BF are continuation bytes, so none of
    // them may lead.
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
        // Each following byte adds six bits: C3 A9 starts with 3, then 3 << 6 | 0x29 gives 0xE9.
        code = code << 6 | (c & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string JsonQuote(const std::string& value) {
    std::string out = "\"";
    for (std::size_t i = 0; i < value.size();) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20) {
            out += Format("\\u%04x", c);
        } else if (c >= 0x80) {
            if (const std::size_t length = Utf8Length(value, i)) {
                out.append(value, i, length);
                i += length;
                continue;
            }
            out += Format("\\u%04x", c);
        } else {
            out += static_cast<char>(c);
        }
        ++i;
    }
    return out + "\"";
}

void JsonWriter::Indent() {
    text_ += '\n';
    text_.append(2 * empty_.size(), ' ');
}

void JsonWriter::BeforeValue() {
    // Key has already written the comma and the indent, so its value must add neither.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (empty_.empty()) return;
    // The first item of a level gets no comma; clearing the flag below gives the next one its
    // comma.
    if (!empty_.back()) text_ += ',';
    empty_.back() = false;
    Indent();
}

void JsonWriter::BeginObject() {
    BeforeValue();
    text_ += '{';
    empty_.push_back(true);
}

void JsonWriter::BeginArray() {
    BeforeValue();
    text_ += '[';
    empty_.push_back(true);
}

void JsonWriter::Close(char bracket) {
    // Needs an open level, as back() on an empty vector is undefined. Popping before Indent puts
    // the bracket at the outer level's depth, and a level without items stays on one line, as
    // "{}".
    const bool wasEmpty = empty_.back();
    empty_.pop_back();
    if (!wasEmpty) Indent();
    text_ += bracket;
    // Closing the outermost level ends the text with a line break.
    if (empty_.empty()) text_ += '\n';
}

void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::EndArray() { Close(']'); }

JsonWriter& JsonWriter::Key(const std::string& name) {
    BeforeValue();
    text_ += JsonQuote(name) + ": ";
    afterKey_ = true;
    return *this;
}

void JsonWriter::String(const std::string& value) {
    BeforeValue();
    text_ += JsonQuote(value);
}

void JsonWriter::Number(std::int64_t value) {
    BeforeValue();
    text_ += std::to_string(value);
}

void JsonWriter::Fixed(double value, int decimals) {
    BeforeValue();
    text_ += Format("%.*f", decimals, value);
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    text_ += value ? "true" : "false";
}

void JsonWriter::Null() {
    BeforeValue();
    text_ += "null";
}

void JsonWriter::StringOrNull(bool present, const std::string& value) {
    if (present) {
        String(value);
    } else {
        Null();
    }
}

}  // namespace quarvel::cli
