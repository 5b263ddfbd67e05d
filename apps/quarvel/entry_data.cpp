/*
 * Reads an entry's compressed bytes chunk by chunk, inflates them if needed, and passes each piece
 * through the CRC and the byte count to the caller. Damage in the data comes back as text in the
 * result's problem, while a failure to start zlib or an interrupt leaves as an exception. The CRC
 * and size are only computed here; comparing them with the directory is left to the caller.
 */
#include "quarvel/entry_data.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/error.h"
#include "platform/threads.h"
#include "quarvel/interrupt.h"

namespace quarvel::cli {

namespace {

constexpr std::size_t kChunk = 256 * 1024;

}  // namespace

EntryData ReadEntryData(PackageReader& reader, const ListedEntry& entry, std::int64_t dataOffset,
                        const std::function<void(const unsigned char*, std::size_t)>& take, TMutex* lock,
                        std::uint64_t stopAfter) {
    EntryData result;
    result.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    result.end = dataOffset;
    if (entry.method != 0 && entry.method != 8) {
        result.problem = Format("compression method %u is not stored (0) or deflated (8)", entry.method);
        return result;
    }
    const auto pass = [&](const unsigned char* bytes, std::size_t count) {
        result.crc = static_cast<std::uint32_t>(crc32_z(result.crc, bytes, count));
        result.size += count;
        take(bytes, count);
    };
    z_stream z{};
    // Negative window bits make zlib expect a bare deflate stream, without the zlib header and
    // checksum.
    if (entry.method == 8 && inflateInit2(&z, -MAX_WBITS) != Z_OK) throw Error("zlib cannot start inflating");
    // Frees zlib's state on every way out, including an exception from take; a stored entry holds
    // null, so inflateEnd is not called.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> inflating(entry.method == 8 ? &z : nullptr, inflateEnd);

    std::vector<unsigned char> in(kChunk), out(kChunk);
    // An alias: result.end moves with each full read, so an early return still tells how far
    // reading came.
    std::int64_t& at = result.end;
    std::int64_t left = entry.compressedSize;
    // Stored data has no end mark, so it counts as ended from the start and skips the final
    // inflate below.
    bool ended = entry.method == 0;
    while (left > 0 && result.size <= stopAfter) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, kChunk));
        std::size_t got;
        if (lock != nullptr) {
            // Held for the read alone, so other threads can read while this one inflates.
            TLock held(*lock);
            got = reader.ReadAt(at, in.data(), want);
        } else {
            got = reader.ReadAt(at, in.data(), want);
        }
        if (got < want) {
            result.problem = Format("its data is cut short: the file ends %lld bytes into the entry's %u",
                                    static_cast<long long>(at + static_cast<std::int64_t>(got) - dataOffset),
                                    entry.compressedSize);
            return result;
        }
        at += static_cast<std::int64_t>(got);
        left -= static_cast<std::int64_t>(got);
        ThrowIfInterrupted();
        if (entry.method == 0) {
            pass(in.data(), got);
            continue;
        }
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(got);
        while (z.avail_in > 0 && !ended && result.size <= stopAfter) {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            const int rc = inflate(&z, Z_NO_FLUSH);
            pass(out.data(), out.size() - z.avail_out);
            if (rc == Z_STREAM_END) {
                ended = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                result.problem = std::string("the deflate stream is damaged: ") + (z.msg ? z.msg : "inflate failed");
                return result;
            }
        }
        // With a compressed size of 100 and a stream that ends after 90, avail_in is 10 and left
        // is 0: 10 bytes too many.
        if (ended && (z.avail_in > 0 || left > 0)) {
            result.problem = Format("the deflate stream ends %lld bytes before the entry's compressed size %u",
                                    static_cast<long long>(left + z.avail_in), entry.compressedSize);
            return result;
        }
    }
    if (!ended && result.size <= stopAfter) {
        // The whole compressed size was read and the stream wants more.
        z.next_in = nullptr;
        z.avail_in = 0;
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        // zlib can take the last input byte while output is still pending, so one call without
        // input drains it. A deflated entry of compressed size 0 comes straight here and is
        // reported.
        const int rc = inflate(&z, Z_FINISH);
        pass(out.data(), out.size() - z.avail_out);
        if (rc != Z_STREAM_END) result.problem = "the deflate stream does not end within the entry's compressed size";
    }
    return result;
}

}  // namespace quarvel::cli
