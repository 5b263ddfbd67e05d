// The compressing loop and the block writers.
#pragma once

#include <cstdint>
#include <vector>

#include "deflate/code_length_runs.h"
#include "deflate/deflate.h"
#include "deflate/token_buffer.h"

namespace quarvel {

enum class TDfMode { FixedCodesOnly, DynamicCodesOnly, ChoosePerBlock };
enum class TDfBlockKind { Stored, Fixed, Dynamic };

// Sees every block as it is written (tests and tools; null in normal use).
class TDfObserver {
public:
    virtual ~TDfObserver() = default;
    virtual void BlockWritten(TDfBlockKind kind, bool final, const std::vector<TDfToken>& tokens) = 0;
};

// Which build of the hot code a call runs (code_paths.h): the best one the
// processor can run, or the plain one, which runs on every processor. Both
// give the same output; the tests run both.
enum class TDfCodePath { Best, Plain };

// True when TDfCodePath::Best is the SSE2 build on this processor.
bool DeflateHasSse2Path();

// Compresses the whole source (from its position) into destination with the
// given settings, which it may adjust (the 1,024-byte adaptation of preset
// "n"); returns the CRC-32 of the bytes read.
std::uint32_t DeflateStaticDynamic(TDfMode mode, Stream* source, TDeflateHelper& settings, Stream* destination,
                                   TDfObserver* observer = nullptr, TDfCodePath path = TDfCodePath::Best);
// DeflateStaticDynamic on each code path (deflate_plain.cpp, deflate_sse2.cpp).
std::uint32_t DeflateStaticDynamicPlain(TDfMode mode, Stream* source, TDeflateHelper& settings, Stream* destination,
                                        TDfObserver* observer);
std::uint32_t DeflateStaticDynamicSse2(TDfMode mode, Stream* source, TDeflateHelper& settings, Stream* destination,
                                       TDfObserver* observer);

// Deflate (deflate.h) on the given code path.
std::uint32_t DeflateOn(TDfCodePath path, Stream* source, Stream* dest, TDeflateHelper* helper);

// The order in which the code-length code lengths are sent.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The code lengths and header counts of a dynamic block.
struct TDfDynamicHeader {
    std::uint8_t lengths[286 + 30];  // literal/length lengths, then the distance lengths from hlit on
    int hlit;
    int hdist;
    std::uint8_t codeLenLengths[19];  // by code-length symbol
    int hclen;
};

// Sizes in bits of the block being collected: dynamic and fixed without the
// 3 header bits, stored as (covered bytes + 4) * 8.
struct TDfBlockEstimates {
    std::uint64_t dynamic;
    std::uint64_t fixed;
    std::uint64_t stored;
};

// Writes the blocks of one call from the token buffer; the stored-block
// buffer is taken once.
class TDfBlockWriter {
public:
    TDfBlockWriter(TDfOutBitStream& bits, TDfLZStream& tokens, TDfObserver* observer = nullptr)
        : bits_(bits), tokens_(tokens), observer_(observer) {}

    // A dynamic block, or with choose the smallest of the three kinds.
    void WriteBlock(bool final, bool choose);
    void WriteStaticBlock(bool final);
    // Chunks of at most 65,535 bytes read again from the source.
    void WriteStoredBlock(bool final);
    TDfBlockEstimates Estimates() const;

private:
    void PrepareDynamic(TDfDynamicHeader& header, TDfCodeLenStream& runs) const;
    TDfBlockEstimates Estimates(const TDfDynamicHeader& header, const TDfCodeLenStream& runs) const;
    std::uint64_t CalcDynamicBitCount(const TDfDynamicHeader& header, const TDfCodeLenStream& runs) const;
    void Observe(TDfBlockKind kind, bool final) {
        if (observer_ != nullptr) observer_->BlockWritten(kind, final, tokens_.Tokens());
    }
    void WriteEndOfBlock(const TDfDecodeHuffmanTree& litLenTree);

    TDfOutBitStream& bits_;
    TDfLZStream& tokens_;
    TDfObserver* observer_;
    std::unique_ptr<std::uint8_t[]> stored_;
};

}  // namespace quarvel
