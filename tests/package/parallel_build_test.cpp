// Packages built on several workers are those of the sequential build, byte
// for byte, failures included: the same message, the same file on disk and
// the same progress, with nothing left open or on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/stand_in_host.h"
#include "package/entry_pool.h"
#include "package/package_builder.h"
#include "package/package_check.h"
#include "package/scratch_folder.h"
#include "platform/error.h"
#include "platform/pipe_stream.h"
#include "platform/threads.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"
#include "support/test_support.h"
#include "zip/entry_compression.h"
#include "zip/paged_stream.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using testing::ReadAndVerify;

// The standard fixes what mt19937 yields for a seed, so the same arguments give the same bytes in
// every run. Such bytes hardly compress, which makes these files the counterpart of TextBytes.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// A few words repeated in random order, so the result compresses well. The last word may run past
// the size and is cut off, which makes the length exact.
std::string TextBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    static const char* const kWords[] = {"wall ", "stone ", "<vertex ", "x=\"1.25\" ", "oak\r\n", "keep "};
    std::string text;
    while (text.size() < size) text += kWords[random() % 6];
    text.resize(size);
    return text;
}

// Swap files have no name once they are open: an open one shows only among
// the process's open files.
int OpenSwapFiles() {
    int count = 0;
    // The error code keeps a vanished or unreadable entry from throwing. A link that cannot be
    // read gives an empty target and is not counted, and the next increment clears the error, so
    // the count goes on.
    std::error_code error;
    for (fs::directory_iterator fd("/proc/self/fd", error), end; !error && fd != end; fd.increment(error)) {
        const std::string target = fs::read_symlink(fd->path(), error).string();
        // Linux adds a mark to the path of an open file whose name is gone, so the name is
        // searched for inside the target and not compared as a whole.
        if (target.find("/VMS") != std::string::npos) ++count;
    }
    return count;
}

// What one build left: its message, the package's bytes and the progress.
struct Outcome {
    // Empty when the build raised nothing.
    std::string message;
    // The file as it was found after the build, also after a build that failed.
    std::string package;
    std::vector<std::int32_t> progress;
};

