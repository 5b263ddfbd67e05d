#include "zip/paged_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "zip/zip_errors.h"

namespace quarvel {

namespace {

constexpr std::int64_t kPage = static_cast<std::int64_t>(TVirtualMemoryStream::kPageSize);

std::int64_t PageStart(std::int64_t offset) { return offset - offset % kPage; }

}  // namespace

TVirtualMemoryStream::TVirtualMemoryStream(std::string swapFolder, SwapOpener opener)
    : swapFolder_(std::move(swapFolder)), opener_(std::move(opener)) {
    PageAt(0);
}

TVirtualMemoryStream::~TVirtualMemoryStream() {
    swap_.reset();
    if (swapNamed_) RemoveFile(swapName_);
}

std::size_t TVirtualMemoryStream::Find(std::int64_t pageOffset) const {
    // Few pages: a plain scan is as quick as a binary search.
    if (pages_.size() <= 3) {
        std::size_t i = 0;
        while (i < pages_.size() && pages_[i].offset < pageOffset) ++i;
        return i;
    }
    const auto it = std::lower_bound(pages_.begin(), pages_.end(), pageOffset,
                                     [](const Page& page, std::int64_t offset) { return page.offset < offset; });
    return static_cast<std::size_t>(it - pages_.begin());
}

void TVirtualMemoryStream::Stamp(Page& page) {
    if (counter_ == std::numeric_limits<std::int32_t>::max()) {
        for (Page& p : pages_) p.stamp = 0;
        counter_ = 0;
    }
    page.stamp = ++counter_;
}

TVirtualMemoryStream::Page& TVirtualMemoryStream::PageAt(std::int64_t pageOffset) {
    std::size_t index = Find(pageOffset);
    if (index < pages_.size() && pages_[index].offset == pageOffset) {
        Page& page = pages_[index];
        if (lastOffset_ != pageOffset) {
            Stamp(page);
            lastOffset_ = pageOffset;
        }
        return page;
    }

    if (pages_.size() >= kMaxPages) {
        std::size_t oldest = 0;
        for (std::size_t i = 1; i < pages_.size(); ++i) {
            if (pages_[i].stamp < pages_[oldest].stamp) oldest = i;
        }
        Evict(oldest);
        index = Find(pageOffset);
    }

    Page page {pageOffset, 0, false, std::make_unique_for_overwrite<std::uint8_t[]>(kPageSize)};
    if (Swapped(pageOffset)) {
        SwapRead(pageOffset, page.data.get(), kPageSize);
    } else {
        std::memset(page.data.get(), 0, kPageSize);
    }
    Page& placed = *pages_.insert(pages_.begin() + static_cast<std::ptrdiff_t>(index), std::move(page));
    Stamp(placed);
    lastOffset_ = pageOffset;
    return placed;
}

std::int64_t TVirtualMemoryStream::NextHeld(std::int64_t offset) const {
    const std::size_t index = Find(PageStart(offset));
    return index < pages_.size() ? pages_[index].offset : std::numeric_limits<std::int64_t>::max();
}

void TVirtualMemoryStream::Evict(std::size_t index) {
    Page& page = pages_[index];
    if (page.changed) {
        SwapWrite(page.offset, page.data.get(), kPageSize);
        MarkSwapped(page.offset, page.offset + kPage);
    }
    if (lastOffset_ == page.offset) lastOffset_ = -1;
    pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool TVirtualMemoryStream::Swapped(std::int64_t pageOffset) const {
    const auto number = static_cast<std::size_t>(pageOffset / kPage);
    return pageOffset < swapSize_ && number < swapped_.size() && swapped_[number];
}

// The swap file holds the whole pages from..to (page offsets).
void TVirtualMemoryStream::MarkSwapped(std::int64_t from, std::int64_t to) {
    swapSize_ = std::max(swapSize_, to);
    const auto last = static_cast<std::size_t>(to / kPage);
    if (last > swapped_.size()) swapped_.resize(last);
    for (auto number = static_cast<std::size_t>(from / kPage); number < last; ++number) swapped_[number] = true;
}

void TVirtualMemoryStream::ReadUnheld(std::uint8_t* out, std::int64_t from, std::size_t count) {
    const std::int64_t to = from + static_cast<std::int64_t>(count);
    while (from < to) {
        // A run of pages that are all in the swap file, or all not.
        const bool swapped = Swapped(PageStart(from));
        std::int64_t end = PageStart(from) + kPage;
        while (end < to && Swapped(end) == swapped) end += kPage;
        end = std::min(end, to);
        const auto n = static_cast<std::size_t>(end - from);
        if (swapped) {
            SwapRead(from, out, n);
        } else {
            std::memset(out, 0, n);
        }
        out += n;
        from = end;
    }
}

void TVirtualMemoryStream::OpenSwap() {
    const std::string folder = swapFolder_.empty() ? ::quarvel::TempDirectory() : swapFolder_;
    try {
        swapName_ = CreateTempFile(folder, "VMS");
    } catch (const Error& e) {
        // No file was made: the message names the form its name would have had.
        throw EVMSErrorOpenSwap(TempFilePattern(folder, "VMS"), e.Reason());
    }
    // Opened as a scratch file, the swap file leaves no name behind even when
    // the process is killed; a stream of the opener's stands in for the file,
    // whose name then goes at once.
    swapNamed_ = true;
    std::string reason;
    try {
        swap_ = opener_ ? opener_(swapName_) : FileStream::OpenScratch(swapName_);
        if (!opener_) swapNamed_ = false;
    } catch (const Error& e) {
        swap_.reset();
        reason = e.Reason();
    }
    if (swapNamed_ && RemoveFile(swapName_)) swapNamed_ = false;
    if (!swap_) {
        const std::string name = swapName_;
        swapName_.clear();
        throw EVMSErrorOpenSwap(name, reason);
    }
}

// Transfers with the swap file seek only when the file is not already there:
// runs of pages written or read in order need no seek between them. The
// failures name the page size, the unit in which the file is used, and carry
// the file's own reason.
void TVirtualMemoryStream::SwapSeek(std::int64_t offset) {
    if (swapAt_ == offset) return;
    swapAt_ = -1;
    std::int64_t reached = -1;
    try {
        reached = swap_->Seek(offset, SeekOrigin::Begin);
    } catch (const Error& e) {
        throw EVMSSeekFail(swapName_, e.Reason());
    }
    if (reached != offset) throw EVMSSeekFail(swapName_);
}

void TVirtualMemoryStream::SwapRead(std::int64_t offset, void* buffer, std::size_t count) {
    SwapSeek(offset);
    std::size_t got = 0;
    try {
        got = swap_->Read(buffer, count);
    } catch (const Error& e) {
        swapAt_ = -1;
        throw EVMSReadFail(static_cast<std::int32_t>(kPageSize), swapName_, e.Reason());
    }
    if (got != count) {
        swapAt_ = -1;
        throw EVMSReadFail(static_cast<std::int32_t>(kPageSize), swapName_);
    }
    swapAt_ = offset + static_cast<std::int64_t>(count);
}

void TVirtualMemoryStream::SwapWrite(std::int64_t offset, const void* buffer, std::size_t count) {
    if (!swap_) OpenSwap();
    SwapSeek(offset);
    try {
        // A file's WriteBuffer says why it took less (a full disk, EIO).
        swap_->WriteBuffer(buffer, count);
    } catch (const Error& e) {
        swapAt_ = -1;
        throw EVMSWriteFail(static_cast<std::int32_t>(kPageSize), swapName_, e.Reason());
    }
    swapAt_ = offset + static_cast<std::int64_t>(count);
}

std::size_t TVirtualMemoryStream::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    const auto total = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(count), std::max<std::int64_t>(0, size_ - position_)));
    std::size_t done = 0;
    while (done < total) {
        const std::size_t left = total - done;
        const std::int64_t start = PageStart(position_);
        // Bytes from the position up to the next page in memory, within the request.
        const std::int64_t unheld = std::min<std::int64_t>(static_cast<std::int64_t>(left), NextHeld(position_) - position_);
        std::size_t n = 0;
        if (unheld >= kPage) {
            // A page or more that is not in memory: straight from the swap file.
            n = static_cast<std::size_t>(unheld);
            ReadUnheld(out + done, position_, n);
        } else {
            const Page& page = PageAt(start);
            const auto within = static_cast<std::size_t>(position_ - start);
            n = std::min(left, kPageSize - within);
            std::memcpy(out + done, page.data.get() + within, n);
        }
        done += n;
        position_ += static_cast<std::int64_t>(n);
    }
    return done;
}

