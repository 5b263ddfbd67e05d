#include "hostsim/stand_in_host.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/file_stream.h"
#include "platform/large_pages.h"
#include "platform/numbers.h"
#include "platform/strings.h"
#include "xml/ordered_work.h"
#include "xml/xml_reader.h"
#include "xml/xml_scanner.h"

namespace quarvel {

namespace {

// The callback is a plain function pointer with no context argument, so the
// host it answers for can only be found through a module variable.
StandInHost* g_currentHost = nullptr;

// The host link reports an answer's length in a signed 32-bit field.
constexpr std::int64_t kMaxAnswer = std::numeric_limits<std::int32_t>::max();

// From this size on the scan for the highest identifiers (a whole pass over
// the text, some 2 GB/s) runs on a worker while the scene is read; below it
// a thread costs more than it saves.
constexpr std::size_t kScanOnWorker = 1u << 20;

[[noreturn]] void RaiseTooLarge(const std::string& what) {
    throw Error(Format("%s is larger than 2 GB: host answers are limited to 2 GB (%d bytes).", what.c_str(),
                       std::numeric_limits<std::int32_t>::max()));
}

bool IsSceneKind(const std::string& name) {
    return name == "materials" || name == "primitives" || name == "lights";
}

// The answer's texts go through the plug-in's XML reader, which decodes these
// three; a folder such as "C:\R&D" must arrive as it is.
std::string EscapeText(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': result += "&amp;"; break;
            case '<': result += "&lt;"; break;
            case '>': result += "&gt;"; break;
            default: result += c;
        }
    }
    return result;
}

// The cast matters where char is signed: the UTF-8 byte 0xC3 would read as -61 and count as blank,
// cutting names apart.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

bool AllDigits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The scan for the highest identifiers from begin on, taken as a place
// between tags (defined below). Returns where the construct that runs into
// the end of text starts (its "<"), or text.size() when none does: either
// way a place between tags, with everything before it counted.
std::size_t ScanFrom(std::string_view text, std::size_t begin, HighestIDs& ids);
void TakeHigher(HighestIDs& ids, const HighestIDs& other);

// A scene file is read in pieces of this size: a caller hears of each.
constexpr std::size_t kLoadPiece = std::size_t{4} << 20;

// The file read on this thread, piece after piece.
void LoadInTurn(FileStream& file, std::size_t size, const std::function<void(std::int64_t)>& onRead,
                std::string& bytes) {
    bytes.reserve(size);
    // Sized once, in large pages where the system has them: a scene of a
    // few hundred megabytes otherwise costs a page fault every 4 KB.
    AdviseLargePages(bytes.data(), size);
    while (bytes.size() < size) {
        const std::size_t have = bytes.size();
        const std::size_t want = std::min(kLoadPiece, size - have);
        bytes.resize(have + want);
        const std::size_t n = file.Read(bytes.data() + have, want);
        bytes.resize(have + n);
        if (onRead) onRead(static_cast<std::int64_t>(bytes.size()));
        if (n == 0) break;
    }
}

// How far the scan of a file read in pieces has come: the highest
// identifiers before place, a place between tags.
struct ScanState {
    HighestIDs ids;
    std::size_t place = 0;
};

// A piece as its worker read it and scanned it.
struct LoadedPiece {
    std::size_t length = 0;  // bytes read; fewer than asked when the file shrank
    // A place in the piece guessed to lie between tags (npos: none found),
    // the scan of the piece from there and the place between tags it reached.
    std::size_t start = std::string_view::npos;
    std::size_t reached = 0;
    HighestIDs ids;
};

// After the first ">" at or after from that ends a line or meets the next
// tag: most often the end of a tag.
std::size_t GuessPlaceBetweenTags(std::string_view text, std::size_t from) {
    for (std::size_t at = text.find('>', from); at != std::string_view::npos && at + 1 < text.size();
         at = text.find('>', at + 1)) {
        const char next = text[at + 1];
        if (next == '\r' || next == '\n' || next == '<') return at + 1;
    }
    return std::string_view::npos;
}

// The scan carried on over one more piece (text ends with it): the piece's
// own scan counts when the scan so far reaches its start as a place between
// tags; otherwise the piece is scanned again from where the scan stands.
void JoinScan(std::string_view text, const LoadedPiece& piece, ScanState& scan) {
    if (piece.start != std::string_view::npos) {
        const std::size_t at = ScanFrom(text.substr(0, piece.start), scan.place, scan.ids);
        if (at == piece.start) {
            TakeHigher(scan.ids, piece.ids);
            scan.place = piece.reached;
            return;
        }
        scan.place = at;
    }
    scan.place = ScanFrom(text, scan.place, scan.ids);
}

