/*
 * Builds the package's entry names and recognises stored texture names, matching against a folder
 * prefix that went through the same StoredName conversion as the entries.
 */
#include "package/package_entries.h"

#include "zip/zip_utils.h"

namespace quarvel {

std::string TextureEntryName(std::string_view textureName) {
    std::string entry = kTextureEntryFolder;
    entry += textureName;
    return entry;
}

std::string PackageStoredName(std::string_view entryName) { return StoredName(entryName, kPackageStoreOptions); }

const std::string& StoredSceneEntry() {
    static const std::string stored = PackageStoredName(kSceneEntry);
    return stored;
}

bool TextureOfStoredName(std::string_view storedName, std::string& textureName) {
    static const std::string folder = PackageStoredName(kTextureEntryFolder);
    // The folder alone, with nothing after it, is refused too, so a true result means a non-empty
    // name; on false textureName keeps its value.
    if (storedName.size() <= folder.size() || storedName.substr(0, folder.size()) != folder) return false;
    textureName = std::string(storedName.substr(folder.size()));
    return true;
}

}  // namespace quarvel
