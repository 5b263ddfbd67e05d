// Names that come from files (entry names, texture names) on their way to a
// terminal or a log. A name may hold any byte; written as it is, an escape
// sequence in it would retitle or clear the terminal, and a line feed would
// forge a line of the listing. Every place that prints such a name calls one
// of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarvel::cli {

// A name as unzip lists it, so that list stays byte for byte unzip -l: a
// control character below 0x20 as '^' and the character 64 above it ("^["
// for ESC, "^G" for BEL, "^J" for a line feed); the name ends at a NUL byte;
// every other byte as it is, except that the name of an entry made on FAT or
// HPFS (versionMadeBy's high byte 0 or 6) is taken to be in the DOS code page
// 850 and its bytes from 0x80 up are shown in ISO 8859-1.
std::string ListedName(const std::string& name, std::uint16_t versionMadeBy);

// An archive comment as unzip shows it above a listing: up to a NUL byte,
// carriage returns and DC3 left out, ESC as "^[", the rest as it is, and a
// line feed at the end when it has none; "" when nothing is left.
std::string ListedComment(const std::string& comment);

// A name in a message: as ListedName, and besides NUL as "^@", DEL as "^?",
// and every byte that is not part of valid UTF-8, and the C1 controls
// U+0080 to U+009F, as "\xNN", so that the line is valid UTF-8 and holds no
// control character at all.
std::string ShownName(const std::string& name);

// Whether text is valid UTF-8 throughout (see Utf8Length in platform/strings.h).
bool IsUtf8(const std::string& text);

}  // namespace quarvel::cli
