// Settings files in ini form: "[section]" lines and "key=value" lines.
// Section and key names match without regard to case; blanks round a value are
// dropped; a missing file, section or key gives the default.
#pragma once

#include <cstdint>
#include <string>

namespace quarvel {

std::string ReadIniString(const std::string& fileName, const std::string& section,
                          const std::string& key, const std::string& fallback);
// A value written "0x" followed by hexadecimal digits is read as hexadecimal;
// a value that is no number gives the default.
std::int32_t ReadIniInteger(const std::string& fileName, const std::string& section,
                            const std::string& key, std::int32_t fallback);
// Returns whether the file was written.
bool WriteIniString(const std::string& fileName, const std::string& section,
                    const std::string& key, const std::string& value);
bool WriteIniInteger(const std::string& fileName, const std::string& section,
                     const std::string& key, std::int32_t value);

}  // namespace quarvel
