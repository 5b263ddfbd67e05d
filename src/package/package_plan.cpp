#include "package/package_plan.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "package/texture_names.h"
#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "platform/threads.h"
#include "scene/scene.h"

namespace quarvel {

namespace fs = std::filesystem;

namespace {

// path is filled even when problem is set, so the plan can still say where the file was looked
// for.
struct Resolved {
    std::string path;
    bool caseMatched = false;
    std::string problem;
};

std::string ReasonOf(std::errc code) { return std::make_error_code(code).message(); }

// The file a texture name is read from, and whether it can be: a readable
// regular file. Nothing but a regular file is opened, so that a FIFO or a
// device cannot block the check.
Resolved Resolve(const std::string& textureFolder, const std::string& name, std::int64_t& size,
                 TFolderSpellings& spellings) {
    Resolved resolved;
    resolved.path = ExpandFileName(textureFolder + name);
    const std::string spelt = spellings.Spelt(resolved.path);
    resolved.caseMatched = spelt != resolved.path;
    resolved.path = spelt;
    std::error_code error;
    fs::file_status status = fs::status(NativePath(resolved.path), error);
    if (status.type() == fs::file_type::not_found) {
        const TCaseLookup lookup = FindIgnoringCase(resolved.path);
        if (lookup.Matches.size() > 1) {
            std::string list;
            for (const std::string& match : lookup.Matches) list += (list.empty() ? "" : ", ") + match;
            resolved.problem = Format("%d files match when letter case is ignored: %s",
                                      static_cast<int>(lookup.Matches.size()), list.c_str());
            return resolved;
        }
        if (lookup.CaseChanged) {
            resolved.path = lookup.Path;
            resolved.caseMatched = true;
            status = fs::status(NativePath(resolved.path), error);
        }
    }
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
    if (resolved.problem.empty() && size > kMaxEntryBytes)
        resolved.problem = "Larger than 4 GB, the most a package entry holds";
    return resolved;
}

// Whether a texture's real path (links followed) lies outside the folder
// texture names are appended to: the texture folder, or the folder it ends in
// when it has no final separator. Most textures share a few folders, whose
// real paths are looked up once each; a file that is a link itself is
// followed on its own.
class TOutsideCheck {
public:
    explicit TOutsideCheck(const std::string& textureFolder) {
        std::error_code error;
        const fs::path folder = NativePath(ExtractFilePath(ExpandFileName(textureFolder + "x")));
        folder_ = fs::weakly_canonical(folder, error);
        if (error) folder_ = folder;
    }

    // source: an existing file.
    bool LiesOutside(const std::string& source) {
        std::error_code error;
        const fs::path path = NativePath(source);
        if (fs::is_symlink(fs::symlink_status(path, error))) return Outside(fs::canonical(path, error), error);
        const auto [it, added] = parents_.try_emplace(path.parent_path().string(), false);
        if (added) it->second = Outside(fs::canonical(path.parent_path(), error), error);
        return it->second;
    }

private:
    bool Outside(const fs::path& real, const std::error_code& error) const {
        if (error) return false;
        const fs::path relative = real.lexically_relative(folder_);
        return relative.empty() || *relative.begin() == "..";
    }

