// quarvel verify: tests a package with readers that share nothing with the
// writer: the directory read by hand, every entry inflated by zlib, and the
// scene document read by the packer's own scene reader.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "hostsim/stand_in_host.h"
#include "package/package_entries.h"
#include "platform/bytes.h"
#include "platform/error.h"
#include "platform/files.h"
#include "platform/strings.h"
#include "quarvel/command_line.h"
#include "quarvel/commands.h"
#include "quarvel/package_reader.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"

namespace quarvel::cli {

namespace {

constexpr std::size_t kChunk = 256 * 1024;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;

class Verifier {
public:
    Verifier(const std::string& fileName, bool quiet) : fileName_(fileName), quiet_(quiet) {}
    int Run();

private:
    void Problem(const std::string& where, const std::string& what) {
        PrintError(fileName_ + ": " + (where.empty() ? "" : where + ": ") + what);
        ++problems_;
    }
    void CheckLocalHeader(const ListedEntry& entry, const LocalHeader& local);
    // Reads and checks the entry's data; returns its bytes when keep is set.
    bool CheckData(const ListedEntry& entry, const LocalHeader& local, bool keep, std::string& data);
    void CheckDescriptor(const ListedEntry& entry, std::int64_t at);
    void CheckSceneDocument(const std::string& document);

    std::string fileName_;
    bool quiet_;
    std::unique_ptr<PackageReader> reader_;
    int problems_ = 0;
};

int Verifier::Run() {
    try {
        reader_ = std::make_unique<PackageReader>(fileName_);
    } catch (const EDamagedPackage& e) {
        Problem("", e.what());
        PrintError(fileName_ + ": not verified");
        return kExitFailed;
    }
    const std::vector<ListedEntry>& entries = reader_->Entries();
    if (reader_->DirectoryGap() != 0)
        Problem("", Format("%lld bytes lie between the central directory and the end record",
                           static_cast<long long>(reader_->DirectoryGap())));

    // Each entry's data must end before the next entry (in file order) and
    // before the directory.
    struct Range {
        std::int64_t start, dataStart, dataEnd;
        std::string name;
        bool operator<(const Range& other) const { return start < other.start; }
    };
    std::vector<Range> ranges;
    std::set<std::string> seen;
    bool sceneFound = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ListedEntry& entry = entries[i];
        const std::string& name = entry.name;
        if (!seen.insert(LowerAscii(name)).second) Problem(name, "a second entry of this name (ignoring case)");
        LocalHeader local;
        try {
            local = reader_->ReadLocalHeader(entry);
        } catch (const EDamagedPackage& e) {
            Problem(name, e.what());
            continue;
        }
        CheckLocalHeader(entry, local);
        ranges.push_back({entry.localOffset, local.dataOffset,
                          local.dataOffset + static_cast<std::int64_t>(entry.compressedSize), name});
        const bool isScene = name == StoredSceneEntry();
        if (isScene && i != 0) Problem(name, "the scene document is not the first entry");
        sceneFound |= isScene;
        std::string document;
        if (CheckData(entry, local, isScene, document) && isScene) CheckSceneDocument(document);
    }
    if (!sceneFound) Problem("", "no scene document (" + StoredSceneEntry() + ")");

    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const std::int64_t limit = i + 1 < ranges.size() ? ranges[i + 1].start : reader_->DirectoryOffset();
        if (ranges[i].dataEnd > limit)
            Problem(ranges[i].name, Format("its data (offset %lld to %lld) runs into what follows at offset %lld",
                                           static_cast<long long>(ranges[i].dataStart),
                                           static_cast<long long>(ranges[i].dataEnd), static_cast<long long>(limit)));
    }

    if (problems_ > 0) {
        PrintError(Format("%s: %d problem%s found", fileName_.c_str(), problems_, problems_ == 1 ? "" : "s"));
        return kExitFailed;
    }
    if (!quiet_) {
        std::printf("OK %s: %d entries, every size and CRC-32 matches; the scene document reads\n",
                    fileName_.c_str(), static_cast<int>(entries.size()));
    }
    return kExitDone;
}

void Verifier::CheckLocalHeader(const ListedEntry& entry, const LocalHeader& local) {
    const std::string& name = entry.name;
    if (local.name != name) Problem(name, "the local header names \"" + local.name + "\"");
    if (local.method != entry.method)
        Problem(name, Format("method %u in the local header, %u in the directory", local.method, entry.method));
    if (local.flags != entry.flags)
        Problem(name, Format("flags %04x in the local header, %04x in the directory", local.flags, entry.flags));
    if (local.dosTime != entry.dosTime || local.dosDate != entry.dosDate)
        Problem(name, "the local header's time differs from the directory's");
    // With a data descriptor (flag bit 3) the local header may hold zeros.
    if ((entry.flags & 8) == 0) {
        if (local.crc != entry.crc)
            Problem(name, Format("CRC-32 %08x in the local header, %08x in the directory", local.crc, entry.crc));
        if (local.compressedSize != entry.compressedSize || local.size != entry.size)
            Problem(name, Format("sizes %u/%u in the local header, %u/%u in the directory", local.compressedSize,
                                 local.size, entry.compressedSize, entry.size));
    }
    if (entry.flags & 1) Problem(name, "encrypted");
}

