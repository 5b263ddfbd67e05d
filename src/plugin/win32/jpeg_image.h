// Decoding the dialog's JPEG banner into a device-independent bitmap.
#pragma once

#include <windows.h>

#include <cstddef>

namespace quarvel {

// A 24-bit top-down DIB section with the decoded picture, or nullptr when the
// bytes are no JPEG picture that the decoder can read.
HBITMAP DecodeJpegToBitmap(const void* data, std::size_t size);

}  // namespace quarvel
