/*
 * Turns the command line, with QUARVEL_JOBS and SOURCE_DATE_EPOCH as fallbacks, into the
 * PackOptions that PackRun works from. The words are parsed against a list of options first, then
 * the values are converted one by one, and the operands and combinations are checked last. The
 * first problem found ends the parsing with a usage error, so a later one is not reported in the
 * same run.
 */
#include "quarvel/pack_options.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/numbers.h"
#include "quarvel/command_line.h"
#include "quarvel/fixed_time.h"
#include "quarvel/jobserver.h"
#include "quarvel/json_reports.h"

namespace quarvel::cli {

namespace {

// Takes exactly three integers with two commas between them. The first two passes must find a
// comma and the third must not: "5,6" fails on the second pass and "5,6,7,8" on the third. The
// caller's ids are set only once all three have been read.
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

// On a status of 0 or more, options may be half filled; RunPackCommand returns it before a PackRun
// is made.
int ParseOptions(const std::string& command, const Arguments& args, PackOptions& options) {
    const bool pack = command == "pack";
    // With --json a usage error writes its document too.
    const auto usage = [&](const std::string& message) { return JsonAwareUsageError(message, command, args); };
    std::vector<OptionSpec> specs = {
        {"install-dir", 0, true}, {"all", 0, false},     {"highest", 0, true}, {"verbose", 'v', false},
        {"quiet", 'q', false},    {"json", 0, false},    {"help", 'h', false},
        {"depfile", 0, true},
    };
    // Declared for pack alone, as they concern a package being written.
    if (pack) {
        specs.push_back({"output", 'o', true});
        specs.push_back({"dry-run", 'n', false});
        specs.push_back({"mtime", 0, true});
    }
    specs.push_back({"jobs", 'j', true});
    ParsedOptions parsed;
    std::string error;
    if (!OptionParser(specs).Parse(args, parsed, error)) return usage(error);
    // Answered before the operands are looked at, so --help needs no SCENE, but an error from the
    // parser still comes first.
    if (parsed.Has("help")) {
        std::fputs(HelpText(command), stdout);
        return kExitDone;
    }
    options.command = command;
    options.all = parsed.Has("all");
    options.quiet = parsed.Has("quiet");
    options.verbose = parsed.Has("verbose");
    options.json = parsed.Has("json");
    // This is what makes check a check: PackRun sees a dry run and never reaches Write.
    options.dryRun = !pack || parsed.Has("dry-run");
    if (parsed.Has("install-dir")) options.installDir = parsed.Value("install-dir");
    if (parsed.Has("highest")) {
        HighestIDs ids;
        if (!ParseHighest(parsed.Value("highest"), ids)) return usage("--highest needs three integers M,P,L");
        options.highest = ids;
    }
    if (parsed.Has("output")) options.output = parsed.Value("output");
    if (parsed.Has("jobs")) {
        std::int32_t jobs = 0;
        // 0 is refused here because in PackOptions it means one worker per hardware thread.
        if (!TryStrToInt(parsed.Value("jobs"), jobs) || jobs < 1)
            return usage("--jobs needs a number of workers, 1 or more");
        options.jobs = jobs;
    } else {
        std::string problem;
        // Read only without --jobs, so a bad value in the environment does not stop a run that
        // names its own number.
        options.jobs = JobsFromEnvironment(std::getenv("QUARVEL_JOBS"), problem);
        if (!problem.empty()) return usage(problem);
    }
    if (parsed.Has("depfile")) {
        options.depfile = parsed.Value("depfile");
        // An empty name would pass for no dependency file at all in PackRun.
        if (options.depfile.empty() || options.depfile == "-") return usage("--depfile needs a file name");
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
    // The origin is tested, not the seconds, so that an empty --mtime value still goes through
    // FixedSeconds.
    if (!origin.empty()) {
        std::string problem;
        options.latestTime = FixedSeconds(seconds, problem);
        if (!options.latestTime) return usage(origin + " \"" + seconds + "\" " + problem);
        options.sceneTime = UtcDateTime(*options.latestTime);
    }
    const Arguments& operands = parsed.Operands();
    if (operands.empty()) return usage(command + " needs a SCENE");
    if (operands.size() > 1) return usage("more than one scene given");
    options.scene = operands[0];
    if (options.scene.empty()) return usage("the SCENE name is empty");
    // A dry run may leave the package unnamed; check passes here too, being neither pack nor a
    // real run.
    if (pack && !options.dryRun && options.output.empty()) return usage("pack needs -o PACKAGE");
    if (options.output == "-")
        return usage("a package cannot go to standard output (it is written to a file and renamed); name a file");
    return -1;
}

}  // namespace quarvel::cli
