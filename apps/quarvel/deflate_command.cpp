// quarvel deflate IN OUT: the encoder alone, as the zip writer drives it.
#include <cstdio>
#include <exception>

#include "deflate/deflate.h"
#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/numbers.h"
#include "platform/threads.h"
#include "quarvel/command_line.h"
#include "quarvel/commands.h"

namespace quarvel::cli {

int RunDeflate(const Arguments& args) {
    ParsedOptions parsed;
    std::string error;
    if (!OptionParser({{"help", 'h', false}, {"jobs", 'j', true}}).Parse(args, parsed, error))
        return UsageError(error, "deflate");
    if (parsed.Has("help")) {
        std::fputs(HelpText("deflate"), stdout);
        return kExitDone;
    }
    // One stream on every hardware thread by default; the bytes are the same
    // whatever the count.
    std::int32_t jobs = HardwareThreads();
    if (parsed.Has("jobs") && (!TryStrToInt(parsed.Value("jobs"), jobs) || jobs < 1))
        return UsageError("--jobs needs a number of workers, 1 or more", "deflate");
    if (parsed.Operands().size() != 2) return UsageError("deflate needs IN and OUT", "deflate");
    const std::string& inName = parsed.Operands()[0];
    const std::string& outName = parsed.Operands()[1];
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
            helper.Workers = jobs;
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
