// TVirtualMemoryStream: a seekable byte store of 4096-byte pages of which at
// most 25 stay in memory; the others live in a swap file ("VMS" prefix, in the
// swap folder) that is created on the first eviction and whose name is removed
// as soon as it is open (on Windows: deleted when it is closed), so that no
// swap file outlives the process, however it ends.
// Archive images and entry data of any size therefore cost about 100 KiB of
// memory each.
//
// Large transfers bypass the pages: a read of a page or more of bytes that are
// not in memory is taken from the swap file in one call per run, and a write of
// whole pages while memory is full goes to the swap file the same way, so that
// a stream much larger than the pages held moves in large runs, not page by
// page through evictions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/stream.h"

namespace quarvel {

// Opens the swap file that the store has just created (read and write). Tests
// pass one that fails; the default opens a FileStream.
using SwapOpener = std::function<std::unique_ptr<Stream>(const std::string& fileName)>;

class TVirtualMemoryStream : public Stream {
public:
    static constexpr std::size_t kPageSize = 4096;
    static constexpr std::size_t kMaxPages = 25;  // 102,400 bytes in memory

    // swapFolder "" means the system's temporary folder.
    explicit TVirtualMemoryStream(std::string swapFolder = std::string(), SwapOpener opener = {});
    ~TVirtualMemoryStream() override;
    TVirtualMemoryStream(const TVirtualMemoryStream&) = delete;
    TVirtualMemoryStream& operator=(const TVirtualMemoryStream&) = delete;

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    // An origin other than 0, 1, 2 raises EVMSInvalidOrigin.
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override { return size_; }
    void SetSize(std::int64_t size) override;

    // The name the swap file was created with; "" until the first eviction
    // created it. The name is gone from the folder once the file is open.
    const std::string& SwapFileName() const { return swapName_; }
    std::size_t PagesInMemory() const { return pages_.size(); }

private:
    struct Page {
        std::int64_t offset;
        std::int32_t stamp;
        bool changed;
        std::unique_ptr<std::uint8_t[]> data;
    };

    Page& PageAt(std::int64_t pageOffset);
    void Stamp(Page& page);
    std::size_t Find(std::int64_t pageOffset) const;  // index of the first page at or after pageOffset
    // The offset of the first page in memory at or after offset; the largest
    // offset when there is none.
    std::int64_t NextHeld(std::int64_t offset) const;
    void Evict(std::size_t index);
    bool Swapped(std::int64_t pageOffset) const;
    void MarkSwapped(std::int64_t from, std::int64_t to);
    // Bytes of pages that are not in memory: from the swap file or zeros.
    void ReadUnheld(std::uint8_t* out, std::int64_t from, std::size_t count);
    void OpenSwap();
    // Positions the swap file at offset unless it is there already.
    void SwapSeek(std::int64_t offset);
    void SwapRead(std::int64_t offset, void* buffer, std::size_t count);
    void SwapWrite(std::int64_t offset, const void* buffer, std::size_t count);

    std::string swapFolder_;
    SwapOpener opener_;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
    std::vector<Page> pages_;  // ordered by offset
    std::int64_t lastOffset_ = -1;  // the page used last
    std::int32_t counter_ = 0;
    std::string swapName_;
    bool swapNamed_ = false;  // the swap file's name is still in its folder
    std::unique_ptr<Stream> swap_;
    std::int64_t swapSize_ = 0;  // bytes of the swap file that hold pages
    std::int64_t swapAt_ = -1;  // the swap file's position, -1 when not known
    std::vector<bool> swapped_;  // by page number: the swap file holds this page
};

}  // namespace quarvel
