#include "platform/pipe_stream.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/error.h"

namespace quarvel {

// The ring is written and read outside the lock. Under the lock the writer
// first claims the slots it is about to fill (reserved_): they hold bytes the
// reader has passed, which a reader that goes back must then take from the
// spill, since it reads from the ring only bytes at or above reserved_ minus
// the capacity. The reader only copies bytes below written_, and the writer
// never claims a slot of a byte at or above the reader's position, so the two
// never touch the same slot at once; the lock orders each copy before the
// count that makes it visible to the other side.

TPipeStream::TPipeStream(std::size_t capacity, Stream* spill)
    : capacity_(std::max<std::size_t>(capacity, 1)),
      ring_(std::make_unique_for_overwrite<std::uint8_t[]>(capacity_)),
      spill_(spill) {}

TPipeStream::~TPipeStream() = default;

void TPipeStream::SetWriterWait(std::function<void()> beat, int intervalMilliseconds) {
    beat_ = std::move(beat);
    beatInterval_ = std::max(intervalMilliseconds, 1);
}

std::size_t TPipeStream::Write(const void* buffer, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    const auto capacity = static_cast<std::int64_t>(capacity_);
    std::size_t done = 0;
    while (done < count) {
        std::size_t n = 0;
        std::int64_t at = 0;
        bool beat = false;
        {
            TLock lock(mutex_);
            if (readerAbandoned_) return count;
            const std::int64_t unread = written_ - std::min(position_, written_);
            const std::int64_t room = capacity - unread;
            if (room > 0) {
                n = static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(count - done)));
                at = written_;
                reserved_ = at + static_cast<std::int64_t>(n);
            } else if (!beat_) {
                changed_.Wait(lock);
            } else {
                beat = !changed_.WaitFor(lock, beatInterval_);
            }
        }
        if (beat) beat_();
        if (n == 0) continue;

        if (spill_ != nullptr) {
            TLock lock(spillMutex_);
            spill_->SetPosition(at);
            spill_->WriteBuffer(bytes + done, n);
        }
        const std::size_t slot = static_cast<std::size_t>(at % capacity);
        const std::size_t first = std::min(n, capacity_ - slot);
        std::memcpy(ring_.get() + slot, bytes + done, first);
        if (first < n) std::memcpy(ring_.get(), bytes + done + first, n - first);
        {
            TLock lock(mutex_);
            written_ = reserved_;
        }
        changed_.NotifyAll();
        done += n;
    }
    return count;
}

void TPipeStream::SetFlag(bool& flag) {
    {
        TLock lock(mutex_);
        flag = true;
    }
    changed_.NotifyAll();
}

void TPipeStream::CloseWriting() { SetFlag(closed_); }

void TPipeStream::AbandonWriting() { SetFlag(writerAbandoned_); }

void TPipeStream::AbandonReading() { SetFlag(readerAbandoned_); }

bool TPipeStream::ReaderAbandoned() {
    TLock lock(mutex_);
    return readerAbandoned_;
}

void TPipeStream::CopyOut(std::uint8_t* out, std::int64_t from, std::size_t count) const {
    const std::size_t slot = static_cast<std::size_t>(from % static_cast<std::int64_t>(capacity_));
    const std::size_t first = std::min(count, capacity_ - slot);
    std::memcpy(out, ring_.get() + slot, first);
    if (first < count) std::memcpy(out + first, ring_.get(), count - first);
}

void TPipeStream::ReadSpill(std::uint8_t* out, std::int64_t from, std::size_t count) {
    if (spill_ == nullptr) throw Error("The pipe no longer holds the bytes at " + std::to_string(from));
    TLock lock(spillMutex_);
    spill_->SetPosition(from);
    spill_->ReadBuffer(out, count);
}

std::size_t TPipeStream::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    const auto capacity = static_cast<std::int64_t>(capacity_);
    std::size_t done = 0;
    while (done < count) {
        std::int64_t at = 0;
        std::int64_t written = 0;
        std::int64_t heldFrom = 0;
        {
            TLock lock(mutex_);
            changed_.Wait(lock, [this] { return writerAbandoned_ || closed_ || written_ > position_; });
            if (writerAbandoned_) throw Error("The pipe's writer stopped before its end");
            if (position_ >= written_) break;
            at = position_;
            written = written_;
            // The slots the writer has claimed no longer hold what they held.
            heldFrom = reserved_ - capacity;
        }
        std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(written - at, static_cast<std::int64_t>(count - done)));
        if (at >= heldFrom) {
            CopyOut(out + done, at, n);
        } else {
            n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(n), heldFrom - at));
            ReadSpill(out + done, at, n);
        }
        {
            TLock lock(mutex_);
            position_ = at + static_cast<std::int64_t>(n);
        }
        changed_.NotifyAll();
        done += n;
    }
    return done;
}

std::int64_t TPipeStream::Seek(std::int64_t offset, SeekOrigin origin) {
    std::int64_t position = 0;
    {
        TLock lock(mutex_);
        const std::int64_t base = origin == SeekOrigin::Begin ? 0 : origin == SeekOrigin::Current ? position_ : written_;
        position = std::max<std::int64_t>(base + offset, 0);
        if (position == position_) return position;
        position_ = position;
    }
    changed_.NotifyAll();
    return position;
}

std::int64_t TPipeStream::Size() {
    TLock lock(mutex_);
    return written_;
}

}  // namespace quarvel
