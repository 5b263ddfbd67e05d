// Windows side of the file and path services.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"

namespace quarvel {

std::string NativePath(const std::string& path) { return path; }

bool FileExists(const std::string& fileName) {
    const DWORD attributes = GetFileAttributesA(fileName.c_str());
    // The first test must stay: INVALID_FILE_ATTRIBUTES has every bit set.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string& dirName) {
    const DWORD attributes = GetFileAttributesA(dirName.c_str());
    // Without the first test a missing path would pass as a folder, since the failure value has
    // the directory bit set too.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool RemoveFile(const std::string& fileName) {
    // A failed delete still counts as success when FileExists finds no such file, so removing a
    // missing file gives true.
    return DeleteFileA(fileName.c_str()) != 0 || !FileExists(fileName);
}

std::vector<std::string> FolderEntryNames(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found;
    // An empty folder gives the bare pattern "*", which lists the current directory.
    HANDLE search = FindFirstFileA(((folder.empty() ? "" : IncludeTrailingDelimiter(folder)) + "*").c_str(), &found);
    // A folder that cannot be searched gives the same empty list as one without entries.
    if (search == INVALID_HANDLE_VALUE) return names;
    // FindFirstFile has already filled found with the first entry, so the body runs before
    // FindNextFile is asked.
    do {
        if (std::strcmp(found.cFileName, ".") != 0 && std::strcmp(found.cFileName, "..") != 0)
            names.emplace_back(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

std::string ExpandFileName(const std::string& fileName) {
    char buffer[MAX_PATH * 4];
    char* filePart = nullptr;
    const DWORD n = GetFullPathNameA(fileName.c_str(), sizeof buffer, buffer, &filePart);
    // Zero means failure, and a value of at least the buffer's size is the room needed, not a
    // length; both give the name back unchanged.
    if (n == 0 || n >= sizeof buffer) return fileName;
    return std::string(buffer, n);
}

std::string TempDirectory() {
    char buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof buffer, buffer);
    // Without a usable answer the current directory stands in; like the normal result, it ends in
    // a delimiter.
    if (n == 0 || n > MAX_PATH) return ".\\";
    return IncludeTrailingDelimiter(std::string(buffer, n));
}

// GetTempPath itself passes over TMP and TEMP when they are not set.
std::string TempDirectoryProblem() { return std::string(); }

std::string TempFilePattern(const std::string& folder, const std::string& prefix) {
    // GetTempFileName takes up to three characters of the prefix and adds
    // four hexadecimal digits.
    return IncludeTrailingDelimiter(folder) + prefix.substr(0, 3) + "XXXX.tmp";
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
    char buffer[MAX_PATH + 1];
    // The 0 lets the system choose a free number and create the file as well, so on return an
    // empty file holds the name and the caller has to remove it.
    if (GetTempFileNameA(folder.c_str(), prefix.c_str(), 0, buffer) == 0) {
        const std::string reason = LastSystemReason();  // before anything else can touch the last error
        throw Error(Format("Cannot create file %s", TempFilePattern(folder, prefix).c_str()), reason);
    }
    return std::string(buffer);
}

bool IsRemovableDrive(const std::string& path) {
    const std::string full = ExpandFileName(path);
    std::string root;
    // A drive path keeps its first two characters: "D:\maps\a.vnp" gives "D:\".
    if (full.size() >= 2 && full[1] == ':') {
        root = full.substr(0, 2) + "\\";
    } else if (full.size() > 2 && full[0] == '\\' && full[1] == '\\') {
        // \\server\share\ : the first four separators bound the root.
        std::size_t slashes = 0, i = 0;
        // Stops just past the fourth separator: "\\server\share\dir" gives "\\server\share\".
        for (; i < full.size() && slashes < 4; ++i) {
            if (full[i] == '\\') ++slashes;
        }
        root = full.substr(0, i);
        // "\\server\share" has only three separators, so the loop ends with the string and the
        // closing one, which GetDriveType expects, is added here.
        if (slashes < 4) root += '\\';
    } else {
        return false;
    }
    return GetDriveTypeA(root.c_str()) == DRIVE_REMOVABLE;
}

std::string ModulePath() {
    HMODULE module = nullptr;
    // The function's own address finds the module that holds this code, so inside a DLL the result
    // is the DLL's path, not the host program's. The reference count stays as it is, so no
    // FreeLibrary is due.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ModulePath), &module);
    char buffer[262];
    const DWORD n = GetModuleFileNameA(module, buffer, sizeof buffer);
    // A cut path may end in the terminating zero: stop at it.
    return std::string(buffer, strnlen(buffer, n));
}

std::string ProgramPath() {
    char buffer[MAX_PATH * 4];
    // A null module means the executable that started the process, even when this code runs in a
    // DLL.
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    return std::string(buffer, n);
}

namespace {

DateTime FromSystemTime(const SYSTEMTIME& st) {
    return DateTime {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

}  // namespace

// Gives the last write time in local time, as LocalNow does; when it returns false, time is left
// untouched.
bool FileModificationTime(const std::string& fileName, DateTime& time) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(fileName.c_str(), GetFileExInfoStandard, &data)) return false;
    FILETIME local;
    SYSTEMTIME st;
    if (!FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) || !FileTimeToSystemTime(&local, &st)) return false;
    time = FromSystemTime(st);
    return true;
}

DateTime LocalNow() {
    SYSTEMTIME st;
    GetLocalTime(&st);
    return FromSystemTime(st);
}

}  // namespace quarvel
