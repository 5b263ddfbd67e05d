// One deflate stream on several workers, byte for byte the one-core stream.
//
// The input is read in segments. Every position enters the hash in order, so
// the window's tables at a position follow from the historySize bytes before
// it; what a round depends on beyond them is a small state (TDfSnapshot, see
// lazy_parser.h). A worker parses segment k from a cold start: the window
// before the segment hashed, no match pending, the settings as they are once
// the adaptation test of preset "n" is behind (guessed while it is not). It
// records the state of each round in a head zone at the segment's start, and
// carries on past the segment's end through the head zone of segment k + 1,
// recording there too.
// The coordinator holds the parse it knows to be the one-core parse (the
// truth), which has run through the head zone of segment k, and looks for the
// first round where both parses have the same state: from there on the
// worker's parse is the truth. Where they never meet (a run of one byte in
// another phase of its matches), the truth parses on in order through the
// segment. Nothing is guessed: a parse that does not meet costs time.
//
// Blocks end where the one-core encoder ends them, which depends only on the
// counts of the tokens since the block began and on which tokens share a
// round; the coordinator replays those counts over the joined tokens, and
// reports progress where the one-core parse would (at the multiples of 4,096
// that a step lands on). Blocks are coded on workers into bit buffers, which
// the coordinator joins at their bit offsets and writes in order. Stored
// blocks copy their bytes from the segments still held. The CRC-32 of each
// segment is taken on a worker, and the coordinator combines them.
//
// Memory: a bounded number of segments is read ahead (what the parses in
// flight need), and a bounded number of blocks waits to be written.
#include "deflate/deflate_parallel.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "deflate/crc32.h"
#include "deflate/deflate_base.h"
#include "deflate/token_buffer.h"
#include "platform/numbers.h"
#include "platform/threads.h"

namespace quarvel {

bool TDfSnapshot::SameRound(const TDfSnapshot& other) const {
    return position == other.position && pendingLength == other.pendingLength &&
           pendingDistance == other.pendingDistance && pendingByte == other.pendingByte &&
           carriedLength == other.carriedLength && carriedDistance == other.carriedDistance &&
           carriedByte == other.carriedByte && literalsInRow == other.literalsInRow &&
           adaptPending == other.adaptPending;
}

namespace {

// TDfTokenSums over kSumStride tokens, without branches, so that the
// compiler takes several tokens a step. The bit width of distance - 1, less
// 2, is read from the exponent of its value as a float (exact below 2^24).
TDfTokenSums StrideSums(const std::uint32_t* tokens) {
    std::uint32_t matches = 0, covered = 0, extraBits = 0;
    for (std::size_t k = 0; k < TDfParseRecord::kSumStride; ++k) {
        const std::uint32_t token = tokens[k];
        const std::uint32_t match = token >> 31;
        const std::uint32_t mask = 0u - match;
        const std::uint32_t length = ((token >> 16) & 0xFF) + 3;
        const float distance = static_cast<float>(static_cast<std::int32_t>(token & 0xFFFF));
        const std::int32_t extra = static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(distance) >> 23) - 128;
        matches += match;
        covered += 1 + ((length - 1) & mask);
        extraBits += static_cast<std::uint32_t>(extra > 0 ? extra : 0) & mask;
    }
    return {matches, covered, extraBits};
}

}  // namespace

void TDfParseRecord::AddTokens(const std::uint32_t* first, std::size_t count) {
    tokens.insert(tokens.end(), first, first + count);
    // While the tokens are still in the cache.
    if (sums.empty()) sums.emplace_back();
    while (sums.size() * kSumStride <= tokens.size()) {
        const TDfTokenSums& last = sums.back();
        const TDfTokenSums more = StrideSums(tokens.data() + (sums.size() - 1) * kSumStride);
        sums.push_back({last.matches + more.matches, last.covered + more.covered, last.extraBits + more.extraBits});
    }
}

void TDfParseRecord::AddSnapshot(const TDfSnapshot& snapshot, bool inHead, bool inTail) {
    if (inHead) head.push_back(snapshot);
    if (inTail) tail.push_back(snapshot);
}

namespace {

constexpr std::uint32_t kMatchFlag = TDfLZStream::kMatchFlag;
const char kWriteFailed[] = "could not write to the output stream [TDfInBitStream.obsEmptyBuffer]";

// The CRC-32 of A followed by B from those of A and B and the length of B:
// crcA is run through length zero bytes (multiplication by x^(8 length)
// modulo the polynomial, by squaring the operator of one zero bit), and B's
// CRC added.
std::uint32_t Gf2Times(const std::uint32_t* matrix, std::uint32_t vector) {
    std::uint32_t sum = 0;
    for (int i = 0; vector != 0; ++i, vector >>= 1)
        if (vector & 1) sum ^= matrix[i];
    return sum;
}

void Gf2Square(std::uint32_t* square, const std::uint32_t* matrix) {
    for (int n = 0; n < 32; ++n) square[n] = Gf2Times(matrix, matrix[n]);
}

std::uint32_t Crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) {
    if (lengthB == 0) return crcA;
    std::uint32_t odd[32];
    std::uint32_t even[32];
    odd[0] = 0xEDB88320u;  // one zero bit
    for (int n = 1; n < 32; ++n) odd[n] = 1u << (n - 1);
    Gf2Square(even, odd);  // two zero bits
    Gf2Square(odd, even);  // four
    do {
        Gf2Square(even, odd);
        if (lengthB & 1) crcA = Gf2Times(even, crcA);
        lengthB >>= 1;
        if (lengthB == 0) break;
        Gf2Square(odd, even);
        if (lengthB & 1) crcA = Gf2Times(odd, crcA);
        lengthB >>= 1;
    } while (lengthB != 0);
    return crcA ^ crcB;
}

