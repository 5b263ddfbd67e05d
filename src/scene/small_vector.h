// A vector of plain values that holds its first few in place: a polygon's
// corners and texture coordinates are mostly three or four, and keeping them
// inside the polygon spares a heap block for each of a million polygons.
// Once the values outgrow the place they move to the heap, and the pointer
// to them takes the place's first bytes: the vector is its values' room and
// two counts, nothing more (40 bytes for four 8-byte values).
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
    static_assert(InPlace * sizeof(T) >= sizeof(T*), "the place must hold the heap pointer");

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
            Release();
            Take(other);
        }
        return *this;
    }
    ~SmallVector() { Release(); }

    std::uint32_t size() const { return size_; }
    T& operator[](std::size_t i) { return Data()[i]; }
    const T& operator[](std::size_t i) const { return Data()[i]; }

    void push_back(const T& value) {
        if (size_ == capacity_) Grow(static_cast<std::size_t>(capacity_) * 2);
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
    bool OnHeap() const { return capacity_ > InPlace; }
    T* Data() { return OnHeap() ? storage_.heap : reinterpret_cast<T*>(storage_.inPlace); }
    const T* Data() const { return OnHeap() ? storage_.heap : reinterpret_cast<const T*>(storage_.inPlace); }

    void Release() {
        if (OnHeap()) delete[] storage_.heap;
        capacity_ = InPlace;
    }
    void Grow(std::size_t capacity) {
        T* grown = new T[capacity];
        if (size_ > 0) std::memcpy(static_cast<void*>(grown), Data(), size_ * sizeof(T));
        if (OnHeap()) delete[] storage_.heap;
        storage_.heap = grown;
        capacity_ = static_cast<std::uint32_t>(capacity);
    }
    void Assign(const SmallVector& other) {
        reserve(other.size_);
        if (other.size_ > 0) std::memcpy(static_cast<void*>(Data()), other.Data(), other.size_ * sizeof(T));
        size_ = other.size_;
    }
    // Takes other's values; other is left empty.
    void Take(SmallVector& other) {
        if (other.OnHeap()) {
            storage_.heap = other.storage_.heap;
        } else if (other.size_ > 0) {
            std::memcpy(static_cast<void*>(storage_.inPlace), other.storage_.inPlace, other.size_ * sizeof(T));
        }
        capacity_ = other.capacity_;
        size_ = other.size_;
        other.size_ = 0;
        other.capacity_ = InPlace;
    }

    union Storage {
        T* heap;  // while capacity_ > InPlace
        alignas(T) unsigned char inPlace[InPlace * sizeof(T)];
    } storage_;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = InPlace;
};

}  // namespace quarvel::scene_detail
