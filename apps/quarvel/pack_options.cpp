#include "quarvel/pack_options.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/numbers.h"
#include "quarvel/command_line.h"
#include "quarvel/fixed_time.h"

namespace quarvel::cli {

namespace {

bool ParseHighest(const std::string& text, HighestIDs& ids) {
    std::int32_t values[3];
    std::size_t start = 0;
    for (int k = 0; k < 3; ++k) {
        std::size_t comma = text.find(',', start);
        if ((k < 2) != (comma != std::string::npos)) return false;
        std::string part = text.substr(start, k < 2 ? comma - start : std::string::npos);
        if (!TryStrToInt(part, values[k])) return false;
        start = comma + 1;
    }
    ids = HighestIDs{values[0], values[1], values[2]};
    return true;
}

}  // namespace

int ParseOptions(const std::string& command, const Arguments& args, PackOptions& options) {
    const bool pack = command == "pack";
    std::vector<OptionSpec> specs = {
        {"install-dir", 0, true}, {"all", 0, false},     {"highest", 0, true}, {"verbose", 'v', false},
        {"quiet", 'q', false},    {"json", 0, false},    {"help", 'h', false},
    };
    if (pack) {
        specs.push_back({"output", 'o', true});
        specs.push_back({"dry-run", 'n', false});
        specs.push_back({"mtime", 0, true});
        specs.push_back({"jobs", 'j', true});
    }
    ParsedOptions parsed;
    std::string error;
    if (!OptionParser(specs).Parse(args, parsed, error)) return UsageError(error, command);
    if (parsed.Has("help")) {
        std::fputs(HelpText(command), stdout);
        return kExitDone;
    }
    options.command = command;
    options.all = parsed.Has("all");
    options.quiet = parsed.Has("quiet");
    options.verbose = parsed.Has("verbose");
    options.json = parsed.Has("json");
    options.dryRun = !pack || parsed.Has("dry-run");
    if (parsed.Has("install-dir")) options.installDir = parsed.Value("install-dir");
    if (parsed.Has("highest")) {
        HighestIDs ids;
        if (!ParseHighest(parsed.Value("highest"), ids)) return UsageError("--highest needs three integers M,P,L", command);
        options.highest = ids;
    }
    if (parsed.Has("output")) options.output = parsed.Value("output");
    if (parsed.Has("jobs")) {
        std::int32_t jobs = 0;
        if (!TryStrToInt(parsed.Value("jobs"), jobs) || jobs < 1)
            return UsageError("--jobs needs a number of workers, 1 or more", command);
        options.jobs = jobs;
    }
    // The scene document's time: --mtime, else SOURCE_DATE_EPOCH, the
    // convention of reproducible builds.
    std::string seconds, origin;
    if (parsed.Has("mtime")) {
        seconds = parsed.Value("mtime");
        origin = "--mtime";
    } else if (const char* epoch = pack ? std::getenv("SOURCE_DATE_EPOCH") : nullptr; epoch != nullptr && *epoch) {
        seconds = epoch;
        origin = "SOURCE_DATE_EPOCH";
    }
    if (!origin.empty()) {
        std::string problem;
        options.sceneTime = FixedTimeFromSeconds(seconds, problem);
        if (!options.sceneTime) return UsageError(origin + " \"" + seconds + "\" " + problem, command);
    }
    const Arguments& operands = parsed.Operands();
    if (operands.empty()) return UsageError(command + " needs a SCENE", command);
    if (operands.size() > 1) return UsageError("more than one scene given", command);
    options.scene = operands[0];
    if (options.scene.empty()) return UsageError("the SCENE name is empty", command);
    if (pack && !options.dryRun && options.output.empty()) return UsageError("pack needs -o PACKAGE", command);
    if (options.output == "-")
        return UsageError("a package cannot go to standard output (it is written to a file and renamed); name a file",
                          command);
    return -1;
}

}  // namespace quarvel::cli
