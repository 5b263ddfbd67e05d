#include "report/image_probe.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// jpeglib.h expects the size types of <cstdio> to be declared.
#include <jpeglib.h>

extern "C" {
#include "stb_image.h"
#include "stb_image_resize.h"
#include "stb_image_write.h"
}

namespace quarvel::report {

namespace {

constexpr int kThumbnailQuality = 80;

bool Starts(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

struct TSignature {
    std::string_view prefix;
    const char* format;
    bool image;
};

// First bytes of each format; the longer of two that share a start comes first.
constexpr TSignature kSignatures[] = {
    {"\x89PNG\r\n\x1a\n", "PNG", true},
    {"\xff\xd8\xff", "JPEG", true},
    {"GIF87a", "GIF", true},
    {"GIF89a", "GIF", true},
    {"8BPS", "PSD", true},
    {"#?RADIANCE", "HDR", true},
    {"#?RGBE", "HDR", true},
    {"\x53\x80\xf6\x34", "PIC", true},
    {"DDS ", "DDS", true},
    {"\xabKTX ", "KTX", true},
    {"PK\x03\x04", "ZIP", false},
    {"<?xml", "XML", false},
    {"\xef\xbb\xbf<?xml", "XML", false},
};

bool IsPnm(std::string_view bytes) {
    return bytes.size() >= 3 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6') &&
           (bytes[2] == ' ' || bytes[2] == '\n' || bytes[2] == '\r' || bytes[2] == '\t');
}

bool IsBmp(std::string_view bytes) {
    // "BM", then the header size of one of the known versions at offset 14.
    if (bytes.size() < 18 || !Starts(bytes, "BM")) return false;
    const auto headerSize = static_cast<unsigned char>(bytes[14]) | static_cast<unsigned char>(bytes[15]) << 8;
    return headerSize == 12 || headerSize == 40 || headerSize == 52 || headerSize == 56 || headerSize == 108 ||
           headerSize == 124;
}

bool HasTgaFooter(std::string_view bytes) {
    constexpr std::string_view kFooter("TRUEVISION-XFILE.\0", 18);
    return bytes.size() >= 26 + 18 && bytes.substr(bytes.size() - kFooter.size()) == kFooter;
}

int StbLength(std::string_view bytes) {
    return static_cast<int>(std::min<std::size_t>(bytes.size(), 0x7fffffff));
}

const stbi_uc* StbBytes(std::string_view bytes) { return reinterpret_cast<const stbi_uc*>(bytes.data()); }

std::uint32_t Byte(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }
std::uint32_t BE16(std::string_view b, std::size_t at) { return Byte(b, at) << 8 | Byte(b, at + 1); }
std::uint32_t LE16(std::string_view b, std::size_t at) { return Byte(b, at + 1) << 8 | Byte(b, at); }
std::uint32_t BE32(std::string_view b, std::size_t at) { return BE16(b, at) << 16 | BE16(b, at + 2); }
std::uint32_t LE32(std::string_view b, std::size_t at) { return LE16(b, at + 2) << 16 | LE16(b, at); }

// The width and height that the header of a file of format claims, read from
// the fields themselves: a decoder refuses a size it finds absurd without
// saying what it was. False when the fields are not there.
bool ClaimedSize(std::string_view b, const std::string& format, std::int64_t& width, std::int64_t& height) {
    if (format == "PNG" && b.size() >= 24 && b.substr(12, 4) == "IHDR") {
        width = BE32(b, 16);
        height = BE32(b, 20);
    } else if (format == "GIF" && b.size() >= 10) {
        width = LE16(b, 6);
        height = LE16(b, 8);
    } else if (format == "BMP" && b.size() >= 26) {
        const bool old = LE32(b, 14) == 12;
        width = old ? LE16(b, 18) : static_cast<std::int32_t>(LE32(b, 18));
        height = old ? LE16(b, 20) : static_cast<std::int32_t>(LE32(b, 22));
        if (height < 0) height = -height;  // rows top down
    } else if (format == "PSD" && b.size() >= 22) {
        height = BE32(b, 14);
        width = BE32(b, 18);
    } else if (format == "TGA" && b.size() >= 18) {
        width = LE16(b, 12);
        height = LE16(b, 14);
    } else if (format == "JPEG") {
        // Markers after SOI, each "FF xx" and a 16-bit length, up to a start of frame.
        for (std::size_t at = 2; at + 9 <= b.size();) {
            if (Byte(b, at) != 0xff) return false;
            const std::uint32_t marker = Byte(b, at + 1);
            if (marker == 0xff) {
                ++at;
                continue;
            }
            if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
                height = BE16(b, at + 5);
                width = BE16(b, at + 7);
                return true;
            }
            at += 2 + BE16(b, at + 2);
        }
        return false;
    } else {
        return false;
    }
    return true;
}

bool Sane(std::int64_t width, std::int64_t height, const TImageLimits& limits) {
    return width > 0 && height > 0 && width <= limits.MaxSide && height <= limits.MaxSide &&
           width * height <= limits.MaxPixels;
}

// Frees what stb's decoder and ReadJpeg hand out (both malloc'd: stb's
// allocation is the C library's unless configured otherwise, and it is not).
struct TFreePixels {
    void operator()(void* pointer) const { std::free(pointer); }
};

// JPEG goes through libjpeg-turbo, whose decoder is made and fuzzed for
// hostile input: stb's reads out of bounds on damaged entropy-coded data.
// libjpeg reports fatal errors through error_exit, which must not return; it
// jumps back into ReadJpeg. No C++ object with a destructor lives across the
// jump.
struct TJpegError {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr info) {
    auto* error = reinterpret_cast<TJpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

void OnJpegMessage(j_common_ptr) {}

// Reads a JPEG's header, and with pixels its image as grey (1 channel) or
// RGB (3; CMYK turned to RGB), into a malloc'd buffer the caller frees.
// False with the decoder's reason when it cannot.
bool ReadJpeg(std::string_view bytes, int& width, int& height, int& channels, unsigned char** pixels,
              char (&reason)[JMSG_LENGTH_MAX]) {
    jpeg_decompress_struct info;
    TJpegError error;
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = OnJpegError;
    error.base.output_message = OnJpegMessage;
    error.message[0] = '\0';
    unsigned char* volatile out = nullptr;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        std::free(out);
        std::memcpy(reason, error.message, sizeof reason);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    width = static_cast<int>(info.image_width);
    height = static_cast<int>(info.image_height);
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    channels = info.num_components == 1 ? 1 : 3;
    if (pixels == nullptr) {
        jpeg_destroy_decompress(&info);
        return true;
    }
    info.out_color_space = channels == 1 ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&info);
    const std::size_t row = std::size_t{info.output_width} * info.output_components;
    out = static_cast<unsigned char*>(std::malloc(row * info.output_height));
    if (out == nullptr) {
        jpeg_destroy_decompress(&info);
        std::snprintf(reason, sizeof reason, "out of memory");
        return false;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW line = out + std::size_t{info.output_scanline} * row;
        jpeg_read_scanlines(&info, &line, 1);
    }
    if (cmyk) {
        // Four channels as Adobe writes them (inverted): each colour times black.
        unsigned char* to = out;
        for (std::size_t at = 0; at < row * info.output_height; at += 4) {
            const unsigned k = out[at + 3];
            for (int c = 0; c < 3; ++c) *to++ = static_cast<unsigned char>(out[at + c] * k / 255);
        }
    }
    width = static_cast<int>(info.output_width);
    height = static_cast<int>(info.output_height);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    *pixels = out;
    return true;
}

// Writes the decoded pixels, scaled down to fit the limit's side: as a JPEG
// when no alpha is used (a tenth of a PNG's bytes for a photo-like texture,
// which keeps a page of hundreds of thumbnails small), else as a PNG.
std::string MakeThumbnail(const stbi_uc* pixels, int width, int height, int channels, bool alphaUsed, int side,
                          std::string& type) {
    const int longest = std::max(width, height);
    int w = width, h = height;
    if (longest > side) {
        w = std::max(1, static_cast<int>((std::int64_t(width) * side + longest / 2) / longest));
        h = std::max(1, static_cast<int>((std::int64_t(height) * side + longest / 2) / longest));
    }
    std::unique_ptr<stbi_uc[]> scaled;
    const stbi_uc* source = pixels;
    if (w != width || h != height) {
        scaled = std::make_unique<stbi_uc[]>(static_cast<std::size_t>(w) * h * channels);
        if (!stbir_resize_uint8(pixels, width, height, 0, scaled.get(), w, h, 0, channels)) return "";
        source = scaled.get();
    }
    std::string file;
    const auto append = [](void* context, void* bytes, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), static_cast<std::size_t>(size));
    };
    if (alphaUsed) {
        type = "image/png";
        if (!stbi_write_png_to_func(append, &file, w, h, channels, source, w * channels)) return "";
    } else {
        // The JPEG writer takes the colour channels and ignores an alpha channel.
        type = "image/jpeg";
        if (!stbi_write_jpg_to_func(append, &file, w, h, channels, source, kThumbnailQuality)) return "";
    }
    return file;
}

}  // namespace

