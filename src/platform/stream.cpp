/*
 * Builds exact reads and writes, sizing and copying on a stream's basic operations, and implements
 * a stream held in one contiguous memory block. In the memory stream the size never exceeds the
 * capacity, but the position may lie past the size until a write fills the gap. Writing and
 * extending reserve room before they touch new bytes, and reserving may move the block, so a
 * pointer from Data() does not outlast growth. The deleter carries the mapped size, which decides
 * how the block is grown and freed.
 */
#include "platform/stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "platform/error.h"
#include "platform/large_pages.h"

namespace quarvel {

// Measures by seeking to the end and back, so the stream must be seekable; the caller's position
// is restored.
std::int64_t Stream::Size() {
    const std::int64_t here = Seek(0, SeekOrigin::Current);
    const std::int64_t end = Seek(0, SeekOrigin::End);
    Seek(here, SeekOrigin::Begin);
    return end;
}

void Stream::SetSize(std::int64_t) { throw Error("Stream size cannot be changed"); }

// A short read throws after the position has moved and part of buffer may be filled. A count of 0
// never reaches Read.
void Stream::ReadBuffer(void* buffer, std::size_t count) {
    if (count != 0 && Read(buffer, count) != count) throw Error("Stream read error");
}

void Stream::WriteBuffer(const void* buffer, std::size_t count) {
    if (count != 0 && Write(buffer, count) != count) throw Error("Stream write error");
}

std::int64_t Stream::CopyFrom(Stream& source, std::int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The buffer holds at most 64 KiB: 150000 bytes go as 65536, 65536 and 18928. If a later piece
    // fails, the earlier ones stay written.
    std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::int64_t>(count, 1 << 16)));
    std::int64_t left = count;
    while (left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(chunk.size())));
        source.ReadBuffer(chunk.data(), n);
        WriteBuffer(chunk.data(), n);
        left -= static_cast<std::int64_t>(n);
    }
    return count;
}

void MemoryStream::Free::operator()(std::uint8_t* block) const {
    if (mapped != 0) {
        UnmapGrowingBlock(block, mapped);
    } else {
        std::free(block);
    }
}

MemoryStream::MemoryStream(std::string bytes) {
    Reserve(bytes.size());
    // Empty bytes reserve nothing and leave data_ null, which memcpy must not be given.
    if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
    size_ = bytes.size();
}

std::string MemoryStream::Bytes() const {
    if (size_ == 0) return std::string();
    return std::string(reinterpret_cast<const char*>(data_.get()), size_);
}

void MemoryStream::Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    // Doubling keeps the copying low over many small writes, and stops at SIZE_MAX instead of
    // wrapping. From a capacity of 100, a need of 120 gives 200 and a need of 500 gives 500.
    std::size_t grown = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
    if (grown < capacity) grown = capacity;
    if (grown >= kLargePageBlock) {
        // A large stream grows as a block of its own where the system has
        // them (see MapGrowingBlock): its pages move, never copied again.
        if (grown > SIZE_MAX - kLargePage) throw std::bad_alloc();
        // Rounds up to whole large pages; the check above keeps the sum from wrapping.
        const std::size_t rounded = (grown + kLargePage - 1) / kLargePage * kLargePage;
        const std::size_t mapped = data_.get_deleter().mapped;
        if (mapped != 0) {
            auto* block = static_cast<std::uint8_t*>(MapGrowingBlock(data_.get(), mapped, rounded));
            // data_ still owns the old block here, so a failed growth leaves the contents intact.
            if (!block) throw std::bad_alloc();
            // The old address may be gone after the move, so data_ lets go of it without running
            // the deleter; then the new address and size are recorded.
            data_.release();
            data_.reset(block);
            data_.get_deleter().mapped = rounded;
            capacity_ = rounded;
            return;
        }
        if (void* fresh = MapGrowingBlock(nullptr, 0, rounded)) {
            // From malloc's block to a mapping: the one copy.
            std::unique_ptr<std::uint8_t, Free> block(static_cast<std::uint8_t*>(fresh), Free(rounded));
            if (size_ > 0) std::memcpy(block.get(), data_.get(), size_);
            // The assignment frees the old block with the old deleter, by free, before it takes
            // over the new one with its mapped size.
            data_ = std::move(block);
            capacity_ = rounded;
            return;
        }
    }
    // Only a block from malloc, or null, arrives here, since a mapped one has returned or thrown
    // above. If realloc fails, data_ keeps the old block.
    void* block = std::realloc(data_.get(), grown);
    if (!block) throw std::bad_alloc();
    data_.release();
    data_.reset(static_cast<std::uint8_t*>(block));
    capacity_ = grown;
    AdviseLargePages(data_.get(), capacity_);
}

std::size_t MemoryStream::Read(void* buffer, std::size_t count) {
    // This test must come first: past the end, size_ - position_ would wrap to a huge count.
    if (position_ >= size_) return 0;
    const std::size_t n = std::min(count, size_ - position_);
    if (n) std::memcpy(buffer, data_.get() + position_, n);
    position_ += n;
    return n;
}

std::size_t MemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) return 0;
    // Checked before anything changes, so that position_ + count cannot wrap and reserve too
    // little.
    if (count > SIZE_MAX - position_) throw std::bad_alloc();
    const std::size_t end = position_ + count;
    Reserve(end);
    // A position beyond the end leaves a gap of zeros.
    if (position_ > size_) std::memset(data_.get() + size_, 0, position_ - size_);
    std::memcpy(data_.get() + position_, buffer, count);
    position_ = end;
    if (end > size_) size_ = end;
    return count;
}

std::int64_t MemoryStream::Seek(std::int64_t offset, SeekOrigin origin) {
    std::int64_t base = 0;
    if (origin == SeekOrigin::Current) base = static_cast<std::int64_t>(position_);
    if (origin == SeekOrigin::End) base = static_cast<std::int64_t>(size_);
    const std::int64_t target = base + offset;
    // A target before the start becomes 0. One past the end is accepted and takes no memory until
    // something is written.
    position_ = target < 0 ? 0 : static_cast<std::size_t>(target);
    return static_cast<std::int64_t>(position_);
}

// Shrinking keeps the capacity for later growth and pulls the position back to the new end; a
// negative size empties the stream.
void MemoryStream::SetSize(std::int64_t size) {
    const auto n = static_cast<std::size_t>(size < 0 ? 0 : size);
    if (n > size_) {
        Reserve(n);
        std::memset(data_.get() + size_, 0, n - size_);  // an extension reads as zeros
    }
    size_ = n;
    if (position_ > size_) position_ = size_;
}

}  // namespace quarvel
