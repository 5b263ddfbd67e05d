// quarvel verify: tests a package with readers that share nothing with the
// writer: the directory read by hand, every entry inflated by zlib, and the
// scene document read by the packer's own scene reader.

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <set>

#include "hostsim/stand_in_host.h"
#include "package/package_entries.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "quarvel/command_line.h"
#include "quarvel/commands.h"
#include "quarvel/entry_data.h"
#include "quarvel/json_reports.h"
#include "quarvel/package_reader.h"
#include "quarvel/shown_names.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"

namespace quarvel::cli {

namespace {

// Overlapping entries are told one by one up to this many, then counted.
constexpr std::size_t kOverlapsShown = 10;

// Checks one package in stages that build on each other: the directory, the local headers, the
// layout, then each entry's data. Findings go through Problem, which does not stop the run;
// overlapping entries or an unreadable directory do. Counts and findings are not reset, so an
// object serves for one run.
class Verifier {
public:
    Verifier(const std::string& fileName, bool quiet, bool json = false)
        : fileName_(fileName), quiet_(quiet), json_(json) {}
    int Run();
    // With --json: the report of the run on stdout.
    int RunWithJson() {
        // Run has to come first, as it fills the members passed on below. reader_ is still null
        // when the directory could not be read, and then no entry list is given.
        const int status = Run();
        WriteVerifyJson(fileName_, reader_ ? &reader_->Entries() : nullptr, found_, status, summary_);
        return status;
    }

private:
    // A problem line; where is an entry name from the file, shown escaped.
    void Problem(const std::string& where, const std::string& what) {
        // The printed line has the name escaped, while found_ keeps it as it is in the file.
        // problems_ and found_ grow only here, so the count and the list agree.
        PrintError(fileName_ + ": " + (where.empty() ? "" : ShownName(where) + ": ") + what);
        ++problems_;
        found_.push_back({where, what});
    }
    // Every entry's local header; none where the entry has none (told).
    std::vector<std::optional<LocalHeader>> ReadLocalHeaders();
    void CheckLocalHeader(const ListedEntry& entry, const LocalHeader& local);
    // Whether the entries lie each in its own bytes, before the directory.
    bool CheckLayout(const std::vector<std::optional<LocalHeader>>& locals);
    // Reads and checks the entry's data; returns its bytes when keep is set.
    bool CheckData(const ListedEntry& entry, const LocalHeader& local, bool keep, std::string& data);
    void CheckDescriptor(const ListedEntry& entry, std::int64_t at);
    void CheckSceneDocument(const std::string& document);

    std::string fileName_;
    bool quiet_;
    bool json_;
    std::unique_ptr<PackageReader> reader_;
    int problems_ = 0;
    std::vector<VerifyProblem> found_;
    std::string summary_;  // the closing error line, for --json
};

int Verifier::Run() {
    try {
        // Only damage is a finding about the package; any other exception passes on to RunVerify.
        reader_ = std::make_unique<PackageReader>(fileName_);
    } catch (const EDamagedPackage& e) {
        Problem("", e.what());
        summary_ = fileName_ + ": not verified";
        PrintError(summary_);
        return kExitFailed;
    }
    const std::vector<ListedEntry>& entries = reader_->Entries();
    if (reader_->DirectoryGap() != 0)
        Problem("", Format("%lld bytes lie between the central directory and the end record",
                           static_cast<long long>(reader_->DirectoryGap())));

    const std::vector<std::optional<LocalHeader>> locals = ReadLocalHeaders();
    // No data is read until the entries are known to lie apart: many entries that share one
    // compressed stream could make a small file inflate to an enormous total.
    if (!CheckLayout(locals)) {
        PrintError(fileName_ + ": not verified: entries overlap (possible zip bomb); no entry's data was read");
        return kExitFailed;
    }
    bool sceneFound = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // ReadLocalHeaders has already told the reason, and without the header the offset of the
        // data is not known.
        if (!locals[i]) continue;
        const ListedEntry& entry = entries[i];
        CheckLocalHeader(entry, *locals[i]);
        const bool isScene = entry.name == StoredSceneEntry();
        if (isScene && i != 0) Problem(entry.name, "the scene document is not the first entry");
        sceneFound |= isScene;
        std::string document;
        // Only the scene document's bytes are kept, and they are parsed only when size and CRC-32
        // match, so that damaged data is not told a second time as a scene that does not read.
        if (CheckData(entry, *locals[i], isScene, document) && isScene) CheckSceneDocument(document);
    }
    if (!sceneFound) Problem("", "no scene document (" + StoredSceneEntry() + ")");

