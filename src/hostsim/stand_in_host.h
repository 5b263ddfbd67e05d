// A stand-in for the host, backed by files: it answers the host link's
// requests in-process, the way the editor answers them, so that the packager,
// the tests and the Windows test host can drive the plug-in's code without it.
//
// It answers the three requests the plug-in sends:
//   <installdirectory />                    -> the directory it was given
//   materials/primitives/lights subset=all  -> the bytes of a scene answer file
//   primitives/materials/lights subset=none -> highestID per kind, given
//                                              explicitly or the highest decimal
//                                              id of that kind in the scene
// and can be told to misbehave (an error code on the Nth call, a reported size
// larger than what it writes). It records every call it receives.
//
// It is a host link itself (Send runs the two-call protocol against it in
// process), and it can answer through the plain callback the host protocol
// uses, for a plug-in library loaded by a stand-in editor.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include "host/host_link.h"
#include "platform/threads.h"

namespace quarvel {

struct HostCallRecord {
    std::int32_t Kind = 0;
    std::string RequestText;
    std::int32_t AnswerSize = 0;  // as found on entry
    bool AnswerNull = false;      // whether Answer was null on entry
};

struct HighestIDs {
    std::int32_t Materials = 0;
    std::int32_t Primitives = 0;
    std::int32_t Lights = 0;
};

class StandInHost : public THostLink {
public:
    StandInHost() = default;
    ~StandInHost() override;
    StandInHost(const StandInHost&) = delete;
    StandInHost& operator=(const StandInHost&) = delete;

    void SetInstallDirectory(std::string directory) { installDirectory_ = std::move(directory); }
    // Reads the whole file now, to its end (it may be a pipe); the platform's
    // errors when it cannot. Answers over 2 GB - 1 byte cannot be reported
    // to the plug-in: both refuse them, a file before reading it. onRead,
    // when set, hears the bytes read so far every few megabytes (and may
    // throw to stop). A large file is read on workers, which find the
    // scene's highest identifiers as they go.
    void LoadSceneFile(const std::string& fileName, const std::function<void(std::int64_t)>& onRead = {});
    void SetSceneAnswer(std::string bytes);
    const std::string& SceneAnswer() const { return scene_; }

    // The scene answer goes to the plug-in once, as from a host that composes
    // it for the request: once it has been fetched the host lets its copy go,
    // and a later scene request answers an empty text. (The scene's highest
    // identifiers are taken from it first.) Off by default. Through Send the
    // text itself moves to the caller, without a copy (unless the size query
    // is told to over-report), after the same two recorded calls.
    void SetHandOverScene(bool handOver) { handOverScene_ = handOver; }

    // Explicit highest identifiers; without them they come from the scene.
    void SetHighestIDs(const HighestIDs& ids) { highest_ = ids; }
    HighestIDs GetHighestIDs() const;

    // Misbehaviour: the call-th call from now on (counting from 1, size
    // queries and fetches alike) returns `code` and does nothing else.
    void FailOnCall(int call, std::int32_t code);
    // The size query reports `extra` bytes more than the fetch writes.
    void SetOverReport(std::int32_t extra) { overReport_ = extra; }

    const std::vector<HostCallRecord>& Calls() const { return calls_; }
    void ClearCalls() { calls_.clear(); }
    // The message of the last internal failure (answered with error code -1).
    const std::string& LastError() const { return lastError_; }

    // The answer this host gives to a request text.
    std::string AnswerFor(const std::string& request) const;

    // The protocol's two calls, answered by this host (recorded, and failing
    // as told, exactly as through Callback).
    std::string Send(const std::string& request) override;

    // The callback: answers for the current host; -1 when there is none.
    static std::int32_t QUARVEL_STDCALL Callback(HostRequest* request);

    // Makes this the host that Callback answers for; Uninstall undoes it when
    // this host is still current.
    void Install();
    void Uninstall();
    static StandInHost* Current();

private:
    // The scene handed over by moving it: the two calls of the protocol as
    // ExchangeWithHost makes them, the fetch taking the text instead of
    // copying it.
    std::string HandOverScene(const std::string& request);
    // A large scene's highest identifiers are scanned for on a worker from the
    // moment it is set; the first question waits for them.
    void StartScan();
    void FinishScan() const;
    std::int32_t Answer(HostRequest& request);
    // Answer, with every failure turned into -1 and kept in lastError_.
    std::int32_t AnswerSafely(HostRequest& request) noexcept;
    // The answer to request: the scene itself (no copy of a large answer) or
    // the text composed in scratch.
    const std::string& AnswerRef(const std::string& request, std::string& scratch) const;

    std::string installDirectory_;
    std::string scene_;
    std::optional<HighestIDs> highest_;
    mutable std::optional<HighestIDs> sceneHighest_;
    mutable std::unique_ptr<TThread> scan_;  // writes scanned_ while it runs
    HighestIDs scanned_;
    std::string* fetchInto_ = nullptr;  // where a fetch of the scene moves it, during HandOverScene
    int failCall_ = 0;
    std::int32_t failCode_ = 0;
    std::int32_t overReport_ = 0;
    bool handOverScene_ = false;
    int callCount_ = 0;
    std::vector<HostCallRecord> calls_;
    std::string lastError_;
};

// Installs a host for a scope and puts back whatever was current before.
class ScopedHostInstall {
public:
    explicit ScopedHostInstall(StandInHost& host);
    ~ScopedHostInstall();
    ScopedHostInstall(const ScopedHostInstall&) = delete;
    ScopedHostInstall& operator=(const ScopedHostInstall&) = delete;

private:
    StandInHost* previousHost_;
};

// The highest decimal `id` of the elements named material, primitive and
// light in an XML text (0 for a kind without one). A light scan of the tags,
// so that a large scene costs no tree.
HighestIDs ScanHighestIDs(const std::string& text);
// The same scan in pieces on workers (of piece_bytes; 0: a 64th of the
// text, at least 1 MB).
HighestIDs ScanHighestIDs(const std::string& text, int workers, std::size_t piece_bytes = 0);

}  // namespace quarvel
