// The archive file as the archive object uses it: reads and writes at given
// offsets, and room reserved on the medium before the file is changed, so that
// a full medium shows while the file is still whole. Tests put media of their
// own in its place through the opener.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/file_stream.h"

namespace quarvel {

class TArchiveFile {
public:
    virtual ~TArchiveFile() = default;

    virtual const std::string& FileName() const = 0;
    virtual std::int64_t Size() = 0;
    // Up to count bytes at offset; fewer only where the file ends.
    virtual std::size_t ReadAt(std::int64_t offset, void* buffer, std::size_t count) = 0;
    // The writing calls fail as the file's own do: "Cannot write file %s",
    // the system's reason in Reason().

    // All count bytes at offset.
    virtual void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) = 0;
    // Room on the medium for the file up to size bytes (the file may grow to
    // that size, also when this fails); writes within it then find the room
    // they need.
    virtual void Reserve(std::int64_t size) = 0;
    // Cuts (or extends) the file to size.
    virtual void SetSize(std::int64_t size) = 0;
};

// Opens the archive file as FileStream's constructor does, with its errors.
using TArchiveFileOpener =
    std::function<std::unique_ptr<TArchiveFile>(const std::string& fileName, FileMode mode, ShareMode share)>;

// The archive file on disk.
std::unique_ptr<TArchiveFile> OpenArchiveFile(const std::string& fileName, FileMode mode, ShareMode share);

}  // namespace quarvel
