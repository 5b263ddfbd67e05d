// The entry names of a package: the scene document first, then one entry for
// each texture below the texture folder entry. The builder hands them to the
// zip layer with backslashes; the package stores them with "/" (the zip
// layer's stored form).
#pragma once

#include <string>
#include <string_view>

#include "zip/zip_types.h"

namespace quarvel {

inline constexpr char kSceneEntry[] = "Map Files\\scene.vxs";
inline constexpr char kTextureEntryFolder[] = "Textures\\";

// The store options of the package's archive: the zip component's own
// defaults, which the builder keeps.
inline constexpr TStoreOptions kPackageStoreOptions {soStripDrive, soRemoveDots};

// "Textures\" followed by the texture file name, as handed to the zip layer.
std::string TextureEntryName(std::string_view textureName);

// The name under which the package stores entryName.
std::string PackageStoredName(std::string_view entryName);
// "Map Files/scene.vxs".
const std::string& StoredSceneEntry();

// Whether storedName is a texture entry's stored name ("Textures/" and a
// name); if so, textureName is set to what follows the folder.
bool TextureOfStoredName(std::string_view storedName, std::string& textureName);

}  // namespace quarvel
