// POSIX side of the file and path services.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/files.h"

namespace quarvel {

// Each backslash is replaced one for one, so "a\b" becomes "a/b" and the length stays the same. A
// POSIX name that really holds a backslash cannot be reached through the functions that convert
// with this.
std::string NativePath(const std::string& path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

// Anything that is not a directory counts, devices and pipes included. stat follows links, so a
// link whose target is gone reads as missing, as does a file below a folder that may not be
// searched.
bool FileExists(const std::string& fileName) {
    struct stat st {};
    return ::stat(NativePath(fileName).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(const std::string& dirName) {
    struct stat st {};
    return !dirName.empty() && ::stat(NativePath(dirName).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& fileName) {
    // A file that was already missing counts as removed; the result is false only while FileExists
    // still finds something under the name.
    return ::unlink(NativePath(fileName).c_str()) == 0 || !FileExists(fileName);
}

// Names come in the order the system delivers them, unsorted. A folder that cannot be opened gives
// an empty list, just as an empty one does.
std::vector<std::string> FolderEntryNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(NativePath(folder.empty() ? "." : folder).c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Works on the text alone: links are not resolved and nothing need exist. With /home/u as the
// current directory, "..\x//y/." becomes "/home/u/../x//y/." and then "/home/x/y".
std::string ExpandFileName(const std::string& fileName) {
    std::string path = NativePath(fileName);
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        // Without a current directory to build on, the caller gets the name back as it came,
        // backslashes included.
        if (::getcwd(cwd, sizeof cwd) == nullptr) return fileName;
        path = std::string(cwd) + "/" + path;
    }
    std::vector<std::string> parts;
    std::size_t i = 0;
    // A trailing slash brings i to size(), where substr still gives a valid empty part; the next
    // step to size() + 1 ends the loop.
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        const std::string part = path.substr(i, j - i);
        if (part == "..") {
            // A ".." at the root stays at the root.
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const auto& part : parts) out += "/" + part;
    if (out.empty()) return std::string(1, '/');
    // A trailing slash survives, so "/a/b/" stays "/a/b/". The root has returned above and cannot
    // become "//".
    if (path.back() == '/') out += '/';
    return out;
}

namespace {

// TMPDIR when it is set, and whether it is a folder that one may write in
// (else why not).
struct TempVariable {
    // The value as it was set, kept even when problem is not empty; empty when there is none.
    std::string folder;
    std::string problem;
};

TempVariable ReadTempVariable() {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') return {};
    struct stat st {};
    std::string reason;
    if (::stat(dir, &st) != 0) {
        reason = LastSystemReason();
    } else if (!S_ISDIR(st.st_mode)) {
        // stat succeeded here, so errno says nothing about this case and the code is given
        // directly.
        reason = SystemReason(ENOTDIR);
    } else if (::access(dir, W_OK | X_OK) != 0) {
        // Creating a file in a folder takes both write and search permission on it.
        reason = LastSystemReason();
    }
    return {dir, reason.empty() ? std::string() : Format("TMPDIR=%s: %s", dir, reason.c_str())};
}

}  // namespace

// Falls back to /tmp without a word; TempDirectoryProblem tells why. The variable is read afresh
// on each call.
std::string TempDirectory() {
    const TempVariable variable = ReadTempVariable();
    std::string out = !variable.folder.empty() && variable.problem.empty() ? variable.folder : "/tmp";
    if (out.back() != '/') out += '/';
    return out;
}

std::string TempDirectoryProblem() { return ReadTempVariable().problem; }

std::string TempFilePattern(const std::string& folder, const std::string& prefix) {
    // mkstemps needs the six X directly before the suffix, whose length CreateTempFile passes as a
    // number.
    return IncludeTrailingDelimiter(NativePath(folder)) + prefix + "XXXXXX.tmp";
}

std::string CreateTempFile(const std::string& folder, const std::string& prefix) {
    const std::string name = TempFilePattern(folder, prefix);
    // mkstemps writes the letters it chose into its argument, so it gets a writable, terminated
    // copy.
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    // 4 is the length of ".tmp" and must change together with TempFilePattern.
    const int fd = ::mkstemps(buffer.data(), 4);
    if (fd < 0) {
        const std::string reason = LastSystemReason();  // before anything else can touch errno
        throw Error(Format("Cannot create file %s", name.c_str()), reason);
    }
    ::close(fd);
    // The empty file stays on disk, which keeps the name taken; opening and removing it is left to
    // the caller.
    return std::string(buffer.data());
}

bool IsRemovableDrive(const std::string&) { return false; }

std::string ModulePath() {
    Dl_info info {};
    // The address of this very function leads to the binary that contains it, which is a shared
    // library when the code is linked into one.
    if (::dladdr(reinterpret_cast<void*>(&ModulePath), &info) != 0 && info.dli_fname != nullptr) {
        std::string path = ExpandFileName(info.dli_fname);
        if (path.size() > 262) path.resize(262);
        return path;
    }
    return ProgramPath();
}

std::string ProgramPath() {
    char buffer[PATH_MAX];
    // readlink adds no terminator, so the length comes from n. Where the link cannot be read the
    // result is empty.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

bool FileModificationTime(const std::string& fileName, DateTime& time) {
    struct stat st {};
    if (::stat(NativePath(fileName).c_str(), &st) != 0) return false;
    struct tm local {};
    const time_t seconds = st.st_mtime;
    if (::localtime_r(&seconds, &local) == nullptr) return false;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 1 mean February 2024. On the failures
    // above, time keeps its old value.
    time = DateTime {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec};
    return true;
}

DateTime LocalNow() {
    struct tm local {};
    const time_t now = ::time(nullptr);
    ::localtime_r(&now, &local);
    return DateTime {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec};
}

}  // namespace quarvel
