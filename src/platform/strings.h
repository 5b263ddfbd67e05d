// Byte-string helpers. Texts are 8-bit strings in the host's code page; only
// ASCII letters change case, every other byte is carried as it is.
#pragma once

#include <string>
#include <string_view>

namespace quarvel {

char LowerAscii(char c);
char UpperAscii(char c);
std::string LowerAscii(std::string_view text);
std::string UpperAscii(std::string_view text);

// Removes characters with codes 0 to 32 from both ends.
std::string Trim(std::string_view text);
std::string_view TrimView(std::string_view text);
// The same on a text of its own, without a second copy of what may be a large text.
void TrimInPlace(std::string& text);

// Comparison that ignores the case of ASCII letters.
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);

bool StartsWith(std::string_view text, std::string_view prefix);
bool EndsWith(std::string_view text, std::string_view suffix);

// The length of the UTF-8 sequence at text[at] (1 for ASCII), or 0 when it is
// not one: overlong forms, surrogates and code points past U+10FFFF are not.
std::size_t Utf8Length(std::string_view text, std::size_t at);

}  // namespace quarvel
