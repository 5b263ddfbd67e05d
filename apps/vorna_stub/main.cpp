// vorna-stub.exe: loads a plug-in library by path, finds its nine exports by
// name, prints the information exports, opens a main window and runs the
// plug-in against a file-backed stand-in host.
//
//   vorna-stub.exe --plugin quarvel.dll --scene scene.xml --install C:\Vorna
//                  [--fail-call N --fail-code C] [--over-report N]
//                  [--no-callback] [--no-execute] [--dump windows.jsonl]
//                  [--record shown.txt] [--invalidate-every MS]
//                  [--auto-export PACKAGE] [--fail-allocation answer|model|document|texture|exhausted]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "dialog_probe.h"
#include "hostsim/stand_in_host.h"
#include "window_dump.h"

namespace {

using InitializeFn = void(__stdcall*)(HWND);
using TextFn = const char* (*)();
using SetCallbackFn = void(__stdcall*)(quarvel::HostCallback);
using ExecuteFn = void (*)();

// GetProcAddress hands out one generic type; the real signature is known here.
template <typename Function>
Function As(FARPROC address) {
    // The cast cannot check anything: the caller must name the export's true signature and calling
    // convention, since a wrong one fails only when the function is called. The step through void
    // (*)() keeps GCC from warning about casts between unlike function types.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// The defaults describe a plain run. Run passes failCall and overReport to the host only when they
// are above zero, and failCode has no effect without failCall.
struct Options {
    std::string plugin;
    std::string scene;
    std::string install;
    std::string dump;
    int failCall = 0;
    int failCode = 0;
    int overReport = 0;
    bool callback = true;
    bool execute = true;
    quarvel::TProbeOptions probe;
};

// Returns the exit code for a bad command line. The others are 1 for an exception, 3 for a library
// that does not load, 4 for a missing export and 5 for a probe that cannot start.
int Usage() {
    std::fprintf(stderr,
                 "usage: vorna-stub --plugin DLL [--scene FILE] [--install DIR] [--fail-call N --fail-code C]\n"
                 "                  [--over-report N] [--no-callback] [--no-execute] [--dump FILE]\n"
                 "                  [--record FILE] [--invalidate-every MS] [--auto-export PACKAGE]\n"
                 "                  [--fail-allocation answer|model|document|texture|exhausted]\n");
    return 2;
}

// False for an unknown option, for an option whose value is missing and for a command line without
// --plugin. An option given twice keeps its last value.
bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i onto the value, so the loop's own ++i then steps past it to the next option. At
        // the end of the arguments it returns false and leaves out untouched.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string number;
        if (arg == "--plugin") {
            if (!value(options.plugin)) return false;
        } else if (arg == "--scene") {
            if (!value(options.scene)) return false;
        } else if (arg == "--install") {
            if (!value(options.install)) return false;
        } else if (arg == "--dump") {
            if (!value(options.dump)) return false;
        } else if (arg == "--fail-call") {
            if (!value(number)) return false;
            // atoi gives 0 for text that is not a number, which leaves the forced failure switched
            // off.
            options.failCall = std::atoi(number.c_str());
        } else if (arg == "--fail-code") {
            if (!value(number)) return false;
            options.failCode = std::atoi(number.c_str());
        } else if (arg == "--over-report") {
            if (!value(number)) return false;
            options.overReport = std::atoi(number.c_str());
        } else if (arg == "--record") {
            if (!value(options.probe.recordFile)) return false;
        } else if (arg == "--auto-export") {
            if (!value(options.probe.autoPackage)) return false;
        } else if (arg == "--fail-allocation") {
            if (!value(options.probe.failAllocation)) return false;
        } else if (arg == "--invalidate-every") {
            if (!value(number)) return false;
            options.probe.invalidateEvery = std::atoi(number.c_str());
        } else if (arg == "--no-callback") {
            options.callback = false;
        } else if (arg == "--no-execute") {
            options.execute = false;
        } else {
            return false;
        }
    }
    return !options.plugin.empty();
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// Run has no message loop of its own, so once this returns, the window's queued messages are
// handled only while the plug-in pumps messages on this thread.
HWND CreateMainWindow() {
    WNDCLASSA windowClass {};
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // Windows takes a system colour in place of a brush when 1 is added to its index.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_APPWORKSPACE + 1);
    windowClass.lpszClassName = "VornaStandInMain";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "VornaStandInMain", "Vorna stand-in host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    // Paints the window at once, without waiting for a message loop.
    UpdateWindow(window);
    return window;
}

int Run(const Options& options) {
    HMODULE plugin = LoadLibraryA(options.plugin.c_str());
    if (!plugin) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", options.plugin.c_str(), GetLastError());
        return 3;
    }
    static const char* const kNames[] = {"PluginInitialize", "PluginName", "PluginDescription",
                                         "PluginVornaVersion", "PluginVersion", "PluginAuthor",
                                         "PluginEmail", "PluginSetCallback", "PluginExecute"};
    // Filled in the order of kNames, which the fixed indices below rely on: 0 initializes, 1 to 6
    // return texts, 7 takes the callback and 8 executes. All nine are looked up before the first
    // is called, so a library that lacks one is turned away without any export having run.
    FARPROC exports[9];
    for (int i = 0; i < 9; ++i) {
        exports[i] = GetProcAddress(plugin, kNames[i]);
        if (!exports[i]) {
            std::fprintf(stderr, "missing export %s\n", kNames[i]);
            return 4;
        }
    }
    for (int i = 1; i <= 6; ++i) {
        const char* text = As<TextFn>(exports[i])();
        // The second call shows whether the export hands back the same address each time. The
        // pointers are compared, not the characters, so equal text at a new address is still
        // marked as moving.
        const char* again = As<TextFn>(exports[i])();
        std::printf("%s: %s%s\n", kNames[i], text ? text : "(null)", text == again ? "" : " (moving text)");
    }
    // Redirected output is buffered, and these lines would be lost if the plug-in crashed later
    // on.
    std::fflush(stdout);

