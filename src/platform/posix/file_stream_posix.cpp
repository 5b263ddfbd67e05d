// POSIX file streams. Other openers are not locked out: POSIX has no share modes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"

namespace quarvel {

FileStream::FileStream(const std::string& fileName, FileMode mode, ShareMode)
    : fileName_(fileName), fd_(-1) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case FileMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case FileMode::OpenRead: flags |= O_RDONLY; break;
        case FileMode::OpenWrite: flags |= O_WRONLY; break;
        case FileMode::OpenReadWrite: flags |= O_RDWR; break;
    }
    const std::string native = NativePath(fileName);
    struct stat st {};
    const bool isFolder = ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!isFolder) fd_ = ::open(native.c_str(), flags, 0666);
    if (fd_ < 0) {
        throw Error(Format(mode == FileMode::Create ? "Cannot create file %s" : "Cannot open file %s",
                           fileName.c_str()));
    }
}

FileStream::~FileStream() {
    if (fd_ >= 0) ::close(fd_);
}

std::size_t FileStream::Read(void* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // A failed read is an error, not the end of the file: the bytes are lost.
        if (n < 0) throw Error("Stream read error");
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t FileStream::ReadAt(std::int64_t offset, void* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, static_cast<char*>(buffer) + done, count - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Error("Stream read error");
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t FileStream::Write(const void* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::int64_t FileStream::Seek(std::int64_t offset, SeekOrigin origin) {
    const int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    const off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
    return result < 0 ? -1 : static_cast<std::int64_t>(result);
}

std::int64_t FileStream::Size() {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

void FileStream::SetSize(std::int64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw Error("Stream write error");
    if (Position() > size) Seek(size, SeekOrigin::Begin);
}

DateTime FileStream::ModificationTime() const {
    DateTime time;
    FileModificationTime(fileName_, time);
    return time;
}

}  // namespace quarvel
