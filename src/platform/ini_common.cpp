#include "platform/ini.h"
#include "platform/numbers.h"

namespace quarvel {

std::int32_t ReadIniInteger(const std::string& fileName, const std::string& section,
                            const std::string& key, std::int32_t fallback) {
    std::string text = ReadIniString(fileName, section, key, "");
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text = "$" + text.substr(2);
    }
    return StrToIntDef(text, fallback);
}

bool WriteIniInteger(const std::string& fileName, const std::string& section,
                     const std::string& key, std::int32_t value) {
    return WriteIniString(fileName, section, key, IntToStr(value));
}

}  // namespace quarvel
