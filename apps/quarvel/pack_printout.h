// What quarvel pack and check print for people: the plan of a dry run, the
// textures that cannot be packed, the summary of a package written.
#pragma once

#include <cstdint>
#include <string>

namespace quarvel {
class TPackagePlan;
}

namespace quarvel::cli {

struct PackReport;

// The entries of report (planned, not written) with their sizes and sources,
// then the totals, on stdout.
void PrintPlan(const PackReport& report, const TPackagePlan& plan, std::int64_t documentSize);
// One error line for each texture of plan that cannot be packed (a texture
// folder that does not exist said once instead), then the count; on stderr.
// textureFolder is the folder as the host's settings give it ("" for none),
// settingsFile where it was read from.
void PrintProblems(const TPackagePlan& plan, const std::string& textureFolder, const std::string& settingsFile);
// "Packed PACKAGE in S s" and the totals of the entries written, on stdout.
void PrintSummary(const PackReport& report);

}  // namespace quarvel::cli
