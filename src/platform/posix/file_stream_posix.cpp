// POSIX file streams. Other openers are not locked out: POSIX has no share modes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"

namespace quarvel {

namespace {

const char kNotRegular[] = "Not a regular file";

// The reason for a file of the wrong kind: a folder has the system's own word.
std::string KindReason(mode_t kind) { return S_ISDIR(kind) ? SystemReason(EISDIR) : kNotRegular; }

}  // namespace

FileStream::FileStream(const std::string& fileName, FileMode mode, ShareMode)
    : fileName_(fileName), fd_(-1) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case FileMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
        case FileMode::OpenRead: flags |= O_RDONLY; break;
        // A FIFO without a writer would hold open() for good, and some devices
        // wait for a carrier: nothing waits, and nothing becomes the
        // controlling terminal.
        case FileMode::OpenReadRegular: flags |= O_RDONLY | O_NONBLOCK | O_NOCTTY; break;
        case FileMode::OpenWrite: flags |= O_WRONLY; break;
        case FileMode::OpenReadWrite: flags |= O_RDWR; break;
    }
    const char* failure = mode == FileMode::Create ? "Cannot create file %s" : "Cannot open file %s";
    const std::string native = NativePath(fileName);
    const bool regularOnly = mode == FileMode::OpenReadRegular;

    // Looked at before the open, so that a device is not even opened; looked
    // at again on the open file, which may have been swapped meanwhile.
    struct stat st {};
    if (::stat(native.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || (regularOnly && !S_ISREG(st.st_mode))))
        throw Error(Format(failure, fileName.c_str()), KindReason(st.st_mode));
    fd_ = ::open(native.c_str(), flags, 0666);
    if (fd_ < 0) throw Error(Format(failure, fileName.c_str()), LastSystemReason());
    if (!regularOnly) return;

    std::string reason;
    if (::fstat(fd_, &st) != 0) {
        reason = LastSystemReason();
    } else if (!S_ISREG(st.st_mode)) {
        reason = KindReason(st.st_mode);
    } else {
        // Reads of a regular file never wait anyway; the flag goes so that the
        // stream behaves like any other.
        const int status = ::fcntl(fd_, F_GETFL);
        if (status == -1 || ::fcntl(fd_, F_SETFL, status & ~O_NONBLOCK) == -1) reason = LastSystemReason();
    }
    if (!reason.empty()) {
        ::close(fd_);
        fd_ = -1;
        throw Error(Format(failure, fileName.c_str()), reason);
    }
}

FileStream::FileStream(const std::string& fileName, Scratch) : fileName_(fileName), fd_(-1) {
    const std::string native = NativePath(fileName);
    fd_ = ::open(native.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw Error(Format("Cannot open file %s", fileName.c_str()), LastSystemReason());
    // A file whose name cannot go would stay behind after a hard kill.
    if (::unlink(native.c_str()) != 0) {
        const std::string reason = LastSystemReason();
        ::close(fd_);
        fd_ = -1;
        throw Error(Format("Cannot open file %s", fileName.c_str()), reason);
    }
}

std::unique_ptr<FileStream> FileStream::OpenScratch(const std::string& fileName) {
    return std::unique_ptr<FileStream>(new FileStream(fileName, Scratch {}));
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
        if (n < 0) throw Error(Format("Cannot read file %s", fileName_.c_str()), LastSystemReason());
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
        if (n < 0) throw Error(Format("Cannot read file %s", fileName_.c_str()), LastSystemReason());
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void FileStream::ReadBuffer(void* buffer, std::size_t count) {
    // Read raises the system's failures itself; what is left is an early end.
    if (count != 0 && Read(buffer, count) != count)
        throw Error(Format("Cannot read file %s", fileName_.c_str()), "Reached the end of the file");
}

std::size_t FileStream::Write(const void* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // Short, as the stream's contract has it; WriteBuffer names the cause.
        if (n < 0) writeError_ = errno;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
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
    const int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
    const off_t result = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (result < 0) throw Error(Format("Cannot seek in file %s", fileName_.c_str()), LastSystemReason());
    return static_cast<std::int64_t>(result);
}

std::int64_t FileStream::Size() {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw Error(Format("Cannot read file %s", fileName_.c_str()), LastSystemReason());
    return static_cast<std::int64_t>(st.st_size);
}

void FileStream::SetSize(std::int64_t size) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) throw Error(Format("Cannot write file %s", fileName_.c_str()), LastSystemReason());
    if (Position() > size) Seek(size, SeekOrigin::Begin);
}

void FileStream::Reserve(std::int64_t size) {
    struct stat st {};
    int result = ::fstat(fd_, &st) == 0 ? 0 : errno;
    // Blocks are taken for the new part only: the file's own bytes hold theirs.
    if (result == 0 && size > st.st_size) {
        result = ::posix_fallocate(fd_, st.st_size, static_cast<off_t>(size - st.st_size));
    }
    if (result != 0) throw Error(Format("Cannot write file %s", fileName_.c_str()), SystemReason(result));
}

std::int64_t FileStream::ModificationSeconds() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
}

DateTime FileStream::ModificationTime() const {
    DateTime time;
    FileModificationTime(fileName_, time);
    return time;
}

}  // namespace quarvel
