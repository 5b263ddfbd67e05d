// Full media and swap files: a save that cannot write leaves the archive it
// was (file size limits, a full medium, a full file system, memory that runs
// out), an addition's cost, the release, and entries through swap files.
#include "zipper_fixture.h"

namespace quarvel {
namespace {

using namespace zippertest;

// A save that cannot write the file leaves the archive it was: the room for
// the new image is taken before the file changes. The message names the file
// and the system's reason, which the error also carries apart.
::testing::Matcher<std::function<void()>> FailsToWrite(const std::string& file, const std::string& reason) {
    return ::testing::Throws<EBadStream>(::testing::AllOf(
        ::testing::Property(&EBadStream::what, ::testing::StrEq("Invalid Stream\r\nCannot write file " + file + ": " + reason)),
        ::testing::Property(&EBadStream::Reason, reason)));
}

TEST_F(ZipperTest, AFileSizeLimitLeavesTheArchiveAsItWas) {
    zipper.SetCompressionMethodToUse(smStored);
    zipper.SetArchiveFileName(path);
    Add("a.bin", RandomBytes(140000, 1));
    const std::string before = Finished();

    // Files may not grow past 150,000 bytes.
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 150000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const ::testing::AssertionResult failed = [&]() -> ::testing::AssertionResult {
        ::testing::StringMatchResultListener listener;
        const std::function<void()> add = [&] { Add("b.bin", RandomBytes(20000, 2)); };
        if (::testing::ExplainMatchResult(FailsToWrite(path, "File too large"), add, &listener)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << listener.str();
    }();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    EXPECT_TRUE(failed);

    EXPECT_TRUE(SameBytes(ReadFile(path), before));
    EXPECT_EQ(zipper.Archive()->Count(), 1);
    Add("c.bin", "c");
    EXPECT_EQ(ReadDirectory(Finished()).count, 2);
}

// A medium of the tests' own for the archive file: it holds capacity bytes
// (what goes beyond fails as on a full disk; a reservation first takes what
// there is) and counts the bytes read and written.
struct Medium {
    std::int64_t capacity = std::numeric_limits<std::int64_t>::max();
    std::int64_t read = 0;
    std::int64_t written = 0;
    bool outOfMemory = false;  // every write fails for want of memory

    TArchiveFileOpener Opener();
};

class FullMedium : public TArchiveFile {
public:
    FullMedium(std::unique_ptr<TArchiveFile> file, Medium& medium) : file_(std::move(file)), medium_(medium) {}
    const std::string& FileName() const override { return file_->FileName(); }
    std::int64_t Size() override { return file_->Size(); }
    std::size_t ReadAt(std::int64_t offset, void* buffer, std::size_t count) override {
        const std::size_t n = file_->ReadAt(offset, buffer, count);
        medium_.read += static_cast<std::int64_t>(n);
        return n;
    }
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
        if (medium_.outOfMemory) throw std::bad_alloc();
        if (offset + static_cast<std::int64_t>(count) > capacity_) {
            if (offset < capacity_) file_->WriteAt(offset, buffer, static_cast<std::size_t>(capacity_ - offset));
            Full();
        }
        file_->WriteAt(offset, buffer, count);
        medium_.written += static_cast<std::int64_t>(count);
    }
    void Reserve(std::int64_t size) override {
        if (size > capacity_) {
            if (file_->Size() < capacity_) file_->SetSize(capacity_);
            Full();
        }
        file_->Reserve(size);
    }
    void SetSize(std::int64_t size) override {
        if (size > capacity_) Full();
        file_->SetSize(size);
    }

private:
    [[noreturn]] void Full() const {
        throw Error("Cannot write file " + FileName(), "No space left on device");
    }
    std::unique_ptr<TArchiveFile> file_;
    Medium& medium_;
    const std::int64_t& capacity_ = medium_.capacity;
};

TArchiveFileOpener Medium::Opener() {
    return [this](const std::string& name, FileMode mode, ShareMode share) {
        return std::make_unique<FullMedium>(OpenArchiveFile(name, mode, share), *this);
    };
}

TEST_F(ZipperTest, AFullMediumLeavesTheArchiveAsItWas) {
    const std::string entry = RandomBytes(20000, 2);
    // The same archive on a medium without limit gives the size needed.
    std::int64_t needed = 0;
    {
        TZipper unlimited;
        unlimited.SetTempDirectory(folder.Path());
        unlimited.SetCompressionMethodToUse(smStored);
        const std::string reference = folder.File("reference.zip");
        unlimited.SetArchiveFileName(reference);
        for (const auto& [name, bytes] : {std::pair<const char*, std::string> {"a.txt", "abc"}, {"b.bin", entry}}) {
            MemoryStream stream(bytes);
            unlimited.AddEntryFromStream(name, stream);
        }
        unlimited.SetArchiveFileName("");
        needed = static_cast<std::int64_t>(ReadFile(reference).size());
    }

    Medium medium;
    std::int64_t& capacity = medium.capacity;
    zipper.SetCompressionMethodToUse(smStored);
    zipper.SetArchiveFileName(path);
    zipper.Archive()->SetFileOpener(medium.Opener());
    Add("a.txt", "abc");
    const std::string before = Finished();
    const auto size = static_cast<std::int64_t>(before.size());
    // No room at all; for part of the new local header; for the new entry's
    // data but not the directory; for all but the last byte.
    for (const std::int64_t room : {size, size + 10, size + 35 + 20000, needed - 1}) {
        SCOPED_TRACE(room);
        capacity = room;
        EXPECT_THAT([&] { Add("b.bin", entry); }, FailsToWrite(path, "No space left on device"));
        EXPECT_TRUE(SameBytes(ReadFile(path), before));
        EXPECT_EQ(zipper.Archive()->Count(), 1);
    }
    capacity = needed;
    Add("b.bin", entry);
    const Directory dir = ReadDirectory(Finished());
    ASSERT_EQ(dir.count, 2);
    EXPECT_EQ(static_cast<std::int64_t>(ReadFile(path).size()), needed);
}

// Memory that runs out while the file is written is reported as that, not
// as a fault of the stream, and the archive stays as it was.
TEST_F(ZipperTest, MemoryThatRunsOutWhileWritingKeepsItsClass) {
    Medium medium;
    zipper.SetCompressionMethodToUse(smStored);
    zipper.SetArchiveFileName(path);
    zipper.Archive()->SetFileOpener(medium.Opener());
    Add("a.txt", "abc");
    medium.outOfMemory = true;
    EXPECT_THROW(Add("b.txt", "def"), std::bad_alloc);
    medium.outOfMemory = false;
    EXPECT_EQ(ReadDirectory(Finished()).count, 1);
}

// An addition reads none of the entries before it and writes its own alone
// (the directory waits for Finish), however many there are; its save reports
// each percentage once, not once for every entry.
TEST_F(ZipperTest, AnAdditionCostsTheSameWhateverCameBefore) {
    Medium medium;
    std::vector<std::int32_t> progress;
    zipper.OnArchiveProgress = [&](std::int32_t percent, bool&) { progress.push_back(percent); };
    zipper.SetCompressionMethodToUse(smStored);
    zipper.SetArchiveFileName(path);
    zipper.Archive()->SetFileOpener(medium.Opener());
    constexpr int kEntries = 300;
    for (int i = 0; i < kEntries; ++i) {
        medium.read = medium.written = 0;
        progress.clear();
        Add("t" + std::to_string(1000 + i), RandomBytes(100, static_cast<std::uint32_t>(i)));
        SCOPED_TRACE(i);
        EXPECT_EQ(medium.read, 0);
        EXPECT_EQ(medium.written, 30 + 5 + 100);
    }
    std::vector<std::int32_t> percentages;
    for (std::int32_t p = 0; p <= 90; ++p) percentages.push_back(p);
    percentages.push_back(100);
    EXPECT_EQ(progress, percentages);
    EXPECT_EQ(ReadDirectory(Finished()).count, kEntries);
}

// The component's release finishes the file, and raises nothing should that
// fail.
TEST_F(ZipperTest, ReleaseFinishesTheArchive) {
    {
        TZipper z;
        z.SetTempDirectory(folder.Path());
        z.SetArchiveFileName(path);
        MemoryStream a(std::string("abc"));
        z.AddEntryFromStream("a.txt", a);
        // The entry, and room for the directory behind it.
        const std::string open = ReadFile(path);
        EXPECT_EQ(open.substr(30, 8), "a.txtabc");
        EXPECT_EQ(open.find(std::string("PK\5\6", 4)), std::string::npos);
    }
    EXPECT_EQ(ReadFile(path).size(), 111u);
    EXPECT_EQ(ReadDirectory(ReadFile(path)).count, 1);

    RemoveFile(path);
    Medium medium;
    {
        TZipper z;
        z.SetTempDirectory(folder.Path());
        z.SetArchiveFileName(path);
        z.Archive()->SetFileOpener(medium.Opener());
        MemoryStream a(std::string("abc"));
        z.AddEntryFromStream("a.txt", a);
        medium.capacity = 0;  // a medium that fails outright
    }
    EXPECT_GT(medium.written, 0);
}

// A small file system of its own, where the test may mount one (as root).
class SmallFileSystem {
public:
    explicit SmallFileSystem(const std::string& folder) : folder_(folder) {
        ::mkdir(folder.c_str(), 0700);
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
        if (!mounted_) refusal_ = std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Refusal() const { return refusal_; }

private:
    std::string folder_;
    bool mounted_ = false;
    std::string refusal_;
};

TEST_F(ZipperTest, AFullFileSystemLeavesTheArchiveAsItWas) {
    SmallFileSystem small(folder.File("small"));
    if (!small.Mounted()) GTEST_SKIP() << "no tmpfs could be mounted: " << small.Refusal();
    const std::string package = folder.File("small/pack.zip");
    {
        TZipper z;
        z.SetTempDirectory(folder.Path());
        z.SetCompressionMethodToUse(smStored);
        z.SetArchiveFileName(package);
        std::string before;
        int added = 0;
        for (; added < 20; ++added) {
            before = ReadFile(package);
            MemoryStream stream(RandomBytes(10000, static_cast<std::uint32_t>(added)));
            bool failed = false;
            const std::function<void()> add = [&] {
                try {
                    z.AddEntryFromStream("t" + std::to_string(added), stream);
                } catch (...) {
                    failed = true;
                    throw;
                }
            };
            const bool full = ::testing::Value(add, FailsToWrite(package, "No space left on device"));
            if (failed) {
                EXPECT_TRUE(full);
                break;
            }
        }
        ASSERT_LT(added, 20) << "the file system never ran full";
        EXPECT_GT(added, 0);
        // Raised with the file complete: the entries as they were, and the
        // directory of them where the failed one was to go.
        const std::string after = ReadFile(package);
        const Directory dir = ReadDirectory(after);
        EXPECT_EQ(dir.count, added);
        EXPECT_TRUE(SameBytes(after.substr(0, dir.offset), before.substr(0, dir.offset)));
        EXPECT_EQ(z.Archive()->Count(), added);
    }
    TZipper reopened;
    reopened.SetArchiveFileName(package);
    EXPECT_EQ(reopened.Archive()->Count(), static_cast<int>(ReadDirectory(ReadFile(package)).count));
}

TEST_F(ZipperTest, FailingSwapWriteDropsTheEntry) {
    zipper.SetCompressionMethodToUse(smStored);
    zipper.SetArchiveFileName(path);
    zipper.Archive()->SetSwapOpener([](const std::string&) {
        class NoSpace : public MemoryStream {
            std::size_t Write(const void*, std::size_t) override { return 0; }
        };
        return std::make_unique<NoSpace>();
    });
    Add("a.txt", "abc");
    const std::string before = Finished();
    EXPECT_THAT([&] { Add("big.bin", RandomBytes(300000, 4)); },
                ::testing::ThrowsMessage<EVMSWriteFail>(
                    ::testing::StartsWith("VMS: Failed to write 4096 bytes to swap file " + folder.Path() + "/VMS")));
    EXPECT_TRUE(SameBytes(ReadFile(path), before));
    EXPECT_TRUE(FilesStartingWith(folder.Path(), "VMS").empty());
}

TEST_F(ZipperTest, LargeEntriesPassThroughSwapFiles) {
    zipper.SetCompressionMethodToUse(smStored);
    zipper.SetArchiveFileName(path);
    const std::string big = RandomBytes(3 * 1024 * 1024, 5);
    Add("big.bin", big);
    Add("small.txt", "s");
    const std::string file = Finished();
    const Directory dir = ReadDirectory(file);
    ASSERT_EQ(dir.count, 2);
    EXPECT_TRUE(SameBytes(file.substr(30 + 7, big.size()), big));
    EXPECT_EQ(dir.entries[0].compressed, big.size());
}

}  // namespace
}  // namespace quarvel
