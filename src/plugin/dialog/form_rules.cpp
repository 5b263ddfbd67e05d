/*
 * Pure text functions that derive the dialog's file names and error box wording from their
 * arguments alone, without touching the disk or a window.
 */
#include "plugin/dialog/form_rules.h"

#include "platform/files.h"
#include "platform/strings.h"

namespace quarvel {

std::string SettingsFileName(std::string_view modulePath) { return ChangeFileExt(modulePath, ".ini"); }

std::string PackageFileName(std::string_view chosen) {
    const std::string ext = LowerAscii(ExtractFileExt(chosen));
    // Only the copy used for the test is lowered, so "A.ZIP" is returned with its case intact.
    if (ext == ".vnp" || ext == ".zip") return std::string(chosen);
    return ChangeFileExt(chosen, ".vnp");
}

std::string ErrorBoxText(std::string_view message) {
    std::string text(message);
    // "Failed" gains a stop, while "Failed." and "Failed!" stay as they are.
    if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.')) text += '.';
    return text;
}

std::string ProgramCaption(std::string_view programPath) {
    const std::string name = ExtractFileName(programPath);
    std::string caption = ChangeFileExt(name, "");
    for (std::size_t i = 1; i < caption.size(); ++i) caption[i] = LowerAscii(caption[i]);
    return caption;
}

}  // namespace quarvel