std::string SniffFormat(std::string_view bytes, bool maybeTga) {
    for (const TSignature& signature : kSignatures) {
        if (Starts(bytes, signature.prefix)) return signature.format;
    }
    if (IsBmp(bytes)) return "BMP";
    if (IsPnm(bytes)) return "PNM";
    if (HasTgaFooter(bytes)) return "TGA";
    if (maybeTga) {
        int w = 0, h = 0, channels = 0;
        // No signature above matched, so a header that stb reads can only be TGA.
        if (stbi_info_from_memory(StbBytes(bytes), StbLength(bytes), &w, &h, &channels)) return "TGA";
    }
    return "";
}

TImageInfo ProbeImage(std::string_view bytes, bool maybeTga, const TImageLimits& limits) {
    TImageInfo info;
    info.Format = SniffFormat(bytes, maybeTga);
    for (const TSignature& signature : kSignatures) {
        if (info.Format == signature.format) info.IsImage = signature.image;
    }
    if (info.Format == "BMP" || info.Format == "PNM" || info.Format == "TGA") info.IsImage = true;
    if (!info.IsImage) return info;
    if (info.Format == "DDS" || info.Format == "KTX") {
        info.Problem = "compressed GPU texture: not examined";
        return info;
    }
    if (bytes.size() > 0x7fffffff) {
        info.Problem = "file too large to examine";
        return info;
    }
    const bool jpeg = info.Format == "JPEG";
    int width = 0, height = 0, channels = 0;
    char jpegReason[JMSG_LENGTH_MAX] = "";
    if (jpeg ? !ReadJpeg(bytes, width, height, channels, nullptr, jpegReason)
             : !stbi_info_from_memory(StbBytes(bytes), StbLength(bytes), &width, &height, &channels)) {
        const char* reason = jpeg ? jpegReason : stbi_failure_reason();
        info.Problem = std::string("the header does not read: ") +
                       (reason != nullptr && *reason != '\0' ? reason : "unknown fault");
        std::int64_t claimedWidth = 0, claimedHeight = 0;
        if (ClaimedSize(bytes, info.Format, claimedWidth, claimedHeight) && claimedWidth > 0 && claimedHeight > 0 &&
            !Sane(claimedWidth, claimedHeight, limits)) {
            info.Absurd = true;
            info.HeaderRead = true;
            info.Width = static_cast<int>(std::min<std::int64_t>(claimedWidth, 0x7fffffff));
            info.Height = static_cast<int>(std::min<std::int64_t>(claimedHeight, 0x7fffffff));
            info.Problem = "the header claims absurd dimensions";
        }
        return info;
    }
    info.HeaderRead = true;
    info.Width = width;
    info.Height = height;
    info.Channels = channels;
    const std::int64_t pixels = std::int64_t(width) * height;
    if (!Sane(width, height, limits)) {
        info.Absurd = true;
        info.Problem = "the header claims absurd dimensions";
        return info;
    }
    if (pixels > limits.MaxDecodedPixels) {
        info.Problem = "too many pixels to decode here";
        return info;
    }
    int decodedChannels = 0;
    std::unique_ptr<stbi_uc, TFreePixels> decoded;
    if (jpeg) {
        unsigned char* pixels = nullptr;
        if (ReadJpeg(bytes, width, height, decodedChannels, &pixels, jpegReason)) decoded.reset(pixels);
    } else {
        decoded.reset(stbi_load_from_memory(StbBytes(bytes), StbLength(bytes), &width, &height, &decodedChannels, 0));
    }
    if (!decoded) {
        const char* reason = jpeg ? jpegReason : stbi_failure_reason();
        info.Problem = std::string("does not decode: ") +
                       (reason != nullptr && *reason != '\0' ? reason : "unknown fault");
        return info;
    }
    if (width != info.Width || height != info.Height) {
        info.Problem = "the decoded size differs from the header's";
        return info;
    }
    info.Decoded = true;
    info.Channels = decodedChannels;
    if (decodedChannels == 2 || decodedChannels == 4) {
        const stbi_uc* pixel = decoded.get() + decodedChannels - 1;
        const stbi_uc* end = decoded.get() + static_cast<std::size_t>(pixels) * decodedChannels;
        bool opaque = true;
        for (; pixel < end && opaque; pixel += decodedChannels) opaque = *pixel == 255;
        info.AlphaOpaque = opaque;
    }
    if (limits.ThumbnailSide > 0)
        info.Thumbnail = MakeThumbnail(decoded.get(), width, height, decodedChannels,
                                       (decodedChannels == 2 || decodedChannels == 4) && !info.AlphaOpaque,
                                       limits.ThumbnailSide, info.ThumbnailType);
    return info;
}

}  // namespace quarvel::report
