// The export dialog's small text rules, kept apart from any window.
#pragma once

#include <string>
#include <string_view>

namespace quarvel {

// The plug-in's settings file: the library's own path with the extension ".ini".
std::string SettingsFileName(std::string_view modulePath);

// The file chooser's result as it goes into the edit: an extension other than
// ".vnp" or ".zip" (any case) is replaced by ".vnp"; a name without one gains it.
std::string PackageFileName(std::string_view chosen);

// The error box's text: the message with a full stop appended when its last
// character's code is greater than that of ".".
std::string ErrorBoxText(std::string_view message);

// The error box's caption: the program's file name without its extension,
// every letter after the first in lower case ("C:\Vorna\VORNA.EXE" -> "Vorna").
std::string ProgramCaption(std::string_view programPath);

}  // namespace quarvel
