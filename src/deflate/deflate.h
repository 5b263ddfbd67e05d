// Raw deflate (RFC 1951) encoder: the settings object, the entry point and the
// errors callers may see. Output is fully determined by the input bytes and the
// settings, so the same entry always compresses to the same bytes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/progress.h"
#include "platform/stream.h"

namespace quarvel {

// Bits of TDeflateHelper::Options.
constexpr std::int32_t kDeflateStoredBlocks = 1;
constexpr std::int32_t kDeflateFixedBlocks = 2;
constexpr std::int32_t kDeflateDynamicBlocks = 4;
constexpr std::int32_t kDeflateLazyMatching = 8;

// The input of one parallel segment unless the settings say otherwise.
constexpr std::int32_t kDeflateSegmentSize = 2 << 20;
// The most threads one stream runs on: the segments and tokens in flight grow
// with the count (about 5 MB a worker), and the joins in order limit the gain.
constexpr std::int32_t kDeflateMaxWorkers = 16;

// The settings of one Deflate call. A limit of -1 means "no limit".
class TDeflateHelper {
public:
    std::int32_t SufficientLength = 8;  // a match this long ends the search early
    std::int32_t ChainLimit = 32;       // most earlier positions one search examines
    std::int32_t LazyLimit = 16;        // a match this long is emitted without waiting
    ProgressCallback ProgressHook;      // percentages of SourceSize
    std::int32_t Options = 15;
    std::int32_t BytesWritten = 0;      // set by Deflate
    std::int32_t BytesRead = 0;         // set by Deflate
    std::int32_t SourceSize = 0;        // progress denominator; -1: the source's size
    std::int32_t HistorySize = 32768;   // window size, a power of two up to 32768
    char PresetLetter = 'n';            // last preset selected, '?' after a single change
    // Threads that compress one stream together (at most kDeflateMaxWorkers
    // are started); the bytes are those of one whatever the count. Inputs up
    // to one segment take one thread anyway.
    std::int32_t Workers = 1;
    std::int32_t SegmentSize = 0;       // bytes of input per parallel segment; 0: kDeflateSegmentSize

    // A changed value below 4 (other than -1) is raised to 4; any change makes
    // PresetLetter '?'.
    void SetSufficientLength(std::int32_t value);
    void SetChainLimit(std::int32_t value);
    void SetLazyLimit(std::int32_t value);
    // Preset "n"'s adaptation to data without zero bytes: the three search
    // limits doubled (within the 32-bit range) through the setters.
    void DoubleSearchLimits();
    void SetOptions(std::int32_t bits);
    // Presets "0" (store only), "2", "f", "n", "s", "x"; capitals count as
    // lower case and other letters change nothing.
    void SetPresetLetter(char letter);
    // Copies every setting of other except the two outputs.
    void TakeSettings(const TDeflateHelper& other);
};

// Compresses everything from source's position to its end into dest as a raw
// deflate stream and returns the CRC-32 of the bytes read. The source must stay
// seekable during the call (stored blocks are read from it a second time).
// helper may be null (defaults, no progress); on success its BytesRead and
// BytesWritten are set and nothing else of it changes.
std::uint32_t Deflate(Stream* source, Stream* dest, TDeflateHelper* helper);

// The destination refused bytes: "Deflate error. (Internal cause: ...)".
class EDeflateError : public Error {
public:
    explicit EDeflateError(const std::string& cause);
    const std::string& Cause() const { return cause_; }

private:
    std::string cause_;
};

// Raised inside the encoder; Deflate turns it into EDeflateError.
class EInternalDeflateError : public Error {
public:
    using Error::Error;
};

// Raised by a progress hook to abort a call; passes through Deflate unchanged.
class EAbortProgress : public Error {
public:
    using Error::Error;
};

// A failed internal consistency check; the message is the check's text.
class EDeflateCheckFailed : public Error {
public:
    using Error::Error;
};

}  // namespace quarvel
