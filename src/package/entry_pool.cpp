/*
 * Runs a fixed list of jobs on worker threads and hands their results to one consumer in list
 * order. Work claims the next index under the mutex, runs the job unlocked and stores the result
 * in that index's slot; Take waits for its slot, empties it and gives back its share of the
 * budget. Both sides wait on one condition variable, so notifications go to all waiters.
 */
#include "package/entry_pool.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace quarvel {

namespace {

// How often a writer that waits for a result calls its beat.
constexpr int kBeatMilliseconds = 20;

std::int64_t HeldBytes(const TEntryResult& result) {
    return result.Entry.Data != nullptr ? static_cast<std::int64_t>(result.Entry.CompressedSize) : 0;
}

}  // namespace

TEntryPool::TEntryPool(int workers, std::int64_t budget, std::vector<TJob> jobs)
    : jobs_(std::move(jobs)), budget_(budget), results_(jobs_.size()) {
    // With 8 workers and 3 jobs, 3 threads start; a count of zero or less still gives one, and an
    // empty list none.
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), jobs_.size());
    workers_.reserve(count);  // a thread started is always kept, to be joined
    for (std::size_t i = 0; i < count; ++i) {
        try {
            workers_.push_back(std::make_unique<TThread>([this] { Work(); }));
        } catch (...) {
            // A process short of threads (or of address space for their
            // stacks) goes on with those it has.
            if (!workers_.empty()) break;
            throw;
        }
    }
}

TEntryPool::~TEntryPool() {
    Cancel();
    workers_.clear();  // joins
}

void TEntryPool::Cancel() {
    cancelled_ = true;
    {
        TLock lock(mutex_);
        // Set under the mutex so that a worker between testing its condition and falling asleep
        // cannot miss it.
        stopping_ = true;
    }
    changed_.NotifyAll();
}

void TEntryPool::Work() {
    for (;;) {
        std::size_t index = 0;
        {
            TLock lock(mutex_);
            changed_.Wait(lock, [this] {
                // Jobs still running are not counted: with a budget of 100 and 90 bytes waiting,
                // two workers may both start, and 40 bytes from each bring the total to 170.
                return stopping_ || next_ >= jobs_.size() || next_ == taken_ || waitingBytes_ <= budget_;
            });
            if (stopping_ || next_ >= jobs_.size()) return;
            index = next_++;
        }
        TEntryResult result;
        try {
            result.Entry = jobs_[index](cancelled_);
        } catch (...) {
            result.Failure = std::current_exception();
        }
        // The job is done with: what it captured goes now, on this thread.
        jobs_[index] = nullptr;
        {
            TLock lock(mutex_);
            waitingBytes_ += HeldBytes(result);
            peakWaitingBytes_ = std::max(peakWaitingBytes_, waitingBytes_);
            results_[index] = std::move(result);
        }
        changed_.NotifyAll();
    }
}

TEntryResult TEntryPool::Take(std::size_t index, const std::function<void()>& beat) {
    for (;;) {
        {
            TLock lock(mutex_);
            if (index != taken_ || index >= results_.size()) throw std::logic_error("entries taken out of order");
            if (!results_[index]) {
                if (!beat) {
                    changed_.Wait(lock, [&] { return results_[index].has_value(); });
                } else {
                    changed_.WaitFor(lock, kBeatMilliseconds);
                }
            }
            if (results_[index]) {
                TEntryResult result = std::move(*results_[index]);
                results_[index].reset();
                waitingBytes_ -= HeldBytes(result);
                ++taken_;
                changed_.NotifyAll();
                return result;
            }
        }
        // Called with the mutex released, so workers can go on storing results meanwhile. With an
        // empty beat this is not reached, since the wait above then ends only once the result is
        // there.
        beat();
    }
}

std::int64_t TEntryPool::PeakWaitingBytes() {
    TLock lock(mutex_);
    return peakWaitingBytes_;
}

}  // namespace quarvel
