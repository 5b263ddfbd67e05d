// A stream that counts what is written to it and keeps none of it: the
// scene document's size without the document. A write after an interrupt
// request raises EInterrupted.
#pragma once

#include <cstdint>

#include "platform/stream.h"
#include "quarvel/interrupt.h"

namespace quarvel::cli {

class CountingSink final : public Stream {
public:
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void*, std::size_t count) override {
        size_ += static_cast<std::int64_t>(count);
        ThrowIfInterrupted();
        return count;
    }
    std::int64_t Seek(std::int64_t, SeekOrigin) override { return size_; }
    std::int64_t Size() override { return size_; }

private:
    std::int64_t size_ = 0;
};

}  // namespace quarvel::cli
