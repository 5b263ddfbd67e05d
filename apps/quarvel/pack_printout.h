// What quarvel pack and check print for people: the plan of a dry run, the
// textures that cannot be packed, the summary of a package written.
#pragma once

#include <cstdint>

namespace quarvel {
class TPackagePlan;
}

namespace quarvel::cli {

struct PackReport;

// The entries of report (planned, not written) with their sizes and sources,
// then the totals, on stdout.
void PrintPlan(const PackReport& report, const TPackagePlan& plan, std::int64_t documentSize);
// One error line for each texture of plan that cannot be packed, then the
// count; on stderr.
void PrintProblems(const TPackagePlan& plan);
// "Packed PACKAGE in S s" and the totals of the entries written, on stdout.
void PrintSummary(const PackReport& report);

}  // namespace quarvel::cli
