/*
 * Polls the windows of one thread every 100 ms and keeps a JSON description of them in a file. The
 * timer procedure enumerates the thread's top-level windows, each visible one enumerates its
 * descendants, and both callbacks append to strings handed through the LPARAM. The finished text
 * is compared with the last one that reached the disk, and the file is replaced only on a
 * difference. The target name and that last text are shared through two globals, so the name has
 * to be set before the timer starts.
 */
#include "window_dump.h"

#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quarvel {

namespace {

std::string dumpFile;
// Holds the last text that reached the file, not the last one taken, so a failed write is tried
// again at the next tick.
std::string lastSnapshot;

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Text beyond 1023 bytes is cut off by the buffer. A length of 0 stands for both an empty text and
// a failed call, and both give "".
std::string TextOf(HWND window) {
    char buffer[1024];
    const int n = GetWindowTextA(window, buffer, sizeof buffer);
    return std::string(buffer, n > 0 ? n : 0);
}

std::string ClassOf(HWND window) {
    char buffer[256];
    const int n = GetClassNameA(window, buffer, sizeof buffer);
    return std::string(buffer, n > 0 ? n : 0);
}

std::string Handle(HWND window) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "\"%p\"", static_cast<void*>(window));
    return buffer;
}

// Rectangle of a control relative to the client area of the top-level window.
std::string Rect(HWND window, HWND top) {
    // With a null top the origin stays 0,0 and the result is in screen coordinates. The four
    // numbers are left, top, width and height, not the two corners.
    RECT r;
    GetWindowRect(window, &r);
    POINT origin {0, 0};
    if (top) ClientToScreen(top, &origin);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "[%ld,%ld,%ld,%ld]", r.left - origin.x, r.top - origin.y, r.right - r.left,
                  r.bottom - r.top);
    return buffer;
}

// The width and height of text in font as the control would draw it.
SIZE TextExtent(HWND control, HFONT font, const std::string& text) {
    SIZE size {0, 0};
    HDC dc = GetDC(control);
    HGDIOBJ old = SelectObject(dc, font);
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    TEXTMETRICA metrics;
    // The font's line height replaces the measured one, so an empty text still reports the height
    // of a line with width 0.
    if (GetTextMetricsA(dc, &metrics)) size.cy = metrics.tmHeight;
    SelectObject(dc, old);
    ReleaseDC(control, dc);
    return size;
}

std::string Extent(SIZE size) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "[%ld,%ld]", size.cx, size.cy);
    return buffer;
}

std::string Box(const RECT& r) {
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "[%ld,%ld,%ld,%ld]", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return buffer;
}

struct Collect {
    HWND top;
    std::string json;
};

// EnumChildWindows also visits grandchildren, such as the edit field inside a combo box. That is
// why parent_id is written: 0 for a direct child of the top-level window, otherwise the control ID
// of the parent.
BOOL CALLBACK AddChild(HWND child, LPARAM data) {
    auto* collect = reinterpret_cast<Collect*>(data);
    const std::string cls = ClassOf(child);
    std::string item = "{\"id\":" + std::to_string(GetDlgCtrlID(child)) + ",\"class\":" + Quote(cls) +
                       ",\"text\":" + Quote(TextOf(child)) + ",\"rect\":" + Rect(child, collect->top) +
                       ",\"parent_id\":" + std::to_string(GetParent(child) == collect->top ? 0 : GetDlgCtrlID(GetParent(child))) +
                       ",\"enabled\":" + (IsWindowEnabled(child) ? "true" : "false") +
                       ",\"visible\":" + (IsWindowVisible(child) ? "true" : "false") +
                       ",\"focus\":" + (GetFocus() == child ? "true" : "false") +
                       ",\"style\":" + std::to_string(static_cast<unsigned long>(GetWindowLongA(child, GWL_STYLE)));
    HFONT font = reinterpret_cast<HFONT>(SendMessageA(child, WM_GETFONT, 0, 0));
    // A control that was given no font answers null here; its record then has neither "font" nor
    // "text_size", so a reader must treat both as optional.
    if (font) {
        LOGFONTA face {};
        if (GetObjectA(font, sizeof face, &face)) {
            item += ",\"font\":[" + Quote(face.lfFaceName) + "," + std::to_string(face.lfHeight) + "," +
                    std::to_string(face.lfWeight) + "]";
        }
        // How much room the text needs: [width, height] in the control's font.
        item += ",\"text_size\":" + Extent(TextExtent(child, font, TextOf(child)));
    }
    if (lstrcmpiA(cls.c_str(), "ComboBox") == 0) {
        // With nothing selected this is CB_ERR, written as -1.
        const LRESULT selected = SendMessageA(child, CB_GETCURSEL, 0, 0);
        item += ",\"selected\":" + std::to_string(static_cast<long>(selected));
        std::string items = "[";
        const LRESULT count = SendMessageA(child, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            char buffer[256] = {};
            // The length excludes the terminating zero, so only texts up to 255 bytes are fetched
            // into the 256-byte buffer. A longer item stays in the list as "", which keeps the
            // indices in step with "selected".
            if (SendMessageA(child, CB_GETLBTEXTLEN, i, 0) < static_cast<LRESULT>(sizeof buffer)) {
                SendMessageA(child, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buffer));
            }
            if (i) items += ',';
            items += Quote(buffer);
        }
        item += ",\"items\":" + items + "]";
        // The selection field and the arrow, in the list's client pixels,
        // and the room the widest item needs.
        COMBOBOXINFO parts {};
        // GetComboBoxInfo checks cbSize and fails if it is not filled in first.
        parts.cbSize = sizeof parts;
        if (GetComboBoxInfo(child, &parts)) {
            item += ",\"field\":" + Box(parts.rcItem) + ",\"button\":" + Box(parts.rcButton);
        }
        if (font) {
            SIZE widest {0, 0};
            for (LRESULT i = 0; i < count; ++i) {
                char buffer[256] = {};
                if (SendMessageA(child, CB_GETLBTEXTLEN, i, 0) < static_cast<LRESULT>(sizeof buffer)) {
                    SendMessageA(child, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buffer));
                }
                const SIZE size = TextExtent(child, font, buffer);
                // Only the width decides; an empty list leaves [0,0].
                if (size.cx > widest.cx) widest = size;
            }
            item += ",\"items_size\":" + Extent(widest);
        }
    } else if (lstrcmpiA(cls.c_str(), PROGRESS_CLASSA) == 0) {
        item += ",\"position\":" + std::to_string(static_cast<long>(SendMessageA(child, PBM_GETPOS, 0, 0)));
        item += ",\"bar_color\":" + std::to_string(static_cast<long>(SendMessageA(child, PBM_GETBARCOLOR, 0, 0)));
    }
    if (!collect->json.empty()) collect->json += ",";
    collect->json += item + "}";
    return TRUE;
}

