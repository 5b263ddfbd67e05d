// The export dialog's behaviour: its settings file, the input check, the file
// chooser's rule and the export run that reads the scene from the host and
// writes the package. Window work goes through a TExportView.
#pragma once

#include <cstdint>
#include <string>

#include "host/host_link.h"
#include "plugin/dialog/export_view.h"

namespace quarvel {

inline constexpr char kSettingsSection[] = "export";
inline constexpr int kExportAllMaterials = 0;
inline constexpr int kExportUsedMaterials = 1;

class TMainForm {
public:
    // host: the link the export reads the scene and the host's folders
    // through; settingsFile: where LoadSettings and SaveSettings keep the two
    // choices; errorCaption: the caption of the error box.
    TMainForm(TExportView& view, THostLink& host, std::string settingsFile, std::string errorCaption);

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
    void SetStatus(const std::string& text);
    void ShowProgress(std::int32_t percent);
    void LoadSettings();
    void SaveSettings();
    void CheckInput();
    void RunExport();

    bool InputError() const { return inputError_; }

private:
    void ReportInputError(const std::string& message);

    TExportView& view_;
    THostLink& host_;
    std::string settingsFile_;
    std::string errorCaption_;
    bool inputError_ = false;
    bool busy_ = false;
};

}  // namespace quarvel