// Whether two parses search alike (the settings a parse may adapt).
bool SameSearch(const TDeflateHelper& a, const TDeflateHelper& b) {
    return a.SufficientLength == b.SufficientLength && a.LazyLimit == b.LazyLimit && a.ChainLimit == b.ChainLimit &&
           a.PresetLetter == b.PresetLetter;
}

// An allocator that leaves the bytes a vector grows by as they are: a
// segment's bytes are read into at once, and zeroing them first would be a
// second pass over fresh memory on the thread that reads.
template <typename T>
struct TUnfilled : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = TUnfilled<U>;
    };
    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args) {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
};
using TByteBuffer = std::vector<std::uint8_t, TUnfilled<std::uint8_t>>;

struct TSegment {
    std::uint64_t start = 0;
    TByteBuffer bytes;
    std::uint64_t End() const { return start + bytes.size(); }
};
using TSegmentRef = std::shared_ptr<const TSegment>;

// Reads the next size bytes of source (fewer only at its end) into segment.
void FillSegment(TSegment& segment, Stream* source, std::uint64_t start, std::size_t size) {
    segment.start = start;
    segment.bytes.resize(size);
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = source->Read(segment.bytes.data() + got, size - got);
        if (n == 0) break;
        got += n;
    }
    segment.bytes.resize(got);
}

TSegmentRef ReadSegmentOf(Stream* source, std::uint64_t start, std::size_t size) {
    auto segment = std::make_shared<TSegment>();
    FillSegment(*segment, source, start, size);
    return segment;
}

// Buffers used again once let go (on any thread): a fresh buffer of
// megabytes costs a page fault every 4 KB, segments on the thread that reads
// (the one all the others wait for), token records on the workers. Holds at
// most what was in use at once.
template <typename T>
class TRecycler {
public:
    T Take() {
        TLock lock(mutex_);
        if (free_.empty()) return T();
        T taken = std::move(free_.back());
        free_.pop_back();
        return taken;
    }
    void Give(T used) {
        TLock lock(mutex_);
        free_.push_back(std::move(used));
    }

private:
    TMutex mutex_;
    std::vector<T> free_;
};
using TByteRecycler = TRecycler<TByteBuffer>;
using TTokenRecycler = TRecycler<std::vector<std::uint32_t>>;

// The next segment read into recycled memory; recycler outlives it.
TSegmentRef ReadRecycled(TByteRecycler& recycler, Stream* source, std::uint64_t start, std::size_t size) {
    auto segment = std::make_unique<TSegment>();
    segment->bytes = recycler.Take();
    FillSegment(*segment, source, start, size);
    return TSegmentRef(segment.release(), [&recycler](TSegment* used) {
        recycler.Give(std::move(used->bytes));
        delete used;
    });
}

// The sums of tokens [0, i).
TDfTokenSums SumsBefore(const std::vector<std::uint32_t>& tokens, const std::vector<TDfTokenSums>& sums,
                        std::size_t i) {
    const std::size_t stride = TDfParseRecord::kSumStride;
    const std::size_t m = std::min(i / stride, sums.empty() ? 0 : sums.size() - 1);
    TDfTokenSums s = sums.empty() ? TDfTokenSums{} : sums[m];
    for (std::size_t k = m * stride; k < i; ++k) s.Add(tokens[k]);
    return s;
}

// Tokens of one record, held for the blocks that code them.
using TTokensRef = std::shared_ptr<const std::vector<std::uint32_t>>;
struct TTokenPiece {
    TTokensRef tokens;
    std::size_t from, to;
};

// A piece of work for the workers; the coordinator waits for it by its flag.
class TJob {
public:
    virtual ~TJob() = default;
    virtual void Work() = 0;
    bool done = false;
    std::exception_ptr error;
};

// The workers and their queue. The destructor drops the jobs not begun and
// waits for the others, so no worker outlives a call.
class TWorkers {
public:
    explicit TWorkers(int count) {
        for (int i = 0; i < count; ++i) threads_.push_back(std::make_unique<TThread>([this] { Serve(); }));
    }
    ~TWorkers() {
        {
            TLock lock(mutex_);
            stop_ = true;
            queue_.clear();
        }
        wake_.NotifyAll();
        for (auto& thread : threads_) thread->Join();
    }
    TWorkers(const TWorkers&) = delete;
    TWorkers& operator=(const TWorkers&) = delete;

