/*
 * Explains on stderr why a pack was refused. A texture folder that does not exist is named once,
 * in place of a message for each texture under it; the other problem textures get a line each, and
 * a count closes the report.
 */
#include "quarvel/missing_textures.h"

#include "package/package_plan.h"
#include "package/texture_names.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "quarvel/commands.h"

namespace quarvel::cli {

void PrintMissingTextures(const TPackagePlan& plan, const std::string& textureFolder, const std::string& settingsFile) {
    // Only a folder that ends with a separator is one: other texture names
    // are appended to it as they are.
    std::string folder;
    if (!textureFolder.empty() && IsPathDelimiter(textureFolder.back())) {
        const std::string absolute = ExpandFileName(NativePath(textureFolder));
        // From here on, a non-empty folder means one that is missing.
        if (!DirectoryExists(absolute)) folder = absolute;
    }
    if (!folder.empty()) {
        PrintError(Format("the texture folder %s does not exist (\"%s\", from %s)", folder.c_str(),
                          textureFolder.c_str(), settingsFile.c_str()));
    }
    for (const TPlannedTexture& texture : plan.Textures) {
        if (texture.Problem.empty()) continue;
        // The test for empty is needed because every path starts with an empty string, which would
        // silence all the messages.
        if (!folder.empty() && StartsWith(texture.Source, folder)) continue;
        PrintError(Format("material \"%s\": texture \"%s\": %s: %s", texture.Material.c_str(),
                          ShowControlCharacters(texture.Name).c_str(), texture.Source.c_str(),
                          texture.Problem.c_str()));
    }
    // Taken from the plan, so textures skipped above do not lower it.
    const int problems = plan.ProblemCount();
    PrintError(Format("%d of %d textures cannot be packed; nothing was written", problems,
                      static_cast<int>(plan.Textures.size())));
}

}  // namespace quarvel::cli