// Builds packages from textures in a scratch folder, with the temporary folder redirected so that
// leftovers can be seen. The build compared against is always the one with a single worker.
class ParallelBuildTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Ends in a slash, because texture names are appended to it directly, here and in the
        // error messages the tests expect.
        textures = folder.Dir() + "/Textures/";
        // The host names the scratch folder as its install directory, and this file there tells
        // the builder where the textures are. It has to be written before a builder is made.
        folder.Write("Vorna.ini", "[Dirs]\r\ntexturefiles=" + textures + "\r\n");
        host.SetInstallDirectory(folder.Dir());
        target = folder.Path("out/pack.vnp");
        fs::create_directories(folder.Path("out"));
        // TMPDIR must name a folder that exists, otherwise TempDirectory falls back to /tmp and
        // the check for leftovers would watch the wrong place.
        fs::create_directories(folder.Path("temp"));
        // The swap files of this process go where the test sees them.
        const char* previous = std::getenv("TMPDIR");
        // The value is copied because setenv may invalidate the pointer that getenv returned.
        if (previous != nullptr) previousTemp = previous;
        setenv("TMPDIR", folder.Path("temp").c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process, so later tests would otherwise inherit a
        // folder of this one. An empty TMPDIR is removed as well, which TempDirectory treats
        // alike.
        if (previousTemp.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", previousTemp.c_str(), 1);
        }
    }

    void Texture(const std::string& name, const std::string& bytes) { folder.Write("Textures/" + name, bytes); }

    // Takes the scene as a parameter, unlike a fixture with one scene, because each build gets a
    // fresh one.
    static void Material(TScene& into, const std::vector<std::string>& files) {
        auto material = std::make_unique<TMaterial>();
        material->ID = std::to_string(into.MaterialCount() + 1);
        material->Name = "m" + material->ID;
        material->CategoryName = "c";
        material->Used = true;
        for (const std::string& file : files) {
            auto layer = std::make_unique<TMaterialLayer>();
            layer->LayerType = file.empty() ? TLayerType::Color : TLayerType::Texture;
            layer->TextureFile = file;
            material->AddLayer(std::move(layer));
        }
        into.AddMaterial(std::move(material));
    }

    // Meshes enough for a document of some megabytes, so that it passes the
    // pipe's ring several times.
    static void Meshes(TScene& into, int primitives) {
        // Each primitive has 2000 vertices and 999 triangles: q runs over the even numbers from 0
        // to 1996, and each triangle takes the vertices q, q + 1 and q + 2.
        for (int p = 0; p < primitives; ++p) {
            TPrimitive& primitive = into.AddPrimitive(std::make_unique<TPrimitive>());
            for (int v = 0; v < 2000; ++v) {
                TVertex& vertex = primitive.AddVertex(std::to_string(v));
                vertex.X = static_cast<float>(v) * 0.37f + static_cast<float>(p);
                vertex.Y = static_cast<float>(v % 97) * 1.5f;
            }
            for (int q = 0; q + 2 < 2000; q += 2) {
                TPolygon& polygon = primitive.AddPolygon();
                // Materials must be added before the meshes, or the polygons refer to none. The
                // remainder keeps the index within the materials there are.
                polygon.Material = into.MaterialCount() > 0 ? &into.GetMaterial(q % into.MaterialCount()) : nullptr;
                for (int k = 0; k < 3; ++k) polygon.AddVertex(&primitive.GetVertex(q + k));
            }
        }
    }

    // Builds a fresh copy of the scene that make() makes, with the given
    // number of workers.
    template <typename Make>
    Outcome Build(Make make, int jobs, std::int64_t budget = std::int64_t{64} << 20) {
        // Everything a build leaves is collected here, so that two builds can be compared field by
        // field.
        Outcome outcome;
        TScene scene;
        make(scene);
        try {
            // The constructor asks the host as well, so it stands inside the try: a failure there
            // becomes the outcome's message too.
            TPackageBuilder builder(scene, host);
            builder.Jobs = jobs;
            builder.InFlightBudget = budget;
            // The time is written into the package, so with the clock's time two builds could
            // differ in bytes although their contents agree.
            builder.SceneDocumentTime = DateTime{2024, 3, 4, 5, 6, 8};
            builder.OnProgress = [&](std::int32_t p) { outcome.progress.push_back(p); };
            builder.Build(target);
        } catch (const Error& e) {
            outcome.message = e.what();
        }
        // Read after a failure too, since what a failed build leaves on disk must agree as well.
        outcome.package = testing::ReadFile(target);
        // The builder went out of scope with the try block, so whatever it held must be closed by
        // now.
        EXPECT_EQ(OpenSwapFiles(), 0);
        EXPECT_TRUE(fs::is_empty(folder.Path("temp")));
        return outcome;
    }

    testing::ScratchFolder folder;
    StandInHost host;
    std::string textures;
    std::string target;
    std::string previousTemp;
};

TEST_F(ParallelBuildTest, EveryWorkerCountGivesTheSequentialPackage) {
    Texture("empty.raw", "");
    Texture("one.raw", "x");
    Texture("text.txt", TextBytes(300000, 1));
    Texture("noise.jpg", RandomBytes(200000, 2));
    Texture("big.tga", TextBytes(3 << 20, 3));  // above the small budget below
    Texture("sub/a.png", RandomBytes(5000, 4));
    // Sizes run from 1000 to 19943 bytes, and the seeds start at 10 to keep clear of those used
    // above. Many small entries behind large ones give workers the chance to finish out of order.
    for (int i = 0; i < 20; ++i) Texture("t" + std::to_string(i) + ".bmp", TextBytes(1000 + 997 * i, 10 + i));
    const auto make = [](TScene& scene) {
        // Names met again in other letter case or with other separators are
        // packed once; colour layers ("") carry no file.
        scene.Name = "generated";
        Material(scene, {"big.tga", "empty.raw"});
        Material(scene, {"", "one.raw", "text.txt"});
        Material(scene, {"TEXT.txt", "noise.jpg"});
        Material(scene, {});
        Material(scene, {"sub/a.png", "sub\\a.png", "Big.TGA"});
        for (int i = 0; i < 20; ++i) Material(scene, {"t" + std::to_string(i) + ".bmp"});
        Meshes(scene, 24);
    };
    // The reference for all the builds below.
    const Outcome sequential = Build(make, 1);
    ASSERT_EQ(sequential.message, "");
    // Read before the parallel builds, which write to the same target.
    const std::vector<testing::ZipEntry> entries = ReadAndVerify(target);
    // The scene document, six textures of different kinds and the twenty numbered ones: 1 + 6 + 20
    // = 27. The repeated spellings add nothing.
    EXPECT_EQ(entries.size(), 27u);
    EXPECT_GT(entries[0].data.size(), std::size_t{6} << 20);  // more than the pipe holds
    for (const int jobs : {2, 3, 16}) {
        // Ample, smaller than the largest texture, and nothing at all. Even with a budget of 0 the
        // build must go on to the end and not wait for room that never comes.
        for (const std::int64_t budget : {std::int64_t{64} << 20, std::int64_t{1} << 20, std::int64_t{0}}) {
            SCOPED_TRACE(::testing::Message() << jobs << " workers, budget " << budget);
            const Outcome parallel = Build(make, jobs, budget);
            EXPECT_EQ(parallel.message, "");
            EXPECT_EQ(parallel.progress, sequential.progress);
            // Compared as a truth value, because EXPECT_EQ would print megabytes of binary data on
            // a mismatch.
            EXPECT_TRUE(parallel.package == sequential.package);
        }
    }
}

