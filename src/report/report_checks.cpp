// The checks of a report: each kind of problem is looked for over every
// entry, and the problems are listed kind by kind, most severe kinds first.
#include <algorithm>
#include <unordered_map>

#include "package/package_entries.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "report/report_model.h"
#include "scene/scene.h"

namespace quarvel::report {

namespace {


// The formats an extension promises; "" for an extension of no known format.
std::string FormatOfExtension(const std::string& name) {
    // The table below is searched by exact comparison, so "WALL.PNG" has to become ".png" first.
    // Each key includes the dot.
    const std::string ext = LowerAscii(ExtractFileExt(name));
    static const std::pair<const char*, const char*> kFormats[] = {
        {".png", "PNG"}, {".jpg", "JPEG"}, {".jpeg", "JPEG"}, {".jpe", "JPEG"}, {".bmp", "BMP"},
        {".tga", "TGA"}, {".gif", "GIF"},  {".psd", "PSD"},   {".hdr", "HDR"},  {".pic", "PIC"},
        {".ppm", "PNM"}, {".pgm", "PNM"},  {".pnm", "PNM"},   {".dds", "DDS"},  {".ktx", "KTX"},
        {".vxs", "XML"}, {".xml", "XML"},  {".zip", "ZIP"},
    };
    for (const auto& [extension, format] : kFormats) {
        if (ext == extension) return format;
    }
    return "";
}

// Taking 1 from n flips its lowest set bit and the bits below it, so the AND is zero only if n had
// a single bit: 256 & 255 is 0, while 96 & 95 is 64. The test for n > 0 is needed because 0 would
// otherwise pass.
bool PowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

class TChecker {
public:
    TChecker(TReport& report, const TReportOptions& options) : report_(report), options_(options) {}
    void Run();

private:
    // Appends a problem that names no entries yet and returns it so the caller can fill in
    // Entries. Use the reference within the same statement, since the next Add may move the stored
    // problems.
    TProblem& Add(TSeverity severity, const char* kind, std::string message) {
        report_.Problems.push_back({severity, kind, std::move(message), {}});
        return report_.Problems.back();
    }
    // Runs one test over the entries and adds one problem per hit, holding that entry's index. The
    // parameters are plain function pointers, so the lambdas passed in can't capture anything;
    // what a message needs beyond the entry has to come through the options.
    void Each(TSeverity severity, const char* kind, bool (*test)(const TReportEntry&),
              std::string (*message)(const TReportEntry&, const TReportOptions&)) {
        for (std::size_t i = 0; i < report_.Entries.size(); ++i) {
            const TReportEntry& entry = report_.Entries[i];
            // A removed entry exists only in the older package of a diff, so its faults are not
            // those of the package being reported.
            if (entry.Change == "removed" || !test(entry)) continue;
            Add(severity, kind, message(entry, options_)).Entries.push_back(i);
        }
    }
    void SameNameIgnoringCase();
    void SameBytes();
    void LargeImages();
    void Unused();

