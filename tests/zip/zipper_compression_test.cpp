// Entries whose compression fails, aborts or is done beforehand (on worker
// threads too): what is dropped, what the notifications see, and the same
// archive as additions one after the other.
#include "zipper_fixture.h"

namespace quarvel {
namespace {

using namespace zippertest;

TEST_F(ZipperTest, FailedCompressionDropsOnlyThatEntry) {
    std::vector<std::string> failures;
    zipper.OnProcessItemFailure = [&](const TZipItem& item, TProcessType, TErrorClass errorClass, std::int32_t code,
                                      const std::string& message) {
        EXPECT_EQ(errorClass, ecUnhandled);
        EXPECT_EQ(code, 0);
        failures.push_back(item.FileName + ": " + message);
    };
    zipper.SetCompressionMethodToUse(smStored);
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");

    FailingStream broken(RandomBytes(50000, 3), 20000);
    EXPECT_TRUE(Throws<Error>([&] { zipper.AddEntryFromStream("broken.bin", broken); }, "Stream read error"));
    EXPECT_EQ(failures, std::vector<std::string> {"broken.bin: Stream read error"});
    // The error was raised with the file complete: the archive of the other
    // entries, without the dropped entry's bytes.
    const std::string before = ReadFile(path);
    EXPECT_EQ(before.size(), 111u);
    EXPECT_EQ(ReadDirectory(before).count, 1);
    EXPECT_EQ(zipper.Archive()->Count(), 1);

    // An input that delivers other than the bytes its size announced would
    // be packed cut short or with bytes of a later state.
    for (const TZipSupportedMethod method : {smStored, smDeflated, smBestMethod}) {
        zipper.SetCompressionMethodToUse(method);
        for (const std::int64_t error : {10, -10}) {
            SCOPED_TRACE(error);
            MisreportedStream misreported(TextBytes(5000, 4), error);
            EXPECT_THROW(zipper.AddEntryFromStream("moving.txt", misreported), Error);
            EXPECT_TRUE(SameBytes(ReadFile(path), before));
        }
    }
    // A disk file that another program writes meanwhile: the message names it.
    const std::string texture = folder.File("moving.jpg");
    WriteFile(texture, TextBytes(5000, 5));
    for (const std::int64_t error : {10, -10}) {
        SCOPED_TRACE(error);
        GrowingFile moving(texture, error);
        EXPECT_TRUE(Throws<Error>([&] { zipper.AddEntryFromStream("moving.jpg", moving); },
                                  "Cannot read file " + texture + ": it changed size while it was read"));
        EXPECT_TRUE(SameBytes(ReadFile(path), before));
    }
    zipper.SetCompressionMethodToUse(smStored);
    EndlessStream endless;
    EXPECT_THROW(zipper.AddEntryFromStream("zero", endless), Error);
    EXPECT_LE(endless.BytesRead(), 4096u);
    EXPECT_TRUE(SameBytes(ReadFile(path), before));

    Add("c.txt", "fine");
    const Directory dir = ReadDirectory(Finished());
    ASSERT_EQ(dir.count, 2);
    EXPECT_EQ(dir.entries[1].name, "c.txt");
    EXPECT_EQ(dir.entries[1].offset, 38u);
}

// Everything the component tells its events, and the errors its additions
// raise, one line each.
struct EventLog {
    std::vector<std::string> lines;