    void Submit(std::shared_ptr<TJob> job) {
        {
            TLock lock(mutex_);
            queue_.push_back(std::move(job));
        }
        wake_.NotifyOne();
    }
    // Waits for job to be done and raises its error, if any.
    void Wait(TJob& job) {
        {
            TLock lock(mutex_);
            finished_.Wait(lock, [&] { return job.done; });
        }
        if (job.error) std::rethrow_exception(job.error);
    }
    bool Done(TJob& job) {
        TLock lock(mutex_);
        return job.done;
    }

private:
    void Serve() {
        for (;;) {
            std::shared_ptr<TJob> job;
            {
                TLock lock(mutex_);
                wake_.Wait(lock, [&] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                job = std::move(queue_.front());
                queue_.pop_front();
            }
            std::exception_ptr error;
            try {
                job->Work();
            } catch (...) {
                error = std::current_exception();
            }
            {
                TLock lock(mutex_);
                job->error = error;
                job->done = true;
            }
            finished_.NotifyAll();
        }
    }

    TMutex mutex_;
    TCondition wake_;
    TCondition finished_;
    std::deque<std::shared_ptr<TJob>> queue_;
    bool stop_ = false;
    std::vector<std::unique_ptr<TThread>> threads_;
};

// Input for a parse: stretches of the segments, read once, front to back.
// Each stretch is let go once read.
class TSpanStream final : public Stream {
public:
    void Append(TSegmentRef segment, std::size_t from, std::size_t to) {
        if (from < to) spans_.push_back({std::move(segment), from, to});
    }
    std::size_t Read(void* buffer, std::size_t count) override {
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::size_t got = 0;
        while (got < count && !spans_.empty()) {
            Span& span = spans_.front();
            const std::size_t n = std::min(count - got, span.to - span.from);
            std::memcpy(out + got, span.segment->bytes.data() + span.from, n);
            span.from += n;
            got += n;
            if (span.from == span.to) spans_.pop_front();
        }
        position_ += static_cast<std::int64_t>(got);
        return got;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, SeekOrigin origin) override {
        DeflateCheck(offset == 0 && origin == SeekOrigin::Current, "TSpanStream: reads front to back only");
        return position_;
    }

private:
    struct Span {
        TSegmentRef segment;
        std::size_t from, to;
    };
    std::deque<Span> spans_;
    std::int64_t position_ = 0;
};

// One parse: a worker's of a segment, or the truth's as it goes on.
class TParse final : public TJob {
public:
    // tokens: where the record's token memory comes from and goes back to.
    TParse(TDfCodePath path, const TDeflateHelper& settings, bool settled, std::uint32_t prime,
           TTokenRecycler& tokens)
        : settings_(settings), path_(path), settled_(settled), prime_(prime), recycler_(tokens) {
        settings_.ProgressHook = nullptr;
        record.tokens = recycler_.Take();
        record.tokens.clear();
    }
    ~TParse() override { recycler_.Give(std::move(record.tokens)); }
    TParse(const TParse&) = delete;
    TParse& operator=(const TParse&) = delete;
    void Work() override {
        if (!parser_) parser_.reset(NewSegmentParser(path_, &input, settings_, settled_, prime_));
        parser_->Run(record);
    }
    bool Settled() const { return parser_ ? parser_->Settled() : settled_; }
    const TDeflateHelper& Settings() const { return settings_; }
    // The parse is done with: what it holds besides its tokens goes.
    void Retire() {
        parser_.reset();
        input = TSpanStream();
    }

    TSpanStream input;
    std::uint64_t inputEnd = 0;  // input offset where input ends so far
    TDfParseRecord record;

private:
    TDeflateHelper settings_;
    TDfCodePath path_;
    bool settled_;
    std::uint32_t prime_;
    TTokenRecycler& recycler_;
    std::unique_ptr<TDfSegmentParser> parser_;
};

// Reads a block's covered bytes from the segments it holds.
class TSegmentBytes final : public TDfCoveredSource {
public:
    void ReadCovered(std::uint64_t offset, std::size_t count, void* target) override {
        auto* out = static_cast<std::uint8_t*>(target);
        for (const TSegmentRef& segment : segments) {
            if (count == 0) return;
            if (offset >= segment->End()) continue;
            const std::size_t from = static_cast<std::size_t>(offset - segment->start);
            const std::size_t n = std::min(count, segment->bytes.size() - from);
            std::memcpy(out, segment->bytes.data() + from, n);
            out += n;
            offset += n;
            count -= n;
        }
        DeflateCheck(count == 0, "TSegmentBytes: a block's bytes are not held");
    }
    std::vector<TSegmentRef> segments;
};

// One block coded on a worker into a bit buffer.
class TBlockJob final : public TJob {
public:
    TBlockJob(TDfMode mode, bool final) : mode_(mode), final_(final) {}
    void Work() override {
        TDfLZStream lz(bytes);
        lz.blockStart = start;
        for (const TTokenPiece& piece : pieces) {
            const std::uint32_t* const tokens = piece.tokens->data();
            for (std::size_t k = piece.from; k < piece.to; ++k) {
                const std::uint32_t token = tokens[k];
                if (token & kMatchFlag)
                    lz.PutMatch(((token >> 16) & 0xFF) + 3, (token & 0xFFFF) + 1);
                else
                    lz.PutLiteral(static_cast<std::uint8_t>(token));  // without its mark
            }
        }
        TDfOutBitStream bits(&out);
        TDfBlockWriter writer(bits, lz);
        if (mode_ == TDfMode::FixedCodesOnly)
            writer.WriteStaticBlock(final_);
        else
            writer.WriteBlock(final_, mode_ == TDfMode::ChoosePerBlock);
        lastBits = bits.FinishBits();
        pieces.clear();
        bytes.segments.clear();
    }

