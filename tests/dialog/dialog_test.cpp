// The export dialog's logic driven through a recording fake view, against the
// file-backed stand-in host and the castle sample's textures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "dialog/allocation_trap.h"
#include "hostsim/stand_in_host.h"
#include "package/package_builder.h"
#include "platform/ini.h"
#include "plugin/dialog/form_rules.h"
#include "plugin/dialog/main_form.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;

// Records what the logic does to the window, in order.
class FakeView : public TExportView {
public:
    std::vector<std::string> log;
    std::string filename;
    int materials = -1;
    std::string status;
    std::int32_t progress = 0;
    bool cancelEnabled = true;
    bool closed = false;
    TCursor cursor = TCursor::crDefault;
    // The chooser's answer; empty means the user cancels.
    std::string chooserResult;
    std::vector<std::string> chooserArgs;
    // Runs inside the first message pump of an export, as input arriving meanwhile would.
    std::function<void()> duringExport;
    // Sees each entry as it is logged.
    std::function<void(const std::string&)> watch;
    // The next error box fails as if composing it needed memory that is gone.
    bool failNextBox = false;

    // Room for every entry up front: logging allocates no memory of its own
    // beyond the entries' texts (and none for short ones).
    FakeView() { log.reserve(1 << 16); }

    void Log(const std::string& entry) {
        log.push_back(entry);
        if (watch) watch(log.back());
    }

    std::string GetFilename() override { return filename; }
    void SetFilename(const std::string& text) override { filename = text; }
    void FocusFilename() override { Log("focus"); }
    int GetMaterialsIndex() override { return materials; }
    void SetMaterialsIndex(int index) override { materials = index == 0 || index == 1 ? index : -1; }
    void SetStatusText(const std::string& text) override {
        status = text;
        Log("status " + text);
    }
    void SetProgressPosition(std::int32_t percent) override {
        progress = percent;
        Log("progress " + std::to_string(percent));
    }
    void SetCancelEnabled(bool enabled) override {
        cancelEnabled = enabled;
        Log(enabled ? "cancel on" : "cancel off");
    }
    void CloseDialog() override {
        closed = true;
        Log("close");
    }
    void ProcessMessages() override {
        Log("pump");
        if (duringExport) {
            auto action = std::move(duringExport);
            duringExport = nullptr;
            action();
        }
    }
    TCursor GetScreenCursor() override { return cursor; }
    void SetScreenCursor(TCursor c) override {
        cursor = c;
        Log(c == TCursor::crHourGlass ? "cursor wait" : "cursor default");
    }
    bool ChooseSaveFile(const std::string& title, const std::string& filterName, const std::string& filterPattern,
                        std::string& fileName) override {
        chooserArgs = {title, filterName, filterPattern};
        if (chooserResult.empty()) return false;
        fileName = chooserResult;
        return true;
    }
    void ShowErrorBox(const std::string& text, const std::string& caption) override {
        if (failNextBox) {
            failNextBox = false;
            throw std::bad_alloc();
        }
        Log("error " + text + " | " + caption + (cursor == TCursor::crDefault ? "" : " (cursor busy)"));
    }

    int Count(const std::string& entry) const { return static_cast<int>(std::count(log.begin(), log.end(), entry)); }
    std::ptrdiff_t IndexOf(const std::string& entry) const {
        return std::find(log.begin(), log.end(), entry) - log.begin();
    }
};

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(DialogRules, ChooserExtension) {
    const struct {
        const char* chosen;
        const char* result;
    } cases[] = {
        {"D:\\maps\\castle", "D:\\maps\\castle.vnp"},
        {"D:\\maps\\castle.ZIP", "D:\\maps\\castle.ZIP"},
        {"D:\\maps\\castle.Vnp", "D:\\maps\\castle.Vnp"},
        {"D:\\maps\\castle.txt", "D:\\maps\\castle.vnp"},
        {"D:\\maps\\castle.vnp.bak", "D:\\maps\\castle.vnp.vnp"},
        {"D:\\my.maps\\castle", "D:\\my.maps\\castle.vnp"},
        {"D:\\maps\\castle.", "D:\\maps\\castle.vnp"},
    };
    for (const auto& c : cases) EXPECT_EQ(PackageFileName(c.chosen), c.result) << c.chosen;
}

