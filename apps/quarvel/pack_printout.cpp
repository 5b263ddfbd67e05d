/*
 * Prints for people what PackRun has found out: the plan of a dry run, the problems that stop a
 * package, or the summary of one written. Nothing is worked out about the files here beyond
 * whether the texture folder exists; sizes, sources and problems come ready from the report and
 * the plan. PackRun decides which printout fits, and leaves out the plan and the summary under
 * --json or --quiet.
 */
#include "quarvel/pack_printout.h"

#include <algorithm>
#include <cstdio>

#include "package/package_plan.h"
#include "package/texture_names.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "platform/terminal.h"
#include "quarvel/commands.h"
#include "quarvel/pack_report.h"
#include "quarvel/package_reader.h"

namespace quarvel::cli {

// Expects the entries that DryRun made: the scene document first, then one for each planned
// texture.
void PrintPlan(const PackReport& report, const TPackagePlan& plan, std::int64_t documentSize) {
    // The longest name sets the column, so the sizes line up: with names of 9 and 14 bytes, both
    // are padded to 14. Bytes are counted, not characters.
    std::size_t width = 0;
    for (const ReportEntry& entry : report.entries) width = std::max(width, entry.name.size());
    std::printf("Package plan for %s (nothing written):\n",
                report.package.empty() ? report.scene.c_str() : report.package.c_str());
    std::int64_t total = 0;
    for (const ReportEntry& entry : report.entries) {
        std::printf("  %-*s %12lld  %s%s\n", static_cast<int>(width), entry.name.c_str(),
                    static_cast<long long>(entry.size),
                    entry.source.empty() ? "(the scene document)" : entry.source.c_str(),
                    entry.outside ? "  (outside the texture folder)" : "");
        total += entry.size;
    }
    // The first two figures come from the report, the rest from the plan. A document of 100 bytes
    // and textures of 300 and 600 give 3 entries and 1000 bytes: 100 for the document and 900 for
    // 2 textures.
    std::printf("%d entries, %lld bytes: the scene document (%lld bytes) and %d textures (%lld bytes)\n",
                static_cast<int>(report.entries.size()), static_cast<long long>(total),
                static_cast<long long>(documentSize), static_cast<int>(plan.Textures.size()),
                static_cast<long long>(plan.TextureBytes()));
}

// PlanAndCheck calls this once the plan is known to be incomplete, so the closing line always says
// that nothing was written.
void PrintProblems(const TPackagePlan& plan, const std::string& textureFolder, const std::string& settingsFile) {
    // A texture folder that does not exist is said once, in place of a line
    // for every texture in it. Only a folder that ends with a separator is
    // one: other texture names are appended to it as they are.
    std::string folder;
    // The test for empty must come first, since back() on an empty string is undefined.
    if (!textureFolder.empty() && IsPathDelimiter(textureFolder.back())) {
        // A relative folder is taken against the current folder, which ReadScene has set to the
        // install folder by now.
        const std::string absolute = ExpandFileName(NativePath(textureFolder));
        if (!DirectoryExists(absolute)) folder = absolute;
    }
    if (!folder.empty()) {
        PrintError(Format("the texture folder %s does not exist (\"%s\", from %s)", folder.c_str(),
                          textureFolder.c_str(), settingsFile.c_str()));
    }
    for (const TPlannedTexture& texture : plan.Textures) {
        if (texture.Problem.empty()) continue;
        // Only textures whose source lies under the missing folder are passed over; one with a
        // problem elsewhere still gets its own line.
        if (!folder.empty() && StartsWith(texture.Source, folder)) continue;
        PrintError(Format("material \"%s\": texture \"%s\": %s: %s", texture.Material.c_str(),
                          ShowControlCharacters(texture.Name).c_str(), texture.Source.c_str(),
                          texture.Problem.c_str()));
    }
    for (const std::string& problem : plan.PackageProblems) PrintError(problem);
    // The count includes the textures passed over above, so it can be higher than the number of
    // lines printed. It is 0 when only the package itself has a problem.
    if (plan.ProblemCount() > 0) {
        PrintError(Format("%d of %d textures cannot be packed; nothing was written", plan.ProblemCount(),
                          static_cast<int>(plan.Textures.size())));
    } else {
        PrintError("nothing was written");
    }
}

// Needs the entries that ReadBack took from the finished package; planned ones have no compressed
// size and would add 0.
void PrintSummary(const PackReport& report) {
    std::int64_t size = 0, compressed = 0;
    for (const ReportEntry& entry : report.entries) {
        size += entry.size;
        compressed += entry.compressedSize;
    }
    // In one piece each: a Windows console takes a character at a time.
    PutText(stdout, Format("Packed %s in %.2f s\n", report.package.c_str(), report.seconds));
    PutText(stdout, Format("  %d entries, %lld bytes compressed to %lld (saved %d%%); package file %lld bytes\n",
                           static_cast<int>(report.entries.size()), static_cast<long long>(size),
                           static_cast<long long>(compressed),
                           SavedPercent(static_cast<std::uint64_t>(size), static_cast<std::uint64_t>(compressed)),
                           static_cast<long long>(report.packageSize)));
}

}  // namespace quarvel::cli
