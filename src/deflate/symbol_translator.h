// The RFC 1951 length and distance codes: base values, extra bits, and the
// look-ups from a length or distance to its code.
#pragma once

#include <array>
#include <cstdint>

namespace quarvel {

constexpr int kLengthCodes = 29;    // codes 257..285
constexpr int kDistanceCodes = 30;  // codes 0..29
constexpr int kMaxMatch = 258;
constexpr int kMaxDistance = 32768;

// Extra-bit counts indexed by code - 257 (two trailing zeros for the fixed
// tree's symbols 286 and 287), and by distance code (with codes 30 and 31).
constexpr std::array<std::uint8_t, 31> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2,
                                                       3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0, 0, 0};
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                                       15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 32> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6, 6,
                                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 0, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                         33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                         1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

// The code whose base is the largest not above the value; shared, read-only.
class TDfTranslator {
public:
    // Length code minus 257 for a length of 3..258.
    int LengthCode(int length) const { return lengthCode_[length - 3]; }
    // Distance code 0..29 for a distance of 1..32768.
    int DistanceCode(int distance) const {
        // Both look-ups, then a choice without a branch: near and far
        // distances take turns at random in pictures.
        const auto d = static_cast<std::uint32_t>(distance - 1);
        const int nearCode = nearCode_[d & 0xFF];
        const int farCode = farCode_[(d >> 7) & 0xFF];
        return d < 256 ? nearCode : farCode;
    }
    // Checked forms: a length code 257..285, a distance code 0..29.
    int Translate(int length) const;
    int TranslateDistance(int distance) const;

    static const TDfTranslator& Shared();

private:
    TDfTranslator();
    std::array<std::uint8_t, 256> lengthCode_{};  // by length - 3
    std::array<std::uint8_t, 256> nearCode_{};    // by distance - 1, distances 1..256
    std::array<std::uint8_t, 256> farCode_{};     // by (distance - 1) / 128, distances 257..32768
};

}  // namespace quarvel
