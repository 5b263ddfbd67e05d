// Byte-level helpers shared by the subsystems: unaligned loads in the
// machine's order (for word-wise compares and scans), little-endian fields of
// file formats, and the clamp of counts into the signed 32-bit range that
// positions and progress use.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>

// Forces a small helper of a hot loop inline where the compiler would
// otherwise call it.
#if defined(__GNUC__)
#define QUARVEL_INLINE __attribute__((always_inline))
#else
#define QUARVEL_INLINE
#endif

namespace quarvel {

// Unaligned loads in the machine's byte order.
inline QUARVEL_INLINE std::uint32_t Load32(const void* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline QUARVEL_INLINE std::uint64_t Load64(const void* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Little-endian fields, whatever the machine's order.
inline std::uint16_t GetLE16(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

inline std::uint32_t GetLE32(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Writes v at offset at of out, which must already hold those bytes.
inline void PutLE16(std::string& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>(v >> 8);
}

inline void PutLE32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A count or position as a signed 32-bit number: values past the range are
// capped at its largest.
template <typename T>
constexpr std::int32_t Clamp32(T value) {
    static_assert(std::is_integral_v<T>);
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    if constexpr (std::is_signed_v<T>) {
        return value > static_cast<T>(kMax) ? kMax : static_cast<std::int32_t>(value);
    } else {
        return value > static_cast<std::make_unsigned_t<std::int32_t>>(kMax) ? kMax : static_cast<std::int32_t>(value);
    }
}

}  // namespace quarvel
