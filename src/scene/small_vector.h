// A vector of plain values that holds its first few in place: a polygon's
// corners and texture coordinates are mostly three or four, and keeping them
// inside the polygon spares a heap block for each of a million polygons.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace quarvel::scene_detail {

template <typename T, std::uint32_t InPlace>
class SmallVector {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "values are moved with memcpy");

public:
    SmallVector() = default;
    SmallVector(const SmallVector& other) { Assign(other); }
    SmallVector& operator=(const SmallVector& other) {
        if (this != &other) {
            size_ = 0;
            Assign(other);
        }
        return *this;
    }
    SmallVector(SmallVector&& other) noexcept { Take(other); }
    SmallVector& operator=(SmallVector&& other) noexcept {
        if (this != &other) {
            heap_.reset();
            Take(other);
        }
        return *this;
    }
    ~SmallVector() = default;

    std::uint32_t size() const { return size_; }
    T& operator[](std::size_t i) { return Data()[i]; }
    const T& operator[](std::size_t i) const { return Data()[i]; }

    void push_back(const T& value) {
        if (size_ == capacity_) Grow(capacity_ * 2);
        Data()[size_++] = value;
    }
    void reserve(std::size_t count) {
        if (count > capacity_) Grow(count);
    }
    // New values are value-initialised (zero for plain numbers and pointers).
    void resize(std::size_t count) {
        reserve(count);
        for (std::size_t i = size_; i < count; ++i) new (&Data()[i]) T();
        size_ = static_cast<std::uint32_t>(count);
    }

private:
    T* Data() { return heap_ ? heap_.get() : reinterpret_cast<T*>(inPlace_); }
    const T* Data() const { return heap_ ? heap_.get() : reinterpret_cast<const T*>(inPlace_); }

    void Grow(std::size_t capacity) {
        auto grown = std::make_unique_for_overwrite<T[]>(capacity);
        if (size_ > 0) std::memcpy(static_cast<void*>(grown.get()), Data(), size_ * sizeof(T));
        heap_ = std::move(grown);
        capacity_ = static_cast<std::uint32_t>(capacity);
    }
    void Assign(const SmallVector& other) {
        reserve(other.size_);
        if (other.size_ > 0) std::memcpy(static_cast<void*>(Data()), other.Data(), other.size_ * sizeof(T));
        size_ = other.size_;
    }
    // Takes other's values; other is left empty.
    void Take(SmallVector& other) {
        if (other.heap_) {
            heap_ = std::move(other.heap_);
            capacity_ = other.capacity_;
        } else {
            capacity_ = InPlace;
            if (other.size_ > 0) std::memcpy(static_cast<void*>(inPlace_), other.inPlace_, other.size_ * sizeof(T));
        }
        size_ = other.size_;
        other.size_ = 0;
        other.capacity_ = InPlace;
    }

    std::unique_ptr<T[]> heap_;  // null while the values fit in place
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = InPlace;
    alignas(T) unsigned char inPlace_[InPlace * sizeof(T)];
};

}  // namespace quarvel::scene_detail
