// Win32 side of the path rules: a drive or a server part starts a full path,
// names ignore letter case already, a file is its volume and file index.
#include <windows.h>

#include "platform/files.h"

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

}  // namespace quarvel