    TReport& report_;
    const TReportOptions& options_;
};

// The calls here fix the order of report_.Problems. The JSON refers to problems by their position
// in that list, and a reader sees them in the same order.
void TChecker::Run() {
    // This problem concerns no single entry, so its Entries list stays empty.
    if (!report_.SceneProblem.empty()) Add(TSeverity::Error, "scene", "the scene document: " + report_.SceneProblem);
    Each(TSeverity::Error, "missing", [](const TReportEntry& e) { return e.Missing; },
         [](const TReportEntry& e, const TReportOptions&) {
             return "material " + Quoted(e.Material) + ": texture " + Quoted(e.Texture) + ": " + e.Source + ": " +
                    e.MissingReason;
         });
    Each(TSeverity::Error, "crc", [](const TReportEntry& e) { return !e.DataProblem.empty(); },
         [](const TReportEntry& e, const TReportOptions&) { return e.Name + ": " + e.DataProblem; });
    Each(TSeverity::Error, "absurd", [](const TReportEntry& e) { return e.Image.Absurd; },
         [](const TReportEntry& e, const TReportOptions&) {
             return e.Image.HeaderRead ? Format("%s claims %d x %d pixels", e.Name.c_str(), e.Image.Width,
                                                e.Image.Height)
                                       : e.Name + " claims dimensions too large to read";
         });
    Each(TSeverity::Error, "undecodable",
         [](const TReportEntry& e) {
             // An absurd size is left out because it has its own kind above. Content with no known
             // signature counts only when the name promises a picture: unrecognised bytes in
             // "a.png" are reported, the same bytes in "a.xml" or "a.dat" are not.
             return e.Examined && !e.Image.Absurd && !e.Image.Decoded &&
                    (e.Image.IsImage || (e.Image.Format.empty() && !FormatOfExtension(e.Name).empty() &&
                                         FormatOfExtension(e.Name) != "XML" && FormatOfExtension(e.Name) != "ZIP"));
         },
         [](const TReportEntry& e, const TReportOptions&) {
             return e.Name + ": " + (e.Image.Problem.empty() ? "not an image of a known format" : e.Image.Problem);
         });
    SameNameIgnoringCase();
    Each(TSeverity::Warning, "extension",
         [](const TReportEntry& e) {
             // Both sides must be known before they can disagree. JPEG content in "a.png" is
             // reported; content in "a.dat", or content of no known format, gives nothing to
             // compare.
             const std::string expected = FormatOfExtension(e.Name);
             return e.Examined && !expected.empty() && !e.Image.Format.empty() && expected != e.Image.Format;
         },
         [](const TReportEntry& e, const TReportOptions&) {
             return e.Name + ": the name says " + FormatOfExtension(e.Name) + ", the content is " + e.Image.Format;
         });
    SameBytes();
    LargeImages();
    Each(TSeverity::Notice, "npot",
         [](const TReportEntry& e) {
             // Without a header that was read, Width and Height are still 0, which PowerOfTwo
             // rejects, so such an entry would be reported by mistake.
             return e.Image.HeaderRead && !e.Image.Absurd && (!PowerOfTwo(e.Image.Width) || !PowerOfTwo(e.Image.Height));
         },
         [](const TReportEntry& e, const TReportOptions&) {
             return Format("%s is %d x %d: not powers of two", e.Name.c_str(), e.Image.Width, e.Image.Height);
         });
    Each(TSeverity::Notice, "opaque-alpha", [](const TReportEntry& e) { return e.Image.AlphaOpaque; },
         [](const TReportEntry& e, const TReportOptions&) {
             return e.Name + " has an alpha channel that is opaque everywhere";
         });
    // The test compares products to avoid a division. For 1000 bytes, a packed size of 981 gives
    // 49050 > 49000 and is reported, while 980 gives 49000 and is not. Data that grew when
    // deflated is reported too.
    Each(TSeverity::Notice, "no-gain",
         [](const TReportEntry& e) {
             // Saved under 2%: storing it would cost next to nothing and spare the inflating.
             return e.Packed && e.Method == "deflated" && e.Size > 0 && e.CompressedSize * 50 > e.Size * 49;
         },
         [](const TReportEntry& e, const TReportOptions&) {
             // The sizes are unsigned, so the percentage is worked out in double and the byte
             // count is clamped. If 100 bytes deflate to 105, this prints -5.0% and 0 of 100 bytes
             // instead of a huge wrapped number.
             return Format("%s: deflating saved %.1f%% (%llu of %llu bytes)", e.Name.c_str(),
                           100.0 * (double(e.Size) - double(e.CompressedSize)) / double(e.Size),
                           static_cast<unsigned long long>(e.Size) - std::min(e.Size, e.CompressedSize),
                           static_cast<unsigned long long>(e.Size));
         });
    Unused();
}

void TChecker::SameNameIgnoringCase() {
    std::unordered_map<std::string, std::vector<std::size_t>> byKey;
    // An unordered_map has no fixed order of iteration. This list keeps the keys in the order
    // their first entry appears, so the same report gives the same sequence of problems.
    std::vector<std::string> order;
    for (std::size_t i = 0; i < report_.Entries.size(); ++i) {
        if (report_.Entries[i].Change == "removed") continue;
        auto& group = byKey[EntryKey(report_.Entries[i].Name)];
        // An empty group was created by the lookup just above, so this is the first time the key
        // is seen and it is listed once.
        if (group.empty()) order.push_back(EntryKey(report_.Entries[i].Name));
        group.push_back(i);
    }
    for (const std::string& key : order) {
        const auto& group = byKey[key];
        if (group.size() < 2) continue;
        std::string names;
        for (std::size_t i : group) names += (names.empty() ? "" : ", ") + Quoted(report_.Entries[i].Name);
        // The whole group shares one problem, which then shows up under each of its entries.
        Add(TSeverity::Warning, "case", "names that differ only in letter case: " + names).Entries = group;
    }
}

void TChecker::SameBytes() {
    // Equal CRC-32 and size stand for equal bytes: a chance match of both is
    // about one in four thousand million.
    std::map<std::pair<std::uint32_t, std::uint64_t>, std::vector<std::size_t>> groups;
    // The map sorts by checksum, which means nothing to a reader, so the groups are reported in
    // the order of their first entry.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> order;
    for (std::size_t i = 0; i < report_.Entries.size(); ++i) {
        const TReportEntry& entry = report_.Entries[i];
        // Empty entries are all alike and would form a pointless group. An entry with a data
        // problem is skipped because its recorded checksum can't vouch for its bytes.
        if (!entry.Packed || entry.Size == 0 || entry.Change == "removed" || !entry.DataProblem.empty()) continue;
        auto& group = groups[{entry.Crc, entry.Size}];
        if (group.empty()) order.push_back({entry.Crc, entry.Size});
        group.push_back(i);
    }
    for (const auto& key : order) {
        const auto& group = groups[key];
        if (group.size() < 2) continue;
        std::string names;
        for (std::size_t i : group) names += (names.empty() ? "" : ", ") + Quoted(report_.Entries[i].Name);
        Add(TSeverity::Warning, "duplicate",
            Format("the same %llu bytes under %d names: ", static_cast<unsigned long long>(key.second),
                   static_cast<int>(group.size())) + names)
            .Entries = group;
    }
}

void TChecker::LargeImages() {
    const int side = options_.LargeSide;
    for (std::size_t i = 0; i < report_.Entries.size(); ++i) {
        const TReportEntry& e = report_.Entries[i];
        if (e.Change == "removed" || !e.Image.HeaderRead || e.Image.Absurd) continue;
        // One side over the limit is enough, and a side equal to it passes: with a limit of 2048,
        // 2048 x 2048 is accepted and 2049 x 16 is reported.
        if (e.Image.Width > side || e.Image.Height > side)
            Add(TSeverity::Warning, "large",
                Format("%s is %d x %d: larger than %d on a side", e.Name.c_str(), e.Image.Width, e.Image.Height, side))
                .Entries.push_back(i);
    }
}

void TChecker::Unused() {
    // When the materials are not known, an empty Materials list proves nothing, and without this
    // return every texture would be called unused.
    if (!report_.MaterialsKnown) return;
    for (std::size_t i = 0; i < report_.Entries.size(); ++i) {
        const TReportEntry& e = report_.Entries[i];
        if (e.Change == "removed" || e.IsSceneDocument || !e.Materials.empty() || e.Missing) continue;
        Add(TSeverity::Warning, "unused", e.Name + ": no material uses it").Entries.push_back(i);
    }
}

}  // namespace

// Makes the form in which names are compared, not one to display: "Tex\Wall.PNG" and
// "tex/wall.png" share one key. A lookup in the map from MaterialsByTexture must use this key as
// well.
std::string EntryKey(const std::string& name) {
    std::string key = LowerAscii(name);
    std::replace(key.begin(), key.end(), '\\', '/');
    return key;
}

std::map<std::string, std::vector<std::string>> MaterialsByTexture(const TScene& scene) {
    std::map<std::string, std::vector<std::string>> users;
    for (int m = 0; m < scene.MaterialCount(); ++m) {
        const TMaterial& material = scene.GetMaterial(m);
        for (int k = 0; k < material.LayerCount(); ++k) {
            const std::string& file = material.GetLayer(k).TextureFile;
            if (file.empty()) continue;
            // The layer's file name is first turned into the name the package stores, so that the
            // key equals EntryKey of the matching entry's name.
            auto& names = users[EntryKey(PackageStoredName(TextureEntryName(file)))];
            // A material that uses the same texture in several layers is listed once, in the order
            // of first use.
            if (std::find(names.begin(), names.end(), material.Name) == names.end()) names.push_back(material.Name);
        }
    }
    return users;
}

// Appends to report.Problems without clearing it, so a second call would list the problems twice.
// For a diff, call it on the result of DiffReports, because the checks rely on Change to pass over
// removed entries.
void FindProblems(TReport& report, const TReportOptions& options) {
    int thumbnails = 0;
    for (TReportEntry& entry : report.Entries) {
        if (entry.Image.Thumbnail.empty()) continue;
        // The first MaxThumbnails thumbnails in entry order are kept. With a limit of 2, the third
        // one counts as 3 and is cleared; entries without a thumbnail use up nothing.
        if (++thumbnails > options.MaxThumbnails) entry.Image.Thumbnail.clear();
    }
    TChecker(report, options).Run();
}

// Works in passes over its own copy of newer: entries are paired by exact name, then leftovers by
// content, and what is still unpaired in older is appended as removed. A name that changed only in
// letter case is therefore settled by the second pass.
TReport DiffReports(const TReport& older, TReport newer) {
    newer.Mode = TReportMode::Diff;
    newer.OldPackage = older.Package;
    newer.OldPackageSize = older.PackageSize;
    std::unordered_map<std::string, std::size_t> oldByName;
    // If a name occurs twice, emplace keeps the first index. The later entry stays unmatched and
    // is open to the rename pass or ends as removed.
    for (std::size_t i = 0; i < older.Entries.size(); ++i) oldByName.emplace(older.Entries[i].Name, i);
    std::vector<bool> matched(older.Entries.size(), false);
    for (TReportEntry& entry : newer.Entries) {
        const auto found = oldByName.find(entry.Name);
        if (found == oldByName.end()) {
            entry.Change = "added";
            continue;
        }
        const TReportEntry& old = older.Entries[found->second];
        matched[found->second] = true;
        entry.OldName = old.Name;
        entry.OldSize = old.Size;
        entry.OldCompressedSize = old.CompressedSize;
        // Only the content decides. An entry packed to a different size from equal bytes is still
        // "same".
        entry.Change = old.Crc == entry.Crc && old.Size == entry.Size ? "same" : "changed";
    }
    // An added entry with the bytes of a removed one was renamed.
    std::multimap<std::pair<std::uint32_t, std::uint64_t>, std::size_t> removedByBytes;
    // This has to wait until the name pass is complete, because until then an old entry may still
    // be claimed by its own name.
    for (std::size_t i = 0; i < older.Entries.size(); ++i) {
        if (!matched[i]) removedByBytes.insert({{older.Entries[i].Crc, older.Entries[i].Size}, i});
    }
    for (TReportEntry& entry : newer.Entries) {
        if (entry.Change != "added") continue;
        const auto found = removedByBytes.find({entry.Crc, entry.Size});
        if (found == removedByBytes.end()) continue;
        const TReportEntry& old = older.Entries[found->second];
        matched[found->second] = true;
        entry.Change = "renamed";
        entry.OldName = old.Name;
        entry.OldSize = old.Size;
        entry.OldCompressedSize = old.CompressedSize;
        // One old entry can explain one rename only. If "a" is gone and both "b" and "c" hold its
        // bytes, "b" becomes renamed and "c" stays added.
        removedByBytes.erase(found);
    }
    for (std::size_t i = 0; i < older.Entries.size(); ++i) {
        if (matched[i]) continue;
        TReportEntry removed = older.Entries[i];
        removed.Change = "removed";
        removed.OldName = removed.Name;
        removed.OldSize = removed.Size;
        removed.OldCompressedSize = removed.CompressedSize;
        removed.Image.Thumbnail.clear();
        // Removed entries go at the end, so the entries of newer keep their indices, by which
        // problems refer to them.
        newer.Entries.push_back(std::move(removed));
    }
    return newer;
}

}  // namespace quarvel::report