// A large file read on workers, a piece each, into a buffer sized once; each
// worker scans its piece for the highest identifiers as well, so that they
// are known as soon as the file is read. The pieces are taken in order: the
// caller hears of the bytes read as from a read in turn, and a failure is
// the first piece's that failed. A file that shrank is read up to where it
// ended; the position is past the bytes read. False (nothing read) for a
// small file or when no worker can be had.
bool LoadInPieces(FileStream& file, std::size_t size, const std::function<void(std::int64_t)>& onRead,
                  std::string& bytes, std::optional<ScanState>& scan) {
    const std::size_t count = (size + kLoadPiece - 1) / kLoadPiece;
    const int workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(HardwareThreads()), count));
    if (count < 2 || workers < 2) return false;
    bytes.reserve(size);
    AdviseLargePages(bytes.data(), size);
    char* const data = bytes.data();
    std::unique_ptr<TOrderedWork<LoadedPiece>> work;
    try {
        // The fresh pages first, on the workers, which share their zeroing;
        // the buffer is sized over them once they are all there.
        TOrderedWork<bool> backing(static_cast<int>(count), workers, [data, size](int index, bool&) {
            const std::size_t begin = static_cast<std::size_t>(index) * kLoadPiece;
            BackPages(data + begin, std::min(kLoadPiece, size - begin));
        });
        for (std::size_t k = 0; k < count; ++k) {
            std::exception_ptr error;
            backing.Next(error);
        }
    } catch (const Error&) {
        // No worker to be had: the pages come as the buffer is sized.
    }
    bytes.resize(size);
    try {
        work = std::make_unique<TOrderedWork<LoadedPiece>>(
            static_cast<int>(count), workers, [&file, data, size](int index, LoadedPiece& piece) {
                const std::size_t begin = static_cast<std::size_t>(index) * kLoadPiece;
                const std::size_t want = std::min(kLoadPiece, size - begin);
                piece = LoadedPiece();
                piece.length = file.ReadAt(static_cast<std::int64_t>(begin), data + begin, want);
                if (piece.length < want) return;
                const std::string_view text(data, begin + want);
                piece.start = index == 0 ? 0 : GuessPlaceBetweenTags(text, begin);
                if (piece.start != std::string_view::npos) piece.reached = ScanFrom(text, piece.start, piece.ids);
            });
    } catch (const Error&) {
        return false;
    }
    scan.emplace();
    std::size_t done = 0;
    for (std::size_t k = 0; k < count; ++k) {
        std::exception_ptr error;
        const LoadedPiece& piece = work->Next(error);
        if (error) std::rethrow_exception(error);
        const std::size_t begin = k * kLoadPiece;
        done = begin + piece.length;
        if (onRead) onRead(static_cast<std::int64_t>(done));
        if (done < std::min(begin + kLoadPiece, size)) break;
        JoinScan(std::string_view(data, done), piece, *scan);
    }
    work.reset();
    bytes.resize(done);
    file.Seek(static_cast<std::int64_t>(done), SeekOrigin::Begin);
    return true;
}

}  // namespace

StandInHost::~StandInHost() {
    FinishScan();
    Uninstall();
}

void StandInHost::LoadSceneFile(const std::string& fileName, const std::function<void(std::int64_t)>& onRead) {
    FileStream file(fileName, FileMode::OpenRead, ShareMode::DenyWrite);
    // Refused before a byte is read, rather than after reading it all only
    // to fail in the size query.
    const std::int64_t size = file.Size();
    if (size > kMaxAnswer) RaiseTooLarge("The scene file " + fileName);
    std::string bytes;
    std::optional<ScanState> scan;
    if (!LoadInPieces(file, static_cast<std::size_t>(size), onRead, bytes, scan)) {
        bytes.clear();
        LoadInTurn(file, static_cast<std::size_t>(size), onRead, bytes);
    }
    // A pipe (the packager given "<(generate)") has no size, and a file may
    // grow while it is read: on to the end.
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        const std::size_t n = file.Read(chunk.data(), chunk.size());
        if (n == 0) break;
        if (static_cast<std::int64_t>(bytes.size() + n) > kMaxAnswer) RaiseTooLarge("The scene file " + fileName);
        bytes.append(chunk.data(), n);
        if (onRead) onRead(static_cast<std::int64_t>(bytes.size()));
    }
    if (!scan) return SetSceneAnswer(std::move(bytes));
    // The scan goes on from the last place it knows to the end of what was read.
    ScanFrom(bytes, scan->place, scan->ids);
    FinishScan();
    scene_ = std::move(bytes);
    sceneHighest_ = scan->ids;
}

