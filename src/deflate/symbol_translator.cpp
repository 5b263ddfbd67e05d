/*
 * Fills the length and distance tables once, walking each code's range from its base up to the
 * next base, so that a look-up is a single array read. Translate and TranslateDistance check their
 * argument before that read, which the inline look-ups leave to the caller. Shared builds the one
 * instance on its first call.
 */
#include "deflate/symbol_translator.h"

#include "deflate/deflate_base.h"

namespace quarvel {

TDfTranslator::TDfTranslator() {
    for (int code = 0; code < kLengthCodes; ++code) {
        const int end = code + 1 < kLengthCodes ? kLengthBase[code + 1] : kMaxMatch + 1;
        for (int length = kLengthBase[code]; length < end && length <= kMaxMatch; ++length)
            lengthCode_[length - 3] = static_cast<std::uint8_t>(code);
    }
    for (int code = 0; code < kDistanceCodes; ++code) {
        const int end = code + 1 < kDistanceCodes ? kDistanceBase[code + 1] : kMaxDistance + 1;
        for (int distance = kDistanceBase[code]; distance < end; ++distance) {
            // Above 256 each base is one more than a multiple of 128, so no slot mixes two codes:
            // distances 257..384 share slot 2.
            if (distance <= 256)
                nearCode_[distance - 1] = static_cast<std::uint8_t>(code);
            else
                farCode_[(distance - 1) >> 7] = static_cast<std::uint8_t>(code);
        }
    }
}

int TDfTranslator::Translate(int length) const {
    DeflateCheck(length >= 3 && length <= kMaxMatch, "TDfTranslator.Translate: length should be 3..65536");
    return 257 + LengthCode(length);
}

int TDfTranslator::TranslateDistance(int distance) const {
    DeflateCheck(distance >= 1 && distance <= kMaxDistance, "TDfTranslator.Translate: distance should be 1..65536");
    return DistanceCode(distance);
}

const TDfTranslator& TDfTranslator::Shared() {
    static const TDfTranslator translator;
    return translator;
}

}  // namespace quarvel
