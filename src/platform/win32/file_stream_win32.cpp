// Windows file streams with the system's share modes.
#include <windows.h>

#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"

namespace quarvel {

FileStream::FileStream(const std::string& fileName, FileMode mode, ShareMode share)
    : fileName_(fileName), handle_(INVALID_HANDLE_VALUE) {
    DWORD access = 0;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
        case FileMode::Create: access = GENERIC_READ | GENERIC_WRITE; disposition = CREATE_ALWAYS; break;
        case FileMode::OpenRead: access = GENERIC_READ; break;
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
    handle_ = CreateFileA(fileName.c_str(), access, shareFlags, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        throw Error(Format(mode == FileMode::Create ? "Cannot create file %s" : "Cannot open file %s",
                           fileName.c_str()));
    }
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
        if (!ReadFile(handle_, static_cast<char*>(buffer) + done, ask, &n, nullptr)) throw Error("Stream read error");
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
            throw Error("Stream read error");
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

std::size_t FileStream::Write(const void* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(count - done > 0x40000000 ? 0x40000000 : count - done);
        if (!WriteFile(handle_, static_cast<const char*>(buffer) + done, ask, &n, nullptr) || n == 0) break;
        done += n;
    }
    return done;
}

std::int64_t FileStream::Seek(std::int64_t offset, SeekOrigin origin) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER result;
    const DWORD method = origin == SeekOrigin::Begin ? FILE_BEGIN : origin == SeekOrigin::Current ? FILE_CURRENT : FILE_END;
    if (!SetFilePointerEx(handle_, distance, &result, method)) return -1;
    return result.QuadPart;
}

std::int64_t FileStream::Size() {
    LARGE_INTEGER size;
    return GetFileSizeEx(handle_, &size) ? size.QuadPart : 0;
}

void FileStream::SetSize(std::int64_t size) {
    const std::int64_t here = Position();
    Seek(size, SeekOrigin::Begin);
    if (!SetEndOfFile(handle_)) throw Error("Stream write error");
    Seek(here < size ? here : size, SeekOrigin::Begin);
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
