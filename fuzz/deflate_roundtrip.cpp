// Compresses arbitrary bytes with settings taken from the first byte, inflates
// the result with zlib and requires the input back, with the right CRC-32;
// the plain code path must give the same bytes as the best one.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "deflate/deflate.h"
#include "deflate/deflate_encoder.h"

namespace {

void Configure(quarvel::TDeflateHelper& h, std::uint8_t selector) {
    static const char kLetters[] = {'n', 'x', 'f', 's', '0', '2', 'n', 'n'};
    h.SetPresetLetter('0');
    if (kLetters[selector & 7] != '0') h.SetPresetLetter(kLetters[selector & 7]);
    switch ((selector >> 3) & 7) {
        case 1: h.SetOptions(2 | 8); break;  // fixed codes only
        case 2: h.SetOptions(4 | 8); break;  // dynamic codes only
        case 3: h.SetOptions(3); break;      // stored or fixed, no lazy matching
        case 4: h.SetChainLimit(-1); h.SetSufficientLength(-1); break;
        case 5: h.SetLazyLimit(-1); break;
        default: break;
    }
    if (selector & 0x40) h.HistorySize = 1 << (8 + (selector >> 7) * 4);  // 256 or 4096
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    quarvel::TDeflateHelper helper;
    Configure(helper, data[0]);
    quarvel::MemoryStream source(input);
    quarvel::MemoryStream dest;
    const std::uint32_t crc = quarvel::Deflate(&source, &dest, &helper);
    if (crc != static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(input.size()))))
        std::abort();

    const std::string compressed = dest.Bytes();
    quarvel::TDeflateHelper plainHelper;
    Configure(plainHelper, data[0]);
    quarvel::MemoryStream plainSource(input);
    quarvel::MemoryStream plainDest;
    quarvel::DeflateOn(quarvel::TDfCodePath::Plain, &plainSource, &plainDest, &plainHelper);
    if (plainDest.Bytes() != compressed) std::abort();

    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) std::abort();
    std::string output(input.size() + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = reinterpret_cast<Bytef*>(output.data());
    z.avail_out = static_cast<uInt>(output.size());
    const int rc = inflate(&z, Z_FINISH);
    const bool same = rc == Z_STREAM_END && z.avail_in == 0 && z.total_out == input.size() &&
                      output.compare(0, input.size(), input) == 0;
    inflateEnd(&z);
    if (!same) std::abort();
    return 0;
}