void StandInHost::SetSceneAnswer(std::string bytes) {
    if (static_cast<std::uint64_t>(bytes.size()) > static_cast<std::uint64_t>(kMaxAnswer))
        RaiseTooLarge("The scene answer");
    FinishScan();
    scene_ = std::move(bytes);
    sceneHighest_.reset();
    if (scene_.size() >= kScanOnWorker) StartScan();
}

void StandInHost::StartScan() {
    // The scene stays unchanged while the worker reads it: every change of
    // scene_ waits for the scan first.
    try {
        scan_ = std::make_unique<TThread>([this] { scanned_ = ScanHighestIDs(scene_, HardwareThreads()); });
    } catch (const Error&) {
        // No thread to be had (a small address space): scanned when asked.
    }
}

void StandInHost::FinishScan() const {
    if (!scan_) return;
    scan_.reset();
    sceneHighest_ = scanned_;
}

HighestIDs StandInHost::GetHighestIDs() const {
    if (highest_) return *highest_;
    FinishScan();
    if (!sceneHighest_) sceneHighest_ = ScanHighestIDs(scene_);
    return *sceneHighest_;
}

void StandInHost::FailOnCall(int call, std::int32_t code) {
    failCall_ = call;
    failCode_ = code;
    // Counting restarts here, so FailOnCall(2, 5) lets the next call through and answers the one
    // after it with 5. A call of 0 turns the failure off, since the count is already 1 at the
    // first comparison.
    callCount_ = 0;
}

std::string StandInHost::AnswerFor(const std::string& request) const {
    std::string scratch;
    return AnswerRef(request, scratch);
}

// The reference returned points at scene_ or at scratch, so it is good only while the caller's
// scratch lives and scene_ is unchanged.
const std::string& StandInHost::AnswerRef(const std::string& request, std::string& scratch) const {
    scratch.clear();
    TXMLStringReader reader(Trim(request));
    std::unique_ptr<TXMLNode> root = reader.GetRootNode();
    if (!root) return scratch;

    // The whole request is searched first: one scene element with subset "all" makes the answer
    // the raw scene, and other elements beside it, such as installdirectory, are ignored.
    for (int i = 0; i < root->ChildCount(); ++i) {
        const TXMLNode* child = root->Child(i);
        if (IsSceneKind(child->Name()) && child->HasProperty("subset") &&
            child->GetProperty("subset") == "all")
            return scene_;
    }

    std::string body;
    for (int i = 0; i < root->ChildCount(); ++i) {
        const TXMLNode* child = root->Child(i);
        const std::string& name = child->Name();
        if (name == "installdirectory") {
            body += "  <installdirectory>" + EscapeText(installDirectory_) + "</installdirectory>\r\n";
        } else if (IsSceneKind(name)) {
            // Reached by scene elements with another subset or with none at all. Lights with the
            // ids 4 and 12 in the scene give highestID="12".
            HighestIDs ids = GetHighestIDs();
            std::int32_t value = name == "materials"    ? ids.Materials
                                 : name == "primitives" ? ids.Primitives
                                                        : ids.Lights;
            body += "  <" + name + " highestID=\"" + IntToStr(value) + "\" />\r\n";
        }
    }
    // When no element is recognised the answer stays empty, without an answer element around
    // nothing.
    if (!body.empty()) scratch = "<answer>\r\n" + body + "</answer>";
    return scratch;
}

