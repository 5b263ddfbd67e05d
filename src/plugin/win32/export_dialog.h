// The export dialog as a native modal window.
#pragma once

#include <windows.h>

#include "host/host_link.h"

namespace quarvel {

// Runs the dialog modally, owned by owner (may be null), until it closes; the
// window is gone when this returns. Errors are shown inside the dialog. The
// export talks to the host through host.
void RunExportDialog(HWND owner, THostLink& host);

}  // namespace quarvel
