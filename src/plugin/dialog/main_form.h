// The export dialog's behaviour: its settings file, the input check, the file
// chooser's rule and the export run that reads the scene from the host and
// writes the package. Window work goes through a TExportView.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/host_link.h"
#include "plugin/dialog/export_view.h"

namespace quarvel {

inline constexpr char kSettingsSection[] = "export";
inline constexpr int kExportAllMaterials = 0;
inline constexpr int kExportUsedMaterials = 1;

// Milliseconds of a monotonic clock; the dialog paces its message pumps by it.
using TMonotonicClock = std::function<std::int64_t()>;
TMonotonicClock SteadyClock();

class TMainForm {
public:
    // host: the link the export reads the scene and the host's folders
    // through; settingsFile: where LoadSettings and SaveSettings keep the two
    // choices; errorCaption: the caption of the error box. Messages are
    // pumped once pumpInterval milliseconds of clock have passed since the
    // last pump.
    TMainForm(TExportView& view, THostLink& host, std::string settingsFile, std::string errorCaption,
              TMonotonicClock clock = SteadyClock(), std::int64_t pumpInterval = kPumpInterval);

    static constexpr std::int64_t kPumpInterval = 30;

    // Event handlers.
    void FormCreate();          // LoadSettings (the view draws its own caption and bar colour)
    void btnBrowseMapClick();
    // The OK button as the dialog framework runs it: an error leaving the
    // handler is shown in the error box and the dialog stays open. Pressed
    // again while an export runs, it does nothing.
    void OKPressed();
    // Whether the dialog may close now (not while an export runs).
    bool CanClose() const { return !busy_; }

    void btnOKClick();          // errors propagate
    // Shows the text and pumps messages at once.
    void SetStatus(const std::string& text);
    // Moves the bar and pumps messages when the position differs from the one
    // shown; otherwise acts as Heartbeat.
    void ShowProgress(std::int32_t percent);
    // Work goes on: pumps messages when the interval has passed since the last
    // pump, so painting and input stay live without a pump per call.
    void Heartbeat();
    void LoadSettings();
    void SaveSettings();
    void CheckInput();
    void RunExport();

    bool InputError() const { return inputError_; }

    // The workers that read the scene and compress the package's entries: 0,
    // the plug-in's, one per hardware thread; 1 does each in its turn on this
    // thread.
    int PackageJobs = 0;

private:
    void ReportInputError(const std::string& message);
    void PumpMessages();
    // Show a failure of the OK handler in the error box; never throw.
    void ShowFailure(const char* message) noexcept;
    void ShowOutOfMemory() noexcept;

    TExportView& view_;
    THostLink& host_;
    std::string settingsFile_;
    std::string errorCaption_;
    // Composed up front: when memory has run out, showing the box must not
    // need more.
    std::string outOfMemoryText_;
    TMonotonicClock clock_;
    std::int64_t pumpInterval_;
    std::int64_t lastPump_ = 0;
    std::int32_t shownPosition_ = -1;  // -1: not set by the form yet
    bool inputError_ = false;
    bool busy_ = false;
};

}  // namespace quarvel
