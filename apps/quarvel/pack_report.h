// What a run of quarvel pack or check found out, for the summary, the plan
// printout and the --json report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quarvel/commands.h"

namespace quarvel {
class TPackagePlan;
}

namespace quarvel::cli {

struct PackOptions;

struct ReportEntry {
    std::string name;    // stored form
    std::string source;  // "" for the scene document
    bool outside = false;  // the source's real path lies outside the texture folder
    std::int64_t size = 0;
    // Only for entries written:
    bool written = false;
    std::int64_t compressedSize = 0;
    std::string method;
    std::uint32_t crc = 0;
    std::string modified;
};

ReportEntry PlannedEntry(const std::string& name, const std::string& source, std::int64_t size);

struct PackReport {
    std::string scene;
    std::string package;
    std::string installDir;
    std::string textureFolder;
    bool textureFolderKnown = false;
    std::vector<ReportEntry> entries;
    const TPackagePlan* plan = nullptr;
    std::vector<std::string> warnings;
    std::string error;
    int status = kExitDone;
    std::int64_t packageSize = -1;
    double seconds = 0;
    int workers = 0;  // 0: no build ran
};

// The --json report on stdout.
void WriteJson(const PackOptions& options, const PackReport& report);

}  // namespace quarvel::cli