TEST(DialogRules, ErrorBoxTextAndCaption) {
    const struct {
        const char* message;
        const char* text;
    } texts[] = {
        {"Vorna callback returned error code 7", "Vorna callback returned error code 7."},
        {"Could not read rootnode from xml: no data available.", "Could not read rootnode from xml: no data available."},
        {"Cannot open file C:\\tex\\wall.jpg", "Cannot open file C:\\tex\\wall.jpg."},
        {"Unexpected \"x\"", "Unexpected \"x\""},  // '"' is below '.'
        {"Bad path /", "Bad path /."},               // '/' is just above '.'
        {"Caf\xE9", "Caf\xE9."},                     // 8-bit codes count as above
        {"", ""},
    };
    for (const auto& t : texts) EXPECT_EQ(ErrorBoxText(t.message), t.text) << t.message;

    EXPECT_EQ(ProgramCaption("C:\\Program Files\\Vorna\\VORNA.EXE"), "Vorna");
    EXPECT_EQ(ProgramCaption("C:\\tools\\vorna-stub.exe"), "vorna-stub");
    EXPECT_EQ(ProgramCaption("D:\\x.y\\EDITOR"), "Editor");
    EXPECT_EQ(ProgramCaption("/usr/bin/My.Host.EXE"), "My.host");
    EXPECT_EQ(SettingsFileName("C:\\Vorna\\Plugins\\quarvel.dll"), "C:\\Vorna\\Plugins\\quarvel.ini");
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        dir_ = fs::temp_directory_path() / ("quarvel-dialog-" + std::to_string(random()));
        fs::create_directories(dir_ / "install");
        textures_ = dir_ / "textures";
        fs::copy(fs::path(QUARVEL_SOURCE_DIR) / "samples/castle/Textures", textures_);
        WriteFile(dir_ / "install" / "Vorna.ini", "[Dirs]\ntexturefiles=" + textures_.string() + "/\n");
        NewHost();
        settings_ = (dir_ / "quarvel.ini").string();
        package_ = (dir_ / "castle.vnp").string();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // A fresh host answering from the castle sample (its call count starts anew).
    void NewHost() {
        host_ = std::make_unique<StandInHost>();
        host_->SetInstallDirectory((dir_ / "install").string());
        host_->LoadSceneFile(std::string(QUARVEL_SOURCE_DIR) + "/samples/castle/scene.xml");
    }

    // A form over the fake view, created as the dialog creates it, talking to
    // whichever host is current (or to link, when given); its clock stands
    // still unless a test moves it.
    TMainForm& Open(THostLink* link = nullptr) {
        form_ = std::make_unique<TMainForm>(view_, link ? *link : currentHost_, settings_, "Vorna",
                                            [this] { return clockStep_ ? now_ += clockStep_ : now_; });
        form_->FormCreate();
        return *form_;
    }

    std::int64_t now_ = 1000;
    std::int64_t clockStep_ = 0;  // milliseconds the clock moves on each reading
    fs::path dir_, textures_;
    std::string settings_, package_;
    std::unique_ptr<StandInHost> host_;
    // The link the form is handed: it always reaches the current host_.
    struct CurrentHost : THostLink {
        explicit CurrentHost(std::unique_ptr<StandInHost>& host) : host(host) {}
        std::string Send(const std::string& request) override { return host->Send(request); }
        std::unique_ptr<StandInHost>& host;
    } currentHost_{host_};
    FakeView view_;
    std::unique_ptr<TMainForm> form_;
};

TEST_F(DialogTest, SettingsDefaultsStoredValuesAndRoundTrip) {
    Open();
    EXPECT_EQ(view_.filename, "");
    EXPECT_EQ(view_.materials, kExportUsedMaterials);

    const struct {
        const char* stored;
        int index;
    } values[] = {{"0", 0}, {"1", 1}, {"7", -1}, {"-1", -1}, {"0x0", 0}, {"0x1", 1}, {"abc", 1}, {"", 1}};
    for (const auto& v : values) {
        WriteFile(settings_, std::string("[export]\nfilename=D:\\old.vnp\nmaterials=") + v.stored + "\n");
        Open();
        EXPECT_EQ(view_.materials, v.index) << v.stored;
        EXPECT_EQ(view_.filename, "D:\\old.vnp");
    }

    // No choice is stored as -1; the name as typed, extension or not.
    view_.filename = "D:\\maps\\castle";
    view_.materials = -1;
    form_->SaveSettings();
    EXPECT_EQ(ReadIniString(settings_, "export", "filename", "?"), "D:\\maps\\castle");
    EXPECT_EQ(ReadIniInteger(settings_, "export", "materials", 99), -1);
    Open();
    EXPECT_EQ(view_.filename, "D:\\maps\\castle");
    EXPECT_EQ(view_.materials, -1);
}

