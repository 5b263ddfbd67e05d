// Win32 side of the path rules: a drive or a server part starts a full path,
// names ignore letter case already, a file is its volume and file index.
#include <windows.h>

#include "platform/files.h"
#include "platform/strings.h"

namespace quarvel {

namespace {

// The volume and the file index of a file, through a handle that needs no
// access to its contents (folders too).
bool FileIdentity(const std::string& name, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE file = CreateFileA(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
    return known;
}

}  // namespace

bool IsFullPath(const std::string& name) {
    return name.find(':') != std::string::npos || name.find("\\\\") != std::string::npos;
}

bool SameFile(const std::string& a, const std::string& b) {
    BY_HANDLE_FILE_INFORMATION first {}, second {};
    return FileIdentity(a, first) && FileIdentity(b, second) &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

TCaseLookup FindIgnoringCase(const std::string& path) {
    TCaseLookup lookup;
    lookup.Path = path;
    return lookup;
}

std::string TFolderSpellings::Spelt(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/") + 1;  // npos + 1 == 0
    const std::string folder = path.substr(0, cut);
    auto [names, added] = folders_.try_emplace(LowerAscii(folder));
    if (added) {
        for (std::string& entry : FolderEntryNames(folder)) {
            // Two spellings (a case-sensitive folder): neither is sure.
            auto [known, fresh] = names->second.try_emplace(LowerAscii(entry), entry);
            if (!fresh) known->second.clear();
        }
    }
    const auto found = names->second.find(LowerAscii(path.substr(cut)));
    return found == names->second.end() || found->second.empty() ? path : folder + found->second;
}

}  // namespace quarvel