    void Attach(TZipper& zipper, bool abortItems = false) {
        zipper.OnConfirmProcessItem = [this](const TZipItem& item, TProcessType type, bool&) {
            lines.push_back("confirm " + item.FileName + " " + std::to_string(type));
        };
        zipper.OnArchiveItemProgress = [this, abortItems](const TZipItem& item, std::int32_t percent, bool& abort) {
            lines.push_back("item " + item.FileName + " " + std::to_string(percent));
            if (abortItems) abort = true;
        };
        zipper.OnArchiveProgress = [this](std::int32_t percent, bool&) { lines.push_back("archive " + std::to_string(percent)); };
        zipper.OnArchiveSaveProgress = [this](std::int32_t percent, bool&) { lines.push_back("save " + std::to_string(percent)); };
        zipper.OnProcessItemFailure = [this](const TZipItem& item, TProcessType, TErrorClass errorClass, std::int32_t code,
                                             const std::string& message) {
            lines.push_back("failure " + item.FileName + " " + std::to_string(errorClass) + " " + std::to_string(code) +
                            ": " + message);
        };
        zipper.OnSave = [this] { lines.push_back("saved"); };
    }
    template <typename F>
    void Run(F&& add) {
        try {
            add();
        } catch (const std::exception& error) {
            lines.push_back(std::string("error ") + typeid(error).name() + ": " + error.what());
        }
    }
};

// An entry compressed beforehand and then added goes where and as the entry
// that the archive compresses from the same stream: the same bytes, the same
// errors, and the same notifications, item progress included.
TEST_F(ZipperTest, ACompressedEntryIsAddedAsFromItsStream) {
    struct Input {
        const char* name;
        std::string bytes;
        std::int64_t misreport = 0;  // the file's size is off by this much
    };
    const Input inputs[] = {
        {"Map Files\\scene.vxs", TextBytes(300000, 1)},
        {"Textures\\abc.txt", "abc"},
        {"Textures\\zeros.bin", std::string(1000, '\0')},
        {"Textures\\random.jpg", RandomBytes(5000, 2)},
        {"Textures\\empty.bmp", ""},
        {"Textures\\moving.tga", TextBytes(5000, 3), 10},
        {"textures\\ABC.TXT", "duplicate"},
        {"Textures\\last.png", RandomBytes(200, 4)},
    };
    // Disk files of one modification time, so that both archives get the same
    // dates.
    std::vector<std::string> sources;
    for (const Input& input : inputs) {
        sources.push_back(folder.File("input" + std::to_string(sources.size()) + ".bin"));
        WriteFile(sources.back(), input.bytes);
        const utimbuf times {1500000000, 1500000000};
        ASSERT_EQ(::utime(sources.back().c_str(), &times), 0);
    }
    for (const TZipSupportedMethod method : {smStored, smDeflated, smBestMethod}) {
        SCOPED_TRACE(method);
        std::string files[2];
        EventLog logs[2];
        for (const bool ready : {false, true}) {
            const std::string package = folder.File(ready ? "ready.zip" : "live.zip");
            RemoveFile(package);
            TZipper z;
            z.SetTempDirectory(folder.Path());
            z.SetCompressionMethodToUse(method);
            z.SetArchiveFileName(package);
            EventLog& log = logs[ready];
            log.Attach(z);
            for (std::size_t i = 0; i < std::size(inputs); ++i) {
                const Input& input = inputs[i];
                GrowingFile stream(sources[i], input.misreport);
                log.Run([&] {
                    if (ready) {
                        z.AddCompressedEntry(input.name, CompressEntry(stream, z.CompressionSettings()));
                    } else {
                        z.AddEntryFromStream(input.name, stream);
                    }
                });
            }
            z.Finish();
            files[ready] = ReadFile(package);
        }
        EXPECT_EQ(logs[1].lines, logs[0].lines);
        EXPECT_TRUE(SameBytes(files[1], files[0]));
        EXPECT_EQ(ReadDirectory(files[0]).count, 6);
    }
}

// An abort asked for by the item-progress notification acts the same when the
// reports of a compression done beforehand are given at placement: while
// deflating it drops the entry, while storing it ends the save.
TEST_F(ZipperTest, AnAbortDuringACompressedEntrysReportsActsAsDuringCompression) {
    const std::string source = folder.File("input.txt");
    WriteFile(source, TextBytes(300000, 5));
    for (const TZipSupportedMethod method : {smStored, smDeflated}) {
        SCOPED_TRACE(method);
        std::string files[2];
        EventLog logs[2];
        for (const bool ready : {false, true}) {
            const std::string package = folder.File(ready ? "ready.zip" : "live.zip");
            RemoveFile(package);
            TZipper z;
            z.SetTempDirectory(folder.Path());
            z.SetCompressionMethodToUse(method);
            z.SetArchiveFileName(package);
            FileStream first(source, FileMode::OpenRead, ShareMode::DenyWrite);
            z.AddEntryFromStream("first.txt", first);
            EventLog& log = logs[ready];
            log.Attach(z, true);
            FileStream stream(source, FileMode::OpenRead, ShareMode::DenyWrite);
            log.Run([&] {
                if (ready) {
                    z.AddCompressedEntry("aborted.txt", CompressEntry(stream, z.CompressionSettings()));
                } else {
                    z.AddEntryFromStream("aborted.txt", stream);
                }
            });
            z.Finish();
            files[ready] = ReadFile(package);
        }
        EXPECT_EQ(logs[1].lines, logs[0].lines);
        EXPECT_NE(logs[0].lines.back().find("Process aborted by user"), std::string::npos);
        EXPECT_TRUE(SameBytes(files[1], files[0]));
        EXPECT_EQ(ReadDirectory(files[0]).count, 1);
    }
}

// Compression holds no archive state: entries compressed on threads of their
// own and placed in order give the archive that additions one after the other
// give.
TEST_F(ZipperTest, EntriesCompressedOnWorkerThreads) {
    constexpr int kEntries = 8;
    std::vector<std::string> sources;
    for (int i = 0; i < kEntries; ++i) {
        sources.push_back(folder.File("t" + std::to_string(i) + ".bin"));
        WriteFile(sources.back(), i % 2 == 0 ? TextBytes(200000 + 1000 * i, i) : RandomBytes(150000, i));
    }
    zipper.SetArchiveFileName(path);
    for (int i = 0; i < kEntries; ++i) {
        FileStream stream(sources[i], FileMode::OpenRead, ShareMode::DenyWrite);
        zipper.AddEntryFromStream("Textures\\t" + std::to_string(i) + ".bin", stream);
    }
    const std::string sequential = Finished();

    const std::string parallelPath = folder.File("parallel.zip");
    TZipper parallel;
    parallel.SetTempDirectory(folder.Path());
    parallel.SetArchiveFileName(parallelPath);
    const TEntryCompressionSettings settings = parallel.CompressionSettings();
    std::vector<TCompressedEntry> entries(kEntries);
    std::vector<std::thread> workers;
    for (int i = 0; i < kEntries; ++i) {
        workers.emplace_back([&, i] {
            FileStream stream(sources[static_cast<std::size_t>(i)], FileMode::OpenRead, ShareMode::DenyWrite);
            entries[static_cast<std::size_t>(i)] = CompressEntry(stream, settings);
        });
    }
    for (std::thread& worker : workers) worker.join();
    for (int i = 0; i < kEntries; ++i) {
        parallel.AddCompressedEntry("Textures\\t" + std::to_string(i) + ".bin", std::move(entries[static_cast<std::size_t>(i)]));
    }
    parallel.Finish();
    EXPECT_TRUE(SameBytes(ReadFile(parallelPath), sequential));
}

// A stream that will not tell its size before it has been read to its end,
// as a pipe from a writer on another thread cannot.
class SizeUnknownUntilRead : public MemoryStream {
public:
    using MemoryStream::MemoryStream;
    std::size_t Read(void* buffer, std::size_t count) override {
        const std::size_t n = MemoryStream::Read(buffer, count);
        if (n < count) readToEnd_ = true;
        return n;
    }
    std::int64_t Size() override {
        if (!readToEnd_) throw Error("size asked before the end");
        return MemoryStream::Size();
    }

private:
    bool readToEnd_ = false;
};

TEST(EntryCompression, AStreamOfUnknownSizeGivesTheEntryOfItsBytes) {
    const std::string inputs[] = {"", "abc", std::string(1000, '\0'), RandomBytes(150000, 5), TextBytes(400000, 6)};
    for (const TZipSupportedMethod method : {smStored, smDeflated, smBestMethod}) {
        for (const TZipDeflationOption option : {doNormal, doMaximum}) {
            TEntryCompressionSettings settings;
            settings.Method = method;
            settings.Option = option;
            settings.FixedDateTime = DateTime{2024, 5, 6, 7, 8, 10};
            for (const std::string& bytes : inputs) {
                SCOPED_TRACE(testing::Message() << "method " << method << ", option " << option << ", "
                                                << bytes.size() << " bytes");
                MemoryStream sized(bytes);
                const TCompressedEntry expected = CompressEntry(sized, settings);
                SizeUnknownUntilRead unsized(bytes);
                const TCompressedEntry got = CompressStreamedEntry(unsized, settings);
                ASSERT_FALSE(expected.Error);
                ASSERT_FALSE(got.Error);
                EXPECT_EQ(got.CompressionMethod, expected.CompressionMethod);
                EXPECT_EQ(got.GeneralPurposeBits, expected.GeneralPurposeBits);
                EXPECT_EQ(got.VersionNeededToExtract, expected.VersionNeededToExtract);
                EXPECT_EQ(got.CRC32, expected.CRC32);
                EXPECT_EQ(got.CompressedSize, expected.CompressedSize);
                EXPECT_EQ(got.UncompressedSize, expected.UncompressedSize);
                EXPECT_EQ(got.LastModFileDate, expected.LastModFileDate);
                EXPECT_EQ(got.LastModFileTime, expected.LastModFileTime);
                MemoryStream a, b;
                a.CopyFrom(*expected.Data, 0);
                b.CopyFrom(*got.Data, 0);
                EXPECT_TRUE(SameBytes(b.Bytes(), a.Bytes()));
            }
        }
    }

    // Stored deflate blocks need the length first.
    TEntryCompressionSettings stored;
    stored.Option = doInvalid;
    SizeUnknownUntilRead unsized("abc");
    const TCompressedEntry refused = CompressStreamedEntry(unsized, stored);
    ASSERT_TRUE(refused.Error);
    EXPECT_TRUE(Throws<Error>([&] { std::rethrow_exception(refused.Error); },
                              "An input of unknown size needs a deflation preset"));
}

TEST_F(ZipperTest, ANotificationThatThrowsAfterTheWriteLeavesTheListAsTheFile) {
    zipper.SetStoreOptions({soStripDrive, soRemoveDots, soReplace});
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");
    zipper.OnSave = [] { throw Error("stop"); };
    EXPECT_THROW(Add("b.txt", "de"), Error);
    // A replacement that fails is dropped with the entry it replaces.
    FailingStream broken(RandomBytes(5000, 3), 100);
    EXPECT_THROW(zipper.AddEntryFromStream("A.TXT", broken), Error);
    zipper.OnSave = nullptr;
    Add("c.txt", "f");
    const Directory dir = ReadDirectory(Finished());
    ASSERT_EQ(dir.count, 2);
    EXPECT_EQ(dir.entries[0].name, "b.txt");
    EXPECT_EQ(dir.entries[1].name, "c.txt");
}

TEST_F(ZipperTest, AnEntryWhoseSaveWasRefusedIsDroppedByTheNextSave) {
    bool refuse = true;
    std::vector<std::string> failures;
    zipper.OnConfirmSave = [&](bool& confirm) { confirm = !refuse; };
    zipper.OnProcessItemFailure = [&](const TZipItem& item, TProcessType, TErrorClass, std::int32_t,
                                      const std::string& message) { failures.push_back(item.FileName + ": " + message); };
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");  // its stream is gone when the next save comes
    refuse = false;
    Add("b.txt", "de");  // succeeds: the other entry's failure is not this one's
    EXPECT_EQ(failures, std::vector<std::string> {"a.txt: Cannot insert file - no insertion support provided"});
    const Directory dir = ReadDirectory(Finished());
    ASSERT_EQ(dir.count, 1);
    EXPECT_EQ(dir.entries[0].name, "b.txt");
}

TEST_F(ZipperTest, AbortAskedForByItemProgress) {
    zipper.SetArchiveFileName(path);
    Add("a.txt", "abc");
    const std::string before = Finished();
    zipper.OnArchiveItemProgress = [](const TZipItem&, std::int32_t, bool& abort) { abort = true; };

    // While deflating, the abort drops only the entry; the save completes.
    int failures = 0;
    zipper.OnProcessItemFailure = [&](const TZipItem&, TProcessType, TErrorClass, std::int32_t, const std::string&) {
        ++failures;
    };
    zipper.SetCompressionMethodToUse(smDeflated);
    EXPECT_TRUE(Throws<EAbortProgress>([&] { Add("b.txt", TextBytes(300000, 8)); }, "Process aborted by user"));
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(SameBytes(ReadFile(path), before));

    // While storing, it ends the save itself.
    zipper.SetCompressionMethodToUse(smStored);
    EXPECT_THROW(Add("c.txt", TextBytes(3000, 9)), EUserAbort);
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(SameBytes(ReadFile(path), before));
    EXPECT_EQ(zipper.Archive()->Count(), 1);
}

}  // namespace
}  // namespace quarvel
