/*
 * Hooks and timers on the calling thread observe a dialog and, if asked, operate it. The two
 * message hooks turn sent texts, bar positions and retrieved paints into lines of one record, and
 * the same events decide when the malloc trap is armed. A timer callback steps through the
 * automatic export, one state at a time. All of them meet in the globals below, so
 * StartDialogProbe has to fill these before the dialog runs, and FinishDialogProbe reports them
 * once it has ended.
 */
#include "dialog_probe.h"

#include <commctrl.h>
#include <psapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace quarvel {

namespace {

// The dialog's identifiers, as the plug-in lays it out.
constexpr char kDialogTitle[] = "Quarvel";
constexpr int kFilenameId = 110;
constexpr int kProgressId = 120;
constexpr int kStatusId = 121;

TProbeOptions g_options;
std::vector<std::string> g_record;
std::string g_status;
HHOOK g_sentHook = nullptr;
HHOOK g_postedHook = nullptr;
int g_positions = 0;
int g_paints = 0;

// The automatic export.
enum class TAutoState { Waiting, Exporting, Closing, Over };
TAutoState g_autoState = TAutoState::Waiting;
LARGE_INTEGER g_okPressed {};
// Stays zero until "Done." appears during an automatic export; FinishDialogProbe prints no time
// while it is zero.
LARGE_INTEGER g_done {};
std::string g_boxText;

// The allocation trap. The plug-in's operator new ends in msvcrt's malloc;
// a null result from it is what an exhausted address space gives.
using MallocFn = void*(__cdecl*)(std::size_t);
MallocFn g_realMalloc = nullptr;
std::size_t g_trapMinSize = 0;
std::size_t g_trapMaxSize = 0;
// A positive value N makes the Nth matching request fail, 0 lets everything through, and kFailAll
// refuses every request until OnAutoTimer sets it back to 0.
int g_trapCountdown = 0;
bool g_trapArmed = false;
int g_trapSprung = 0;

constexpr int kFailAll = -1;

void* __cdecl TrapMalloc(std::size_t size) {
    if (g_trapCountdown == kFailAll) {
        ++g_trapSprung;
        return nullptr;
    }
    // The decrement stands last so that only requests within the size range are counted. With a
    // count of 3, two matching requests reach the real malloc, the third gets null, and the
    // countdown then rests at 0, which lets all later ones pass.
    if (g_trapCountdown > 0 && size >= g_trapMinSize && size <= g_trapMaxSize && --g_trapCountdown == 0) {
        ++g_trapSprung;
        return nullptr;
    }
    return g_realMalloc(size);
}

constexpr std::size_t kAnySize = static_cast<std::size_t>(-1);

// Only the first call has an effect. OnPosition calls this again at every later position that
// meets its threshold, and without the latch a trap that had sprung would be set anew. The size
// range is stored before the countdown makes the trap live.
void Arm(std::size_t minSize, std::size_t maxSize, int count) {
    if (g_trapArmed) return;
    g_trapArmed = true;
    g_trapMinSize = minSize;
    g_trapMaxSize = maxSize;
    g_trapCountdown = count;
}

// Points the module's import of dll!name at replacement; false when the
// module does not import it.
bool PatchImport(HMODULE module, const char* dll, const char* name, void* replacement, void** original) {
    // A module handle is the address the module is loaded at, and the offsets in its headers count
    // from there.
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return false;
    // The descriptor array carries no count; an entry whose Name is zero ends it.
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name;
         ++entry) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), dll) != 0) continue;
        // The loader has written function addresses over the FirstThunk array, so the names are
        // read from the parallel OriginalFirstThunk array where there is one. Both pointers
        // advance together, which keeps each slot paired with its name.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(
            base + (entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            // An import by ordinal has no name record, and its value taken as an offset would
            // point at unrelated memory.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) != 0) continue;
            DWORD protection = 0;
            // The page holding the import slots may be read-only, so it is made writable for this
            // one store and then gets its former protection back.
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection))
                return false;
            *original = reinterpret_cast<void*>(slots->u1.Function);
            // Only calls that go through this module's own import slot are diverted; the host and
            // other DLLs keep calling malloc directly.
            slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
            return true;
        }
    }
    return false;
}

bool HasClass(HWND window, const char* name) {
    char buffer[64];
    return GetClassNameA(window, buffer, sizeof buffer) > 0 && lstrcmpiA(buffer, name) == 0;
}

// The text is kept in g_status because OnPosition needs it to tell the stages of the export apart.
// For the "answer" trap an answer of 1000 bytes makes requests of 1000 to 1016 bytes match, and
// the first of them fails.
void OnStatus(const char* text) {
    g_status = text ? text : "";
    g_record.push_back("status " + g_status);
    if (g_options.failAllocation == "answer" && g_status == "Reading Vorna scene...") {
        // The fetch buffer: the answer's size and a terminating zero or two.
        Arm(g_options.answerSize, g_options.answerSize + 16, 1);
    }
    if (g_status == "Done." && g_autoState == TAutoState::Exporting) QueryPerformanceCounter(&g_done);
}