std::int32_t StandInHost::Answer(HostRequest& request) {
    HostCallRecord record;
    record.Kind = request.Kind;
    record.RequestText = request.RequestText ? request.RequestText : "";
    record.AnswerSize = request.AnswerSize;
    record.AnswerNull = request.Answer == nullptr;
    calls_.push_back(record);

    ++callCount_;
    if (callCount_ == failCall_) return failCode_;

    std::string scratch;
    const std::string& answer = AnswerRef(calls_.back().RequestText, scratch);
    if (request.Kind == kHostSizeQuery) {
        std::int64_t size = static_cast<std::int64_t>(answer.size()) + overReport_;
        if (size > std::numeric_limits<std::int32_t>::max())
            throw Error("The answer is too large for the host link.");
        request.AnswerSize = static_cast<std::int32_t>(size);
        return 0;
    }
    if (request.Kind == kHostFetch) {
        // Never past the buffer the plug-in announced, whatever the answer holds.
        std::size_t room = request.AnswerSize > 0 ? static_cast<std::size_t>(request.AnswerSize) : 0;
        std::size_t count = std::min(answer.size(), room);
        // HandOverScene's fetch has no buffer to copy into: the scene moves below.
        if (request.Answer != nullptr && count > 0 && fetchInto_ == nullptr)
            std::memcpy(request.Answer, answer.data(), count);
        if (handOverScene_ && &answer == &scene_) {
            // What the scene's highest identifiers are is known before the
            // copy goes, and no scan reads it any more.
            FinishScan();
            GetHighestIDs();
            if (fetchInto_ != nullptr) {
                *fetchInto_ = std::move(scene_);
                fetchInto_ = nullptr;
            }
            std::string().swap(scene_);
        }
        return 0;
    }
    throw Error(Format("Unknown request kind %d.", request.Kind));
}

std::int32_t StandInHost::AnswerSafely(HostRequest& request) noexcept {
    // Nothing may unwind into the caller: on Windows it sits behind a DLL
    // boundary and a stdcall frame.
    try {
        return Answer(request);
    } catch (const std::exception& e) {
        lastError_ = e.what();
    } catch (...) {
        lastError_ = "Unknown failure.";
    }
    return -1;
}

std::string StandInHost::Send(const std::string& request) {
    std::string scratch;
    if (handOverScene_ && overReport_ == 0 && !scene_.empty() && &AnswerRef(request, scratch) == &scene_)
        return HandOverScene(request);
    return ExchangeWithHost([this](HostRequest& record) { return AnswerSafely(record); }, request);
}

std::string StandInHost::HandOverScene(const std::string& request) {
    // The host sees its own copy of the request, as through the protocol.
    std::string text = request;
    HostRequest record{};
    record.Kind = kHostSizeQuery;
    record.RequestText = text.data();
    std::int32_t result = AnswerSafely(record);
    if (result != 0) throw Error(Format("Vorna callback returned error code %d", result));

    std::string answer;
    char unused = 0;  // a fetch never sees a null buffer
    record.Kind = kHostFetch;
    record.Answer = &unused;
    fetchInto_ = &answer;
    result = AnswerSafely(record);
    fetchInto_ = nullptr;
    if (result != 0) throw Error(Format("Vorna callback returned error code %d", result));
    return answer;
}

std::int32_t QUARVEL_STDCALL StandInHost::Callback(HostRequest* request) {
    StandInHost* host = g_currentHost;
    if (host == nullptr || request == nullptr) return -1;
    return host->AnswerSafely(*request);
}

void StandInHost::Install() { g_currentHost = this; }

void StandInHost::Uninstall() {
    if (g_currentHost == this) g_currentHost = nullptr;
}

StandInHost* StandInHost::Current() { return g_currentHost; }

// The initialiser saves the old pointer before Install overwrites it. Nested scopes must end in
// reverse order, and the previous host must outlive the scope, because the destructor puts it back
// unchecked.
ScopedHostInstall::ScopedHostInstall(StandInHost& host) : previousHost_(g_currentHost) { host.Install(); }

ScopedHostInstall::~ScopedHostInstall() { g_currentHost = previousHost_; }