    if (problems_ > 0) {
        summary_ = Format("%s: %d problem%s found", fileName_.c_str(), problems_, problems_ == 1 ? "" : "s");
        PrintError(summary_);
        return kExitFailed;
    }
    if (!quiet_ && !json_) {
        std::printf("OK %s: %d entries, every size and CRC-32 matches; the scene document reads\n",
                    fileName_.c_str(), static_cast<int>(entries.size()));
    }
    return kExitDone;
}

std::vector<std::optional<LocalHeader>> Verifier::ReadLocalHeaders() {
    const std::vector<ListedEntry>& entries = reader_->Entries();
    // Has the directory's length and order, so that index i means the same entry in both; an empty
    // slot stands for a header that could not be read. Run and CheckLayout rely on this.
    std::vector<std::optional<LocalHeader>> locals(entries.size());
    std::set<std::string> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ListedEntry& entry = entries[i];
        // "A.tga" after "a.tga" counts as a second entry. It is only reported: its header is still
        // read and its data checked like any other.
        if (!seen.insert(LowerAscii(entry.name)).second)
            Problem(entry.name, "a second entry of this name (ignoring case)");
        try {
            locals[i] = reader_->ReadLocalHeader(entry);
        } catch (const EDamagedPackage& e) {
            Problem(entry.name, e.what());
        }
    }
    return locals;
}

// Each difference gets a problem of its own instead of ending the comparison, so one run shows all
// that disagrees between the two headers.
void Verifier::CheckLocalHeader(const ListedEntry& entry, const LocalHeader& local) {
    const std::string& name = entry.name;
    if (local.name != name) Problem(name, "the local header names \"" + ShownName(local.name) + "\"");
    if (local.method != entry.method)
        Problem(name, Format("method %u in the local header, %u in the directory", local.method, entry.method));
    if (local.flags != entry.flags)
        Problem(name, Format("flags %04x in the local header, %04x in the directory", local.flags, entry.flags));
    if (local.dosTime != entry.dosTime || local.dosDate != entry.dosDate)
        Problem(name, "the local header's time differs from the directory's");
    // With a data descriptor the local header may hold zeros.
    if ((entry.flags & kFlagDataDescriptor) == 0) {
        if (local.crc != entry.crc)
            Problem(name, Format("CRC-32 %08x in the local header, %08x in the directory", local.crc, entry.crc));
        if (local.compressedSize != entry.compressedSize || local.size != entry.size)
            Problem(name, Format("compressed and uncompressed sizes %u and %u in the local header, %u and %u in the "
                                 "directory",
                                 local.compressedSize, local.size, entry.compressedSize, entry.size));
    }
    if (entry.flags & kFlagEncrypted) Problem(name, "encrypted");
}

bool Verifier::CheckLayout(const std::vector<std::optional<LocalHeader>>& locals) {
    const std::vector<ListedEntry>& entries = reader_->Entries();
    std::vector<EntrySpan> spans;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The span carries the index in the directory, because entries without a header are
        // skipped and positions in spans would no longer match; the messages below look names up
        // by it.
        if (locals[i]) spans.push_back({i, entries[i].localOffset, reader_->EntryEnd(entries[i], *locals[i])});
    }
    const std::vector<Overlap> overlaps = FindOverlaps(std::move(spans), reader_->DirectoryOffset());
    auto where = [](const EntrySpan& span) {
        return Format("offset %lld to %lld", static_cast<long long>(span.start), static_cast<long long>(span.end));
    };
    for (std::size_t i = 0; i < overlaps.size() && i < kOverlapsShown; ++i) {
        const Overlap& overlap = overlaps[i];
        const std::string& name = entries[overlap.span.entry].name;
        if (overlap.intoDirectory) {
            // With the directory at offset 5000, an entry from 5200 to 5300 lies inside it, while
            // one from 4900 to 5100 runs into it.
            const char* how = overlap.span.start >= reader_->DirectoryOffset() ? "lie inside" : "run into";
            Problem(name, "its local header and data (" + where(overlap.span) +
                              Format(") %s the central directory, which begins at offset %u", how,
                                     reader_->DirectoryOffset()));
        } else {
            Problem(name, "its local header and data (" + where(overlap.span) + ") overlap those of " +
                              ShownName(entries[overlap.other.entry].name) + " (" + where(overlap.other) + ")");
        }
    }
    // 13 overlaps give ten lines and one more that says 3 more entries overlap.
    if (overlaps.size() > kOverlapsShown)
        Problem("", Format("%llu more entries overlap",
                           static_cast<unsigned long long>(overlaps.size() - kOverlapsShown)));
    return overlaps.empty();
}