TEST_F(DialogTest, EmptyNameStopsBeforeAnythingIsWritten) {
    TMainForm& form = Open();
    view_.materials = 0;
    form.OKPressed();
    EXPECT_TRUE(form.InputError());
    EXPECT_EQ(view_.status, "Please specify a filename.");
    EXPECT_EQ(view_.log.back(), "focus");
    EXPECT_FALSE(view_.closed);
    EXPECT_TRUE(view_.cancelEnabled);
    EXPECT_FALSE(fs::exists(settings_));
    EXPECT_TRUE(host_->Calls().empty());

    // Blanks pass the check (and then fail as a path), and the status is cleared first.
    view_.filename = "   ";
    form.CheckInput();
    EXPECT_FALSE(form.InputError());
    EXPECT_EQ(view_.status, "");
}

TEST_F(DialogTest, BrowseAppliesTheExtensionRuleOrChangesNothing) {
    TMainForm& form = Open();
    view_.filename = "keep";
    form.btnBrowseMapClick();
    EXPECT_EQ(view_.filename, "keep");
    EXPECT_EQ(view_.chooserArgs,
              (std::vector<std::string> {"Save Package as", "Vorna Packaged Scene (*.vnp)", "*.vnp"}));
    view_.chooserResult = "D:\\maps\\castle.txt";
    form.btnBrowseMapClick();
    EXPECT_EQ(view_.filename, "D:\\maps\\castle.vnp");
}

TEST_F(DialogTest, ExportRunsInOrderAndWritesThePackage) {
    for (int index : {0, 1, -1}) {
        SCOPED_TRACE(index);
        view_ = FakeView();
        TMainForm& form = Open();
        // A typed name without an extension is the package's path as it stands.
        const std::string target = index == -1 ? (dir_ / "castle").string() : package_;
        view_.filename = target;
        view_.materials = index;
        bool busySeen = false;
        view_.duringExport = [&] { busySeen = !form.CanClose(); };
        form.OKPressed();

        ASSERT_TRUE(view_.closed) << view_.log.back();
        EXPECT_TRUE(busySeen);
        EXPECT_TRUE(form.CanClose());
        EXPECT_EQ(view_.cursor, TCursor::crDefault);
        EXPECT_EQ(view_.status, "Done.");
        // Settings first, then Cancel off, the hourglass, the two phases, the end.
        EXPECT_EQ(ReadIniInteger(settings_, "export", "materials", 99), index);
        const std::vector<std::string> milestones = {"cancel off", "cursor wait", "status Reading Vorna scene...",
                                                     "status Exporting Package...", "status Done.",
                                                     "cursor default", "close"};
        std::ptrdiff_t last = -1;
        for (const auto& m : milestones) {
            const std::ptrdiff_t at = view_.IndexOf(m);
            ASSERT_LT(at, static_cast<std::ptrdiff_t>(view_.log.size())) << m;
            EXPECT_GT(at, last) << m;
            last = at;
        }
        // Every status and every progress value is followed by a message pump.
        for (std::size_t i = 0; i + 1 < view_.log.size(); ++i) {
            if (view_.log[i].rfind("progress ", 0) == 0 ||
                (view_.log[i].rfind("status ", 0) == 0 && view_.log[i] != "status ")) {
                EXPECT_EQ(view_.log[i + 1], "pump") << view_.log[i];
            }
        }
        // The builder's run after the reader's: 0 and 30 follow "Exporting Package...".
        const auto exporting = view_.IndexOf("status Exporting Package...");
        EXPECT_EQ(view_.log[exporting + 2], "progress 0");
        EXPECT_EQ(view_.log[exporting + 4], "progress 30");

        // The unused material's texture travels only with "Export all materials".
        const std::string package = ReadFile(target);
        ASSERT_GE(package.size(), 22u);
        EXPECT_EQ(package.substr(0, 2), "PK");
        EXPECT_NE(package.find("Textures/stone.jpg"), std::string::npos);
        EXPECT_EQ(package.find("Textures/gold.png") != std::string::npos, index == 0);
    }
}

TEST_F(DialogTest, OkDuringAnExportIsIgnored) {
    TMainForm& form = Open();
    view_.filename = package_;
    view_.duringExport = [&] { form.OKPressed(); };
    form.OKPressed();
    EXPECT_EQ(view_.Count("status Reading Vorna scene..."), 1);
    EXPECT_EQ(view_.Count("close"), 1);
}

