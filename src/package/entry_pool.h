// Compresses a package's entries on worker threads ahead of the archive
// writer, which takes the results one by one, in package order, on its own
// thread.
//
// Workers take the jobs in order. Results wait for their turn; a worker
// starts a job only while the results waiting hold at most the budget (in
// compressed bytes, wherever the paged stores keep them), or when its job is
// the very next the writer takes, so the writer never waits for a job nobody
// runs. The results waiting thus stay under the budget plus what each worker
// holds for the entry it is on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/threads.h"
#include "zip/entry_compression.h"

namespace quarvel {

// What a job gives: the compressed entry, or the failure that came before
// there was one (a texture that would not open), raised at its turn.
struct TEntryResult {
    TCompressedEntry Entry;
    std::exception_ptr Failure;
};

class TEntryPool {
public:
    // Runs on a worker. Long jobs look at cancelled now and then and stop
    // early when it is set: their result is not wanted any more.
    using TJob = std::function<TCompressedEntry(const std::atomic<bool>& cancelled)>;

    // Starts the workers, at most one per job; when the system refuses
    // some, those started do the work, and when it refuses the first, its
    // error is raised.
    TEntryPool(int workers, std::int64_t budget, std::vector<TJob> jobs);
    // Cancels: jobs not started are dropped, running ones are asked to stop,
    // and every worker is joined.
    ~TEntryPool();
    TEntryPool(const TEntryPool&) = delete;
    TEntryPool& operator=(const TEntryPool&) = delete;

    // The result of the next job in order (index says which, as a check of
    // the caller's count); waits for it, calling beat every few tens of
    // milliseconds on this thread while it waits. What beat raises leaves here.
    TEntryResult Take(std::size_t index, const std::function<void()>& beat);

    // The most the results waiting have held at once (a figure for tests).
    std::int64_t PeakWaitingBytes();

private:
    void Work();
    void Cancel();

    std::vector<TJob> jobs_;
    const std::int64_t budget_;
    std::atomic<bool> cancelled_{false};

    TMutex mutex_;
    TCondition changed_;
    std::size_t next_ = 0;   // the next job a worker takes
    std::size_t taken_ = 0;  // the next result the writer takes
    std::vector<std::optional<TEntryResult>> results_;
    std::int64_t waitingBytes_ = 0;
    std::int64_t peakWaitingBytes_ = 0;
    bool stopping_ = false;

    std::vector<std::unique_ptr<TThread>> workers_;
};

}  // namespace quarvel
