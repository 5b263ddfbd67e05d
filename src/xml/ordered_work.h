// Jobs made on workers and taken in order: the parallel reading and writing
// of a document cut it into pieces that workers prepare while one thread joins
// them, piece by piece, in document order, so that what comes out is exactly
// what one thread alone makes.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/threads.h"

namespace quarvel {

// Runs make(i, result) for i = 0, 1, ... count - 1 on `workers` threads of
// its own; Next hands the results over in order of i, on the caller's thread.
// At most two results a worker wait at once: a worker that runs ahead waits
// for Next. A result's object is reused from job to job (make finds it as an
// earlier job left it, so that its memory serves again); an exception of make
// comes with its result instead of passing on. Destroying the work (after all
// the results, or before, on a failure of the caller) stops the workers after
// their current job and joins them. When not every thread can be started the
// work runs on those that did; when none can, the constructor fails with the
// Error of the first.
template <typename Result>
class TOrderedWork {
public:
    using Make = std::function<void(int index, Result& result)>;

    TOrderedWork(int count, int workers, Make make)
        : count_(count), window_(2 * workers), make_(std::move(make)), slots_(static_cast<std::size_t>(window_)) {
        try {
            for (int i = 0; i < workers; ++i) threads_.push_back(std::make_unique<TThread>([this] { Work(); }));
        } catch (...) {
            if (!threads_.empty()) return;
            Stop();
            throw;
        }
    }
    ~TOrderedWork() { Stop(); }
    TOrderedWork(const TOrderedWork&) = delete;
    TOrderedWork& operator=(const TOrderedWork&) = delete;

    // The result of the next job (waiting for it), valid until the next call;
    // error is the exception its make raised, or null. At most count calls.
    Result& Next(std::exception_ptr& error) {
        TLock lock(mutex_);
        if (released_ < taken_) {
            // The previous result is done with: its slot may take a new job.
            Slot& previous = SlotOf(released_++);
            previous.ready = false;
            previous.error = nullptr;
            changed_.NotifyAll();
        }
        Slot& slot = SlotOf(taken_);
        changed_.Wait(lock, [&] { return slot.ready; });
        ++taken_;
        error = slot.error;
        return slot.result;
    }

private:
    struct Slot {
        Result result{};
        std::exception_ptr error;
        bool ready = false;
    };

    Slot& SlotOf(int index) { return slots_[static_cast<std::size_t>(index % window_)]; }

    void Work() {
        for (;;) {
            int index;
            {
                TLock lock(mutex_);
                // A job's slot is free once the job window_ before it has been let go.
                changed_.Wait(lock, [&] { return stop_ || next_ >= count_ || next_ < released_ + window_; });
                if (stop_ || next_ >= count_) return;
                index = next_++;
            }
            Slot& slot = SlotOf(index);
            try {
                make_(index, slot.result);
            } catch (...) {
                slot.error = std::current_exception();
            }
            TLock lock(mutex_);
            slot.ready = true;
            changed_.NotifyAll();
        }
    }

    void Stop() {
        {
            TLock lock(mutex_);
            stop_ = true;
            changed_.NotifyAll();
        }
        threads_.clear();
    }

    const int count_;
    const int window_;
    const Make make_;
    std::vector<Slot> slots_;
    TMutex mutex_;
    TCondition changed_;
    int next_ = 0;   // the next job a worker takes
    int taken_ = 0;     // results handed over by Next
    int released_ = 0;  // of them, those let go again (all but the last)
    bool stop_ = false;
    std::vector<std::unique_ptr<TThread>> threads_;
};

}  // namespace quarvel