TEST_F(DialogTest, FailedExportsShowTheBoxAndLeaveTheDialogOpen) {
    const std::string missing = (textures_ / "oak.tga").string();
    const struct {
        const char* what;
        std::function<void()> arrange;
        std::string box;
    } cases[] = {
        {"missing texture", [&] { fs::remove(missing); }, "error Cannot open file " + missing + ". | Vorna"},
        {"host fails", [&] { host_->FailOnCall(1, 7); }, "error Vorna callback returned error code 7. | Vorna"},
        {"host fails later", [&] { host_->FailOnCall(3, 7); }, "error Vorna callback returned error code 7. | Vorna"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::copy(fs::path(QUARVEL_SOURCE_DIR) / "samples/castle/Textures", textures_,
                 fs::copy_options::overwrite_existing);
        NewHost();
        c.arrange();
        view_ = FakeView();
        TMainForm& form = Open();
        view_.filename = package_;
        form.OKPressed();

        EXPECT_EQ(view_.log.back(), c.box);
        EXPECT_FALSE(view_.closed);
        EXPECT_FALSE(view_.cancelEnabled);
        EXPECT_TRUE(form.CanClose());
        EXPECT_EQ(view_.Count("cursor default"), 1);
        EXPECT_EQ(ReadIniString(settings_, "export", "filename", ""), package_);
        EXPECT_NE(view_.status, "Done.");
    }
}

TEST_F(DialogTest, NoHostCallbackFailsInTheXmlReader) {
    TCallbackHostLink none(nullptr);
    TMainForm& form = Open(&none);
    view_.filename = package_;
    form.OKPressed();
    EXPECT_EQ(view_.log.back(), "error Could not read rootnode from xml: no data available. | Vorna");
    EXPECT_TRUE(host_->Calls().empty());
    EXPECT_EQ(view_.status, "Reading Vorna scene...");
}

// The status texts and bar positions an export shows, in order.
std::vector<std::string> Shown(const std::vector<std::string>& log) {
    std::vector<std::string> shown;
    for (const std::string& entry : log) {
        if (entry.rfind("progress ", 0) == 0 || (entry.rfind("status ", 0) == 0 && entry != "status ")) {
            shown.push_back(entry);
        }
    }
    return shown;
}

TEST_F(DialogTest, ExportShowsEachReportedPositionOnceAndPumpsOnlyForChanges) {
    // What the reader and the builder report for the sample, each report as
    // it comes; the bar shows the same run without the repeats.
    std::vector<std::string> expected = {"status Reading Vorna scene..."};
    std::size_t reports = 0;
    const ProgressCallback record = [&](std::int32_t percent) {
        ++reports;
        const std::string entry = "progress " + std::to_string(percent);
        if (expected.back() != entry) expected.push_back(entry);
    };
    {
        TXMLSceneReader reader(*host_);
        reader.OnProgress = record;
        std::unique_ptr<TScene> scene = reader.ReadScene();
        expected.push_back("status Exporting Package...");
        TPackageBuilder builder(*scene, *host_);
        builder.OnProgress = record;
        builder.Build((dir_ / "direct.vnp").string());
    }
    expected.push_back("status Done.");
    ASSERT_GT(reports, expected.size() - 3) << "the sample repeats no position";

    NewHost();
    TMainForm& form = Open();
    view_.filename = package_;
    form.OKPressed();
    ASSERT_TRUE(view_.closed) << view_.log.back();
    EXPECT_EQ(Shown(view_.log), expected);
    // With the clock standing still every pump follows a change.
    EXPECT_EQ(view_.Count("pump"), static_cast<int>(expected.size()));
}

TEST_F(DialogTest, RepeatedPositionsAndHeartbeatsPumpOnlyWhenTheIntervalHasPassed) {
    TMainForm& form = Open();
    const struct {
        std::int64_t advance;  // milliseconds before the call
        std::function<void()> call;
        std::vector<std::string> logged;
    } steps[] = {
        {0, [&] { form.ShowProgress(5); }, {"progress 5", "pump"}},
        {0, [&] { form.ShowProgress(5); }, {}},
        {29, [&] { form.ShowProgress(5); }, {}},
        {1, [&] { form.ShowProgress(5); }, {"pump"}},
        {10, [&] { form.Heartbeat(); }, {}},
        {0, [&] { form.ShowProgress(6); }, {"progress 6", "pump"}},
        {29, [&] { form.Heartbeat(); }, {}},
        {0, [&] { form.SetStatus("Busy"); }, {"status Busy", "pump"}},
        {29, [&] { form.Heartbeat(); }, {}},
        {100, [&] { form.Heartbeat(); }, {"pump"}},
        {0, [&] { form.ShowProgress(5); }, {"progress 5", "pump"}},
    };
    int index = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(index++);
        view_.log.clear();
        now_ += step.advance;
        step.call();
        EXPECT_EQ(view_.log, step.logged);
    }
}

