// The options of quarvel pack and quarvel check, read from the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "quarvel/commands.h"
#include "hostsim/stand_in_host.h"

namespace quarvel::cli {

struct PackOptions {
    std::string command;  // "pack" or "check"
    std::string scene;
    std::string output;
    std::string installDir;
    bool all = false;
    bool dryRun = false;
    bool quiet = false;
    bool verbose = false;
    bool json = false;
    std::optional<HighestIDs> highest;
    std::optional<DateTime> sceneTime;
    // Reproducible builds: no entry is dated later, times in UTC.
    std::optional<std::int64_t> latestTime;
    int jobs = 0;  // 0: one worker per hardware thread
    std::string depfile;  // make's dependency file, "" for none
};

// Returns -1 when the options are complete and the command is to run, else
// the exit status (0 after --help, 2 after a usage error).
int ParseOptions(const std::string& command, const Arguments& args, PackOptions& options);

}  // namespace quarvel::cli
