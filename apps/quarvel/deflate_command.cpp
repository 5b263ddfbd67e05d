// quarvel deflate IN OUT: the encoder alone, as the zip writer drives it.
#include <cstdio>
#include <exception>

#include "deflate/deflate.h"
#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "quarvel/commands.h"

namespace quarvel::cli {

int RunDeflate(const Arguments& args) {
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(HelpText("deflate"), stdout);
        return kExitDone;
    }
    if (args.size() != 2) return UsageError("deflate needs IN and OUT", "deflate");
    const std::string& inName = args[0];
    const std::string& outName = args[1];
    bool created = false;
    try {
        FileStream source(inName, FileMode::OpenRead, ShareMode::DenyWrite);
        // Creating the output would empty the input first.
        if (SameFile(inName, outName))
            throw Error(Format("The output %s is the input file itself.", outName.c_str()));
        std::uint32_t crc = 0;
        std::int64_t written = 0;
        {
            FileStream dest(outName, FileMode::Create, ShareMode::Exclusive);
            created = true;
            TDeflateHelper helper;
            // The zip writer always selects "0" before its preset letter.
            helper.SetPresetLetter('0');
            helper.SetPresetLetter('n');
            crc = Deflate(&source, &dest, &helper);
            written = dest.Size();
        }
        std::printf("%08X\n", static_cast<unsigned>(crc));
        std::fprintf(stderr, "%lld bytes in, %lld bytes out\n",
                     static_cast<long long>(source.Size()), static_cast<long long>(written));
        return kExitDone;
    } catch (const std::exception& e) {
        // Half a stream is no use to anyone.
        if (created) RemoveFile(outName);
        PrintError(e);
        return kExitFailed;
    }
}

}  // namespace quarvel::cli
