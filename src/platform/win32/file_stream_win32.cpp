// Windows file streams with the system's share modes.
#include <windows.h>

#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"

namespace quarvel {

namespace {

const char kNotRegular[] = "Not a regular file";

// Raises format with the file's name and the reason for the system's last
// error, taken before anything else can change it.
[[noreturn]] void RaiseLast(const char* format, const std::string& fileName) {
    const std::string reason = LastSystemReason();
    throw Error(Format(format, fileName.c_str()), reason);
}

}  // namespace

FileStream::FileStream(const std::string& fileName, FileMode mode, ShareMode share)
    : fileName_(fileName), handle_(INVALID_HANDLE_VALUE) {
    DWORD access = 0;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
        case FileMode::Create: access = GENERIC_READ | GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
        case FileMode::OpenRead: access = GENERIC_READ; break;
        case FileMode::OpenReadRegular: access = GENERIC_READ; break;
        case FileMode::OpenWrite: access = GENERIC_WRITE; break;
        case FileMode::OpenReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    }
    DWORD shareFlags = 0;
    switch (share) {
        case ShareMode::Exclusive: shareFlags = 0; break;
        case ShareMode::DenyWrite: shareFlags = FILE_SHARE_READ; break;
        case ShareMode::DenyRead: shareFlags = FILE_SHARE_WRITE; break;
        case ShareMode::DenyNone: shareFlags = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    }
    const char* failure = mode == FileMode::Create ? "Cannot create file %s" : "Cannot open file %s";
    handle_ = CreateFileA(fileName.c_str(), access, shareFlags, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) RaiseLast(failure, fileName);
    if (mode != FileMode::OpenReadRegular) return;

    // A console, a port, a printer or a pipe: reading it may wait for good.
    // A folder is not opened without backup semantics; checked all the same.
    std::string reason;
    BY_HANDLE_FILE_INFORMATION info {};
    if (GetFileType(handle_) != FILE_TYPE_DISK) {
        reason = kNotRegular;
    } else if (!GetFileInformationByHandle(handle_, &info)) {
        reason = LastSystemReason();
    } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        reason = kNotRegular;
    }
    if (!reason.empty()) {
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        throw Error(Format(failure, fileName.c_str()), reason);
    }
}

FileStream::FileStream(const std::string& fileName, Scratch) : fileName_(fileName), handle_(INVALID_HANDLE_VALUE) {
    // The system deletes the file when the handle closes, also when the
    // process is killed.
    handle_ = CreateFileA(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) RaiseLast("Cannot open file %s", fileName);
}

std::unique_ptr<FileStream> FileStream::OpenScratch(const std::string& fileName) {
    return std::unique_ptr<FileStream>(new FileStream(fileName, Scratch {}));
}

FileStream::~FileStream() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
}

std::size_t FileStream::Read(void* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(count - done > 0x40000000 ? 0x40000000 : count - done);
        // A failed read is an error, not the end of the file: the bytes are lost.
        if (!ReadFile(handle_, static_cast<char*>(buffer) + done, ask, &n, nullptr))
            RaiseLast("Cannot read file %s", fileName_);
        if (n == 0) break;
        done += n;
    }
    return done;
}

std::size_t FileStream::ReadAt(std::int64_t offset, void* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = static_cast<std::uint64_t>(offset) + done;
        OVERLAPPED where {};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(count - done > 0x40000000 ? 0x40000000 : count - done);
        // The end of the file is no error here: fewer bytes come back.
        if (!ReadFile(handle_, static_cast<char*>(buffer) + done, ask, &n, &where)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            RaiseLast("Cannot read file %s", fileName_);
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

void FileStream::ReadBuffer(void* buffer, std::size_t count) {
    // Read raises the system's failures itself; what is left is an early end.
    if (count != 0 && Read(buffer, count) != count)
        throw Error(Format("Cannot read file %s", fileName_.c_str()), SystemReason(ERROR_HANDLE_EOF));
}

std::size_t FileStream::Write(const void* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(count - done > 0x40000000 ? 0x40000000 : count - done);
        // Short, as the stream's contract has it; WriteBuffer names the cause.
        if (!WriteFile(handle_, static_cast<const char*>(buffer) + done, ask, &n, nullptr)) {
            writeError_ = static_cast<int>(GetLastError());
            break;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

void FileStream::WriteBuffer(const void* buffer, std::size_t count) {
    writeError_ = 0;
    if (count != 0 && Write(buffer, count) != count) {
        throw Error(Format("Cannot write file %s", fileName_.c_str()),
                    writeError_ != 0 ? SystemReason(writeError_) : std::string());
    }
}

std::int64_t FileStream::Seek(std::int64_t offset, SeekOrigin origin) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER result;
    const DWORD method = origin == SeekOrigin::Begin ? FILE_BEGIN : origin == SeekOrigin::Current ? FILE_CURRENT : FILE_END;
    if (!SetFilePointerEx(handle_, distance, &result, method)) RaiseLast("Cannot seek in file %s", fileName_);
    return result.QuadPart;
}

std::int64_t FileStream::Size() {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_, &size)) RaiseLast("Cannot read file %s", fileName_);
    return size.QuadPart;
}

void FileStream::SetSize(std::int64_t size) {
    const std::int64_t here = Position();
    Seek(size, SeekOrigin::Begin);
    if (!SetEndOfFile(handle_)) RaiseLast("Cannot write file %s", fileName_);
    Seek(here < size ? here : size, SeekOrigin::Begin);
}

void FileStream::Reserve(std::int64_t size) {
    // Moving the end of the file takes its clusters at once (NTFS, FAT); the
    // bytes between read as zeros until they are written.
    LARGE_INTEGER current;
    bool done = GetFileSizeEx(handle_, &current) != 0;
    if (done && size > current.QuadPart) {
        const std::int64_t here = Position();
        LARGE_INTEGER end;
        end.QuadPart = size;
        done = SetFilePointerEx(handle_, end, nullptr, FILE_BEGIN) && SetEndOfFile(handle_);
        const DWORD code = GetLastError();
        Seek(here, SeekOrigin::Begin);
        SetLastError(code);
    }
    if (!done) RaiseLast("Cannot write file %s", fileName_);
}

std::int64_t FileStream::ModificationSeconds() const {
    // A FILETIME counts 100 ns from 1601-01-01, 11644473600 s before 1970.
    FILETIME write;
    if (!GetFileTime(handle_, nullptr, nullptr, &write)) return 0;
    const std::uint64_t ticks = (static_cast<std::uint64_t>(write.dwHighDateTime) << 32) | write.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10000000) - 11644473600;
}

DateTime FileStream::ModificationTime() const {
    FILETIME write, local;
    SYSTEMTIME st;
    if (GetFileTime(handle_, nullptr, nullptr, &write) && FileTimeToLocalFileTime(&write, &local) &&
        FileTimeToSystemTime(&local, &st)) {
        return DateTime {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
    }
    return DateTime {};
}

}  // namespace quarvel
