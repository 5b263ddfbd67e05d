// The data of a report on a package: its entries with what their bytes are,
// the materials that use each, the problems found and, for the difference of
// two packages, what changed. The command line fills it in from a package,
// two packages or a scene's plan; report_page.h writes it out.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "report/image_probe.h"

namespace quarvel {
class TScene;
}

namespace quarvel::report {

enum class TReportMode { Package, Plan, Diff };

struct TReportEntry {
    std::string Name;  // as stored, "/" separated
    std::string Source;  // the file it is read from (plan), else empty
    bool IsSceneDocument = false;
    bool Missing = false;  // plan: the texture cannot be packed
    std::string MissingReason;
    std::string Material;  // plan: the material that names a missing texture
    std::string Texture;   // plan: the texture's name as that material gives it
    std::uint64_t Size = 0;
    bool Packed = false;  // CompressedSize, Method and Crc are known
    std::uint64_t CompressedSize = 0;
    std::string Method;  // "stored", "deflated" or another method's name
    std::uint32_t Crc = 0;
    std::string DataProblem;  // the data does not match the directory (CRC, size, stream)
    bool Examined = false;  // Image holds what the bytes are
    TImageInfo Image;
    std::vector<std::string> Materials;  // every material that uses it, in scene order

    // Diff only: "added", "removed", "changed", "renamed" or "same"; the
    // older package's side of a changed or renamed entry.
    std::string Change;
    std::string OldName;
    std::uint64_t OldSize = 0;
    std::uint64_t OldCompressedSize = 0;
};

enum class TSeverity { Error, Warning, Notice };

struct TProblem {
    TSeverity Severity = TSeverity::Warning;
    std::string Kind;     // a short key: "missing", "case", "duplicate", ...
    std::string Message;  // one line a person reads
    std::vector<std::size_t> Entries;  // indexes into TReport::Entries
};

struct TReportOptions {
    int LargeSide = 4096;  // a side beyond this is a very large image
    int MaxThumbnails = 400;
};

struct TReport {
    TReportMode Mode = TReportMode::Package;
    std::string Package;     // the package read (the newer one of a diff)
    std::string OldPackage;  // diff: the older one
    std::string Scene;       // plan: the scene file
    std::string TextureFolder;  // plan
    std::int64_t PackageSize = -1;  // the file's size; -1 when not written
    std::int64_t OldPackageSize = -1;
    bool MaterialsKnown = false;  // a scene was read, so Materials are meaningful
    std::string SceneProblem;  // why the package's scene document did not read (a problem of its own)
    std::vector<TReportEntry> Entries;
    std::vector<TProblem> Problems;
    std::string Generated;  // the tool and version that wrote it
};

// The stored name's key as the package compares names: lower case, "/".
std::string EntryKey(const std::string& name);

// The materials that use each texture, by the texture's key (EntryKey of
// "Textures/" + its file name), in the scene's order of materials.
std::map<std::string, std::vector<std::string>> MaterialsByTexture(const TScene& scene);

// Finds the problems of the report's entries, in a fixed order of kinds and
// then of entries; keeps the first options.MaxThumbnails thumbnails and drops
// the rest.
void FindProblems(TReport& report, const TReportOptions& options);

// The newer report with every entry marked by its change against the older,
// the older's removed entries appended.
TReport DiffReports(const TReport& older, TReport newer);

}  // namespace quarvel::report