// True only when the data was read and both its length and its CRC-32 match the directory. Each
// false has a problem line behind it; for an encrypted entry that line comes from
// CheckLocalHeader, which therefore has to be called first.
bool Verifier::CheckData(const ListedEntry& entry, const LocalHeader& local, bool keep, std::string& data) {
    if (entry.method != 0 && entry.method != 8) {
        Problem(entry.name, Format("compression method %u is not stored (0) or deflated (8)", entry.method));
        return false;
    }
    // Told already; without the password its data cannot be checked.
    if (entry.flags & kFlagEncrypted) return false;
    // A deflate stream is followed no further than the directory's size: an
    // entry that inflates beyond it is damaged, however far it goes.
    const std::uint64_t limit = entry.method == 8 ? entry.size : std::numeric_limits<std::uint64_t>::max();
    std::uint64_t produced = 0;
    const auto take = [&](const unsigned char* bytes, std::size_t count) {
        produced += count;
        // produced counts every byte, but data takes only whole chunks within the directory's
        // size: for a size of 100 and chunks of 64, the first is kept, and the second brings
        // produced to 128 and is dropped.
        if (keep && produced <= entry.size) data.append(reinterpret_cast<const char*>(bytes), count);
    };
    const EntryData read = ReadEntryData(*reader_, entry, local.dataOffset, take, nullptr, limit);
    if (!read.problem.empty()) {
        Problem(entry.name, read.problem);
        return false;
    }
    // Can hold only for a deflated entry, since no size exceeds the limit of a stored one. The
    // stream's full length is not known here, hence "more than".
    if (read.size > limit) {
        Problem(entry.name, Format("it inflates to more than the directory's uncompressed size %u", entry.size));
        return false;
    }
    bool sound = true;
    if (read.size != entry.size) {
        Problem(entry.name, Format("%llu bytes of data, the directory's uncompressed size is %u",
                                   static_cast<unsigned long long>(read.size), entry.size));
        sound = false;
    }
    // Past the directory's size the data is no copy whose CRC could match.
    if (read.size <= entry.size && read.crc != entry.crc) {
        Problem(entry.name, Format("CRC-32 of the data is %08x, the directory says %08x", read.crc, entry.crc));
        sound = false;
    }
    // A wrong descriptor is a problem but leaves sound as it is, so an intact scene document is
    // still parsed.
    if (entry.flags & kFlagDataDescriptor) CheckDescriptor(entry, read.end);
    return sound;
}

void Verifier::CheckDescriptor(const ListedEntry& entry, std::int64_t at) {
    // Room for the longest form: the signature, the CRC-32 and two sizes of 4 bytes each. The
    // signature is optional; without it the fields start at once and 12 bytes are enough.
    unsigned char bytes[16];
    const std::size_t got = reader_->ReadAt(at, bytes, sizeof bytes);
    // The length is tested first, so that bytes that were not read are not compared. With a
    // signature skip is 4 and 16 bytes are needed: a file that ends after 14 is reported as a
    // mismatch.
    const std::size_t skip = got >= 4 && GetLE32(bytes) == kDescriptorSignature ? 4 : 0;
    if (got < skip + 12 || GetLE32(bytes + skip) != entry.crc || GetLE32(bytes + skip + 4) != entry.compressedSize ||
        GetLE32(bytes + skip + 8) != entry.size) {
        Problem(entry.name, "the data descriptor does not match the directory");
    }
}

void Verifier::CheckSceneDocument(const std::string& document) {
    try {
        StandInHost host;
        host.SetSceneAnswer(document);
        // The scene is thrown away; what counts is that reading it throws nothing. An exception
        // becomes a problem, so the run still reaches its closing line.
        TXMLSceneReader(host).ReadScene();
    } catch (const std::exception& e) {
        Problem(StoredSceneEntry(), "the scene document does not read: " + ErrorText(e));
    }
}

}  // namespace

int RunVerify(const Arguments& args) {
    ParsedOptions parsed;
    std::string error;
    if (!OptionParser({{"quiet", 'q', false}, {"json", 0, false}, {"help", 'h', false}}).Parse(args, parsed, error))
        return JsonAwareUsageError(error, "verify", args);
    if (parsed.Has("help")) {
        std::fputs(HelpText("verify"), stdout);
        return kExitDone;
    }
    if (parsed.Operands().size() != 1) return JsonAwareUsageError("verify needs one PACKAGE", "verify", args);
    const std::string fileName = ExpandFileName(parsed.Operands()[0]);
    try {
        // The JSON report goes to stdout, so the run is made quiet and prints no OK line there.
        if (parsed.Has("json")) return Verifier(fileName, true, true).RunWithJson();
        return Verifier(fileName, parsed.Has("quiet")).Run();
    } catch (const std::exception& e) {
        PrintError(e);
        // Whoever reads the JSON still gets a report when the run threw. The Verifier is gone by
        // then, so there are no entries or findings to pass, only the error's text.
        if (parsed.Has("json")) WriteVerifyJson(fileName, nullptr, {}, kExitFailed, ErrorText(e));
        return kExitFailed;
    }
}

}  // namespace quarvel::cli
