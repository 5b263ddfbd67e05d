// A small writer of JSON text, indented by two blanks per level. Texts are the
// host's 8-bit strings: valid UTF-8 passes as it is, any other byte is
// written as the character of the same number (read as Latin-1), so that the
// output is always valid JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarvel::cli {

class JsonWriter {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the object being written.
    JsonWriter& Key(const std::string& name);

    void String(const std::string& value);
    void Number(std::int64_t value);
    // A number with a fixed count of decimals ("0.250").
    void Fixed(double value, int decimals);
    void Bool(bool value);
    void Null();
    // The string, or null when there is none.
    void StringOrNull(bool present, const std::string& value);

    const std::string& Text() const { return text_; }

private:
    void BeforeValue();
    void Close(char bracket);
    void Indent();

    std::string text_;
    std::vector<bool> empty_;  // per open level: nothing written in it yet
    bool afterKey_ = false;
};

// value as a JSON string literal, quotes included.
std::string JsonQuote(const std::string& value);

}  // namespace quarvel::cli