    std::vector<TTokenPiece> pieces;  // the tokens, as recorded
    std::uint64_t start = 0;
    TSegmentBytes bytes;
    MemoryStream out;
    int lastBits = 0;  // bits of out's last byte that belong to the block

private:
    TDfMode mode_;
    bool final_;
};

// The CRC-32 of one segment, on a worker.
class TCrcJob final : public TJob {
public:
    explicit TCrcJob(TSegmentRef segment) : length(segment->bytes.size()), segment_(std::move(segment)) {}
    void Work() override {
        crc = Crc32(segment_->bytes.data(), segment_->bytes.size());
        segment_.reset();
    }
    const std::uint64_t length;
    std::uint32_t crc = 0;

private:
    TSegmentRef segment_;
};

// Joins bit buffers at their bit offsets into the destination.
class TBitJoiner {
public:
    explicit TBitJoiner(Stream* destination) : destination_(destination) { buffer_.reserve(kFlushAt + 16); }

    void Append(const std::uint8_t* bytes, std::size_t count, int lastBits) {
        if (count == 0) return;
        if (waitingBits_ == 0) {
            buffer_.insert(buffer_.end(), bytes, bytes + count - 1);
        } else {
            // Eight bytes at a time: each leaves shifted by the waiting bits,
            // and its top bits wait in turn.
            const int shift = waitingBits_;
            std::uint64_t waiting = waiting_;
            std::size_t i = 0;
            std::uint8_t word[8];
            for (; i + 9 <= count; i += 8) {
                std::uint64_t x = 0;
                for (int b = 0; b < 8; ++b) x |= std::uint64_t{bytes[i + b]} << (8 * b);
                const std::uint64_t out = waiting | x << shift;
                for (int b = 0; b < 8; ++b) word[b] = static_cast<std::uint8_t>(out >> (8 * b));
                buffer_.insert(buffer_.end(), word, word + 8);
                waiting = x >> (64 - shift);
            }
            for (; i + 1 < count; ++i) {
                waiting |= std::uint64_t{bytes[i]} << shift;
                buffer_.push_back(static_cast<std::uint8_t>(waiting));
                waiting >>= 8;
            }
            waiting_ = static_cast<std::uint32_t>(waiting);
        }
        waiting_ |= std::uint32_t{bytes[count - 1]} << waitingBits_;
        waitingBits_ += lastBits;
        if (waitingBits_ >= 8) {
            buffer_.push_back(static_cast<std::uint8_t>(waiting_));
            waiting_ >>= 8;
            waitingBits_ -= 8;
        }
        if (buffer_.size() >= kFlushAt) Flush();
    }
    // A block coded from bit 0 on; a stored block's padding depends on where
    // the block begins, so its header is moved and padded here.
    void AppendBlock(const std::uint8_t* bytes, std::size_t count, int lastBits) {
        const bool stored = count != 0 && ((bytes[0] >> 1) & 3) == 0;
        if (!stored) return Append(bytes, count, lastBits);
        const std::uint8_t header = bytes[0] & 7;
        Append(&header, 1, 3);
        if (waitingBits_ > 0) {
            buffer_.push_back(static_cast<std::uint8_t>(waiting_));
            waiting_ = 0;
            waitingBits_ = 0;
        }
        Append(bytes + 1, count - 1, 8);
    }
    // Pads the last byte with zero bits and writes everything.
    void Finish() {
        if (waitingBits_ > 0) buffer_.push_back(static_cast<std::uint8_t>(waiting_));
        waitingBits_ = 0;
        Flush();
    }

private:
    static constexpr std::size_t kFlushAt = 1 << 16;
    void Flush() {
        if (buffer_.empty()) return;
        if (destination_->Write(buffer_.data(), buffer_.size()) != buffer_.size())
            throw EInternalDeflateError(kWriteFailed);
        buffer_.clear();
    }

