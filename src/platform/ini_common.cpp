#include "platform/ini.h"
#include "platform/numbers.h"

namespace quarvel {

std::int32_t ReadIniInteger(const std::string& fileName, const std::string& section,
                            const std::string& key, std::int32_t fallback) {
    // "0x" followed by hexadecimal digits is one of the forms TryStrToInt reads.
    return StrToIntDef(ReadIniString(fileName, section, key, ""), fallback);
}

bool WriteIniInteger(const std::string& fileName, const std::string& section,
                     const std::string& key, std::int32_t value) {
    return WriteIniString(fileName, section, key, IntToStr(value));
}

}  // namespace quarvel
