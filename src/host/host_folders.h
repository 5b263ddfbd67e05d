// The two host facts the package builder needs, fetched afresh on every call:
// the host's install directory (asked over the host link) and its texture
// folder (read from the host's settings file in that directory).
#pragma once

#include <string>

#include "host/host_link.h"

namespace quarvel {

// The text of the last "installdirectory" child of the answer's root; empty
// when there is none, or when the answer holds no element at all.
std::string GetInstallDirectory(THostLink& host);

// The install directory + "\Vorna.ini", section "Dirs", key "texturefiles",
// returned unchanged (no separator appended); empty when the file, section or
// key is missing.
std::string GetTextureFolder(THostLink& host);

}  // namespace quarvel
