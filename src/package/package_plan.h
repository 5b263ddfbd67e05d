// What a package built from a scene will hold, worked out before anything is
// written: the texture entries in the builder's order, each with the file it
// is read from, and after which material's progress report each is in. The
// builder builds from a plan; a front end that looks at the files first (the
// sizes, the reasons a texture cannot be packed) checks the whole plan and
// reports every problem at once.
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
    // The path of the file read: the texture folder followed directly by the
    // name; once the files are looked at, made absolute, or the file a
    // case-insensitive look-up found.
    std::string Source;
    bool CaseMatched = false;  // Source differs from the name in letter case
    // The file's real path (links followed) lies outside the texture folder.
    bool Outside = false;
    std::int64_t Size = 0;
    std::string Problem;       // why it cannot be packed; empty when it can
    // The problem is the name's own (TextureNameProblem): the builder refuses
    // such a name before it touches anything.
    bool NameRefused = false;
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
    // For each material in scene order, how many of Textures are in the
    // package once its progress is reported.
    std::vector<std::size_t> TexturesAfterMaterial;
    std::vector<TSharedEntry> Shared;
    // What the package as a whole cannot take (more entries than a zip
    // archive holds); empty when it can.
    std::vector<std::string> PackageProblems;

    // Appends a texture and indexes its name.
    void Add(TPlannedTexture texture);
    bool Complete() const;
    // Textures that cannot be packed.
    int ProblemCount() const;
    std::int64_t TextureBytes() const;
    // The texture whose name shares the entry of name (ignoring case and the
    // kind of separator); nullptr when the plan has none.
    const TPlannedTexture* Find(const std::string& name) const;
    int OutsideCount() const;

    // Other spellings of the textures' names, in the order the materials
    // name them: the texture's index and the spelling.
    struct TSpelling {
        std::size_t Texture;
        std::string Name;
    };
    std::vector<TSpelling> OtherSpellings;

private:
    std::unordered_map<std::string, std::size_t> index_;  // by TextureKey
};

// The entry name key of a texture name: lower case, "/" as the separator.
std::string TextureKey(const std::string& name);

// The most entries a zip archive holds, the scene document included, and the
// largest entry (and offset) its 32-bit fields take.
constexpr std::int64_t kMaxPackageEntries = 65535;
constexpr std::int64_t kMaxEntryBytes = 0xFFFFFFFF;

// Plans the textures of scene by their names alone, as the builder adds them
// (the caller has removed unused materials when the builder will): each
// Source is the texture folder followed by the name, and a problem is only a
// name's own. No file is looked at.
TPackagePlan PlanEntries(const TScene& scene, const std::string& textureFolder);

// PlanEntries, then every file looked at, without being opened for long (a
// file that is not a regular file is not opened at all): its absolute path,
// its size, whether it lies outside the folder, or why it cannot be packed.
// Relative texture folders are taken against the current folder. The limits
// of a zip archive are applied: a texture of more than 4 GB cannot be packed,
// more than 65,535 entries is a problem of the package. The files are looked
// at on up to `workers` threads (0: one per hardware thread); the plan is
// the same whatever the number.
TPackagePlan PlanPackage(const TScene& scene, const std::string& textureFolder, int workers = 1);

// "The package PACKAGE would replace the texture SOURCE." when packageFile is
// the file texture is read from; empty when it is not, or when the texture's
// name is refused (its file is not looked at).
std::string ReplacementProblem(const TPlannedTexture& texture, const std::string& packageFile);

}  // namespace quarvel
