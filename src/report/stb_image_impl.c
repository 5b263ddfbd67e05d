/* The image decoders, resizer and PNG writer of Debian's stb headers, built
 * here with our limits. Only image_probe.cpp calls them. Decoding is from
 * memory only (no stdio), so that nothing here opens a file. */
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
/* No side beyond this reaches a decoder; the prober refuses far less first. */
#define STBI_MAX_DIMENSIONS (1 << 15)
#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include "stb_image_resize.h"

#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"