BOOL CALLBACK AddWindow(HWND window, LPARAM data) {
    // TRUE continues the enumeration, so a hidden window is passed over without ending the
    // snapshot.
    if (!IsWindowVisible(window)) return TRUE;
    auto* snapshot = reinterpret_cast<std::string*>(data);
    RECT client;
    GetClientRect(window, &client);
    POINT origin {0, 0};
    ClientToScreen(window, &origin);
    Collect children {window, ""};
    EnumChildWindows(window, AddChild, reinterpret_cast<LPARAM>(&children));
    HCURSOR cursor = GetCursor();
    char geometry[128];
    // A client rectangle starts at 0,0, so its right and bottom are already the width and height;
    // only the origin needs converting to screen coordinates.
    std::snprintf(geometry, sizeof geometry, "[%ld,%ld,%ld,%ld]", origin.x, origin.y, client.right, client.bottom);
    *snapshot += "{\"handle\":" + Handle(window) + ",\"class\":" + Quote(ClassOf(window)) +
                 ",\"title\":" + Quote(TextOf(window)) + ",\"client\":" + geometry +
                 ",\"owner\":" + Handle(GetWindow(window, GW_OWNER)) +
                 ",\"enabled\":" + (IsWindowEnabled(window) ? "true" : "false") +
                 ",\"wait_cursor\":" + (cursor && cursor == LoadCursorA(nullptr, IDC_WAIT) ? "true" : "false") +
                 ",\"controls\":[" + children.json + "]}\n";
    return TRUE;
}

// A timer runs inside the system's code, which nothing may unwind through: a
// snapshot that finds no memory is skipped.
void CALLBACK OnDumpTimer(HWND, UINT, UINT_PTR, DWORD) try {
    std::string snapshot;
    // The timer procedure runs on the thread that set the timer, so these are that thread's
    // windows.
    EnumThreadWindows(GetCurrentThreadId(), AddWindow, reinterpret_cast<LPARAM>(&snapshot));
    if (snapshot == lastSnapshot) return;
    const std::string temp = dumpFile + ".tmp";
    FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return;
    const bool written = std::fwrite(snapshot.data(), 1, snapshot.size(), out) == snapshot.size();
    // fclose flushes the buffered rest, so its result counts as much as fwrite's. Writing to a
    // temporary name and then renaming it keeps a reader from seeing a half-written snapshot.
    if (std::fclose(out) == 0 && written &&
        MoveFileExA(temp.c_str(), dumpFile.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        lastSnapshot = snapshot;
    }
} catch (...) {
}

}  // namespace

void StartWindowDump(const std::string& fileName) {
    dumpFile = fileName;
    // Without a window the ID argument is ignored and the system picks one. The procedure is
    // called when the thread dispatches messages, so a thread that stops doing so also stops the
    // snapshots.
    SetTimer(nullptr, 0, 100, OnDumpTimer);
}

}  // namespace quarvel
