// quarvel verify: tests a package with readers that share nothing with the
// writer: the directory read by hand, every entry inflated by zlib, and the
// scene document read by the packer's own scene reader.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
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
#include "quarvel/json_reports.h"
#include "quarvel/package_reader.h"
#include "quarvel/shown_names.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"

namespace quarvel::cli {

namespace {

constexpr std::size_t kChunk = 256 * 1024;
// Overlapping entries are told one by one up to this many, then counted.
constexpr std::size_t kOverlapsShown = 10;

// What an entry's data comes to as it is read: its CRC-32 and size, and its
// bytes when they are kept. Takes no more than the directory's size of the
// entry, so that a deflate stream that inflates far beyond it stops there.
class DataSink {
public:
    DataSink(std::uint32_t size, std::string* kept) : limit_(size), kept_(kept) {}
    // False once the data passes the size.
    bool Take(const unsigned char* bytes, std::size_t count) {
        if (produced_ + count > limit_) {
            produced_ += count;
            return false;
        }
        crc_ = static_cast<std::uint32_t>(crc32(crc_, bytes, static_cast<uInt>(count)));
        produced_ += count;
        if (kept_ != nullptr) kept_->append(reinterpret_cast<const char*>(bytes), count);
        return true;
    }
    std::uint32_t Crc() const { return crc_; }
    std::uint64_t Produced() const { return produced_; }
    bool Overflowed() const { return produced_ > limit_; }

private:
    std::uint64_t limit_;
    std::string* kept_;
    std::uint32_t crc_ = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    std::uint64_t produced_ = 0;
};

class Verifier {
public:
    Verifier(const std::string& fileName, bool quiet, bool json = false)
        : fileName_(fileName), quiet_(quiet), json_(json) {}
    int Run();
    // With --json: the report of the run on stdout.
    int RunWithJson() {
        const int status = Run();
        WriteVerifyJson(fileName_, reader_ ? &reader_->Entries() : nullptr, found_, status, summary_);
        return status;
    }

private:
    // A problem line; where is an entry name from the file, shown escaped.
    void Problem(const std::string& where, const std::string& what) {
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
    // The data as it lies in the file; returns where it ends, or -1 when the
    // file ends first.
    std::int64_t CopyStored(const ListedEntry& entry, const LocalHeader& local, DataSink& sink);
    // The data inflated; returns where the compressed data ends, or -1 when it
    // is damaged or cut short.
    std::int64_t Inflate(const ListedEntry& entry, const LocalHeader& local, DataSink& sink);
    // Reads count bytes of the entry's data at offset at; false, with the
    // problem told, when the file ends first.
    bool ReadData(const ListedEntry& entry, const LocalHeader& local, std::int64_t at, unsigned char* buffer,
                  std::size_t count);
    bool CheckSums(const ListedEntry& entry, const DataSink& sink);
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
    if (!CheckLayout(locals)) {
        PrintError(fileName_ + ": not verified: entries overlap (possible zip bomb); no entry's data was read");
        return kExitFailed;
    }
    bool sceneFound = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!locals[i]) continue;
        const ListedEntry& entry = entries[i];
        CheckLocalHeader(entry, *locals[i]);
        const bool isScene = entry.name == StoredSceneEntry();
        if (isScene && i != 0) Problem(entry.name, "the scene document is not the first entry");
        sceneFound |= isScene;
        std::string document;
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
    std::vector<std::optional<LocalHeader>> locals(entries.size());
    std::set<std::string> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ListedEntry& entry = entries[i];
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
            const char* how = overlap.span.start >= reader_->DirectoryOffset() ? "lie inside" : "run into";
            Problem(name, "its local header and data (" + where(overlap.span) +
                              Format(") %s the central directory, which begins at offset %u", how,
                                     reader_->DirectoryOffset()));
        } else {
            Problem(name, "its local header and data (" + where(overlap.span) + ") overlap those of " +
                              ShownName(entries[overlap.other.entry].name) + " (" + where(overlap.other) + ")");
        }
    }
    if (overlaps.size() > kOverlapsShown)
        Problem("", Format("%llu more entries overlap",
                           static_cast<unsigned long long>(overlaps.size() - kOverlapsShown)));
    return overlaps.empty();
}

bool Verifier::CheckData(const ListedEntry& entry, const LocalHeader& local, bool keep, std::string& data) {
    if (entry.method != 0 && entry.method != 8) {
        Problem(entry.name, Format("compression method %u is not stored (0) or deflated (8)", entry.method));
        return false;
    }
    // Told already; without the password its data cannot be checked.
    if (entry.flags & kFlagEncrypted) return false;
    DataSink sink(entry.size, keep ? &data : nullptr);
    const std::int64_t end = entry.method == 0 ? CopyStored(entry, local, sink) : Inflate(entry, local, sink);
    if (end < 0) return false;
    const bool sound = CheckSums(entry, sink);
    if (entry.flags & kFlagDataDescriptor) CheckDescriptor(entry, end);
    return sound;
}

