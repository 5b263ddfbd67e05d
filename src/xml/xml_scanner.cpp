#include "xml/xml_scanner.h"

#include <array>
#include <cstring>
#include <limits>

#include "platform/bytes.h"
#include "platform/error.h"

namespace quarvel {

namespace {

// Character classes on bytes; 128 to 255 belong to none.
enum : std::uint8_t {
    kBlank = 1,     // tab, line feed, carriage return, space
    kNameChar = 2,  // a-z A-Z 0-9 _ . -
};

constexpr std::array<std::uint8_t, 256> MakeClasses() {
    std::array<std::uint8_t, 256> classes{};
    classes['\t'] = classes['\n'] = classes['\r'] = classes[' '] = kBlank;
    for (int c = 'a'; c <= 'z'; ++c) classes[c] = kNameChar;
    for (int c = 'A'; c <= 'Z'; ++c) classes[c] = kNameChar;
    for (int c = '0'; c <= '9'; ++c) classes[c] = kNameChar;
    classes['_'] = classes['.'] = classes['-'] = kNameChar;
    return classes;
}

constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

inline bool IsBlank(unsigned char c) { return kClasses[c] & kBlank; }
inline bool IsNameChar(unsigned char c) { return kClasses[c] & kNameChar; }

constexpr std::uint64_t kEightSpaces = 0x2020202020202020ull;

}  // namespace

TXMLScanner::TXMLScanner(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}

void TXMLScanner::Fail(std::size_t offending) const {
    const std::string& text = *text_;
    // Up to ten characters ending with the offending one (the first ten when it
    // is among the first nine).
    const std::size_t start = offending >= 9 ? offending - 9 : 0;
    std::string message = "Unexpected character '";
    message += text[offending];
    message += "' in input (...";
    message.append(text, start, 10);
    message += "), position (";
    message += std::to_string(line_);
    message += ',';
    message += std::to_string(column_);
    message += ").";
    throw Error(message);
}

int TXMLScanner::NextTokens(TToken* tokens, int max) {
    if (failure_) std::rethrow_exception(failure_);
    using S = State;
    const char* const data = text_->data();
    const std::size_t size = text_->size();
    // The hot fields live in locals for the loop and go back at the end.
    std::size_t pos = readPos_;
    std::size_t mark = mark_;
    std::int64_t line = line_;
    std::int64_t column = column_;
    bool has_content = hasContent_;
    S state = state_;
    std::int32_t kind = EndOfInput;
    int count = 0;
    // Line, column and position never exceed the text's length plus one, so in
    // a text shorter than 2^31 - 1 characters they need no capping.
    const bool short_text = size < static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

    // The runs below take characters whose only effect, one by one, would be
    // to advance the column, and end with the character that completes a
    // token when it is the usual one: the same outcome as going round the
    // loop for each of them, without choosing the state's case every time.
    const auto skip_name = [&] {
        while (pos < size && IsNameChar(static_cast<unsigned char>(data[pos]))) ++pos, ++column;
    };
    // An element name, its first character taken: a blank or ">" completes it.
    const auto element_name = [&] {
        state = S::TagName;
        skip_name();
        if (pos < size && (data[pos] == ' ' || data[pos] == '>')) {
            state = data[pos] == ' ' ? S::InTag : S::Content;
            kind = StartTag;
            ++pos, ++column;
        }
    };
    // An attribute name, its first character taken: "=" completes it.
    const auto attribute_name = [&] {
        state = S::InAttrName;
        skip_name();
        if (pos < size && data[pos] == '=') {
            ++pos, ++column;
            state = S::AfterEquals;
            kind = AttributeName;
        }
    };
    // A value, its first character taken (not a quote): the quote completes it.
    const auto value = [&] {
        state = S::InValue;
        while (pos < size) {
            const auto d = static_cast<unsigned char>(data[pos]);
            if (d == '"' || d == '\r' || d == '\n') break;
            ++pos;
            ++column;
        }
        if (pos < size && data[pos] == '"') {
            ++pos, ++column;
            state = S::AfterValue;
            kind = AttributeValue;
        }
    };

    try {
        // One token a round; the state stays in these locals between them.
        while (count < max) {
            kind = EndOfInput;
            while (pos < size && kind == EndOfInput) {
                const auto c = static_cast<unsigned char>(data[pos++]);
                if (c == '\r') {
                    ++line;
                    column = 1;
                } else if (c != '\n') {
                    ++column;
                }
                switch (state) {
                case S::Content:
                    mark = pos - 1;
                    if (c == '<') {
                        state = S::TagStart;
                    } else {
                        state = S::InText;
                        has_content = !IsBlank(c);
                        if (has_content) break;
                        // Blanks between tags, and the "<" after them (neither of them
                        // the last character, which the switch ends the run with).
                        while (pos + 1 < size) {
                            // Indentation: eight blanks at a time.
                            if (size - pos > 8 && Load64(data + pos) == kEightSpaces) {
                                pos += 8;
                                column += 8;
                                continue;
                            }
                            const auto d = static_cast<unsigned char>(data[pos]);
                            if (d == '\r') {
                                ++line;
                                column = 1;
                            } else if (d == ' ' || d == '\t') {
                                ++column;
                            } else if (d != '\n') {
                                break;
                            }
                            ++pos;
                        }
                        if (pos + 1 >= size || data[pos] != '<') break;
                        ++pos, ++column;
                        state = S::TagStart;
                    }
                    // The first character of the name.
                    if (pos < size && IsNameChar(static_cast<unsigned char>(data[pos]))) {
                        ++pos, ++column;
                        mark = pos - 1;
                        element_name();
                    }
                    break;
                case S::InText:
                    if (c != '<' && pos < size) {
                        if (!IsBlank(c)) has_content = true;
                        // Most of a run is plain characters: take them without going
                        // round the state switch. The last character of the input is
                        // left to the switch, which ends the run there.
                        while (pos + 1 < size) {
                            const auto d = static_cast<unsigned char>(data[pos]);
                            if (d == '<' || d == '\r' || d == '\n') break;
                            ++pos;
                            ++column;
                            if (!IsBlank(d)) has_content = true;
                        }
                        break;
                    }
                    state = pos < size ? S::TagStart : S::Content;
                    if (has_content) kind = TextToken;
                    break;
                case S::TagStart:
                    mark = pos - 1;
                    if (IsNameChar(c)) {
                        element_name();
                    } else if (c == '/') {
                        state = S::EndTagStart;
                    } else if (c == '!') {
                        state = S::CommentBang;
                    } else {
                        state = S::Error;
                    }
                    break;
                case S::TagName:
                    if (IsNameChar(c)) {
                        while (pos < size && IsNameChar(static_cast<unsigned char>(data[pos]))) ++pos, ++column;
                    } else if (c == '>') {
                        state = S::Content;
                        kind = StartTag;
                    } else if (IsBlank(c)) {
                        state = S::InTag;
                        kind = StartTag;
                    } else {
                        state = S::Error;
                    }
                    break;
                case S::InTag:
                    mark = pos - 1;
                    if (IsBlank(c)) {
                    } else if (IsNameChar(c)) {
                        attribute_name();
                    } else if (c == '/') {
                        state = S::ExpectClose;
                        kind = EmptyElementEnd;
                    } else if (c == '>') {
                        state = S::Content;
                    } else {
                        state = S::Error;
                    }
                    break;
                case S::InAttrName:
                    if (IsNameChar(c)) {
                        while (pos < size && IsNameChar(static_cast<unsigned char>(data[pos]))) ++pos, ++column;
                    } else if (IsBlank(c)) {
                        state = S::AfterAttrName;
                        kind = AttributeName;
                    } else if (c == '=') {
                        state = S::AfterEquals;
                        kind = AttributeName;
                    } else {
                        state = S::Error;
                    }
                    break;
                case S::AfterAttrName:
                    if (c == '=') {
                        state = S::AfterEquals;
                    } else if (!IsBlank(c)) {
                        state = S::Error;
                    }
                    break;
                case S::AfterEquals:
                    if (c == '"') {
                        state = S::ValueStart;
                        // The value's first character, as ValueStart takes it.
                        if (pos < size && data[pos] != '\r' && data[pos] != '\n') {
                            ++pos, ++column;
                            mark = pos - 1;
                            if (data[mark] == '"') {
                                state = S::AfterValue;
                                kind = AttributeValue;
                            } else {
                                value();
                            }
                        }
                    } else if (!IsBlank(c)) {
                        state = S::Error;
                    }
                    break;
                case S::ValueStart:
                    mark = pos - 1;
                    if (c == '"') {
                        state = S::AfterValue;
                        kind = AttributeValue;
                        break;
                    }
                    state = S::InValue;
                    [[fallthrough]];
                case S::InValue:
                    if (c == '"') {
                        state = S::AfterValue;
                        kind = AttributeValue;
                        break;
                    }
                    // '"...': everything up to the closing quote belongs to the value.
                    value();
                    break;
                case S::AfterValue:
                    mark = pos - 1;
                    if (IsNameChar(c)) {
                        attribute_name();
                    } else if (IsBlank(c)) {
                        // Most often one blank, then the next attribute's name.
                        if (pos < size && IsNameChar(static_cast<unsigned char>(data[pos]))) {
                            ++pos, ++column;
                            mark = pos - 1;
                            attribute_name();
                        }
                    } else if (c == '/') {
                        state = S::ExpectClose;
                        kind = EndTag;
                    } else if (c == '>') {
                        state = S::Content;
                    } else {
                        state = S::Error;
                    }
                    break;
                case S::ExpectClose:
                    state = c == '>' ? S::Content : S::Error;
                    break;
                case S::EndTagStart:
                    // The character after "</" is taken as the name's first, untested.
                    mark = pos - 1;
                    state = S::EndTagName;
                    skip_name();
                    if (pos < size && data[pos] == '>') {
                        ++pos, ++column;
                        state = S::Content;
                        kind = EndTag;
                    }
                    break;
                case S::EndTagName:
                    if (IsNameChar(c)) {
                        while (pos < size && IsNameChar(static_cast<unsigned char>(data[pos]))) ++pos, ++column;
                    } else if (c == '>') {
                        state = S::Content;
                        kind = EndTag;
                    } else {
                        state = S::Error;
                    }
                    break;
                case S::CommentBang:
                    state = c == '-' ? S::CommentOpenDash : S::Error;
                    break;
                case S::CommentOpenDash:
                    state = c == '-' ? S::InComment : S::Error;
                    break;
                case S::InComment:
                    if (c == '-') state = S::CommentDash;
                    break;
                case S::CommentDash:
                    state = c == '-' ? S::CommentDashDash : S::InComment;
                    break;
                case S::CommentDashDash:
                    // "--" then ">" ends the comment; a third dash starts the count afresh.
                    state = c == '>' ? S::Content : S::InComment;
                    break;
                case S::Error:
                    break;
                }
                if (state == S::Error) {
                    line_ = line;
                    column_ = column;
                    state_ = state;
                    Fail(pos - 1);
                }
            }

            // Checked even when the last character completed a token: an input ending
            // right after an attribute value fails with that token undelivered.
            if (state != S::Content && pos >= size) {
                line_ = line;
                column_ = column;
                state_ = state;
                throw Error("Unexpected end of input.");
            }

            TToken& token = tokens[count++];
            token.Kind = kind;
            token.Text = pos > mark ? std::string_view(data + mark, pos - mark - 1) : std::string_view();
            if (short_text) {
                token.Line = static_cast<std::int32_t>(line);
                token.Column = static_cast<std::int32_t>(column);
                token.Position = static_cast<std::int32_t>(pos + 1);
            } else {
                token.Line = Clamp32(line);
                token.Column = Clamp32(column);
                token.Position = Clamp32(static_cast<std::int64_t>(pos) + 1);
            }
            if (kind == EndOfInput) break;
        }
    } catch (...) {
        // The tokens of this call go out first; the failure waits for the next.
        if (count == 0) throw;
        failure_ = std::current_exception();
    }

    readPos_ = pos;
    mark_ = mark;
    line_ = line;
    column_ = column;
    hasContent_ = has_content;
    state_ = state;
    return count;
}

}  // namespace quarvel
