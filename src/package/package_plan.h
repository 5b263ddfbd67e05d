// What a package built from a scene will hold, worked out before anything is
// written: the texture entries in the builder's order, each with the file it
// is read from and its size, or the reason it cannot be packed. A front end
// checks the whole plan first and reports every problem at once.
//
// Texture names come from Windows, where file names ignore letter case. On a
// system whose names keep it, a name whose exact spelling does not exist is
// looked up again ignoring case, component by component below the texture
// folder; one match is used, two or more are a problem that lists them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarvel {

class TScene;

struct TPlannedTexture {
    std::string Name;      // as the scene names it, first spelling met
    std::string Material;  // the name of the first material that names it
    // The absolute path of the file read: the texture folder followed by the
    // name, or the file a case-insensitive look-up found.
    std::string Source;
    bool CaseMatched = false;  // Source differs from the name in letter case
    std::int64_t Size = 0;
    std::string Problem;       // why it cannot be packed; empty when it can
};

// A second spelling of a texture name that the package cannot take: its
// entry is the kept name's (entry names ignore case), but it names another
// file. The first is packed, as the plug-in does.
struct TSharedEntry {
    std::string Kept;
    std::string KeptSource;
    std::string Dropped;
    std::string DroppedSource;
};

class TPackagePlan {
public:
    std::string TextureFolder;  // as the host's settings give it
    std::vector<TPlannedTexture> Textures;
    std::vector<TSharedEntry> Shared;

    // Appends a texture and indexes its name.
    void Add(TPlannedTexture texture);
    bool Complete() const;
    int ProblemCount() const;
    std::int64_t TextureBytes() const;
    // The texture whose name shares the entry of name (ignoring case and the
    // kind of separator); nullptr when the plan has none.
    const TPlannedTexture* Find(const std::string& name) const;

private:
    std::unordered_map<std::string, std::size_t> index_;  // by TextureKey
};

// The entry name key of a texture name: lower case, "/" as the separator.
std::string TextureKey(const std::string& name);

// Plans the textures of scene as the builder will add them (the caller has
// removed unused materials when the builder will). Relative texture folders
// are taken against the current folder. Nothing is written; every file is
// looked at without being opened for long (a file that is not a regular file
// is not opened at all).
TPackagePlan PlanPackage(const TScene& scene, const std::string& textureFolder);

}  // namespace quarvel
