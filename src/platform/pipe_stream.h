// A bounded pipe from one thread that writes a stream to another that reads
// it, so that a large text can be consumed while it is produced without ever
// being held whole.
//
// The pipe holds the last `capacity` bytes written in memory, and the writer
// waits while none of them may be dropped: bytes the reader has not read yet
// are never overwritten. A reader may also go back: positions still held are
// read from memory, older ones from the spill, a stream (kept by the caller)
// that receives a copy of every byte as it is written. Without a spill, going
// back past what is held is an error.
//
// Either side may stop early. A writer that fails abandons the pipe: the
// reader's next read raises. A reader that fails abandons it too: from then on
// the pipe takes the writer's bytes and drops them, so that the writer runs on
// to its end or to a failure of its own, whichever comes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/stream.h"
#include "platform/threads.h"

namespace quarvel {

class TPipeStream : public Stream {
public:
    TPipeStream(std::size_t capacity, Stream* spill);
    ~TPipeStream() override;
    TPipeStream(const TPipeStream&) = delete;
    TPipeStream& operator=(const TPipeStream&) = delete;

    // --- the writer's side
    // Appends at the end, whatever the position; waits for room. A failure of
    // the spill passes through.
    std::size_t Write(const void* buffer, std::size_t count) override;
    // The end of the bytes: a reader at the end reads 0 from now on.
    void CloseWriting();
    void AbandonWriting();
    // While a write waits for room, beat runs on the writer's thread every
    // intervalMilliseconds (a window's message pump, say). What it raises
    // leaves the write.
    void SetWriterWait(std::function<void()> beat, int intervalMilliseconds);

    // --- the reader's side
    // Reads exactly count bytes unless the end comes first; waits for the
    // writer. Raises when the writer has abandoned the pipe, and "The pipe no
    // longer holds the bytes at %d" for a position gone without a spill.
    std::size_t Read(void* buffer, std::size_t count) override;
    // Positions run over the bytes written so far and those still to come.
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override;
    // The bytes written so far: the stream's size once writing is closed.
    std::int64_t Size() override;
    void AbandonReading();

    bool ReaderAbandoned();

private:
    // Sets one of the flags below and wakes the other side.
    void SetFlag(bool& flag);
    // Copies held bytes [from, from + count) out of the ring.
    void CopyOut(std::uint8_t* out, std::int64_t from, std::size_t count) const;
    void ReadSpill(std::uint8_t* out, std::int64_t from, std::size_t count);

    const std::size_t capacity_;
    const std::unique_ptr<std::uint8_t[]> ring_;  // the byte at offset o lives at o % capacity_
    Stream* const spill_;

    TMutex mutex_;
    TCondition changed_;
    std::int64_t written_ = 0;   // guarded by mutex_
    std::int64_t reserved_ = 0;  // written_ plus the bytes being written; guarded by mutex_
    std::int64_t position_ = 0;  // the reader's; guarded by mutex_
    bool closed_ = false;
    bool writerAbandoned_ = false;
    bool readerAbandoned_ = false;

    TMutex spillMutex_;  // the spill is written and read from both sides
    std::function<void()> beat_;
    int beatInterval_ = 0;
};

}  // namespace quarvel
