// The platform's threads and locks, and the pipe between two threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/pipe_stream.h"
#include "platform/stream.h"
#include "platform/threads.h"
#include "support/test_support.h"

namespace quarvel {
namespace {

using test::Throws;

TEST(Threads, WorkersShareALockAndHandOverThroughACondition) {
    EXPECT_GE(HardwareThreads(), 1);

    TMutex mutex;
    TCondition changed;
    int total = 0;
    int turn = 0;  // the threads run their second halves in order 0, 1, 2, 3
    std::vector<int> order;
    {
        std::vector<std::unique_ptr<TThread>> threads;
        for (int t = 0; t < 4; ++t) {
            threads.push_back(std::make_unique<TThread>([&, t] {
                for (int i = 0; i < 10000; ++i) {
                    TLock lock(mutex);
                    ++total;
                }
                TLock lock(mutex);
                changed.Wait(lock, [&] { return turn == t; });
                order.push_back(t);
                ++turn;
                changed.NotifyAll();
            }));
        }
        threads[0]->Join();
        threads[0]->Join();  // a second join does nothing
    }  // the others are joined here
    EXPECT_EQ(total, 40000);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));

    TLock lock(mutex);
    EXPECT_FALSE(changed.WaitFor(lock, 1));  // nobody notifies
}

// Bytes that differ from position to position, so that a byte out of place shows.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// Writes text into the pipe in pieces of the given sizes, round and round,
// then closes it; a failure abandons the pipe.
void WriteInPieces(TPipeStream& pipe, const std::string& text, const std::vector<std::size_t>& pieces) {
    try {
        std::size_t at = 0;
        for (std::size_t i = 0; at < text.size(); ++i) {
            const std::size_t n = std::min(pieces[i % pieces.size()], text.size() - at);
            EXPECT_EQ(pipe.Write(text.data() + at, n), n);
            at += n;
        }
        pipe.CloseWriting();
    } catch (...) {
        pipe.AbandonWriting();
    }
}

TEST(PipeStream, CarriesEveryByteInOrderWhateverThePieces) {
    struct Case {
        std::size_t size;
        std::size_t capacity;
        std::vector<std::size_t> writes;
        std::size_t read;
    };
    const Case cases[] = {
        {3000, 1, {1}, 1},                      // one byte at a time
        {300000, 4096, {4096}, 4096},           // pieces the size of the ring
        {300000, 4096, {7, 5000, 1, 65536}, 3000},  // writes larger than the ring, wrapping
        {300000, 65536, {100000}, 1 << 20},     // a read larger than all that is written
        {0, 16, {1}, 16},                       // nothing at all
    };
    for (const Case& c : cases) {
        const std::string text = Pattern(c.size);
        TPipeStream pipe(c.capacity, nullptr);
        TThread writer([&] { WriteInPieces(pipe, text, c.writes); });
        std::string got;
        std::string piece(c.read, '\0');
        for (;;) {
            const std::size_t n = pipe.Read(piece.data(), piece.size());
            got.append(piece.data(), n);
            if (n < piece.size()) break;  // only the end gives a short read
        }
        writer.Join();
        EXPECT_EQ(pipe.Read(piece.data(), 1), 0u);
        EXPECT_EQ(pipe.Size(), static_cast<std::int64_t>(text.size()));
        EXPECT_TRUE(got == text) << "capacity " << c.capacity;
    }
}

TEST(PipeStream, GoesBackInMemoryOrThroughTheSpill) {
    const std::string text = Pattern(200000);
    MemoryStream spill;
    TPipeStream pipe(8192, &spill);
    TThread writer([&] { WriteInPieces(pipe, text, {1000}); });

    std::string piece(5000, '\0');
    ASSERT_EQ(pipe.Read(piece.data(), piece.size()), piece.size());
    EXPECT_EQ(pipe.Position(), 5000);
    // Still held: the writer cannot pass bytes the reader has not read.
    pipe.SetPosition(10);
    ASSERT_EQ(pipe.Read(piece.data(), 100), 100u);
    EXPECT_EQ(piece.substr(0, 100), text.substr(10, 100));

    pipe.SetPosition(150000);
    ASSERT_EQ(pipe.Read(piece.data(), 10), 10u);
    EXPECT_EQ(piece.substr(0, 10), text.substr(150000, 10));
    // Long gone from memory: read from the spill, across into what is held.
    pipe.SetPosition(20);
    std::string rest(text.size(), '\0');
    ASSERT_EQ(pipe.Read(rest.data(), rest.size()), text.size() - 20);
    EXPECT_TRUE(rest.substr(0, text.size() - 20) == text.substr(20));
    writer.Join();
    EXPECT_TRUE(spill.Bytes() == text);

    // Once closed, the whole stream reads again from its start.
    pipe.SetPosition(0);
    ASSERT_EQ(pipe.Read(rest.data(), rest.size()), text.size());
    EXPECT_TRUE(rest == text);
}

