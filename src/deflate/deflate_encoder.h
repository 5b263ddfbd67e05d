// The compressing loop and the block writers.
#pragma once

#include <cstdint>
#include <vector>

#include "deflate/deflate.h"
#include "deflate/deflate_streams.h"

namespace quarvel {

enum class TDfMode { FixedCodesOnly, DynamicCodesOnly, ChoosePerBlock };
enum class TDfBlockKind { Stored, Fixed, Dynamic };

// Sees every block as it is written (tests and tools; null in normal use).
class TDfObserver {
public:
    virtual ~TDfObserver() = default;
    virtual void BlockWritten(TDfBlockKind kind, bool final, const std::vector<TDfToken>& tokens) = 0;
};

// Compresses the whole source (from its position) into destination with the
// given settings, which it may adjust (the 1,024-byte adaptation of preset
// "n"); returns the CRC-32 of the bytes read.
std::uint32_t DeflateStaticDynamic(TDfMode mode, Stream* source, TDeflateHelper& settings, Stream* destination,
                                   TDfObserver* observer = nullptr);

// The size in bits of a dynamic block without its 3 header bits, from the
// run-length counts and code lengths the block writer computed.
struct TDfDynamicHeader {
    std::uint8_t lengths[286 + 30];  // literal/length then distance code lengths
    int hlit;
    int hdist;
    std::uint8_t codeLenLengths[19];
    int hclen;
};

// The order in which the code-length code lengths are sent.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace quarvel