    quarvel::StandInHost host;
    if (!options.install.empty()) host.SetInstallDirectory(options.install);
    if (!options.scene.empty()) host.LoadSceneFile(options.scene);
    if (options.failCall > 0) host.FailOnCall(options.failCall, options.failCode);
    if (options.overReport > 0) host.SetOverReport(options.overReport);
    host.Install();

    HWND window = CreateMainWindow();
    if (!options.dump.empty()) quarvel::StartWindowDump(options.dump);
    quarvel::TProbeOptions probe = options.probe;
    // The size is known only after the scene has been loaded above, hence the local copy of the
    // probe options.
    probe.answerSize = host.SceneAnswer().size();
    // Comes before PluginInitialize, so the hooks see the plug-in's windows from their first
    // message and the malloc import is already replaced when its exports run again.
    if (!quarvel::StartDialogProbe(probe, plugin)) return 5;
    As<InitializeFn>(exports[0])(window);
    // With --no-callback the plug-in is executed without having been given a host function.
    if (options.callback) As<SetCallbackFn>(exports[7])(&quarvel::StandInHost::Callback);
    if (options.execute) {
        // The timers and hooks set up above do their work inside this call, whenever the plug-in
        // pumps messages on this thread.
        As<ExecuteFn>(exports[8])();
        std::printf("PluginExecute returned\n");
    }
    // Removes the hooks and reports, but leaves the import slot patched, so the plug-in's malloc
    // calls go through the trap until the library is unloaded.
    quarvel::FinishDialogProbe();
    std::printf("host calls: %u\n", static_cast<unsigned>(host.Calls().size()));
    std::fflush(stdout);
    DestroyWindow(window);
    host.Uninstall();
    // Unloaded last, so that any plug-in code still reached while the window is destroyed or the
    // host uninstalled remains mapped.
    FreeLibrary(plugin);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return Usage();
    try {
        // An exception that derives from std::exception and escapes Run ends here as a message on
        // stderr and exit code 1.
        return Run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vorna-stub: %s\n", e.what());
        return 1;
    }
}
