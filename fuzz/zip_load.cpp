// Opens arbitrary bytes as an existing zip archive, appends one entry to it,
// finishes it and opens the result again. Every failure must be an error with
// a message; the file is always removed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/stream.h"
#include "zip/zipper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name = quarvel::CreateTempFile(quarvel::TempDirectory(), "QZF");
    {
        quarvel::FileStream out(name, quarvel::FileMode::Create, quarvel::ShareMode::Exclusive);
        out.WriteBuffer(data, size);
    }
    try {
        quarvel::TZipper zipper;
        zipper.SetArchiveKind(quarvel::akZip);
        zipper.SetFixedKind(true);
        zipper.SetArchiveFileName(name);
        quarvel::MemoryStream entry(std::string("fuzzed entry"));
        zipper.AddEntryFromStream("added\\entry.txt", entry);
        zipper.Finish();
        zipper.SetArchiveFileName("");
        zipper.SetArchiveFileName(name);
    } catch (const quarvel::Error&) {
    }
    quarvel::RemoveFile(name);
    return 0;
}