    Stream* destination_;
    std::vector<std::uint8_t> buffer_;
    std::uint32_t waiting_ = 0;  // bits not yet in a whole byte, oldest lowest
    int waitingBits_ = 0;        // 0 .. 7
};

// The whole call.
class TCoordinator {
public:
    // first: the input's first segment, read already.
    TCoordinator(TDfCodePath path, TDfMode mode, Stream* source, Stream* destination, const TDeflateHelper& settings,
                 int workers, std::size_t segmentSize, TSegmentRef first)
        : first_(std::move(first)),
          path_(path),
          mode_(mode),
          source_(source),
          settings_(settings),
          segmentSize_(segmentSize),
          zone_(std::clamp<std::size_t>(segmentSize, 256, 8192)),
          history_(static_cast<std::uint32_t>(settings.HistorySize)),
          inFlight_(static_cast<std::size_t>(workers) + 2),
          guessAhead_(GuessAhead(workers, segmentSize)),
          joiner_(destination),
          workers_(workers) {}

    std::uint32_t Run();

private:
    // Past the end of a parse, what its window may read ahead: a slide moves
    // the window start to the position less historySize and fills a buffer of
    // historySize + 16 KB + 258 from there; a run stops at the parse's end and
    // a match takes at most 258 positions past it.
    static constexpr std::uint64_t kReadAhead = 16384 + 2 * 258 + 64;
    // How far the first parse waits for preset "n"'s adaptation test before
    // the segments ahead are parsed on a guess.
    static constexpr std::uint64_t kSettleWithin = 65536;

    // While the truth is still to make preset "n"'s test, it parses in
    // order at one core's pace (over megabytes where long matches step
    // over the mark): the workers meanwhile parse that much further ahead on
    // the guess, within kGuessAheadBytes of input (not on a 32-bit host,
    // whose address room is small).
    static constexpr std::uint64_t kGuessAheadBytes = std::uint64_t{32} << 20;
    std::size_t GuessAhead(int workers, std::size_t segmentSize) const {
        if constexpr (sizeof(void*) < 8) return inFlight_;
        const auto most = static_cast<std::size_t>(kGuessAheadBytes / segmentSize);
        return std::max(inFlight_, std::min(std::size_t{4} * static_cast<std::size_t>(workers), most));
    }
    // Segments parsed ahead of the truth.
    std::size_t Ahead() const { return guessed_ ? guessAhead_ : inFlight_; }
    std::uint64_t SegmentStart(std::size_t k) const { return std::uint64_t{segmentSize_} * k; }
    void ReadSegment();
    void ReadUpTo(std::uint64_t offset) {
        while (!sourceEnded_ && readEnd_ < offset) ReadSegment();
    }
    // Gives parse its input up to where it may read when stopping at stopAt.
    void Feed(TParse& parse, std::uint64_t windowStart, std::uint64_t stopAt);
    std::shared_ptr<TParse> NewParse(std::size_t k);
    void LaunchUpTo(std::size_t k);
    // Hands tokens [from, to) of a record to the block replay.
    void Emit(const TTokensRef& tokens, const std::vector<TDfTokenSums>& sums, std::size_t from, std::size_t to,
              bool tail);
    // The truth's tokens, held as long as a block needs them.
    static TTokensRef TokensOf(const std::shared_ptr<TParse>& parse) {
        return TTokensRef(parse, &parse->record.tokens);
    }
    // The one-core encoder's test at the end of a round (TDfLZStream::BlockFull).
    bool BlockFull() const;
    void Cut(bool final);
    // Writes the blocks coded so far, in order; all: every block, waiting.
    void WriteReady(bool all);
    void Progress(std::uint64_t point) {
        if (point % 4096 != 0 || !settings_.ProgressHook || settings_.SourceSize <= 0) return;
        double percent = static_cast<double>(point) * 100.0 / static_cast<double>(settings_.SourceSize);
        percent = std::min(percent, static_cast<double>(std::numeric_limits<std::int32_t>::max()));
        settings_.ProgressHook(RoundHalfEven(percent));
    }
    void DropSegmentsBefore(std::uint64_t offset) {
        while (!segments_.empty() && segments_.front()->End() <= offset) segments_.pop_front();
    }

    // First: they outlive every segment and parse.
    TByteRecycler segmentMemory_;
    TTokenRecycler tokenMemory_;
    TSegmentRef first_;
    TDfCodePath path_;
    TDfMode mode_;
    Stream* source_;
    TDeflateHelper settings_;
    std::size_t segmentSize_;
    std::size_t zone_;
    std::uint32_t history_;
    std::size_t inFlight_;
    std::size_t guessAhead_;

    // Input.
    std::deque<TSegmentRef> segments_;  // the segments still held, in order
    std::uint64_t readEnd_ = 0;
    bool sourceEnded_ = false;
    std::deque<std::shared_ptr<TCrcJob>> crcs_;
    std::uint32_t crc_ = 0;

    // Parses.
    bool settled_ = false;
    bool guessed_ = false;  // settledSettings_ are a guess: the truth has not settled yet
    TDeflateHelper settledSettings_;
    std::map<std::size_t, std::shared_ptr<TParse>> parses_;  // by segment
    std::size_t nextLaunch_ = 1;