bool Verifier::ReadData(const ListedEntry& entry, const LocalHeader& local, std::int64_t at, unsigned char* buffer,
                        std::size_t count) {
    const std::size_t got = reader_->ReadAt(at, buffer, count);
    if (got == count) return true;
    Problem(entry.name, Format("its data is cut short: the file ends %lld bytes into the entry's %u",
                               static_cast<long long>(at + static_cast<std::int64_t>(got) - local.dataOffset),
                               entry.compressedSize));
    return false;
}

std::int64_t Verifier::CopyStored(const ListedEntry& entry, const LocalHeader& local, DataSink& sink) {
    std::vector<unsigned char> in(kChunk);
    std::int64_t at = local.dataOffset;
    const std::int64_t end = at + static_cast<std::int64_t>(entry.compressedSize);
    while (at < end) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(end - at, kChunk));
        if (!ReadData(entry, local, at, in.data(), want)) return -1;
        // Past the directory's size the sums below tell the mismatch.
        sink.Take(in.data(), want);
        at += static_cast<std::int64_t>(want);
    }
    return end;
}

std::int64_t Verifier::Inflate(const ListedEntry& entry, const LocalHeader& local, DataSink& sink) {
    z_stream z {};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) throw Error("zlib cannot start inflating");
    const std::unique_ptr<z_stream, int (*)(z_stream*)> inflating(&z, inflateEnd);

    std::vector<unsigned char> in(kChunk), out(kChunk);
    std::int64_t at = local.dataOffset;
    std::int64_t left = entry.compressedSize;
    // Inflates what is in z.next_in; returns the last code of inflate.
    auto run = [&](int flush) {
        int rc = Z_OK;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            rc = inflate(&z, flush);
            if (!sink.Take(out.data(), out.size() - z.avail_out)) return rc;
            // Output that filled the buffer may go on; input left goes on.
        } while ((z.avail_out == 0 && (rc == Z_OK || rc == Z_BUF_ERROR)) || (rc == Z_OK && z.avail_in > 0));
        return rc;
    };
    int rc = Z_OK;
    while (left > 0 && rc != Z_STREAM_END && !sink.Overflowed()) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk));
        if (!ReadData(entry, local, at, in.data(), want)) return -1;
        at += static_cast<std::int64_t>(want);
        left -= static_cast<std::int64_t>(want);
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(want);
        rc = run(Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_BUF_ERROR && rc != Z_STREAM_END) {
            Problem(entry.name, std::string("the deflate stream is damaged: ") + (z.msg ? z.msg : "inflate failed"));
            return -1;
        }
    }
    if (sink.Overflowed()) {
        Problem(entry.name, Format("it inflates to more than the directory's uncompressed size %u", entry.size));
        return -1;
    }
    if (rc == Z_STREAM_END && (z.avail_in > 0 || left > 0)) {
        Problem(entry.name, Format("the deflate stream ends %lld bytes before the entry's compressed size %u",
                                   static_cast<long long>(left + z.avail_in), entry.compressedSize));
        return -1;
    }
    // The whole compressed size was read and the stream may want more.
    if (rc != Z_STREAM_END) {
        z.next_in = nullptr;
        z.avail_in = 0;
        rc = run(Z_FINISH);
        if (sink.Overflowed()) {
            Problem(entry.name, Format("it inflates to more than the directory's uncompressed size %u", entry.size));
            return -1;
        }
        if (rc != Z_STREAM_END) {
            Problem(entry.name, "the deflate stream does not end within the entry's compressed size");
            return -1;
        }
    }
    return at;
}

bool Verifier::CheckSums(const ListedEntry& entry, const DataSink& sink) {
    bool sound = true;
    if (sink.Produced() != entry.size) {
        Problem(entry.name, Format("%llu bytes of data, the directory's uncompressed size is %u",
                                   static_cast<unsigned long long>(sink.Produced()), entry.size));
        sound = false;
    }
    if (!sink.Overflowed() && sink.Crc() != entry.crc) {
        Problem(entry.name, Format("CRC-32 of the data is %08x, the directory says %08x", sink.Crc(), entry.crc));
        sound = false;
    }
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
    if (!OptionParser({{"quiet", 'q', false}, {"json", 0, false}, {"help", 'h', false}}).Parse(args, parsed, error))
        return JsonAwareUsageError(error, "verify", args);
    if (parsed.Has("help")) {
        std::fputs(HelpText("verify"), stdout);
        return kExitDone;
    }
    if (parsed.Operands().size() != 1) return JsonAwareUsageError("verify needs one PACKAGE", "verify", args);
    const std::string fileName = ExpandFileName(parsed.Operands()[0]);
    try {
        if (parsed.Has("json")) return Verifier(fileName, true, true).RunWithJson();
        return Verifier(fileName, parsed.Has("quiet")).Run();
    } catch (const std::exception& e) {
        PrintError(e);
        if (parsed.Has("json")) WriteVerifyJson(fileName, nullptr, {}, kExitFailed, ErrorText(e));
        return kExitFailed;
    }
}

}  // namespace quarvel::cli
