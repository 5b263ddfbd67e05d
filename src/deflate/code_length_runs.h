// The run-length coder of a dynamic block's code lengths.
#pragma once

#include <cstdint>

#include "deflate/bit_writer.h"
#include "deflate/huffman_tree.h"

namespace quarvel {

// Code lengths as RFC 1951 run-length symbols: 0..15 a length, 16 repeat the
// previous length 3..6 times, 17 and 18 runs of 3..10 and 11..138 zeros.
class TDfCodeLenStream {
public:
    void BuildRuns(const std::uint8_t* lengths, int count);
    void WriteRuns(TDfOutBitStream& bits, const TDfDecodeHuffmanTree& codeLenTree) const;

    std::uint32_t counts[19] = {};

    struct Entry {
        std::uint8_t symbol;
        std::uint8_t value;  // the repeat field after 16, 17 and 18
    };
    const Entry* begin() const { return entries_; }
    const Entry* end() const { return entries_ + size_; }

private:
    void Emit(int symbol, int value = 0) {
        entries_[size_++] = {static_cast<std::uint8_t>(symbol), static_cast<std::uint8_t>(value)};
        ++counts[symbol];
    }
    Entry entries_[317];
    int size_ = 0;
};

}  // namespace quarvel
