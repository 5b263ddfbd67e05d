// Entry compression: turns an entry's input stream into the bytes stored in the
// zip file (stored or deflated) and fills in the entry's header fields.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/stream.h"
#include "zip/zip_types.h"

namespace quarvel {

struct TEntryCompressionSettings {
    TZipSupportedMethod Method = smBestMethod;
    TZipDeflationOption Option = doNormal;
    // The item-progress notification; setting abort stops the entry.
    std::function<void(std::int32_t percent, bool& abort)> ItemProgress;
};

// Writes the entry data of input (from its position to its end) to output at
// output's position and sets the item's method, CRC-32, sizes, version fields,
// flags, date and time. smBestMethod stores what deflating does not shrink
// (strictly larger deflated data); output is then cut back and written again.
// A missing input raises EZipNoInsertion, an input that delivers other than the
// bytes its size announces "Stream read error" (a disk file: "Cannot read file
// %s: it changed size while it was read"); every other error passes through. After an error output holds partial data after its starting position.
void InsertFromStream(TZipItem& item, Stream* input, Stream& output, const TEntryCompressionSettings& settings);

}  // namespace quarvel
