// What the tests of the zip component share: the central directory read back
// from a file's bytes, streams that misbehave, and the fixture with a zipper
// writing pack.zip in a fresh folder.
#pragma once

#include "zip/zipper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <functional>
#include <limits>
#include <thread>

#include "deflate/deflate.h"
#include "platform/file_stream.h"
#include "support/test_support.h"
#include "zip/zip_archive.h"
#include "zip/zip_utils.h"
#include "zip_test_util.h"

namespace quarvel::zippertest {

using ::quarvel::test::Hex;
using ::quarvel::test::Throws;
using ::quarvel::ziptest::FilesStartingWith;
using ::quarvel::ziptest::LE16;
using ::quarvel::ziptest::LE32;
using ::quarvel::ziptest::RandomBytes;
using ::quarvel::ziptest::RunCommand;
using ::quarvel::ziptest::SameBytes;
using ::quarvel::ziptest::ReadFile;
using ::quarvel::ziptest::TempFolder;
using ::quarvel::ziptest::TextBytes;
using ::quarvel::ziptest::WriteFile;

// One entry of the central directory, as read back from the file's bytes.
struct Entry {
    std::uint16_t madeBy, needed, flags, method, time, date;
    std::uint32_t crc, compressed, uncompressed, offset;
    std::string name;
};

struct Directory {
    std::uint16_t count = 0;
    std::uint32_t size = 0, offset = 0;
    std::vector<Entry> entries;
};

inline Directory ReadDirectory(const std::string& file) {
    Directory dir;
    const std::size_t end = file.size() - 22;
    EXPECT_EQ(LE32(file, end), 0x06054B50u);
    dir.count = LE16(file, end + 10);
    EXPECT_EQ(LE16(file, end + 8), dir.count);
    dir.size = LE32(file, end + 12);
    dir.offset = LE32(file, end + 16);
    EXPECT_EQ(dir.offset + dir.size, end);
    std::size_t at = dir.offset;
    for (int i = 0; i < dir.count; ++i) {
        EXPECT_EQ(LE32(file, at), 0x02014B50u);
        Entry e {LE16(file, at + 4), LE16(file, at + 6), LE16(file, at + 8), LE16(file, at + 10),
                 LE16(file, at + 12), LE16(file, at + 14), LE32(file, at + 16), LE32(file, at + 20),
                 LE32(file, at + 24), LE32(file, at + 42), file.substr(at + 46, LE16(file, at + 28))};
        // The local header repeats the fields.
        const std::size_t lh = e.offset;
        EXPECT_EQ(LE32(file, lh), 0x04034B50u);
        EXPECT_EQ(LE16(file, lh + 4), e.needed);
        EXPECT_EQ(LE16(file, lh + 8), e.method);
        EXPECT_EQ(LE32(file, lh + 14), e.crc);
        EXPECT_EQ(LE32(file, lh + 18), e.compressed);
        EXPECT_EQ(file.substr(lh + 30, LE16(file, lh + 26)), e.name);
        dir.entries.push_back(e);
        at += 46 + e.name.size();
    }
    return dir;
}

// A stream whose reads fail after some bytes.
class FailingStream : public MemoryStream {
public:
    FailingStream(std::string bytes, std::size_t failAt) : MemoryStream(std::move(bytes)), failAt_(failAt) {}
    std::size_t Read(void* buffer, std::size_t count) override {
        if (Position() + static_cast<std::int64_t>(count) > static_cast<std::int64_t>(failAt_)) {
            throw Error("Stream read error");
        }
        return MemoryStream::Read(buffer, count);
    }

private:
    std::size_t failAt_;
};

// A stream whose size is off by some bytes from what it delivers (a file that
// another program shortens or extends while it is read).
class MisreportedStream : public MemoryStream {
public:
    MisreportedStream(std::string bytes, std::int64_t error) : MemoryStream(std::move(bytes)), error_(error) {}
    std::int64_t Size() override { return MemoryStream::Size() + error_; }

private:
    std::int64_t error_;
};

// The same for a file on disk.
class GrowingFile : public FileStream {
public:
    GrowingFile(const std::string& name, std::int64_t error)
        : FileStream(name, FileMode::OpenRead, ShareMode::DenyNone), error_(error) {}
    std::int64_t Size() override { return FileStream::Size() + error_; }

private:
    std::int64_t error_;
};

// A device that never runs dry (like /dev/zero named as a texture), of which
// fstat reports the size 0.
class EndlessStream : public Stream {
public:
    std::size_t Read(void* buffer, std::size_t count) override {
        read_ += count;
        if (read_ > 1024 * 1024) return 0;  // a reader that never stops would hang the test
        std::memset(buffer, 'z', count);
        return count;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t, SeekOrigin) override { return 0; }
    std::int64_t Size() override { return 0; }
    std::size_t BytesRead() const { return read_; }

private:
    std::size_t read_ = 0;
};

// A stream that claims more bytes than any zip field holds.
class HugeStream : public Stream {
public:
    std::size_t Read(void*, std::size_t) override { ADD_FAILURE() << "read"; return 0; }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t, SeekOrigin) override { return 0; }
    std::int64_t Size() override { return 0x100000000LL; }
};

class ZipperTest : public ::testing::Test {
protected:
    void SetUp() override {
        zipper.SetTempDirectory(folder.Path());
    }
    void TearDown() override { EXPECT_TRUE(FilesStartingWith(folder.Path(), "VMS").empty()); }

    void Add(const std::string& name, const std::string& bytes) {
        MemoryStream stream(bytes);
        zipper.AddEntryFromStream(name, stream);
    }

    // The archive file once complete: additions leave its directory out.
    std::string Finished() {
        zipper.Finish();
        return ReadFile(path);
    }

    TempFolder folder;
    std::string path = folder.File("pack.zip");
    TZipper zipper;
};

}  // namespace quarvel::zippertest