// What a front end is told: each entry's first and last report, each entry
// added, in order, and all of it on the thread that called Build.
TEST_F(ParallelBuildTest, TheHooksTellTheSameStoryOnTheBuildersThread) {
    Texture("a.tga", TextBytes(1 << 20, 1));
    Texture("b.jpg", RandomBytes(400000, 2));
    Texture("c.txt", "c");
    std::vector<std::string> stories;
    // One story is gathered for each worker count, the sequential one first.
    for (const int jobs : {1, 4}) {
        TScene scene;
        Material(scene, {"a.tga", "b.jpg"});
        Material(scene, {"c.txt", "A.TGA"});
        Meshes(scene, 4);
        TPackageBuilder builder(scene, host);
        builder.Jobs = jobs;
        const std::thread::id self = std::this_thread::get_id();
        bool elsewhere = false;
        // How often the heartbeat comes depends on timing, so the count stays out of the story and
        // only has to be above zero.
        int beats = 0;
        std::string story, entry, lastReport;
        builder.OnHeartbeat = [&] {
            elsewhere |= std::this_thread::get_id() != self;
            ++beats;
        };
        // Each entry's first report and its last (the bytes between depend
        // on how the work went).
        builder.OnEntryProgress = [&](const TEntryProgress& p) {
            elsewhere |= std::this_thread::get_id() != self;
            // Reports made while the document is written go under one name of their own, which
            // parts them from the reports that carry an entry's name.
            const std::string name = p.Writing ? "writing" : p.Entry;
            const std::string report = name + " " + std::to_string(p.Done) + "/" + std::to_string(p.Total) + ";";
            // A new name closes the entry before it. The reports x 0/5, x 3/5, x 5/5, y 0/2 add
            // "first x 0/5;", then "last x 5/5;first y 0/2;" to the story, and the middle one
            // leaves no trace.
            if (name != entry) {
                // The numbers are left out while writing, so the story does not depend on how far
                // the document had come when it was reported.
                story += lastReport + "first " + (p.Writing ? "writing;" : report);
                entry = name;
            }
            // Overwritten by each report, so that only the last one before a change of name
            // survives.
            lastReport = "last " + (p.Writing ? "writing;" : report);
        };
        builder.OnEntryAdded = [&](const TZipItem& item) {
            elsewhere |= std::this_thread::get_id() != self;
            // The checksum makes the story depend on the content of the entry and not only on its
            // name and turn.
            story += "added " + item.FileName + " " + std::to_string(item.CRC32) + ";";
        };
        builder.Build(target);
        EXPECT_FALSE(elsewhere);
        EXPECT_GT(beats, 0);
        // No change of name follows the last entry, so its last report is still pending and is
        // added here.
        stories.push_back(story + lastReport);
    }
    EXPECT_EQ(stories[1], stories[0]);
}

