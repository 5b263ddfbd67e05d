#include "platform/stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "platform/error.h"
#include "platform/large_pages.h"

namespace quarvel {

std::int64_t Stream::Size() {
    const std::int64_t here = Seek(0, SeekOrigin::Current);
    const std::int64_t end = Seek(0, SeekOrigin::End);
    Seek(here, SeekOrigin::Begin);
    return end;
}

void Stream::SetSize(std::int64_t) { throw Error("Stream size cannot be changed"); }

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

namespace {

#if defined(__linux__)
// A large block as an anonymous mapping advised whole, so that it stays one
// mapping that the system can move, pages and all, when it grows. Sizes are
// whole large pages. nullptr when the system refuses.
constexpr std::size_t kMappedUnit = std::size_t{2} << 20;

std::uint8_t* MapBlock(std::uint8_t* old, std::size_t oldSize, std::size_t size) {
    void* block = old == nullptr ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : mremap(old, oldSize, size, MREMAP_MAYMOVE);
    if (block == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
    madvise(block, size, MADV_HUGEPAGE);
#endif
    return static_cast<std::uint8_t*>(block);
}
#endif

}  // namespace

void MemoryStream::Free::operator()(std::uint8_t* block) const {
#if defined(__linux__)
    if (mapped != 0) {
        munmap(block, mapped);
        return;
    }
#endif
    std::free(block);
}

MemoryStream::MemoryStream(std::string bytes) {
    Reserve(bytes.size());
    if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
    size_ = bytes.size();
}

std::string MemoryStream::Bytes() const {
    if (size_ == 0) return std::string();
    return std::string(reinterpret_cast<const char*>(data_.get()), size_);
}

void MemoryStream::Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return;
    std::size_t grown = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
    if (grown < capacity) grown = capacity;
#if defined(__linux__)
    if (grown >= kLargePageBlock) {
        // Realloc would not do here: once the advice of large pages has split
        // a block's mapping the system cannot move it whole, so realloc copies
        // the bytes into fresh small pages, each a fault, before the advice
        // comes. A mapping of the stream's own, advised whole, stays one
        // mapping that mremap moves pages and all.
        if (grown > SIZE_MAX - kMappedUnit) throw std::bad_alloc();
        grown = (grown + kMappedUnit - 1) / kMappedUnit * kMappedUnit;
        const std::size_t mapped = data_.get_deleter().mapped;
        if (mapped != 0) {
            std::uint8_t* block = MapBlock(data_.get(), mapped, grown);
            if (!block) throw std::bad_alloc();
            data_.release();
            data_.reset(block);
        } else {
            // From malloc's block to a mapping: the one copy.
            std::unique_ptr<std::uint8_t, Free> block(MapBlock(nullptr, 0, grown), Free(grown));
            if (!block) throw std::bad_alloc();
            if (size_ > 0) std::memcpy(block.get(), data_.get(), size_);
            data_ = std::move(block);
        }
        data_.get_deleter().mapped = grown;
        capacity_ = grown;
        return;
    }
#endif
    void* block = std::realloc(data_.get(), grown);
    if (!block) throw std::bad_alloc();
    data_.release();
    data_.reset(static_cast<std::uint8_t*>(block));
    capacity_ = grown;
    AdviseLargePages(data_.get(), capacity_);
}

std::size_t MemoryStream::Read(void* buffer, std::size_t count) {
    if (position_ >= size_) return 0;
    const std::size_t n = std::min(count, size_ - position_);
    if (n) std::memcpy(buffer, data_.get() + position_, n);
    position_ += n;
    return n;
}

std::size_t MemoryStream::Write(const void* buffer, std::size_t count) {
    if (count == 0) return 0;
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
    position_ = target < 0 ? 0 : static_cast<std::size_t>(target);
    return static_cast<std::int64_t>(position_);
}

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
