// Probes arbitrary bytes as an image, as the report does with every entry of
// a package: as a file of any name and as one named .tga (TGA has no
// signature). Nothing may crash or take memory beyond the limits; the
// decoded-pixel limit is lower than the report's so that each run stays quick.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "report/image_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    quarvel::report::TImageLimits limits;
    limits.MaxDecodedPixels = 1 << 20;
    for (const bool maybeTga : {false, true}) {
        const quarvel::report::TImageInfo info = quarvel::report::ProbeImage(bytes, maybeTga, limits);
        if (info.Decoded && (info.Width <= 0 || info.Height <= 0 || info.Thumbnail.empty())) __builtin_trap();
    }
    return 0;
}
