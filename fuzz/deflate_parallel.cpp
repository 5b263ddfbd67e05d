// Compresses arbitrary bytes with one worker and with several at a tiny
// segment size, settings taken from the first two bytes, and requires the
// same bytes and the same CRC-32 from both.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "deflate/deflate.h"

namespace {

void Configure(quarvel::TDeflateHelper& h, std::uint8_t selector) {
    static const char kLetters[] = {'n', 'x', 'f', 's', '2', 'n', 'n', 'n'};
    h.SetPresetLetter('0');
    h.SetPresetLetter(kLetters[selector & 7]);
    switch ((selector >> 3) & 3) {
        case 1: h.SetOptions(2 | 8); break;  // fixed codes only
        case 2: h.SetOptions(3); break;      // stored or fixed, no lazy matching
        default: break;
    }
    if (selector & 0x20) h.HistorySize = 1 << (8 + ((selector >> 6) & 3) * 2);  // 256 .. 16384
}

std::string Compress(const std::string& input, std::uint8_t selector, int workers, int segment, std::uint32_t& crc) {
    quarvel::TDeflateHelper h;
    Configure(h, selector);
    h.Workers = workers;
    h.SegmentSize = segment;
    quarvel::MemoryStream source(input);
    quarvel::MemoryStream dest;
    crc = quarvel::Deflate(&source, &dest, &h);
    return dest.Bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
    // A parse costs a window (a few hundred KB) whatever its segment's size:
    // segments of at least 64 bytes keep a run quick enough to fuzz.
    const int segment = 64 + (data[1] & 0x3F) * 8;  // 64 .. 568 bytes
    const int workers = 2 + (data[1] >> 6);        // 2 .. 5
    std::uint32_t oneCrc = 0;
    std::uint32_t manyCrc = 0;
    const std::string one = Compress(input, data[0], 1, 0, oneCrc);
    const std::string many = Compress(input, data[0], workers, segment, manyCrc);
    if (many != one || manyCrc != oneCrc) std::abort();
    return 0;
}
