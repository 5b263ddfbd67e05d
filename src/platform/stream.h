// Byte streams: the one interface through which the XML writer, the deflate
// encoder and the zip writer move bytes, over memory, files or paged stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quarvel {

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

class Stream {
public:
    virtual ~Stream() = default;

    // Reads up to count bytes at the position; returns how many were read
    // (fewer only at the end of the stream).
    virtual std::size_t Read(void* buffer, std::size_t count) = 0;
    // Writes count bytes at the position; returns how many were taken.
    virtual std::size_t Write(const void* buffer, std::size_t count) = 0;
    // Moves the position; returns the new position.
    virtual std::int64_t Seek(std::int64_t offset, SeekOrigin origin) = 0;
    virtual std::int64_t Size();
    // Cuts or extends the stream; the default refuses.
    virtual void SetSize(std::int64_t size);

    std::int64_t Position() { return Seek(0, SeekOrigin::Current); }
    void SetPosition(std::int64_t position) { Seek(position, SeekOrigin::Begin); }

    // Read or write exactly count bytes: "Stream read error" / "Stream write
    // error"; a stream that knows more (a file's name, the system's reason)
    // says so instead.
    virtual void ReadBuffer(void* buffer, std::size_t count);
    virtual void WriteBuffer(const void* buffer, std::size_t count);

    // Copies count bytes from source's position into this stream; count 0
    // copies the whole of source from its start. Returns the bytes copied.
    std::int64_t CopyFrom(Stream& source, std::int64_t count);
};

// A growable stream in memory.
class MemoryStream : public Stream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::string bytes);

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(size_); }
    void SetSize(std::int64_t size) override;

    const std::uint8_t* Data() const { return data_.get(); }
    std::string Bytes() const;

private:
    // Room for at least capacity bytes; the capacity at least doubles,
    // through realloc, or for a large block where the system has them, as a
    // block of its own that grows by moving its pages (MapGrowingBlock).
    void Reserve(std::size_t capacity);

    struct Free {
        Free() noexcept : mapped(0) {}
        explicit Free(std::size_t mappedSize) noexcept : mapped(mappedSize) {}
        std::size_t mapped;  // the size of a block mapped on its own; 0 for one from malloc
        void operator()(std::uint8_t* block) const;
    };
    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    std::size_t position_ = 0;
};

}  // namespace quarvel