void OnPosition(int position) {
    ++g_positions;
    g_record.push_back("progress " + std::to_string(position));
    const std::string& mode = g_options.failAllocation;
    // The position alone does not tell the stage, so the last status text selects the branch. The
    // thresholds use >= because the bar may jump, say from 20 to 30, without ever being set to 25.
    if (g_status == "Reading Vorna scene...") {
        // Well into the reading: the model's allocations.
        if (mode == "model" && position >= 25) Arm(0, kAnySize, 3);
        // Nothing left at all: every allocation fails from here on, also
        // those made while the failure is handled, until the box is up.
        if (mode == "exhausted" && position >= 25) Arm(0, kAnySize, kFailAll);
    } else if (g_status == "Exporting Package...") {
        // The scene document's writer takes its chunk first.
        if (mode == "document" && position == 0) Arm(65536, kAnySize, 1);
        // After the document: a texture entry's compression buffers.
        if (mode == "texture" && position >= 30) Arm(4096, kAnySize, 1);
    }
}

// Hooks and timers run inside the system's code, which nothing may unwind
// through: a record entry that finds no memory is dropped.
LRESULT CALLBACK SentMessageHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) try {
        const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
        // PBM_SETPOS lies in the message range whose meaning depends on the window class, so the
        // number counts only when the receiver is a progress bar.
        if (message->message == PBM_SETPOS && HasClass(message->hwnd, PROGRESS_CLASSA)) {
            OnPosition(static_cast<int>(message->wParam));
        } else if (message->message == WM_SETTEXT && GetDlgCtrlID(message->hwnd) == kStatusId &&
                   HasClass(GetParent(message->hwnd), PROGRESS_CLASSA)) {
            // This hook runs before the control gets the message, so the record holds what was
            // requested, in the order it was sent.
            OnStatus(reinterpret_cast<const char*>(message->lParam));
        }
    } catch (...) {
    }
    return CallNextHookEx(g_sentHook, code, wParam, lParam);
}

LRESULT CALLBACK PostedMessageHook(int code, WPARAM wParam, LPARAM lParam) {
    // A peek that leaves the message in the queue would report the same paint again, so only
    // removals are counted.
    if (code == HC_ACTION && wParam == PM_REMOVE) {
        const auto* message = reinterpret_cast<const MSG*>(lParam);
        if (message->message == WM_PAINT && GetDlgCtrlID(message->hwnd) == kProgressId &&
            HasClass(message->hwnd, PROGRESS_CLASSA)) {
            // Counted ahead of the record entry, so the figure stays right even if the entry is
            // dropped for lack of memory.
            ++g_paints;
            try {
                g_record.push_back("paint");
            } catch (...) {
            }
        }
    }
    return CallNextHookEx(g_postedHook, code, wParam, lParam);
}

// Search terms and result for FindDialogWindow. A null title or owner matches any window, and
// window stays null if nothing fits.
struct TFound {
    const char* title;
    HWND owner;
    HWND window;
};

BOOL CALLBACK FindDialogWindow(HWND window, LPARAM data) {
    auto* found = reinterpret_cast<TFound*>(data);
    char title[64];
    // "#32770" is the system's class for dialogs and message boxes alike, so one search serves for
    // both. TRUE goes on to the next window, FALSE ends the enumeration at the first match.
    if (!IsWindowVisible(window) || !HasClass(window, "#32770")) return TRUE;
    if (found->owner && GetWindow(window, GW_OWNER) != found->owner) return TRUE;
    if (found->title && (GetWindowTextA(window, title, sizeof title) <= 0 || std::strcmp(title, found->title) != 0))
        return TRUE;
    found->window = window;
    return FALSE;
}

HWND FindDialog(const char* title, HWND owner = nullptr) {
    TFound found {title, owner, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), FindDialogWindow, reinterpret_cast<LPARAM>(&found));
    return found.window;
}

BOOL CALLBACK FindBoxText(HWND child, LPARAM data) {
    char text[512];
    if (HasClass(child, "Static") && GetWindowTextA(child, text, sizeof text) > 0) {
        *reinterpret_cast<std::string*>(data) = text;
        return FALSE;
    }
    return TRUE;
}

