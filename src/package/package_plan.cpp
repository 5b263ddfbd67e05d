#include "package/package_plan.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "package/texture_names.h"
#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "scene/scene.h"

namespace quarvel {

namespace fs = std::filesystem;

namespace {

struct Resolved {
    std::string path;
    bool caseMatched = false;
    std::string problem;
};

std::string ReasonOf(std::errc code) { return std::make_error_code(code).message(); }

#if !defined(_WIN32)
// The entries of folder whose names equal name ignoring ASCII case.
std::vector<std::string> CaseMatches(const std::string& folder, const std::string& name) {
    std::vector<std::string> matches;
    std::error_code error;
    for (fs::directory_iterator it(folder.empty() ? "/" : folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string entry = it->path().filename().string();
        if (SameText(entry, name)) matches.push_back(entry);
    }
    std::sort(matches.begin(), matches.end());
    return matches;
}

// Walks the absolute path from its root; a component whose exact spelling
// does not exist is looked for ignoring case. Returns false with a problem
// when a component has two or more matches; a component with none leaves the
// path as it stands (the caller reports it missing).
bool MatchIgnoringCase(const std::string& path, Resolved& resolved) {
    std::string current;
    bool changed = false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        std::error_code error;
        const std::string exact = current + "/" + part;
        if (part == "." || part == ".." || fs::exists(exact, error)) {
            current = exact;
            continue;
        }
        const std::vector<std::string> matches = CaseMatches(current, part);
        if (matches.empty()) return true;
        if (matches.size() > 1) {
            std::string list;
            for (const std::string& match : matches) list += (list.empty() ? "" : ", ") + current + "/" + match;
            resolved.problem = Format("%d files match when letter case is ignored: %s",
                                      static_cast<int>(matches.size()), list.c_str());
            return false;
        }
        current += "/" + matches.front();
        changed = true;
    }
    if (changed) {
        resolved.path = current;
        resolved.caseMatched = true;
    }
    return true;
}
#endif

// Where Windows runs over a case-sensitive file system, every look-up of a
// name in other letter case than the disk's scans the whole folder, and a
// texture folder may hold thousands of files. The plan reads each folder
// once and names every file as the folder spells it, so that the checks and
// the build open it without a search.
class FolderSpellings {
public:
    // path with its last component as its folder spells it, where one entry
    // matches ignoring case; else path.
    std::string Spelt(const std::string& path) {
        const std::size_t cut = path.find_last_of("\\/") + 1;  // npos + 1 == 0
        const std::string folder = path.substr(0, cut);
        auto [names, added] = folders_.try_emplace(LowerAscii(folder));
        if (added) {
            for (std::string& entry : FolderEntryNames(folder)) {
                // Two spellings (a case-sensitive folder): neither is sure.
                auto [known, fresh] = names->second.try_emplace(LowerAscii(entry), entry);
                if (!fresh) known->second.clear();
            }
        }
        const auto found = names->second.find(LowerAscii(path.substr(cut)));
        return found == names->second.end() || found->second.empty() ? path : folder + found->second;
    }

private:
    std::map<std::string, std::map<std::string, std::string>> folders_;  // by lower-case folder, lower-case name
};

// The file a texture name is read from, and whether it can be: a readable
// regular file. Nothing but a regular file is opened, so that a FIFO or a
// device cannot block the check.
Resolved Resolve(const std::string& textureFolder, const std::string& name, std::int64_t& size,
                 [[maybe_unused]] FolderSpellings& spellings) {
    Resolved resolved;
    resolved.path = ExpandFileName(textureFolder + name);
#if defined(_WIN32)
    const std::string spelt = spellings.Spelt(resolved.path);
    resolved.caseMatched = spelt != resolved.path;
    resolved.path = spelt;
#endif
    std::error_code error;
    fs::file_status status = fs::status(resolved.path, error);
#if !defined(_WIN32)
    if (status.type() == fs::file_type::not_found) {
        if (!MatchIgnoringCase(resolved.path, resolved)) return resolved;
        if (resolved.caseMatched) status = fs::status(resolved.path, error);
    }
#endif
    if (status.type() == fs::file_type::not_found) {
        resolved.problem = ReasonOf(std::errc::no_such_file_or_directory);
    } else if (error) {
        resolved.problem = error.message();
    } else if (status.type() == fs::file_type::directory) {
        resolved.problem = ReasonOf(std::errc::is_a_directory);
    } else if (status.type() != fs::file_type::regular) {
        resolved.problem = "Not a regular file";
    } else {
        try {
            FileStream file(resolved.path, FileMode::OpenReadRegular, ShareMode::DenyNone);
            size = file.Size();
        } catch (const Error& e) {
            resolved.problem = e.Reason().empty() ? e.what() : e.Reason();
        }
    }
    return resolved;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

}  // namespace

std::string TextureKey(const std::string& name) {
    std::string key = LowerAscii(name);
    for (char& c : key) {
        if (c == '\\') c = '/';
    }
    return key;
}

void TPackagePlan::Add(TPlannedTexture texture) {
    index_.emplace(TextureKey(texture.Name), Textures.size());
    Textures.push_back(std::move(texture));
}

bool TPackagePlan::Complete() const { return ProblemCount() == 0; }

int TPackagePlan::ProblemCount() const {
    int count = 0;
    for (const TPlannedTexture& texture : Textures) count += texture.Problem.empty() ? 0 : 1;
    return count;
}

std::int64_t TPackagePlan::TextureBytes() const {
    std::int64_t total = 0;
    for (const TPlannedTexture& texture : Textures) total += texture.Size;
    return total;
}

const TPlannedTexture* TPackagePlan::Find(const std::string& name) const {
    const auto it = index_.find(TextureKey(name));
    return it == index_.end() ? nullptr : &Textures[it->second];
}

TPackagePlan PlanPackage(const TScene& scene, const std::string& textureFolder) {
    TPackagePlan plan;
    plan.TextureFolder = textureFolder;
    FolderSpellings spellings;
    for (int i = 0; i < scene.MaterialCount(); ++i) {
        const TMaterial& material = scene.GetMaterial(i);
        for (int k = 0; k < material.LayerCount(); ++k) {
            const TMaterialLayer& layer = material.GetLayer(k);
            if (layer.LayerType != TLayerType::Texture) continue;
            const std::string& name = layer.TextureFile;
            if (const TPlannedTexture* kept = plan.Find(name)) {
                // Another spelling of a name met before shares its entry; it
                // matters only when it names a different file.
                if (kept->Name == name || !kept->Problem.empty()) continue;
                std::int64_t size = 0;
                const Resolved other = Resolve(textureFolder, name, size, spellings);
                if (other.problem.empty() && !SameFile(other.path, kept->Source)) {
                    const bool known = [&] {
                        for (const TSharedEntry& shared : plan.Shared) {
                            if (shared.Dropped == name) return true;
                        }
                        return false;
                    }();
                    if (!known) plan.Shared.push_back({kept->Name, kept->Source, name, other.path});
                }
                continue;
            }
            TPlannedTexture texture;
            texture.Name = name;
            texture.Material = material.Name;
            texture.Problem = TextureNameProblem(name);
            if (texture.Problem.empty()) {
                const Resolved resolved = Resolve(textureFolder, name, texture.Size, spellings);
                texture.Source = resolved.path;
                texture.CaseMatched = resolved.caseMatched;
                texture.Problem = resolved.problem;
            } else {
                texture.Source = ExpandFileName(textureFolder + ShowControlCharacters(name));
            }
            plan.Add(std::move(texture));
        }
    }
    return plan;
}

}  // namespace quarvel