std::size_t TVirtualMemoryStream::Write(const void* buffer, std::size_t count) {
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        const std::size_t left = count - done;
        const std::int64_t start = PageStart(position_);
        if (start == position_ && left >= kPageSize && pages_.size() >= kMaxPages) {
            // Whole pages that are not in memory, with no room for them: straight
            // to the swap file, without evicting pages for them.
            const std::int64_t held = NextHeld(position_);
            const std::int64_t run = std::min<std::int64_t>(static_cast<std::int64_t>(left) / kPage * kPage, held - start);
            if (run > 0) {
                SwapWrite(start, in + done, static_cast<std::size_t>(run));
                MarkSwapped(start, start + run);
                done += static_cast<std::size_t>(run);
                position_ += run;
                continue;
            }
        }
        Page& page = PageAt(start);
        const auto within = static_cast<std::size_t>(position_ - start);
        const std::size_t n = std::min(left, kPageSize - within);
        std::memcpy(page.data.get() + within, in + done, n);
        page.changed = true;
        done += n;
        position_ += static_cast<std::int64_t>(n);
    }
    size_ = std::max(size_, position_);
    return done;
}

std::int64_t TVirtualMemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
    std::int64_t base = 0;
    switch (static_cast<int>(origin)) {
        case 0: base = 0; break;
        case 1: base = position_; break;
        case 2: base = size_; break;
        default: throw EVMSInvalidOrigin(static_cast<std::int32_t>(origin));
    }
    position_ = std::max<std::int64_t>(0, base + offset);
    return position_;
}

void TVirtualMemoryStream::SetSize(std::int64_t size) {
    size = std::max<std::int64_t>(0, size);
    if (size < size_) {
        const std::int64_t kept = (size + kPage - 1) / kPage * kPage;
        pages_.erase(std::remove_if(pages_.begin(), pages_.end(), [kept](const Page& page) { return page.offset >= kept; }),
                     pages_.end());
        if (lastOffset_ >= kept) lastOffset_ = -1;
        swapSize_ = std::min(swapSize_, kept);
        // Pages cut off are gone from the swap file too, even where it still
        // holds their old bytes.
        swapped_.resize(std::min(swapped_.size(), static_cast<std::size_t>(kept / kPage)));
        // Bytes past the end of the last page read as zeros if the store grows again.
        if (size % kPage != 0) {
            Page& page = PageAt(PageStart(size));
            const auto within = static_cast<std::size_t>(size % kPage);
            std::memset(page.data.get() + within, 0, kPageSize - within);
            page.changed = true;
        }
    }
    size_ = size;
}

}  // namespace quarvel