// Each tick takes at most one step: Waiting presses OK, Exporting answers a box, Closing waits for
// that box to vanish and closes the dialog. If no box appears, the state stays at Exporting. Ticks
// without a visible dialog do nothing.
void CALLBACK OnAutoTimer(HWND, UINT, UINT_PTR, DWORD) try {
    HWND dialog = FindDialog(kDialogTitle);
    if (!dialog) return;
    if (g_autoState == TAutoState::Waiting) {
        SetWindowTextA(GetDlgItem(dialog, kFilenameId), g_options.autoPackage.c_str());
        // The state changes before OK is posted, so a tick that arrives while the export pumps
        // messages cannot press OK a second time.
        g_autoState = TAutoState::Exporting;
        QueryPerformanceCounter(&g_okPressed);
        // Posted rather than sent: a sent command would run the whole export inside this timer
        // callback.
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDOK)));
    } else if (g_autoState == TAutoState::Exporting) {
        // The box of a failed export is owned by the dialog.
        if (HWND box = FindDialog(nullptr, dialog)) {
            // Ends the "exhausted" mode now that the box is up; a counted trap is left as it is.
            if (g_trapCountdown == kFailAll) g_trapCountdown = 0;
            EnumChildWindows(box, FindBoxText, reinterpret_cast<LPARAM>(&g_boxText));
            g_autoState = TAutoState::Closing;
            PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
    } else if (g_autoState == TAutoState::Closing) {
        // A message box keeps its owner disabled until it is answered, so the dialog is closed
        // only after the box has gone.
        if (!FindDialog(nullptr, dialog)) {
            g_autoState = TAutoState::Over;
            PostMessageA(dialog, WM_CLOSE, 0, 0);
        }
    }
} catch (...) {
}

void CALLBACK OnInvalidateTimer(HWND, UINT, UINT_PTR, DWORD) {
    // This only marks the bar as dirty. The paint that PostedMessageHook counts comes when the
    // thread next retrieves messages.
    if (HWND dialog = FindDialog(kDialogTitle)) InvalidateRect(GetDlgItem(dialog, kProgressId), nullptr, TRUE);
}

double Megabytes(SIZE_T bytes) { return static_cast<double>(bytes) / 1048576.0; }

}  // namespace

bool StartDialogProbe(const TProbeOptions& options, HMODULE plugin) {
    // Copied because the hooks and timers read the options long after this call has returned.
    g_options = options;
    g_record.reserve(1 << 16);
    if (!options.failAllocation.empty()) {
        const std::string& mode = options.failAllocation;
        // A misspelt mode would otherwise give a run in which the trap is never armed. This check
        // and the patch come before the hooks and timers, so a false return leaves none of those
        // installed.
        if (mode != "answer" && mode != "model" && mode != "document" && mode != "texture" && mode != "exhausted") {
            std::fprintf(stderr, "unknown allocation trap %s\n", mode.c_str());
            return false;
        }
        void* original = nullptr;
        if (!PatchImport(plugin, "msvcrt.dll", "malloc", reinterpret_cast<void*>(&TrapMalloc), &original)) {
            std::fprintf(stderr, "the plug-in imports no malloc\n");
            return false;
        }
        // TrapMalloc forwards through this pointer, so it must be set before the plug-in next
        // allocates.
        g_realMalloc = reinterpret_cast<MallocFn>(original);
    }
    // With a thread id and no module, both hooks cover only the calling thread, which therefore
    // has to be the one that runs the dialog.
    g_sentHook = SetWindowsHookExA(WH_CALLWNDPROC, SentMessageHook, nullptr, GetCurrentThreadId());
    g_postedHook = SetWindowsHookExA(WH_GETMESSAGE, PostedMessageHook, nullptr, GetCurrentThreadId());
    // A timer without a window is served by whichever message loop the thread is in, including the
    // modal loop of a dialog or box.
    if (!options.autoPackage.empty()) SetTimer(nullptr, 0, 50, OnAutoTimer);
    if (options.invalidateEvery > 0) SetTimer(nullptr, 0, static_cast<UINT>(options.invalidateEvery), OnInvalidateTimer);
    return true;
}

void FinishDialogProbe() {
    if (g_sentHook) UnhookWindowsHookEx(g_sentHook);
    if (g_postedHook) UnhookWindowsHookEx(g_postedHook);
    if (!g_options.recordFile.empty()) {
        if (FILE* out = std::fopen(g_options.recordFile.c_str(), "wb")) {
            for (const std::string& line : g_record) std::fprintf(out, "%s\n", line.c_str());
            std::fclose(out);
        }
    }
    if (!g_options.failAllocation.empty()) std::printf("allocations failed: %d\n", g_trapSprung);
    if (!g_options.autoPackage.empty()) {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        // Ticks divided by ticks per second: a difference of 25,000,000 at a frequency of
        // 10,000,000 prints 2.500 s.
        if (g_done.QuadPart != 0) {
            std::printf("export: %.3f s\n",
                        static_cast<double>(g_done.QuadPart - g_okPressed.QuadPart) / static_cast<double>(frequency.QuadPart));
        }
        if (!g_boxText.empty()) std::printf("box: %s\n", g_boxText.c_str());
        std::printf("bar positions set: %d, bar paints: %d\n", g_positions, g_paints);
        PROCESS_MEMORY_COUNTERS memory {};
        memory.cb = sizeof memory;
        if (GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)) {
            std::printf("peak working set: %.1f MB, peak private bytes: %.1f MB\n",
                        Megabytes(memory.PeakWorkingSetSize), Megabytes(memory.PeakPagefileUsage));
        }
    }
    std::fflush(stdout);
}

}  // namespace quarvel
