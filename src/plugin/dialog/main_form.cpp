#include "plugin/dialog/main_form.h"

#include <chrono>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "plugin/dialog/form_rules.h"
#include "package/package_builder.h"
#include "platform/ini.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"

namespace quarvel {

namespace {

// Sets a flag for the lifetime of the guard.
class BusyGuard {
public:
    explicit BusyGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~BusyGuard() { flag_ = false; }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    bool& flag_;
};

// Puts the remembered cursor back however the run ends.
class CursorGuard {
public:
    explicit CursorGuard(TExportView& view) : view_(view), saved_(view.GetScreenCursor()) {
        view_.SetScreenCursor(TCursor::crHourGlass);
    }
    ~CursorGuard() { view_.SetScreenCursor(saved_); }
    CursorGuard(const CursorGuard&) = delete;
    CursorGuard& operator=(const CursorGuard&) = delete;

private:
    TExportView& view_;
    TCursor saved_;
};

const char kOutOfMemory[] = "Out of memory";

}  // namespace

TMonotonicClock SteadyClock() {
    return [] {
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now().time_since_epoch())
                                             .count());
    };
}

TMainForm::TMainForm(TExportView& view, THostLink& host, std::string settingsFile, std::string errorCaption,
                     TMonotonicClock clock, std::int64_t pumpInterval)
    : view_(view),
      host_(host),
      settingsFile_(std::move(settingsFile)),
      errorCaption_(std::move(errorCaption)),
      outOfMemoryText_(ErrorBoxText(kOutOfMemory)),
      clock_(std::move(clock)),
      pumpInterval_(pumpInterval) {
    lastPump_ = clock_();
}

void TMainForm::FormCreate() { LoadSettings(); }

void TMainForm::btnBrowseMapClick() {
    std::string chosen;
    if (!view_.ChooseSaveFile("Save Package as", "Vorna Packaged Scene (*.vnp)", "*.vnp", chosen)) return;
    view_.SetFilename(PackageFileName(chosen));
}

void TMainForm::OKPressed() {
    if (busy_) return;
    try {
        btnOKClick();
    } catch (const std::bad_alloc&) {
        // The export's memory is released by now; the box needs none of its own.
        ShowOutOfMemory();
    } catch (const std::exception& e) {
        ShowFailure(e.what());
    } catch (...) {
        ShowFailure("Unknown error");
    }
}

void TMainForm::ShowFailure(const char* message) noexcept {
    try {
        view_.ShowErrorBox(ErrorBoxText(message), errorCaption_);
    } catch (const std::bad_alloc&) {
        // Too little memory left to compose this message.
        ShowOutOfMemory();
    } catch (...) {
        // Nothing more can be said; the dialog stays open for the user.
    }
}

void TMainForm::ShowOutOfMemory() noexcept {
    try {
        view_.ShowErrorBox(outOfMemoryText_, errorCaption_);
    } catch (...) {
        // As above.
    }
}

void TMainForm::btnOKClick() {
    if (busy_) return;
    CheckInput();
    if (inputError_) return;
    SaveSettings();
    view_.SetCancelEnabled(false);
    RunExport();
    view_.CloseDialog();
}

void TMainForm::SetStatus(const std::string& text) {
    view_.SetStatusText(text);
    PumpMessages();
}

void TMainForm::ShowProgress(std::int32_t percent) {
    // The reader reports tens of thousands of times for a large scene, the bar
    // shows at most 101 positions: only a change is drawn and pumped at once.
    if (percent != shownPosition_) {
        view_.SetProgressPosition(percent);
        shownPosition_ = percent;
        PumpMessages();
    } else {
        Heartbeat();
    }
}

void TMainForm::Heartbeat() {
    if (clock_() - lastPump_ >= pumpInterval_) PumpMessages();
}

void TMainForm::PumpMessages() {
    view_.ProcessMessages();
    // Taken after the pump: the time spent handling messages is not work time.
    lastPump_ = clock_();
}

void TMainForm::LoadSettings() {
    view_.SetFilename(ReadIniString(settingsFile_, kSettingsSection, "filename", ""));
    view_.SetMaterialsIndex(ReadIniInteger(settingsFile_, kSettingsSection, "materials", kExportUsedMaterials));
}

void TMainForm::SaveSettings() {
    // A settings file that cannot be written costs the user only the memory of
    // the choices; the export goes on.
    WriteIniString(settingsFile_, kSettingsSection, "filename", view_.GetFilename());
    WriteIniInteger(settingsFile_, kSettingsSection, "materials", view_.GetMaterialsIndex());
}

void TMainForm::ReportInputError(const std::string& message) {
    inputError_ = true;
    view_.SetStatusText(message);
    view_.FocusFilename();
}

void TMainForm::CheckInput() {
    inputError_ = false;
    if (view_.GetFilename().empty()) ReportInputError("Please specify a filename.");
    if (!inputError_) view_.SetStatusText("");
}

void TMainForm::RunExport() {
    BusyGuard busy(busy_);
    CursorGuard cursor(view_);
    const ProgressCallback progress = [this](std::int32_t percent) { ShowProgress(percent); };

    SetStatus("Reading Vorna scene...");
    std::unique_ptr<TScene> scene;
    {
        TXMLSceneReader reader(host_);
        reader.OnProgress = progress;
        reader.Jobs = PackageJobs;
        scene = reader.ReadScene();
    }

    SetStatus("Exporting Package...");
    {
        // Declared after the scene, so the builder goes first on every path.
        TPackageBuilder builder(*scene, host_);
        builder.ExportAllMaterials = view_.GetMaterialsIndex() == kExportAllMaterials;
        builder.OnProgress = progress;
        builder.OnHeartbeat = [this] { Heartbeat(); };
        builder.Jobs = PackageJobs;
        builder.Build(view_.GetFilename());
    }
    scene.reset();

    SetStatus("Done.");
}

}  // namespace quarvel
