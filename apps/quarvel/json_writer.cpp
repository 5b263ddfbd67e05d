/*
 * Appends JSON to one string as the caller makes its calls, with no tree behind it. Every value
 * and key first passes BeforeValue, which decides on comma and line break from two pieces of
 * state: the stack of open levels and whether a key has just been written. The caller must pair
 * each Begin with its End and give each key a value; neither is checked.
 */
#include "quarvel/json_writer.h"

#include "platform/error.h"
#include "platform/strings.h"
#include "quarvel/shown_names.h"

namespace quarvel::cli {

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
            // One replacement per bad byte: the scan moves on by a single byte, so valid text
            // right after it is kept.
            out += "\\ufffd";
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
    // A value after its key stays on the key's line; the comma and indent were already written for
    // the key.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (empty_.empty()) return;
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
    // The level is popped before indenting, so the bracket lines up with the line that opened it.
    // An object holding "a" with an empty array gives "{", then "a": [] indented by two blanks,
    // then "}"; closing the outermost level adds the final line break.
    const bool wasEmpty = empty_.back();
    empty_.pop_back();
    if (!wasEmpty) Indent();
    text_ += bracket;
    if (empty_.empty()) text_ += '\n';
}

void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::EndArray() { Close(']'); }

JsonWriter& JsonWriter::Key(const std::string& name) {
    BeforeValue();
    key_ = name;
    text_ += JsonQuote(name) + ": ";
    afterKey_ = true;
    return *this;
}

void JsonWriter::String(const std::string& value) {
    // Read before BeforeValue clears the flag. Array elements have no key, so they get no Bytes
    // member.
    const bool member = afterKey_;
    BeforeValue();
    text_ += JsonQuote(value);
    // The bytes themselves, where the text could not carry them.
    if (member && !IsUtf8(value)) {
        std::string hex;
        for (const char c : value) hex += Format("%02x", static_cast<unsigned char>(c));
        // The hex text is plain ASCII, so this nested call adds no further member.
        Key(key_ + "Bytes").String(hex);
    }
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
