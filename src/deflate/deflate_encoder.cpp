/*
 * Turns the tokens collected for a block into dynamic, fixed or stored deflate blocks, and sets up
 * a whole compression call. DeflateOn checks and normalises a private copy of the settings, then
 * hands over to stored-only output, the parallel encoder or the one-core loop on the chosen code
 * path. Both coding routes end in TDfBlockWriter, which works on its caller's token buffer and bit
 * stream. There the code lengths are prepared first, since the size comparison and the trees that
 * write a dynamic block both come from them.
 */
#include "deflate/deflate_encoder.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "deflate/code_paths.h"
#include "deflate/crc32.h"
#include "deflate/deflate_parallel.h"
#include "deflate/deflate_base.h"
#include "deflate/package_merge.h"
#include "platform/numbers.h"

#if defined(QUARVEL_DEFLATE_SSE2_PATH) && !defined(__SSE2__)
#include <cpuid.h>
#endif

namespace quarvel {

namespace {

constexpr std::int32_t kNoLimit = std::numeric_limits<std::int32_t>::max();
// The length field of a stored block has 16 bits, so longer data must be split.
constexpr std::size_t kStoredChunk = 65535;

}  // namespace

// Gives the exact size by multiplying each symbol's count by its code length plus extra bits,
// without encoding anything. It needs a header and runs filled by PrepareDynamic.
std::uint64_t TDfBlockWriter::CalcDynamicBitCount(const TDfDynamicHeader& header,
                                                  const TDfCodeLenStream& runs) const {
    static constexpr int kRepeatBits[3] = {2, 3, 7};
    // The 14 bits are the three count fields (5 + 5 + 4). With hclen 19 this starts at 14 + 57 =
    // 71 bits.
    std::uint64_t bits = 14 + 3 * static_cast<std::uint64_t>(header.hclen);
    // The first three entries of the order are 16, 17 and 18, the repeat symbols, whose codes are
    // followed by 2, 3 and 7 bits of repeat count.
    for (int k = 0; k < 3; ++k) {
        const int symbol = kCodeLengthOrder[k];
        bits += std::uint64_t{runs.counts[symbol]} * (header.codeLenLengths[symbol] + kRepeatBits[k]);
    }
    for (int k = 3; k < header.hclen; ++k) {
        const int symbol = kCodeLengthOrder[k];
        DeflateCheck(symbol <= 15, "CalcDynamicBitCount: the index array of codelengths is corrupted");
        bits += std::uint64_t{runs.counts[symbol]} * header.codeLenLengths[symbol];
    }
    // The literals in a loop of fixed count, which the compiler can do
    // several at a time; hlit is at least 257. (Symbol 285 has no extra
    // bits in the table either.)
    for (int s = 0; s < 256; ++s) bits += std::uint64_t{tokens_.litLenCounts[s]} * header.lengths[s];
    bits += std::uint64_t{tokens_.litLenCounts[256]} * header.lengths[256];
    for (int s = 257; s < header.hlit; ++s)
        bits += std::uint64_t{tokens_.litLenCounts[s]} * static_cast<std::uint64_t>(header.lengths[s] + kLengthExtra[s - 257]);
    // The distance lengths follow directly after the hlit literal/length lengths, hence the
    // offset.
    for (int d = 0; d < header.hdist; ++d)
        bits += std::uint64_t{tokens_.distCounts[d]} * (header.lengths[header.hlit + d] + kDistanceExtra[d]);
    return bits;
}

// The order of steps matters: hlit must be trimmed before the distance lengths are placed at that
// offset, and both sets must be in place before BuildRuns reads them as one sequence. The counts
// of those runs then give the third code, limited to 7 bits.
void TDfBlockWriter::PrepareDynamic(TDfDynamicHeader& header, TDfCodeLenStream& runs) const {
    GenerateCodeLengths(15, tokens_.litLenCounts, 286, header.lengths, 0);
    // Trailing zero lengths need not be sent, but 257 entries stay so that the end-of-block symbol
    // 256 is included.
    header.hlit = 286;
    while (header.hlit > 257 && header.lengths[header.hlit - 1] == 0) --header.hlit;
    GenerateCodeLengths(15, tokens_.distCounts, kDistanceCodes, header.lengths, header.hlit);
    header.hdist = kDistanceCodes;
    while (header.hdist > 1 && header.lengths[header.hlit + header.hdist - 1] == 0) --header.hdist;
    runs.BuildRuns(header.lengths, header.hlit + header.hdist);
    GenerateCodeLengths(7, runs.counts, 19, header.codeLenLengths, 0);
    // Trimmed in sending order, not symbol order: if 15 and 1 are unused and 14 is used, hclen
    // becomes 17. The format cannot express fewer than 4.
    header.hclen = 19;
    while (header.hclen > 4 && header.codeLenLengths[kCodeLengthOrder[header.hclen - 1]] == 0) --header.hclen;
}

TDfBlockEstimates TDfBlockWriter::Estimates() const {
    TDfDynamicHeader header;
    TDfCodeLenStream runs;
    PrepareDynamic(header, runs);
    return Estimates(header, runs);
}

TDfBlockEstimates TDfBlockWriter::Estimates(const TDfDynamicHeader& header, const TDfCodeLenStream& runs) const {
    // The 4 added bytes are a stored block's length and its complement, so 1,000 covered bytes
    // count as 8,032 bits.
    return {CalcDynamicBitCount(header, runs), tokens_.FixedCodeBits(), (std::uint64_t{tokens_.coveredBytes} + 4) * 8};
}

void TDfBlockWriter::WriteBlock(bool final, bool choose) {
    TDfDynamicHeader header;
    TDfCodeLenStream runs;
    PrepareDynamic(header, runs);
    if (choose) {
        // Ties go to the dynamic block over the fixed one, and to a coded
        // block over the stored one.
        const TDfBlockEstimates bits = Estimates(header, runs);
        // With dynamic 1,000, fixed 900 and stored 900, the fixed block is written; with all three
        // at 900, the dynamic one.
        if (bits.fixed < bits.dynamic) {
            if (bits.stored < bits.fixed)
                WriteStoredBlock(final);
            else
                WriteStaticBlock(final);
            return;
        }
        if (bits.stored < bits.dynamic) {
            WriteStoredBlock(final);
            return;
        }
    }

    // Reported only after the choice is settled, because the other two writers report their own
    // blocks; each block is thus seen once.
    Observe(TDfBlockKind::Dynamic, final);
    TDfDecodeHuffmanTree codeLenTree(19, TDfTreeUsage::Encoding, 7);
    codeLenTree.Build(header.codeLenLengths, 0, 19, 19, nullptr);
    TDfDecodeHuffmanTree litLenTree(286, TDfTreeUsage::Encoding, 15);
    litLenTree.Build(header.lengths, 0, header.hlit, 257, kLengthExtra.data());
    TDfDecodeHuffmanTree distTree(kDistanceCodes, TDfTreeUsage::Encoding, 15);
    distTree.Build(header.lengths, header.hlit, header.hdist, 0, kDistanceExtra.data());

    {
        // The block header, then the code-length code lengths, 3 bits each,
        // up to ten of them (30 bits) a Put.
        TDfOutBitStream::Run out(bits_);
        // The low bit is the final flag and the next two hold type 2, giving 4 or 5. The 14 bits
        // above take hlit - 257, hdist - 1 and hclen - 4; at their largest (29, 29, 15) they make
        // 16,317, which still fits.
        out.Put((final ? 5u : 4u) |
                    static_cast<std::uint32_t>((header.hlit - 257) + (header.hdist - 1) * 32 + (header.hclen - 4) * 1024)
                        << 3,
                17);
        // For hclen 19 this makes two Puts, of 30 and 27 bits. The enclosing scope ends the Run
        // before WriteRuns uses bits_ itself.
        for (int k = 0; k < header.hclen; k += 10) {
            std::uint64_t lengths = 0;
            const int last = std::min(header.hclen, k + 10);
            for (int m = k; m < last; ++m)
                lengths |= std::uint64_t{header.codeLenLengths[kCodeLengthOrder[m]]} << (3 * (m - k));
            out.Put(lengths, 3 * (last - k));
        }
    }
    runs.WriteRuns(bits_, codeLenTree);
    tokens_.Encode(bits_, litLenTree, distTree);
    WriteEndOfBlock(litLenTree);
}

void TDfBlockWriter::WriteEndOfBlock(const TDfDecodeHuffmanTree& litLenTree) {
    const std::uint32_t code = litLenTree.Encode(256);
    // Encode packs the code into the low 16 bits and its bit count into the 8 bits above.
    bits_.WriteBits(code & 0xFFFF, static_cast<int>((code >> 16) & 0xFF));
}

void TDfBlockWriter::WriteStaticBlock(bool final) {
    Observe(TDfBlockKind::Fixed, final);
    const TDfDecodeHuffmanTree& litLenTree = TDfDecodeHuffmanTree::FixedLiteralTree();
    // Type 1 sits above the final flag, giving 2 or 3. No code lengths follow, as the fixed trees
    // are known to every decoder.
    bits_.WriteBits(final ? 3 : 2, 3);
    tokens_.Encode(bits_, litLenTree, TDfDecodeHuffmanTree::FixedDistanceTree());
    WriteEndOfBlock(litLenTree);
}

// One collected block may become several stored blocks in the stream, though the observer is told
// once. Covering 70,000 bytes gives chunks of 65,535 and 4,465; covering none still gives one
// empty block.
void TDfBlockWriter::WriteStoredBlock(bool final) {
    Observe(TDfBlockKind::Stored, final);
    if (!stored_) stored_ = std::make_unique_for_overwrite<std::uint8_t[]>(kStoredChunk + 1);
    std::size_t left = tokens_.coveredBytes;
    do {
        const std::size_t n = std::min(left, kStoredChunk);
        left -= n;
        // left is already reduced here, so only the last chunk can carry the final flag.
        bits_.WriteBits(final && left == 0 ? 1 : 0, 3);
        bits_.PadToByte();
        // Length, then its complement, low byte first: 4,465 (0x1171) is written as 71 11 8E EE.
        const std::uint8_t header[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                        static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
        bits_.WriteBuffer(header, 4);
        tokens_.ReadCoveredBytes(stored_.get(), n);
        bits_.WriteBuffer(stored_.get(), n);
    } while (left > 0);
}

namespace {

// The processor runs the SSE2 path: always where the target has SSE2 (x86-64),
// else when CPUID says so (leaf 1, EDX bit 26), asked once.
bool ProcessorRunsSse2Path() {
#if !defined(QUARVEL_DEFLATE_SSE2_PATH)
    return false;
#elif defined(__SSE2__)
    return true;
#else
    static const bool hasSse2 = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // __get_cpuid returns 0 when the leaf is not supported, which counts as no SSE2.
        return __get_cpuid(1, &a, &b, &c, &d) != 0 && (d & bit_SSE2) != 0;
    }();
    return hasSse2;
#endif
}

}  // namespace

bool DeflateHasSse2Path() { return ProcessorRunsSse2Path(); }

// Best falls back to the plain build when the SSE2 one is not compiled in or the processor cannot
// run it.
std::uint32_t DeflateStaticDynamic(TDfMode mode, Stream* source, TDeflateHelper& settings, Stream* destination,
                                   TDfObserver* observer, TDfCodePath path) {
#ifdef QUARVEL_DEFLATE_SSE2_PATH
    if (path == TDfCodePath::Best && ProcessorRunsSse2Path())
        return DeflateStaticDynamicSse2(mode, source, settings, destination, observer);
#endif
    return DeflateStaticDynamicPlain(mode, source, settings, destination, observer);
}

// The caller owns the returned parser; TParse holds it in a unique_ptr. The choice of path matches
// DeflateStaticDynamic.
TDfSegmentParser* NewSegmentParser(TDfCodePath path, Stream* input, TDeflateHelper& settings, bool settled,
                                   std::uint32_t prime) {
#ifdef QUARVEL_DEFLATE_SSE2_PATH
    if (path == TDfCodePath::Best && ProcessorRunsSse2Path()) return NewSegmentParserSse2(input, settings, settled, prime);
#endif
    return NewSegmentParserPlain(input, settings, settled, prime);
}

namespace {

void ReportPercent(const ProgressCallback& hook, std::int64_t done, std::int32_t total) {
    if (!hook || total <= 0) return;
    // Computed in double so that the product cannot overflow, and capped before it is rounded to
    // an integer. The result may pass 100 when total is smaller than what was read.
    const double percent = std::min(static_cast<double>(done) * 100.0 / total, static_cast<double>(kNoLimit));
    hook(RoundHalfEven(percent));
}

// Stored blocks only. An empty source still gets one (empty) final block, so
// the output is always a complete deflate stream.
std::uint32_t StoreOnly(Stream* source, Stream* dest, const TDeflateHelper& settings) {
    std::int64_t left = settings.SourceSize > 0 ? settings.SourceSize : source->Size() - source->Position();
    // The 5 bytes in front of the data hold the block header.
    std::vector<std::uint8_t> chunk(kStoredChunk + 5);
    std::uint32_t crc = 0xFFFFFFFFu;
    std::int64_t done = 0;
    do {
        // A source positioned past its end makes left negative, which is treated as empty.
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(std::max<std::int64_t>(left, 0), kStoredChunk));
        std::uint8_t* data = chunk.data() + 5;
        std::size_t got = 0;
        // A Read may return fewer bytes than asked for, so it is repeated until the chunk is full.
        while (got < n) {
            const std::size_t r = source->Read(data + got, n - got);
            if (r == 0) throw Error("Stream read error");  // the source is shorter than announced
            got += r;
        }
        left -= static_cast<std::int64_t>(n);
        done += static_cast<std::int64_t>(n);
        ReportPercent(settings.ProgressHook, done, settings.SourceSize);
        crc = Crc32Update(crc, data, n);
        // Each stored block ends on a byte boundary, so the 3 header bits and 5 padding bits
        // always form one whole byte: 1 for the last block, else 0.
        chunk[0] = left <= 0 ? 1 : 0;
        chunk[1] = static_cast<std::uint8_t>(n);
        chunk[2] = static_cast<std::uint8_t>(n >> 8);
        chunk[3] = static_cast<std::uint8_t>(~n);
        chunk[4] = static_cast<std::uint8_t>(~n >> 8);
        dest->WriteBuffer(chunk.data(), 5);
        dest->WriteBuffer(data, n);
    } while (left > 0);
    return ~crc;
}

// A power of two shares no bit with the number below it: 32,768 & 32,767 is 0, while 24,576 &
// 24,575 leaves 16,384. Zero would pass that test, hence the first condition.
bool IsPowerOfTwo(std::int32_t value) { return value > 0 && (value & (value - 1)) == 0; }

}  // namespace

