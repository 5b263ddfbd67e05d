// Which texture file names a package may take. A name comes from the scene
// (the host's, or an edited scene file's) and becomes both a path below the
// texture folder and an entry name below "Textures\": it must stay inside that
// folder, name one file of it only one way, and name a file, not a device.
#pragma once

#include <string>

namespace quarvel {

// Whether a texture file name would reach outside the texture folder: an
// absolute name, one with a drive or server part, or one whose ".."
// components (or components of dots and blanks, which Windows reads the same)
// climb above its start.
bool TextureNameLeavesFolder(const std::string& name);

// Whether a path component is a name Windows gives to a device (CON, PRN, AUX,
// NUL, COM0-COM9, LPT0-LPT9, CONIN$, CONOUT$), whatever its letter case and
// extension, and with trailing dots and blanks ignored as Windows ignores them.
bool IsDeviceName(const std::string& component);

// The message refusing name, or empty when a package may take it. Checked in
// this order: control characters ("holds a control character"), leaving the
// folder, two separators in a row (the zip layer would read them as a server
// part and cut the entry name there), a component that names a device.
// Control characters are shown as <0xNN>, so that a NUL cannot cut the text.
std::string TextureNameProblem(const std::string& name);

// name with each character below 32 shown as <0xNN>.
std::string ShowControlCharacters(const std::string& name);

}  // namespace quarvel
