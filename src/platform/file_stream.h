// A stream over a file on disk, opened with the access and the sharing that
// the caller names. Failures name the file as given and carry the system's
// reason (Error::Reason()): "Cannot open file %s", "Cannot create file %s",
// "Cannot read file %s", "Cannot write file %s", "Cannot seek in file %s".
// A folder is never opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/stream.h"

namespace quarvel {

enum class FileMode {
    Create,      // create or truncate, read and write
    OpenRead,
    // An existing regular file for reading. A FIFO, a socket, a device or a
    // folder fails at once with "Cannot open file %s"; opening never waits.
    OpenReadRegular,
    OpenWrite,
    OpenReadWrite,
};

// What other openers of the same file may do meanwhile (enforced on Windows).
enum class ShareMode {
    Exclusive,   // nothing
    DenyWrite,   // read only
    DenyRead,    // write only
    DenyNone,    // read and write
};

class FileStream : public Stream {
public:
    FileStream(const std::string& fileName, FileMode mode, ShareMode share);
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    // Read raises the system's failures; Write returns short, and WriteBuffer
    // then raises with the system's reason.
    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    void ReadBuffer(void* buffer, std::size_t count) override;
    void WriteBuffer(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t size) override;

    // Makes room on the medium for the file up to size bytes, growing the file
    // to that size if it is shorter: writes within it then cannot find the
    // medium full. Failure: "Cannot write file %s"; the file may have grown
    // meanwhile.
    void Reserve(std::int64_t size);

    // Reads up to count bytes at offset in one request, whatever the position;
    // returns how many were read (fewer only at the end of the file). The
    // position afterwards is not defined: a caller that reads on seeks first.
    std::size_t ReadAt(std::int64_t offset, void* buffer, std::size_t count);

    const std::string& FileName() const { return fileName_; }
    // The file's last modification, in local time.
    DateTime ModificationTime() const;
    // The same as seconds since 1970-01-01 00:00:00 UTC (0 when unknown).
    std::int64_t ModificationSeconds() const;

    // Opens the existing file fileName for reading and writing by this process
    // alone such that, however the process ends, it leaves no name behind: on
    // POSIX the name is removed as soon as the file is open, on Windows the
    // file goes when its handle is closed. For swap files. Fails as the
    // constructor does ("Cannot open file %s").
    static std::unique_ptr<FileStream> OpenScratch(const std::string& fileName);

private:
    struct Scratch {};
    FileStream(const std::string& fileName, Scratch);

    std::string fileName_;
    int writeError_ = 0;  // errno or GetLastError() of the last write that fell short
#if defined(_WIN32)
    void* handle_;
#else
    int fd_;
#endif
};

}  // namespace quarvel
