// CRC-32 of the zip format: reflected polynomial 0xEDB88320, register starting
// at all ones, complemented at the end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarvel {

// Feeds size bytes into a running register (start with 0xFFFFFFFF; the CRC is ~reg).
std::uint32_t Crc32Update(std::uint32_t reg, const void* data, std::size_t size);

// The finished CRC-32 of one buffer.
inline std::uint32_t Crc32(const void* data, std::size_t size) {
    return ~Crc32Update(0xFFFFFFFFu, data, size);
}

}  // namespace quarvel