// A reader that jumps about (back into what the ring still holds, back into
// the spill, ahead of the writer) while the writer keeps filling the ring:
// every read gives the text's own bytes. The writer may claim slots of bytes
// behind the reader just before the reader goes back to them.
TEST(PipeStream, AReaderGoingBackWhileTheWriterWritesReadsTheTextsBytes) {
    const std::string text = Pattern(1 << 20);
    const auto size = static_cast<std::int64_t>(text.size());
    MemoryStream spill;
    TPipeStream pipe(4096, &spill);
    TThread writer([&] { WriteInPieces(pipe, text, {700, 3000, 64, 4096}); });

    std::uint32_t x = 12345;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    std::string piece(2000, '\0');
    int wrong = 0;
    for (int i = 0; i < 4000 && wrong == 0; ++i) {
        const std::int64_t written = pipe.Size();
        std::int64_t to = 0;
        switch (next() % 4) {
            case 0: to = std::max<std::int64_t>(written - 1 - next() % 4096, 0); break;  // held, or just gone
            case 1: to = next() % (written + 1); break;                                    // anywhere behind
            case 2: to = std::min<std::int64_t>(written + next() % 8192, size - 1); break;  // ahead of the writer
            default: to = pipe.Position(); break;                                          // on from here
        }
        pipe.SetPosition(to);
        const std::size_t want = 1 + next() % piece.size();
        const std::size_t n = pipe.Read(piece.data(), want);
        ASSERT_EQ(n, std::min<std::size_t>(want, text.size() - static_cast<std::size_t>(to)));
        if (piece.compare(0, n, text, static_cast<std::size_t>(to), n) != 0) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    pipe.SetPosition(size);
    writer.Join();
}

TEST(PipeStream, WithoutASpillWhatIsGoneIsAnError) {
    const std::string text = Pattern(50000);
    TPipeStream pipe(4096, nullptr);
    TThread writer([&] { WriteInPieces(pipe, text, {4096}); });
    std::string all(text.size(), '\0');
    ASSERT_EQ(pipe.Read(all.data(), all.size()), text.size());
    writer.Join();
    pipe.SetPosition(static_cast<std::int64_t>(text.size()) - 4096);  // the last ring-full is held
    EXPECT_EQ(pipe.Read(all.data(), 4096), 4096u);
    pipe.SetPosition(100);
    EXPECT_TRUE(Throws<Error>([&] { pipe.Read(all.data(), 1); }, "The pipe no longer holds the bytes at 100"));
}

TEST(PipeStream, EitherSideMayStopFirst) {
    const std::string text = Pattern(100000);
    {
        // The writer fails: the reader's next read raises instead of waiting.
        TPipeStream pipe(1024, nullptr);
        TThread writer([&] {
            pipe.Write(text.data(), 10);
            pipe.AbandonWriting();
        });
        std::string piece(100, '\0');
        EXPECT_TRUE(Throws<Error>([&] { pipe.Read(piece.data(), piece.size()); },
                                  "The pipe's writer stopped before its end"));
    }
    {
        // The reader fails: the writer's bytes are taken and dropped, and
        // the writer runs to its end.
        MemoryStream spill;
        TPipeStream pipe(1024, &spill);
        std::string piece(10, '\0');
        TThread writer([&] { WriteInPieces(pipe, text, {3000}); });
        ASSERT_EQ(pipe.Read(piece.data(), piece.size()), piece.size());
        pipe.AbandonReading();
        writer.Join();
        EXPECT_TRUE(pipe.ReaderAbandoned());
        EXPECT_LT(spill.Size(), static_cast<std::int64_t>(text.size()));
    }
}

TEST(PipeStream, AWaitingWriterBeats) {
    const std::string text = Pattern(10000);
    TPipeStream pipe(100, nullptr);
    TMutex mutex;
    TCondition beaten;
    int beats = 0;
    pipe.SetWriterWait(
        [&] {
            TLock lock(mutex);
            ++beats;
            beaten.NotifyAll();
        },
        1);
    TThread writer([&] { WriteInPieces(pipe, text, {1000}); });
    {
        // The reader holds back until the blocked writer has beaten twice.
        TLock lock(mutex);
        beaten.Wait(lock, [&] { return beats >= 2; });
    }
    std::string all(text.size(), '\0');
    EXPECT_EQ(pipe.Read(all.data(), all.size()), text.size());
    writer.Join();
    EXPECT_TRUE(all == text);

    // What the beat raises leaves the writer's write.
    TPipeStream full(10, nullptr);
    full.SetWriterWait([] { throw Error("stop"); }, 1);
    EXPECT_TRUE(Throws<Error>([&] { full.Write(text.data(), 100); }, "stop"));
}

}  // namespace
}  // namespace quarvel
