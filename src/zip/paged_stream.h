// TVirtualMemoryStream: a seekable byte store of 4096-byte pages of which at
// most 25 stay in memory; the others live in a swap file ("VMS" prefix, in the
// swap folder) that is created on the first eviction and deleted with the store.
// Archive images and entry data of any size therefore cost about 100 KiB of
// memory each.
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

    // "" until the first eviction created it.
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
    void Evict(std::size_t index);
    void OpenSwap();
    void SwapSeek(std::int64_t offset);

    std::string swapFolder_;
    SwapOpener opener_;
    std::int64_t size_ = 0;
    std::int64_t position_ = 0;
    std::vector<Page> pages_;  // ordered by offset
    std::int64_t lastOffset_ = -1;  // the page used last
    std::int32_t counter_ = 0;
    std::string swapName_;
    std::unique_ptr<Stream> swap_;
    std::int64_t swapSize_ = 0;  // bytes of the swap file that hold pages
    std::vector<bool> swapped_;  // by page number: the swap file holds this page
};

}  // namespace quarvel
