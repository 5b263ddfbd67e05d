// Windows side: the system's own profile-string functions.
#include <windows.h>

#include <vector>

#include "platform/ini.h"

namespace quarvel {

std::string ReadIniString(const std::string& fileName, const std::string& section,
                          const std::string& key, const std::string& fallback) {
    std::vector<char> buffer(2048);
    for (;;) {
        const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), fallback.c_str(),
                                                 buffer.data(), static_cast<DWORD>(buffer.size()),
                                                 fileName.c_str());
        // A cut value comes back with n one less than the buffer size, so 2047 with the first 2048
        // bytes means try again with 4096. A value of exactly 2047 characters takes that extra
        // round too. A missing file, section or key yields the fallback.
        if (n + 1 < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 2);
    }
}

bool WriteIniString(const std::string& fileName, const std::string& section,
                    const std::string& key, const std::string& value) {
    return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), fileName.c_str()) != 0;
}

}  // namespace quarvel
