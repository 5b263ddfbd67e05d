// A small writer of JSON text, indented by two blanks per level. Texts are the
// host's 8-bit strings, file names among them: valid UTF-8 passes as it is,
// and a byte that is not part of valid UTF-8 is written as U+FFFD, so that the
// output is always valid JSON. Nothing is lost: a member whose text is not
// valid UTF-8 is followed by a member of the same name with "Bytes" added,
// which holds the text's bytes in lower-case hex ("source": "a\ufffd.png",
// "sourceBytes": "61ff2e706e67").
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

    // As a member's value, followed by NAMEBytes when value is not UTF-8.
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
    std::string key_;  // the name of the member written last
};

// value as a JSON string literal, quotes included (U+FFFD for a byte that is
// not part of valid UTF-8).
std::string JsonQuote(const std::string& value);

}  // namespace quarvel::cli