// The work all workers have done, for a front end's percentage: it only
// grows, and ends at every input byte (the document and each texture); the
// sequential build has no such count.
TEST_F(ParallelBuildTest, TheWorkDoneGrowsToEveryInputByte) {
    Texture("a.tga", TextBytes(1 << 20, 1));
    Texture("b.jpg", RandomBytes(400000, 2));
    Texture("c.txt", "c");
    for (const int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        TScene scene;
        Material(scene, {"a.tga", "b.jpg"});
        Material(scene, {"c.txt"});
        Meshes(scene, 4);
        TPackageBuilder builder(scene, host);
        builder.Jobs = jobs;
        std::vector<std::int64_t> work;
        std::int64_t document = 0;
        builder.OnEntryProgress = [&](const TEntryProgress& p) {
            work.push_back(p.WorkDone);
            // The size of the document is not known beforehand. The largest count reported while
            // it is written serves as its size in the sum below.
            if (p.Writing) document = std::max(document, p.Done);
        };
        builder.Build(target);
        ASSERT_FALSE(work.empty());
        if (jobs == 1) {
            // Smallest and largest are both -1, so every report carried -1, the sign for no count.
            EXPECT_EQ(*std::min_element(work.begin(), work.end()), -1);
            EXPECT_EQ(*std::max_element(work.begin(), work.end()), -1);
            continue;
        }
        // Equal neighbours are allowed: the count may stand still between two reports but may not
        // fall.
        EXPECT_TRUE(std::is_sorted(work.begin(), work.end())) << ::testing::PrintToString(work);
        EXPECT_GE(work.front(), 0);
        // The document, then 1048576, 400000 and 1 byte for the three textures. Input bytes are
        // counted, not compressed ones.
        EXPECT_EQ(work.back(), document + (1 << 20) + 400000 + 1);
    }
}

TEST_F(ParallelBuildTest, TheSampleSceneIsTheSameOnEveryWorkerCount) {
    const std::string sample = std::string(QUARVEL_SOURCE_DIR) + "/samples/castle";
    for (const auto& file : fs::directory_iterator(sample + "/Textures")) {
        // The textures are copied into the scratch folder, because that is where the host's ini
        // file points.
        Texture(file.path().filename().string(), testing::ReadFile(file.path().string()));
    }
    // A second host serves only to read the sample, so the one that the builder asks is the same
    // as in the other tests.
    StandInHost reader;
    reader.LoadSceneFile(sample + "/scene.xml");
    std::vector<Outcome> outcomes;
    for (const int jobs : {1, 2, 8}) {
        // Read anew for each worker count, so that no build works on a scene another has used.
        std::unique_ptr<TScene> scene = TXMLSceneReader(reader).ReadScene();
        Outcome outcome;
        TPackageBuilder builder(*scene, host);
        // The budget is left at the builder's own default here, unlike in Build.
        builder.Jobs = jobs;
        builder.SceneDocumentTime = DateTime{2024, 3, 4, 5, 6, 8};
        builder.OnProgress = [&](std::int32_t p) { outcome.progress.push_back(p); };
        builder.Build(target);
        outcome.package = testing::ReadFile(target);
        outcomes.push_back(outcome);
    }
    // The target now holds the build with 8 workers. It must be a readable archive with the
    // document and at least one texture, otherwise equal but empty packages would pass.
    EXPECT_GE(testing::NamesOf(ReadAndVerify(target)).size(), 2u);
    for (std::size_t i = 1; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].progress, outcomes[0].progress);
        EXPECT_TRUE(outcomes[i].package == outcomes[0].package);
    }
}

