// The lines that say why textures cannot be packed: one per texture, but a
// texture folder that does not exist is said once, first, in place of a line
// for every texture in it.
#pragma once

#include <string>

namespace quarvel {
class TPackagePlan;
}

namespace quarvel::cli {

// textureFolder: the folder as the host's settings give it ("" for none),
// taken against the current folder; settingsFile: where it was read from.
void PrintMissingTextures(const TPackagePlan& plan, const std::string& textureFolder, const std::string& settingsFile);

}  // namespace quarvel::cli
