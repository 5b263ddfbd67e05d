// What an image file holds, found from its bytes alone: the format from its
// signature, the size its header claims and, when that size is sane, what a
// decode shows (whether an alpha channel is used) and a small thumbnail.
// Bytes from outside are hostile: the header is read first and a size beyond
// the limits is refused before any pixel is decoded, so that the memory a
// decode takes stays bounded (about four bytes per pixel, a few times over).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarvel::report {

struct TImageLimits {
    // Sides beyond this, or more pixels than MaxPixels, are absurd for a
    // texture: reported and never decoded.
    int MaxSide = 32768;
    std::int64_t MaxPixels = std::int64_t(1) << 28;
    // Images of more pixels than this are not decoded (no alpha check, no
    // thumbnail), so that a worker never holds more than about 4 x this.
    std::int64_t MaxDecodedPixels = std::int64_t(1) << 24;
    // The long side of a thumbnail; 0: none is made.
    int ThumbnailSide = 96;
};

struct TImageInfo {
    // "PNG", "JPEG", "BMP", "TGA", "GIF", "PSD", "HDR", "PNM", "PIC", "DDS",
    // "KTX", "XML", "ZIP"; empty when the signature is not known.
    std::string Format;
    bool IsImage = false;  // a format of pictures (DDS and KTX too)
    bool HeaderRead = false;  // Width, Height and Channels are known
    int Width = 0;
    int Height = 0;
    int Channels = 0;  // as stored: 1 grey, 2 grey+alpha, 3 colour, 4 colour+alpha
    bool Absurd = false;   // the header claims a size beyond the limits
    bool Decoded = false;
    bool AlphaOpaque = false;  // decoded, has alpha, and every alpha is 255
    std::string Problem;   // why it does not decode; empty when it does
    std::string Thumbnail;  // a JPEG or PNG file, or empty
    std::string ThumbnailType;  // "image/jpeg" or "image/png"
};

// The format named by the file's first bytes ("" when none is known). TGA
// has no signature: it is recognised by its version 2 footer, or, when
// maybeTga is set (the name ends in .tga), by a header that reads as one.
std::string SniffFormat(std::string_view bytes, bool maybeTga);

TImageInfo ProbeImage(std::string_view bytes, bool maybeTga, const TImageLimits& limits);

}  // namespace quarvel::report