TEST_F(DialogTest, ALargeEntryKeepsThePumpGoingBetweenReports) {
    // oak.tga grows to 2 MB; its compression has no report of its own.
    std::string big(2 << 20, '\0');
    std::uint32_t seed = 1;
    for (char& c : big) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    WriteFile(textures_ / "oak.tga", big);
    TMainForm& form = Open();
    view_.filename = package_;
    bool exporting = false;
    int paced = 0;  // pumps of the export phase that follow no change
    view_.watch = [&](const std::string& entry) {
        if (entry == "status Exporting Package...") {
            exporting = true;
            clockStep_ = 1;
        }
        if (exporting && entry == "pump" && view_.log.size() >= 2 && view_.log[view_.log.size() - 2] == "pump") ++paced;
    };
    form.OKPressed();
    ASSERT_TRUE(view_.closed) << view_.log.back();
    // 2 MB at a beat every 4 KB, one clock reading each, a pump every 30.
    EXPECT_GE(paced, 8);
}

TEST_F(DialogTest, AnAllocationThatFailsEndsTheExportWithTheOutOfMemoryBox) {
    const std::size_t answerSize = host_->SceneAnswer().size();
    constexpr std::size_t kAny = SIZE_MAX;
    const struct {
        const char* what;
        const char* phase;  // the status under which
        const char* armAt;  // the entry after which the trap is armed
        std::size_t minSize, maxSize;
        int count;
        const char* packageHolds;  // nullptr: no package is made
    } cases[] = {
        // The fetch buffer: the answer's size and a terminating zero or two.
        {"answer buffer", "Reading Vorna scene...", "status Reading Vorna scene...", answerSize, answerSize + 16, 1,
         nullptr},
        {"model", "Reading Vorna scene...", "progress 25", 0, kAny, 3, nullptr},
        // The XML writer's chunk; the archive file is there, still empty.
        {"document", "Exporting Package...", "progress 0", 65536, kAny, 1, ""},
        // Past the scene document: the texture entry's compression buffers.
        {"texture entry", "Exporting Package...", "progress 30", 4096, kAny, 1, "Map Files/scene.vxs"},
        // The same on every core: whichever thread meets it (a worker on a
        // later texture, or this one placing the first), the box is the same.
        {"texture entry on every core", "Exporting Package...", "progress 30", 4096, kAny, 1, "Map Files/scene.vxs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(package_);
        NewHost();
        view_ = FakeView();
        TMainForm& form = Open();
        view_.filename = package_;
        // One thread, so that the allocation that fails is the one meant;
        // but for the last case.
        const bool everyCore = std::string(c.what).find("every core") != std::string::npos;
        form.PackageJobs = everyCore ? 0 : 1;
        view_.watch = [&](const std::string& entry) {
            if (entry == c.armAt && view_.status == c.phase) test::ArmAllocationTrap(c.minSize, c.maxSize, c.count);
        };
        form.OKPressed();
        test::DisarmAllocationTrap();

        EXPECT_EQ(test::AllocationTrapSprung(), 1);
        EXPECT_EQ(view_.log.back(), "error Out of memory. | Vorna");
        // The size query came before the answer buffer.
        EXPECT_EQ(host_->Calls().size() == 1, std::string(c.what) == "answer buffer");
        EXPECT_FALSE(view_.closed);
        EXPECT_FALSE(view_.cancelEnabled);
        EXPECT_TRUE(form.CanClose());
        EXPECT_EQ(view_.Count("cursor default"), 1);
        EXPECT_NE(view_.status, "Done.");
        // As for any failure: the archive is made when the export phase
        // starts, and what was added before the failure stays in it.
        EXPECT_EQ(fs::exists(package_), c.packageHolds != nullptr);
        if (c.packageHolds) {
            const std::string package = ReadFile(package_);
            EXPECT_EQ(package.empty(), *c.packageHolds == '\0');
            EXPECT_NE(package.find(c.packageHolds), std::string::npos);
            if (!everyCore) {
                EXPECT_EQ(package.find("Textures"), std::string::npos);
            }
        }
    }
}

TEST_F(DialogTest, ABoxThatCannotBeComposedGivesWayToTheOutOfMemoryBox) {
    fs::remove(textures_ / "oak.tga");
    TMainForm& form = Open();
    view_.filename = package_;
    view_.failNextBox = true;
    form.OKPressed();
    EXPECT_EQ(view_.log.back(), "error Out of memory. | Vorna");
    EXPECT_EQ(view_.Count("cursor default"), 1);
    EXPECT_TRUE(form.CanClose());
}

}  // namespace
}  // namespace quarvel