bool Verifier::CheckData(const ListedEntry& entry, const LocalHeader& local, bool keep, std::string& data) {
    const std::string& name = entry.name;
    if (entry.method != 0 && entry.method != 8) {
        Problem(name, Format("compression method %u is not stored (0) or deflated (8)", entry.method));
        return false;
    }
    z_stream z {};
    if (entry.method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK) throw Error("zlib cannot start inflating");
    const std::unique_ptr<z_stream, int (*)(z_stream*)> inflating(entry.method == 8 ? &z : nullptr, inflateEnd);

    std::vector<unsigned char> in(kChunk), out(kChunk);
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    std::uint64_t produced = 0;
    std::int64_t at = local.dataOffset;
    std::int64_t left = entry.compressedSize;
    bool ended = entry.method == 0;
    auto take = [&](const unsigned char* bytes, std::size_t count) {
        crc = static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(count)));
        produced += count;
        if (keep) data.append(reinterpret_cast<const char*>(bytes), count);
    };
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk));
        const std::size_t got = reader_->ReadAt(at, in.data(), want);
        if (got < want) {
            Problem(name, Format("its data is cut short: the file ends %lld bytes into the entry's %u",
                                 static_cast<long long>(at + static_cast<std::int64_t>(got) - local.dataOffset),
                                 entry.compressedSize));
            return false;
        }
        at += static_cast<std::int64_t>(got);
        left -= static_cast<std::int64_t>(got);
        if (entry.method == 0) {
            take(in.data(), got);
            continue;
        }
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
        while (z.avail_in > 0 && !ended) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            take(out.data(), out.size() - z.avail_out);
            if (rc == Z_STREAM_END) {
                ended = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                Problem(name, std::string("the deflate stream is damaged: ") + (z.msg ? z.msg : "inflate failed"));
                return false;
            }
        }
        if (ended && (z.avail_in > 0 || left > 0)) {
            Problem(name, Format("the deflate stream ends %lld bytes before the entry's compressed size %u",
                                 static_cast<long long>(left + z.avail_in), entry.compressedSize));
            return false;
        }
    }
    if (entry.method == 8 && !ended) {
        // The whole compressed size was read and the stream wants more.
        z.next_in = nullptr;
        z.avail_in = 0;
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&z, Z_FINISH);
        take(out.data(), out.size() - z.avail_out);
        if (rc != Z_STREAM_END) {
            Problem(name, "the deflate stream does not end within the entry's compressed size");
            return false;
        }
    }
    bool sound = true;
    if (produced != entry.size) {
        Problem(name, Format("%llu bytes of data, the directory says %u", static_cast<unsigned long long>(produced),
                             entry.size));
        sound = false;
    }
    if (crc != entry.crc) {
        Problem(name, Format("CRC-32 of the data is %08x, the directory says %08x", crc, entry.crc));
        sound = false;
    }
    if (entry.flags & 8) CheckDescriptor(entry, at);
    return sound;
}

void Verifier::CheckDescriptor(const ListedEntry& entry, std::int64_t at) {
    unsigned char bytes[16];
    const std::size_t got = reader_->ReadAt(at, bytes, sizeof bytes);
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
        TXMLSceneReader(host).ReadScene();
    } catch (const std::exception& e) {
        Problem(StoredSceneEntry(), "the scene document does not read: " + ErrorText(e));
    }
}

}  // namespace

int RunVerify(const Arguments& args) {
    ParsedOptions parsed;
    std::string error;
    if (!OptionParser({{"quiet", 'q', false}, {"help", 'h', false}}).Parse(args, parsed, error))
        return UsageError(error, "verify");
    if (parsed.Has("help")) {
        std::fputs(HelpText("verify"), stdout);
        return kExitDone;
    }
    if (parsed.Operands().size() != 1) return UsageError("verify needs one PACKAGE", "verify");
    try {
        return Verifier(ExpandFileName(parsed.Operands()[0]), parsed.Has("quiet")).Run();
    } catch (const std::exception& e) {
        PrintError(e);
        return kExitFailed;
    }
}

}  // namespace quarvel::cli