    // Block replay: the one-core encoder's block counts over the joined tokens.
    std::vector<TTokenPiece> block_;
    std::uint64_t blockStart_ = 0;
    std::uint64_t position_ = 0;  // input offset after the tokens emitted
    std::uint32_t literals_ = 0, matches_ = 0, covered_ = 0;
    std::uint64_t distanceExtraBits_ = 0;
    bool full_ = false;          // the block is to end before the next round's tokens
    bool lastJoined_ = false;    // the last token was a literal joined with the next
    std::deque<std::shared_ptr<TBlockJob>> blocks_;

    TBitJoiner joiner_;
    TWorkers workers_;  // last: destroyed first, so no worker outlives what it uses
};

void TCoordinator::ReadSegment() {
    TSegmentRef segment = first_ ? std::move(first_) : ReadRecycled(segmentMemory_, source_, readEnd_, segmentSize_);
    first_.reset();
    if (segment->bytes.size() < segmentSize_) sourceEnded_ = true;
    if (segment->bytes.empty()) return;
    readEnd_ += segment->bytes.size();
    segments_.push_back(segment);
    auto crc = std::make_shared<TCrcJob>(segment);
    crcs_.push_back(crc);
    workers_.Submit(crc);
}

void TCoordinator::Feed(TParse& parse, std::uint64_t windowStart, std::uint64_t stopAt) {
    const std::uint64_t want = std::max(stopAt, windowStart + history_) + kReadAhead;
    ReadUpTo(want);
    const std::uint64_t end = std::min(want, readEnd_);
    for (std::size_t i = 0; i < segments_.size() && parse.inputEnd < end; ++i) {
        const TSegmentRef& segment = segments_[i];
        if (segment->End() <= parse.inputEnd) continue;
        DeflateCheck(segment->start <= parse.inputEnd, "TCoordinator.Feed: a parse's input is no longer held");
        const std::uint64_t to = std::min(end, segment->End());
        parse.input.Append(segment, static_cast<std::size_t>(parse.inputEnd - segment->start),
                           static_cast<std::size_t>(to - segment->start));
        parse.inputEnd = to;
    }
}

std::shared_ptr<TParse> TCoordinator::NewParse(std::size_t k) {
    const std::uint64_t start = SegmentStart(k);
    const std::uint64_t windowStart = start >= history_ ? start - history_ : 0;
    auto parse = std::make_shared<TParse>(path_, settledSettings_, true, static_cast<std::uint32_t>(start - windowStart),
                                          tokenMemory_);
    TDfParseRecord& record = parse->record;
    record.base = windowStart;
    record.headEnd = start + zone_;
    record.tailStart = SegmentStart(k + 1);
    record.stopAt = SegmentStart(k + 1) + zone_;
    parse->inputEnd = windowStart;
    // At most a token a byte: room for all of them at once spares the copies
    // and fresh pages of growing step by step (address room is cheap on
    // 64-bit only; a 32-bit host grows as it goes).
    if constexpr (sizeof(void*) >= 8) record.tokens.reserve(static_cast<std::size_t>(record.stopAt - start) + 260);
    Feed(*parse, windowStart, record.stopAt);
    return parse;
}

void TCoordinator::LaunchUpTo(std::size_t k) {
    if (!settled_ && !guessed_) return;
    for (; nextLaunch_ < k; ++nextLaunch_) {
        ReadUpTo(SegmentStart(nextLaunch_) + 1);
        if (readEnd_ <= SegmentStart(nextLaunch_)) return;  // the input ends before
        auto parse = NewParse(nextLaunch_);
        parses_[nextLaunch_] = parse;
        workers_.Submit(parse);
    }
}

void TCoordinator::Emit(const TTokensRef& held, const std::vector<TDfTokenSums>& sums, std::size_t from,
                        std::size_t to, bool tail) {
    const std::vector<std::uint32_t>& all = *held;
    const std::uint32_t* const tokens = all.data();
    const bool reports = settings_.ProgressHook && settings_.SourceSize > 0;
    std::size_t i = from;
    TDfTokenSums before = SumsBefore(all, sums, i);
    while (i < to) {
        if (full_ && !lastJoined_ && !tail) Cut(false);
        // The block test can end the block only at a checkpoint count of
        // tokens (or from 32,768 on): the tokens up to the next one are
        // counted in one go.
        const std::uint32_t count = literals_ + matches_;
        const std::size_t room = tail || count >= 32768 ? 1 : TDfLZStream::kCheckpoint - count % TDfLZStream::kCheckpoint;
        const std::size_t n = std::min(room, to - i);
        const TDfTokenSums after = SumsBefore(all, sums, i + n);
        const TDfTokenSums these = after - before;
        before = after;
        if (reports) {
            // Where the one-core parse reports progress: the step over a
            // token's first byte, and for a match the step over the rest.
            std::uint64_t at = position_;
            for (std::size_t k = i; k < i + n; ++k) {
                const std::uint32_t token = tokens[k];
                const std::uint32_t length = token & kMatchFlag ? ((token >> 16) & 0xFF) + 3 : 1;
                if (!tail || (token & kMatchFlag)) Progress(at + 1);
                if (!tail && length > 1) Progress(at + length);
                at += length;
            }
        }
        if (!block_.empty() && block_.back().tokens == held && block_.back().to == i)
            block_.back().to = i + n;
        else
            block_.push_back({held, i, i + n});
        const auto matches = static_cast<std::uint32_t>(these.matches);
        matches_ += matches;
        literals_ += static_cast<std::uint32_t>(n) - matches;
        covered_ += static_cast<std::uint32_t>(these.covered);
        distanceExtraBits_ += these.extraBits;
        position_ += these.covered;
        i += n;
        const std::uint32_t last = tokens[i - 1];
        lastJoined_ = (last & kMatchFlag) == 0 && (last & kDfJoinedLiteral) != 0;
        // After a joined literal the block test follows the round's match.
        const std::uint32_t total = literals_ + matches_;
        full_ = !lastJoined_ && (total % TDfLZStream::kCheckpoint == 0 || total >= 32768) && BlockFull();
    }
}

bool TCoordinator::BlockFull() const {
    const std::uint32_t count = literals_ + matches_;
    const auto rough = static_cast<std::uint32_t>((13ull * matches_ + 8ull * literals_ + distanceExtraBits_) / 8);
    return (count % TDfLZStream::kCheckpoint == 0 && matches_ < literals_ && rough < covered_ / 2) ||
           matches_ >= 32768 || count >= 32768;
}

void TCoordinator::Cut(bool final) {
    auto block = std::make_shared<TBlockJob>(mode_, final);
    block->pieces.swap(block_);
    block->start = blockStart_;
    for (const TSegmentRef& segment : segments_)
        if (segment->End() > blockStart_ && segment->start < blockStart_ + covered_) block->bytes.segments.push_back(segment);
    blockStart_ += covered_;
    literals_ = matches_ = covered_ = 0;
    distanceExtraBits_ = 0;
    full_ = false;
    blocks_.push_back(block);
    workers_.Submit(block);
    WriteReady(false);
}

void TCoordinator::WriteReady(bool all) {
    while (!blocks_.empty()) {
        TBlockJob& block = *blocks_.front();
        if (all || blocks_.size() > inFlight_ * 2)
            workers_.Wait(block);
        else if (!workers_.Done(block))
            return;
        if (block.error) std::rethrow_exception(block.error);
        joiner_.AppendBlock(block.out.Data(), static_cast<std::size_t>(block.out.Size()), block.lastBits);
        blocks_.pop_front();
    }
}

std::uint32_t TCoordinator::Run() {
    // The parse from the start is the truth; the others begin once the
    // settings are final.
    ReadUpTo(1);
    settled_ = settings_.PresetLetter != 'n';
    auto truth = std::make_shared<TParse>(path_, settings_, settled_, 0, tokenMemory_);
    truth->record.base = 0;
    truth->record.headEnd = 0;
    truth->record.tailStart = SegmentStart(1);
    truth->record.stopAt = SegmentStart(1) + zone_;
    Feed(*truth, 0, truth->record.stopAt);
    if (!settled_) {
        // Most data make the test in the first block; for the others the
        // segments ahead are launched on a guess after a short wait, and the
        // truth goes on with segment 0 on a worker.
        truth->record.stopAt = std::min<std::uint64_t>(SegmentStart(1) + zone_, kSettleWithin);
        truth->record.stopWhenSettled = true;
        truth->Work();
        truth->record.stopWhenSettled = false;
        truth->record.stopAt = SegmentStart(1) + zone_;
        settled_ = truth->Settled();
    }
    if (settled_) {
        settledSettings_ = truth->Settings();
    } else {
        // Preset "n" tests the first block that covers exactly 1,024 bytes,
        // which comes late where long matches step over the mark again and
        // again. Until then the parse goes on in order; the segments after
        // it are parsed meanwhile with the settings the test will most likely
        // give: doubled limits for data whose first segment has no zero byte.
        // A guess that proves wrong is dropped (only time is lost); one that
        // holds meets as any other parse.
        guessed_ = true;
        settledSettings_ = truth->Settings();
        const TByteBuffer& head = segments_.front()->bytes;
        if (std::find(head.begin(), head.end(), std::uint8_t{0}) == head.end()) settledSettings_.DoubleSearchLimits();
    }
    // The rest of segment 0 on a worker too, first in the queue.
    workers_.Submit(truth);
    LaunchUpTo(1 + Ahead());
    workers_.Wait(*truth);
    std::size_t emitted = 0;  // tokens of the truth's record already emitted

    for (std::size_t k = 1; !truth->record.ended; ++k) {
        if (!settled_ && truth->Settled()) {
            settled_ = true;
            if (guessed_ && !SameSearch(settledSettings_, truth->Settings())) {
                // The parses launched on the guess cannot meet the truth:
                // launch again from the first segment whose window is held.
                parses_.clear();
                const std::uint64_t held = segments_.empty() ? readEnd_ : segments_.front()->start;
                nextLaunch_ = k + 1;
                while (SegmentStart(nextLaunch_) < held + history_) ++nextLaunch_;
            }
            guessed_ = false;
            settledSettings_ = truth->Settings();
            nextLaunch_ = std::max(nextLaunch_, k + 1);
        }
        LaunchUpTo(k + Ahead());
        std::shared_ptr<TParse> worker;
        if (auto found = parses_.find(k); found != parses_.end()) {
            // A parse launched on a guess cannot meet a truth that is still
            // to make the adaptation test: not waited for.
            if (settled_) {
                worker = found->second;
                workers_.Wait(*worker);
            }
            parses_.erase(found);
        }
        // The first round of the truth in segment k's head zone that the
        // worker's parse starts in the same state.
        const TDfSnapshot* meetTruth = nullptr;
        const TDfSnapshot* meetWorker = nullptr;
        if (worker) {
            const auto& mine = truth->record.tail;
            const auto& theirs = worker->record.head;
            std::size_t j = 0;
            for (const TDfSnapshot& s : mine) {
                if (s.token < emitted) continue;  // emitted already (zones wider than segments)
                while (j < theirs.size() && theirs[j].position < s.position) ++j;
                if (j == theirs.size()) break;
                if (theirs[j].SameRound(s) && SameSearch(worker->Settings(), truth->Settings())) {
                    meetTruth = &s;
                    meetWorker = &theirs[j];
                    break;
                }
            }
        }
        if (meetTruth != nullptr) {
            Emit(TokensOf(truth), truth->record.sums, emitted, meetTruth->token, false);
            emitted = meetWorker->token;
            truth->Retire();
            truth = worker;
        } else {
            // Parse on in order through segment k; the tokens so far are
            // held apart for their blocks.
            const std::size_t count = truth->record.TokenCount();
            TTokenRecycler& recycler = tokenMemory_;
            const TTokensRef held(new std::vector<std::uint32_t>(std::move(truth->record.tokens)),
                                  [&recycler](std::vector<std::uint32_t>* used) {
                                      recycler.Give(std::move(*used));
                                      delete used;
                                  });
            truth->record.tokens = tokenMemory_.Take();
            truth->record.tokens.clear();
            std::vector<TDfTokenSums> sums;
            sums.swap(truth->record.sums);
            Emit(held, sums, emitted, count, false);
            truth->record.lastRound -= static_cast<std::int64_t>(count);
            truth->record.tail.clear();
            truth->record.head.clear();
            emitted = 0;
            truth->record.headEnd = 0;
            truth->record.tailStart = SegmentStart(k + 1);
            truth->record.stopAt = SegmentStart(k + 1) + zone_;
            Feed(*truth, truth->record.tailStart >= history_ ? truth->record.tailStart - history_ : 0,
                 truth->record.stopAt);
            truth->Work();
        }
        // Held: what the block being collected covers, what the truth may
        // read on, and the window before the next segment to launch.
        const std::uint64_t nextWindow = SegmentStart(nextLaunch_) >= history_ ? SegmentStart(nextLaunch_) - history_ : 0;
        DropSegmentsBefore(std::min({blockStart_, truth->inputEnd, nextWindow}));
        WriteReady(false);
    }

    // The truth has reached the end: its last round, then the tokens after it.
    const TDfParseRecord& record = truth->record;
    const TTokensRef tokens = TokensOf(truth);
    Emit(tokens, truth->record.sums, emitted, record.tailTokens, false);
    // The block ends before the last tokens only if a round began after the
    // test that ended it (a round that put no token).
    if (full_ && record.lastRound == static_cast<std::int64_t>(record.tailTokens)) Cut(false);
    Emit(tokens, truth->record.sums, std::max(emitted, record.tailTokens), record.TokenCount(), true);
    Cut(true);
    WriteReady(true);
    joiner_.Finish();
    for (const auto& crc : crcs_) {
        workers_.Wait(*crc);
        crc_ = Crc32Combine(crc_, crc->crc, crc->length);
    }
    return crc_;
}

}  // namespace

std::uint32_t DeflateParallel(TDfCodePath path, TDfMode mode, Stream* source, Stream* destination,
                              const TDeflateHelper& settings, int workers, std::size_t segmentSize) {
    // An input of one segment or less is compressed as by one worker, from
    // memory, without starting any.
    TSegmentRef first = ReadSegmentOf(source, 0, segmentSize);
    if (first->bytes.size() < segmentSize) {
        MemoryStream input(std::string(first->bytes.begin(), first->bytes.end()));
        TDeflateHelper copy = settings;
        return DeflateStaticDynamic(mode, &input, copy, destination, nullptr, path);
    }
    TCoordinator coordinator(path, mode, source, destination, settings, workers, segmentSize, std::move(first));
    return coordinator.Run();
}

}  // namespace quarvel