namespace {

std::size_t ScanFrom(std::string_view text, std::size_t begin, HighestIDs& ids) {
    const std::size_t n = text.size();
    std::size_t i = begin;
    std::size_t lt = n;  // where the current construct starts
    bool whole = true;
    auto skipPast = [&](std::string_view terminator) {
        const std::size_t at = text.find(terminator, i);
        whole = whole && at != std::string_view::npos;
        i = at == std::string_view::npos ? n : at + terminator.size();
    };
    while (i < n && whole) {
        lt = text.find('<', i);
        if (lt == std::string_view::npos) break;
        i = lt + 1;
        if (i < n && text[i] == '!') {
            if (text.compare(lt, 4, "<!--") == 0) {
                skipPast("-->");
            } else if (text.compare(lt, 9, "<![CDATA[") == 0) {
                skipPast("]]>");
            } else {
                skipPast(">");
            }
            continue;
        }
        if (i < n && (text[i] == '?' || text[i] == '/')) { skipPast(">"); continue; }

        std::size_t nameStart = i;
        while (i < n && !IsBlank(text[i]) && text[i] != '/' && text[i] != '>') ++i;
        const std::string_view name = text.substr(nameStart, i - nameStart);
        std::int32_t* target = SameText(name, "material")    ? &ids.Materials
                               : SameText(name, "primitive") ? &ids.Primitives
                               : SameText(name, "light")     ? &ids.Lights
                                                             : nullptr;
        // Attributes: quoted values may hold ">", so they are walked, not
        // searched. Of other elements only the tag's end matters, and a
        // value is quoted only where "=" comes first.
        while (target == nullptr && i < n && text[i] != '>') {
            if (text[i++] != '=') continue;
            while (i < n && IsBlank(text[i])) ++i;
            if (i >= n || (text[i] != '"' && text[i] != '\'')) continue;
            // Values are short: a loop finds their end sooner than a search.
            const char quote = text[i++];
            while (i < n && text[i] != quote) ++i;
            if (i < n) ++i;
        }
        while (i < n && text[i] != '>') {
            if (IsBlank(text[i]) || text[i] == '/') { ++i; continue; }
            std::size_t attrStart = i;
            while (i < n && !IsBlank(text[i]) && text[i] != '=' && text[i] != '>' && text[i] != '/') ++i;
            const std::string_view attr = text.substr(attrStart, i - attrStart);
            while (i < n && IsBlank(text[i])) ++i;
            if (i >= n || text[i] != '=') continue;
            ++i;
            while (i < n && IsBlank(text[i])) ++i;
            if (i >= n || (text[i] != '"' && text[i] != '\'')) continue;
            char quote = text[i++];
            std::size_t valueStart = i;
            std::size_t close = text.find(quote, i);
            if (close == std::string_view::npos) {  // cut short: the value never ends
                i = n;
                break;
            }
            i = close + 1;
            if (target == nullptr || !SameText(attr, "id")) continue;
            const std::string_view value = text.substr(valueStart, close - valueStart);
            std::int32_t id = 0;
            if (AllDigits(value) && TryStrToInt(value, id)) *target = std::max(*target, id);
        }
        if (i < n) {
            ++i;
        } else {
            whole = false;  // the tag's ">" lies beyond
        }
    }
    return whole ? n : lt;
}

void TakeHigher(HighestIDs& ids, const HighestIDs& other) {
    ids.Materials = std::max(ids.Materials, other.Materials);
    ids.Primitives = std::max(ids.Primitives, other.Primitives);
    ids.Lights = std::max(ids.Lights, other.Lights);
}

struct PieceIDs {
    HighestIDs ids;
    bool whole = false;
};

}  // namespace

HighestIDs ScanHighestIDs(const std::string& text) {
    HighestIDs ids;
    ScanFrom(text, 0, ids);
    return ids;
}

HighestIDs ScanHighestIDs(const std::string& text, int workers, std::size_t piece_bytes) {
    // A piece that a tag or comment crosses is scanned again from its start
    // to the text's end: the start is a place between tags, as the piece
    // before it ended on one. The highest of all is the same in any order.
    if (piece_bytes == 0) piece_bytes = std::max<std::size_t>(1u << 20, text.size() / 64);
    const std::vector<std::size_t> cuts = CutAfterTags(text, piece_bytes);
    const int count = static_cast<int>(cuts.size() - 1);
    if (workers < 2 || count < 2) return ScanHighestIDs(text);
    const std::string_view all(text);
    std::unique_ptr<TOrderedWork<PieceIDs>> work;
    try {
        work = std::make_unique<TOrderedWork<PieceIDs>>(count, workers, [&cuts, all](int index, PieceIDs& piece) {
            const auto k = static_cast<std::size_t>(index);
            piece.ids = HighestIDs();
            piece.whole = ScanFrom(all.substr(0, cuts[k + 1]), cuts[k], piece.ids) == cuts[k + 1];
        });
    } catch (const Error&) {
        return ScanHighestIDs(text);
    }
    HighestIDs ids;
    for (int i = 0; i < count; ++i) {
        std::exception_ptr error;
        const PieceIDs& piece = work->Next(error);
        if (!error) TakeHigher(ids, piece.ids);
        if (error || !piece.whole) {
            HighestIDs rest;
            ScanFrom(all, cuts[static_cast<std::size_t>(i)], rest);
            TakeHigher(ids, rest);
            break;
        }
    }
    return ids;
}

}  // namespace quarvel
