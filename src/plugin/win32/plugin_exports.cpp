// The nine entry points the host finds by name (see quarvel.def). Nothing may
// leave them as an exception: the host is not C++ and would be torn down.
#include <windows.h>

#include "host/host_link.h"
#include "plugin/win32/export_dialog.h"

#ifndef QUARVEL_AUTHOR
#define QUARVEL_AUTHOR "Quarvel team"
#endif
#ifndef QUARVEL_EMAIL
#define QUARVEL_EMAIL "quarvel@example.org"
#endif

namespace {

// The host hands over plain values through plain functions, so they can only
// live in module variables: its main window (owner of the dialog and of every
// box shown over it) and its callback (null until the host sets one; replaced
// by each later call).
HWND hostWindow = nullptr;
quarvel::HostCallback hostCallback = nullptr;

// The texts live as long as the library, at one address each.
constexpr char kName[] = "Quarvel";
constexpr char kDescription[] = "Vorna Packaged Scene Exporter";
constexpr char kVornaVersion[] = "1.6";
constexpr char kVersion[] = "1.0";
constexpr char kAuthor[] = QUARVEL_AUTHOR;
constexpr char kEmail[] = QUARVEL_EMAIL;

// The exception unwinder linked into this library sorts the library's frame
// tables, with malloc, the first time an exception is thrown in it. When that
// first exception is the std::bad_alloc of an exhausted address space, the
// sort finds no memory, no handler is found and the process is ended: the
// host dies without a box. One exception thrown and caught while memory is
// plentiful does the sort for the library's lifetime.
void PrepareUnwinder() {
    static bool prepared = false;
    if (prepared) return;
    try {
        throw prepared;
    } catch (bool) {
        prepared = true;
    }
}

}  // namespace

extern "C" {

void __stdcall PluginInitialize(HWND window) { hostWindow = window; }

const char* PluginName() { return kName; }
const char* PluginDescription() { return kDescription; }
const char* PluginVornaVersion() { return kVornaVersion; }
const char* PluginVersion() { return kVersion; }
const char* PluginAuthor() { return kAuthor; }
const char* PluginEmail() { return kEmail; }

void __stdcall PluginSetCallback(quarvel::HostCallback callback) { hostCallback = callback; }

// Number texts: every conversion of ours is written for "." and never consults
// the C locale, so the host's regional settings and its locale stay untouched.
void PluginExecute() {
    try {
        PrepareUnwinder();
        quarvel::TCallbackHostLink host(hostCallback);
        quarvel::RunExportDialog(hostWindow, host);
    } catch (...) {
        // The dialog shows its own errors; whatever is left must not reach the host.
    }
}

}  // extern "C"
