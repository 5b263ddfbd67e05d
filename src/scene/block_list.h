// A list of values in blocks that never move, so that a reference to a value
// stays valid for the list's life: a primitive's vertices and polygons. The
// blocks double from 16 values up to 4096 and stay at that size from there
// on: a primitive of a few vertices costs one small block, one of a million
// some 250 blocks (a deque's blocks of 512 bytes would be a hundred times as
// many, each a heap block of its own to make and to free).
#pragma once

#include <bit>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace quarvel::scene_detail {

template <typename T>
class BlockList {
public:
    BlockList() = default;
    BlockList(const BlockList&) = delete;
    BlockList& operator=(const BlockList&) = delete;
    ~BlockList() { clear(); }

    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return *Slot(i); }
    const T& operator[](std::size_t i) const { return *const_cast<BlockList*>(this)->Slot(i); }

    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if (size_ == capacity_) Grow();
        T* slot = Slot(size_);
        new (slot) T(std::forward<Args>(args)...);
        ++size_;
        return *slot;
    }

    // Destroys the values, the last first, and frees the blocks.
    void clear() {
        while (size_ > 0) Slot(--size_)->~T();
        blocks_.clear();
        capacity_ = 0;
    }

private:
    static constexpr std::size_t kFirst = 16;  // values of block 0; block b holds kFirst << b
    static constexpr std::size_t kGrowing = 9;  // blocks 0..8 double, up to kLargest
    static constexpr std::size_t kLargest = kFirst << (kGrowing - 1);
    static constexpr std::size_t kInGrowing = kFirst * ((std::size_t{1} << kGrowing) - 1);

    struct Free {
        void operator()(T* block) const { ::operator delete(static_cast<void*>(block)); }
    };

    T* Slot(std::size_t i) {
        if (i < kInGrowing) {
            const std::size_t block = static_cast<std::size_t>(std::bit_width(i / kFirst + 1)) - 1;
            return blocks_[block].get() + (i - kFirst * ((std::size_t{1} << block) - 1));
        }
        const std::size_t j = i - kInGrowing;
        return blocks_[kGrowing + j / kLargest].get() + j % kLargest;
    }

    void Grow() {
        const std::size_t block = blocks_.size();
        const std::size_t count = block < kGrowing ? kFirst << block : kLargest;
        blocks_.emplace_back(static_cast<T*>(::operator new(count * sizeof(T))));
        capacity_ += count;
    }

    std::vector<std::unique_ptr<T, Free>> blocks_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace quarvel::scene_detail