    fs::path folder_;
    std::unordered_map<std::string, bool> parents_;  // folder of a file: whether its real path is outside
};

// The textures from begin to end looked at, with look-ups of their own.
void LookAtTextures(TPackagePlan& plan, std::size_t begin, std::size_t end) {
    TOutsideCheck outside(plan.TextureFolder);
    TFolderSpellings spellings;
    for (std::size_t i = begin; i < end; ++i) {
        TPlannedTexture& texture = plan.Textures[i];
        if (texture.NameRefused) {
            texture.Source = ExpandFileName(plan.TextureFolder + ShowControlCharacters(texture.Name));
            continue;
        }
        const Resolved resolved = Resolve(plan.TextureFolder, texture.Name, texture.Size, spellings);
        texture.Source = resolved.path;
        texture.CaseMatched = resolved.caseMatched;
        texture.Problem = resolved.problem;
        texture.Outside = texture.Problem.empty() && outside.LiesOutside(texture.Source);
    }
}

// Each texture costs a few system calls: hundreds of them are looked at on
// workers, a stretch each. What a file's look-up finds does not depend on
// the others', so the plan is the same; a failure is the first stretch's.
void LookAtTextures(TPackagePlan& plan, int workers) {
    constexpr std::size_t kPerWorker = 32;
    const std::size_t count = plan.Textures.size();
    const auto most = static_cast<std::size_t>(workers > 0 ? workers : HardwareThreads());
    const std::size_t stretches = std::clamp<std::size_t>(count / kPerWorker, 1, most);
    std::vector<std::exception_ptr> errors(stretches);
    const auto lookAt = [&plan, &errors, count, stretches](std::size_t k) {
        try {
            LookAtTextures(plan, count * k / stretches, count * (k + 1) / stretches);
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    std::vector<std::unique_ptr<TThread>> threads;
    for (std::size_t k = 1; k < stretches; ++k) {
        try {
            threads.push_back(std::make_unique<TThread>([&lookAt, k] { lookAt(k); }));
        } catch (const Error&) {
            break;  // no more threads to be had: the rest here
        }
    }
    lookAt(0);
    for (std::size_t k = threads.size() + 1; k < stretches; ++k) lookAt(k);
    threads.clear();
    for (const std::exception_ptr& error : errors) {
        if (error) std::rethrow_exception(error);
    }
}

void LookAtFiles(TPackagePlan& plan, int workers) {
    LookAtTextures(plan, workers);
    TFolderSpellings spellings;
    // Another spelling of a name met before shares its entry; it matters
    // only when it names a different file.
    for (const TPackagePlan::TSpelling& spelling : plan.OtherSpellings) {
        const TPlannedTexture& kept = plan.Textures[spelling.Texture];
        if (!kept.Problem.empty()) continue;
        std::int64_t size = 0;
        const Resolved other = Resolve(plan.TextureFolder, spelling.Name, size, spellings);
        if (other.problem.empty() && !SameFile(other.path, kept.Source))
            plan.Shared.push_back({kept.Name, kept.Source, spelling.Name, other.path});
    }
    const auto entries = static_cast<std::int64_t>(plan.Textures.size()) + 1;
    if (entries > kMaxPackageEntries) {
        plan.PackageProblems.push_back(Format("%lld entries (the scene document and %lld textures), more than the "
                                              "65535 a package holds",
                                              static_cast<long long>(entries), static_cast<long long>(entries - 1)));
    }
}

}  // namespace

// "Wood\Oak.PNG" and "wood/oak.png" both give "wood/oak.png".
std::string TextureKey(const std::string& name) {
    std::string key = LowerAscii(name);
    for (char& c : key) {
        if (c == '\\') c = '/';
    }
    return key;
}

void TPackagePlan::Add(TPlannedTexture texture) {
    // Runs before the push, while size() is still the position the texture will get and its name
    // has not been moved away. For a key already present, emplace keeps the first position.
    index_.emplace(TextureKey(texture.Name), Textures.size());
    Textures.push_back(std::move(texture));
}

bool TPackagePlan::Complete() const { return ProblemCount() == 0 && PackageProblems.empty(); }

int TPackagePlan::ProblemCount() const {
    int count = 0;
    for (const TPlannedTexture& texture : Textures) count += texture.Problem.empty() ? 0 : 1;
    return count;
}

int TPackagePlan::OutsideCount() const {
    int count = 0;
    for (const TPlannedTexture& texture : Textures) count += texture.Outside ? 1 : 0;
    return count;
}

std::int64_t TPackagePlan::TextureBytes() const {
    std::int64_t total = 0;
    for (const TPlannedTexture& texture : Textures) total += texture.Size;
    return total;
}

// The pointer leads into Textures, so a later Add may invalidate it.
const TPlannedTexture* TPackagePlan::Find(const std::string& name) const {
    const auto it = index_.find(TextureKey(name));
    return it == index_.end() ? nullptr : &Textures[it->second];
}

TPackagePlan PlanEntries(const TScene& scene, const std::string& textureFolder) {
    TPackagePlan plan;
    plan.TextureFolder = textureFolder;
    std::unordered_set<std::string> spelled;
    for (int i = 0; i < scene.MaterialCount(); ++i) {
        const TMaterial& material = scene.GetMaterial(i);
        for (int k = 0; k < material.LayerCount(); ++k) {
            const TMaterialLayer& layer = material.GetLayer(k);
            if (layer.LayerType != TLayerType::Texture) continue;
            const std::string& name = layer.TextureFile;
            if (const TPlannedTexture* kept = plan.Find(name)) {
                if (kept->Name == name) continue;
                const auto index = static_cast<std::size_t>(kept - plan.Textures.data());
                if (spelled.insert(name).second) plan.OtherSpellings.push_back({index, name});
                continue;
            }
            TPlannedTexture texture;
            texture.Name = name;
            texture.Material = material.Name;
            texture.Source = textureFolder + name;
            texture.Problem = TextureNameProblem(name);
            texture.NameRefused = !texture.Problem.empty();
            plan.Add(std::move(texture));
        }
        plan.TexturesAfterMaterial.push_back(plan.Textures.size());
    }
    return plan;
}

TPackagePlan PlanPackage(const TScene& scene, const std::string& textureFolder, int workers) {
    TPackagePlan plan = PlanEntries(scene, textureFolder);
    LookAtFiles(plan, workers);
    return plan;
}

std::string ReplacementProblem(const TPlannedTexture& texture, const std::string& packageFile) {
    if (texture.NameRefused || !SameFile(texture.Source, packageFile)) return std::string();
    return Format("The package %s would replace the texture %s.", packageFile.c_str(), texture.Source.c_str());
}

}  // namespace quarvel