// Workers may meet the bad texture long before its turn, or finish the one behind it first.
// Neither may show: the entries before it are still written, and the error comes when its turn
// comes.
TEST_F(ParallelBuildTest, AFailingTextureFailsAtItsTurnOnEveryWorkerCount) {
    Texture("first.tga", TextBytes(2 << 20, 1));
    Texture("second.txt", TextBytes(100000, 2));
    // Named after the failing texture. It may already be compressed when the build fails, and
    // still must not appear in the package.
    Texture("after.jpg", RandomBytes(300000, 3));
    fs::create_directories(textures + "folder.png");
    // procfs tells a size of 0 and delivers more; sysfs tells a page and
    // delivers a line.
    fs::create_symlink("/proc/version", textures + "longer.txt");
    // Not every system offers this file, so its case is added only when it is there.
    const bool haveSysfs = fs::exists("/sys/devices/system/cpu/online");
    if (haveSysfs) fs::create_symlink("/sys/devices/system/cpu/online", textures + "shorter.txt");
    struct Case {
        std::string name;
        std::string message;
    };
    std::vector<Case> cases = {
        {"missing.png", "Cannot open file " + textures + "missing.png"},
        {"folder.png", "Cannot open file " + textures + "folder.png"},
        {"longer.txt", "Cannot read file " + textures + "longer.txt: it changed size while it was read"},
    };
    if (haveSysfs) {
        cases.push_back({"shorter.txt", "Cannot read file " + textures + "shorter.txt: it changed size while it was read"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto make = [&c](TScene& scene) {
            Material(scene, {"first.tga", "second.txt"});
            Material(scene, {c.name});
            Material(scene, {"after.jpg"});
            Meshes(scene, 2);
        };
        const Outcome sequential = Build(make, 1);
        EXPECT_EQ(sequential.message, c.message);
        // The list is compared exactly, so the second 30 counts too. A failure reported ahead of
        // its turn would leave fewer values.
        EXPECT_EQ(sequential.progress, (std::vector<std::int32_t>{0, 30, 30}));
        // The failed build leaves a readable archive with just the entries before the bad one. It
        // is checked here, before the parallel builds replace the file.
        EXPECT_EQ(testing::NamesOf(ReadAndVerify(target)),
                  (std::vector<std::string>{"Map Files/scene.vxs", "Textures/first.tga", "Textures/second.txt"}));
        for (const int jobs : {2, 16}) {
            SCOPED_TRACE(jobs);
            const Outcome parallel = Build(make, jobs);
            EXPECT_EQ(parallel.message, sequential.message);
            EXPECT_EQ(parallel.progress, sequential.progress);
            EXPECT_TRUE(parallel.package == sequential.package);
        }
    }
}

TEST_F(ParallelBuildTest, ADocumentThatFailsFailsTheSameWay) {
    Texture("a.tga", TextBytes(1 << 20, 1));
    struct Case {
        const char* what;
        // Run last on each fresh scene, after the material and the meshes are in.
        std::function<void(TScene&)> spoil;
        std::string message;
    };
    // One failure comes from the content of the scene and one from the host. The host's is armed
    // inside make, so it is set again for every build and counts from before the constructor's two
    // calls; the third call is then the one that fails.
    const Case cases[] = {
        // Late in the document, after the pipe has run round.
        {"a light's name XML cannot carry",
         [](TScene& scene) { scene.AddLight(std::make_unique<TLight>()).Name = "bell\x01"; },
         "Element \"light\", attribute \"name\": character 1 cannot be written in XML (\"bell\\x01\")."},
        // The highest identifiers (the builder's constructor asked twice).
        {"the host's answer", [this](TScene&) { host.FailOnCall(3, 5); }, "Vorna callback returned error code 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto make = [&c](TScene& scene) {
            Material(scene, {"a.tga"});
            Meshes(scene, 24);
            c.spoil(scene);
        };
        const Outcome sequential = Build(make, 1);
        EXPECT_EQ(sequential.message, c.message);
        // The document is the first entry, so nothing is reported after the opening 0, even if a
        // worker has the texture ready.
        EXPECT_EQ(sequential.progress, std::vector<std::int32_t>{0});
        for (const int jobs : {2, 16}) {
            const Outcome parallel = Build(make, jobs);
            EXPECT_EQ(parallel.message, sequential.message);
            EXPECT_EQ(parallel.progress, sequential.progress);
            EXPECT_TRUE(parallel.package == sequential.package);
        }
    }
}

// A document that does not shrink: the encoder stores its blocks and the
// entry is stored after all, so both read back bytes the pipe's ring has
// long dropped, from the spill.
TEST(DocumentPipe, TheStoredFallbackReadsTheSpill) {
    // 3 MiB is 48 blocks of 65536 bytes exactly, so the writer's last block ends at the end of the
    // data.
    const std::string bytes = RandomBytes(3 << 20, 9);
    TEntryCompressionSettings settings;
    settings.FixedDateTime = DateTime{2024, 3, 4, 5, 6, 8};
    MemoryStream whole(bytes);
    // The same bytes from a stream held whole in memory give the result to compare with.
    const TCompressedEntry expected = CompressEntry(whole, settings);

    // Declared before the pipe, which keeps a pointer to it, so that it is destroyed after the
    // pipe.
    TVirtualMemoryStream spill;
    // The ring holds one block of the 48, so nearly all of the data is gone from it by the time
    // the fallback reads from the start.
    TPipeStream pipe(64 * 1024, &spill);
    // Writes beside the reader, so that the entry is compressed while the document still arrives.
    // Closing the writing end is what tells the reader that no more will come.
    TThread writer([&] {
        for (std::size_t at = 0; at < bytes.size(); at += 65536) pipe.Write(bytes.data() + at, 65536);
        pipe.CloseWriting();
    });
    const TCompressedEntry got = CompressStreamedEntry(pipe, settings);
    // The thread uses bytes and the pipe, so it must have ended before they go out of scope.
    writer.Join();
    // A failure is handed back in the entry and not thrown, so it has to be ruled out before Data
    // is used.
    ASSERT_FALSE(got.Error);
    // Method 0 is "stored" in the ZIP format.
    EXPECT_EQ(got.CompressionMethod, 0);
    EXPECT_EQ(got.CRC32, expected.CRC32);
    EXPECT_EQ(got.CompressedSize, expected.CompressedSize);
    MemoryStream a, b;
    // A count of 0 copies the whole source from its start, wherever its position is.
    a.CopyFrom(*expected.Data, 0);
    b.CopyFrom(*got.Data, 0);
    EXPECT_TRUE(a.Bytes() == b.Bytes());
}

// A compressed entry of the given size, its data in memory.
TCompressedEntry Sized(std::uint32_t size) {
    TCompressedEntry entry;
    // The size told and the data held agree.
    entry.CompressedSize = size;
    entry.Data = std::make_unique<MemoryStream>(std::string(size, 'x'));
    return entry;
}

// Forty jobs of equal size on four workers, the first of them slow, so that results pile up behind
// it while the caller waits.
TEST(EntryPool, ResultsComeInOrderWithinTheBudget) {
    constexpr int kWorkers = 4;
    constexpr std::uint32_t kSize = 10000;
    // Room for two waiting results of 10000 bytes but not for three.
    constexpr std::int64_t kBudget = 25000;
    TMutex mutex;
    TCondition changed;
    int done = 0;
    std::vector<TEntryPool::TJob> jobs;
    // The first job waits until the others could have run far ahead of it
    // (they may not: the budget stops them), or for a while.
    jobs.push_back([&](const std::atomic<bool>&) {
        TLock lock(mutex);
        // Ends as soon as eight other jobs are done, and after 20 waits at the latest, since a
        // pool that keeps to its budget may never let eight finish. The wait gives up the mutex,
        // without which no other job could raise the count.
        for (int i = 0; i < 20 && done < 8; ++i) changed.WaitFor(lock, 10);
        return Sized(kSize);
    });
    for (int i = 1; i < 40; ++i) {
        // The index is captured by value, because the loop changes its variable before the job
        // runs.
        jobs.push_back([&, i](const std::atomic<bool>&) {
            // The exception must reach the caller as the result of job 7 alone. The jobs after it
            // still run and deliver.
            if (i == 7) throw Error("job 7 failed");
            TCompressedEntry entry = Sized(kSize);
            TLock lock(mutex);
            ++done;
            changed.NotifyAll();
            return entry;
        });
    }
    TEntryPool pool(kWorkers, kBudget, std::move(jobs));
    int beats = 0;
    for (std::size_t i = 0; i < 40; ++i) {
        TEntryResult result = pool.Take(i, [&] { ++beats; });
        if (i == 7) {
            EXPECT_TRUE(test::Throws<Error>([&] { std::rethrow_exception(result.Failure); }, "job 7 failed"));
        } else {
            EXPECT_FALSE(result.Failure);
            EXPECT_EQ(result.Entry.CompressedSize, kSize);
        }
    }
    // Each of the four workers may already have a job in hand when the budget is reached, so the
    // bound is 25000 + 4 * 10000 = 65000 bytes. Without a limit, up to 39 results could wait
    // behind the first, some 390000 bytes.
    EXPECT_LE(pool.PeakWaitingBytes(), kBudget + kWorkers * kSize);
    // All forty are taken by now, so asking for the third again goes backwards and is refused.
    EXPECT_TRUE(test::Throws<std::logic_error>([&] { pool.Take(3, {}); }, "entries taken out of order"));
}

TEST(EntryPool, LeavingEarlyStopsTheWorkers) {
    // Raised from several workers at once, hence atomic, and declared before the pool so that it
    // outlives the workers.
    std::atomic<int> started{0};
    std::vector<TEntryPool::TJob> jobs;
    for (int i = 0; i < 100; ++i) {
        // The job ends only when the flag is raised. If the destructor did not raise it before
        // joining, the test would hang.
        jobs.push_back([&](const std::atomic<bool>& cancelled) {
            ++started;
            // A long entry that looks at the flag now and then.
            while (!cancelled) ::usleep(100);
            return Sized(1);
        });
    }
    {
        TEntryPool pool(3, 0, std::move(jobs));
    }  // cancels and joins
    // Each of the three workers can start one job and may not take another after the cancel. Fewer
    // is possible, since the pool may go before a worker has begun.
    EXPECT_LE(started.load(), 3);
}

}  // namespace
}  // namespace quarvel