std::uint32_t Deflate(Stream* source, Stream* dest, TDeflateHelper* helper) {
    return DeflateOn(TDfCodePath::Best, source, dest, helper);
}

std::uint32_t DeflateOn(TDfCodePath path, Stream* source, Stream* dest, TDeflateHelper* helper) {
    DeflateCheck(source != nullptr, "Deflate: aSource stream cannot be nil");
    DeflateCheck(dest != nullptr, "Deflate: aDest stream cannot be nil");
    if (helper != nullptr)
        DeflateCheck((helper->Options & 7) != 0, "Deflate: aHelper.Options must enable some kind of archiving");

    // Work is done on a copy, so limits changed below or adapted while compressing do not reach
    // the caller's helper.
    TDeflateHelper settings;
    if (helper != nullptr) settings.TakeSettings(*helper);
    DeflateCheck(IsPowerOfTwo(settings.HistorySize) &&
                     settings.HistorySize <= static_cast<std::int32_t>(TDfInputWindow::kMaxHistory),
                 "Deflate: aHelper.HistorySize must be a power of two up to 32768");
    const std::int64_t sourceStart = source->Position();
    const std::int64_t destStart = dest->Position();

    if (!settings.ProgressHook) {
        // The size serves progress reports, so without a hook it is cleared; StoreOnly then
        // measures the source itself.
        settings.SourceSize = 0;
    } else if (settings.SourceSize == -1) {
        settings.SourceSize = static_cast<std::int32_t>(std::min<std::int64_t>(source->Size(), kNoLimit));
    }
    // Must come before -1 is replaced by no limit, or a disabled lazy search would be switched on
    // again.
    if ((settings.Options & kDeflateLazyMatching) == 0) settings.SetLazyLimit(0);
    if (settings.SufficientLength == -1) settings.SetSufficientLength(kNoLimit);
    if (settings.LazyLimit == -1) settings.SetLazyLimit(kNoLimit);
    if (settings.ChainLimit == -1) settings.SetChainLimit(kNoLimit);

    std::uint32_t crc = 0;
    try {
        const std::int32_t kinds = settings.Options & 7;
        // A single kind bit forces that kind; a mix such as 3 or 6 lets WriteBlock compare sizes.
        // For 1 alone the mode is not used.
        const TDfMode mode = kinds == 2 ? TDfMode::FixedCodesOnly
                             : kinds == 4 ? TDfMode::DynamicCodesOnly
                                          : TDfMode::ChoosePerBlock;
        const std::size_t segment =
            static_cast<std::size_t>(settings.SegmentSize > 0 ? settings.SegmentSize : kDeflateSegmentSize);
        if (kinds == 1)
            crc = StoreOnly(source, dest, settings);
        else if (settings.Workers > 1)
            crc = DeflateParallel(path, mode, source, dest, settings, std::min(settings.Workers, kDeflateMaxWorkers),
                                  segment);
        else
            crc = DeflateStaticDynamic(mode, source, settings, dest, nullptr, path);
    } catch (const EInternalDeflateError& e) {
        throw EDeflateError(e.what());
    }

    // Reached only on success, so after an exception the helper's counts are left as they were.
    // They are relative to the starting positions of the streams.
    if (helper != nullptr) {
        helper->BytesRead = static_cast<std::int32_t>(source->Position() - sourceStart);
        helper->BytesWritten = static_cast<std::int32_t>(dest->Position() - destStart);
    }
    return crc;
}

}  // namespace quarvel
