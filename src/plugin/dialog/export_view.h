// What the export dialog's logic needs of a window: the controls it reads and
// sets, the chooser, the cursor, the message pump and the error box. The Win32
// dialog implements it; tests implement it with a recording fake.
#pragma once

#include <cstdint>
#include <string>

namespace quarvel {

enum class TCursor { crDefault, crHourGlass };

class TExportView {
public:
    virtual ~TExportView() = default;

    // edFilename
    virtual std::string GetFilename() = 0;
    virtual void SetFilename(const std::string& text) = 0;
    virtual void FocusFilename() = 0;
    // cbMaterials: 0 "Export all materials", 1 "Export used materials", -1 no choice.
    // An index outside the list leaves it without a choice.
    virtual int GetMaterialsIndex() = 0;
    virtual void SetMaterialsIndex(int index) = 0;
    // lblStatus and pbProgress; neither repaints by itself.
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetProgressPosition(std::int32_t percent) = 0;
    virtual void SetCancelEnabled(bool enabled) = 0;
    // Ends the modal run with OK.
    virtual void CloseDialog() = 0;

    // Lets the window handle its pending messages (painting, input).
    virtual void ProcessMessages() = 0;
    virtual TCursor GetScreenCursor() = 0;
    virtual void SetScreenCursor(TCursor cursor) = 0;

    // The save-file chooser; false when the user cancels.
    virtual bool ChooseSaveFile(const std::string& title, const std::string& filterName,
                                const std::string& filterPattern, std::string& fileName) = 0;
    // The error box: error icon, one OK button.
    virtual void ShowErrorBox(const std::string& text, const std::string& caption) = 0;
};

}  // namespace quarvel
