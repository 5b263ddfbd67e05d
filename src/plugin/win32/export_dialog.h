// The export dialog as a native modal window.
#pragma once

#include <windows.h>

namespace quarvel {

// Runs the dialog modally, owned by owner (may be null), until it closes; the
// window is gone when this returns. Errors are shown inside the dialog.
void RunExportDialog(HWND owner);

}  // namespace quarvel
