// The Win32 face of the export dialog. All behaviour lives in TMainForm; this
// file lays out the controls, paints the header and the status line and
// carries the view calls to the controls.
//
// The layout is given in pixels at 96 dots per inch and scaled to the DPI the
// system makes its fonts at, so that every text keeps its room. Whether the
// system scales the window itself is the host's choice (its manifest), which a
// plug-in cannot change; the fonts' DPI is the one the texts come out at
// either way (96 where the system scales a host that is not DPI-aware).
#include "plugin/win32/export_dialog.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "plugin/dialog/export_view.h"
#include "plugin/dialog/form_rules.h"
#include "plugin/dialog/main_form.h"
#include "platform/files.h"
#include "plugin/win32/jpeg_image.h"
#include "plugin/win32/resource_ids.h"

namespace quarvel {

namespace {

// At 96 dots per inch.
constexpr int kClientWidth = 594;
constexpr int kClientHeight = 227;
constexpr int kHeaderWidth = 594;
constexpr int kHeaderHeight = 74;
constexpr int kLayoutDpi = 96;

// Numbers of the child windows. They stay clear of IDOK (1) and IDCANCEL (2), which the dialog
// manager sends for Enter and Escape.
enum ControlId : int {
    idHeader = 100,
    idGroupBox = 101,
    idLabelFilename = 102,
    idLabelMaterials = 103,
    idFilename = 110,
    idBrowse = 111,
    idMaterials = 112,
    idProgress = 120,
    idStatus = 121,
};

// Finds the module that contains this very function; GetModuleHandle(nullptr) would name the
// host's executable, which doesn't hold the banner resource. The reference count stays unchanged,
// so no FreeLibrary is due.
HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

// The dots per inch that the system makes fonts at.
int ScreenDpi() {
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kLayoutDpi;
}

// Pixel height of a font of the given point size on the screen.
int FontHeight(int points) { return -MulDiv(points, ScreenDpi(), 72); }

// The caller owns the font and must delete it. The escapement counts tenths of a degree and serves
// as the orientation too, so that the letters turn together with the line.
HFONT MakeFont(const char* face, int points, int weight, int escapement) {
    return CreateFontA(FontHeight(points), 0, escapement, escapement, weight, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, face);
}

// Visual styles draw progress bars in the theme's colour and ignore
// PBM_SETBARCOLOR; the bar goes unthemed where the system has themes. Found at
// run time so that the library loads on systems without the theme DLL.
void UseClassicLook(HWND window) {
    using SetWindowThemeFn = HRESULT(WINAPI*)(HWND, LPCWSTR, LPCWSTR);
    HMODULE themes = LoadLibraryA("uxtheme.dll");
    if (!themes) return;
    auto setTheme = reinterpret_cast<SetWindowThemeFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(themes, "SetWindowTheme")));
    if (setTheme) setTheme(window, L" ", L" ");
    // The theme DLL stays loaded: the window's theme data belongs to it.
}

// Owns one GDI object.
template <typename Handle>
class GdiObject {
public:
    GdiObject() = default;
    explicit GdiObject(Handle handle) : handle_(handle) {}
    ~GdiObject() { Reset(); }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    void Reset(Handle handle = nullptr) {
        if (handle_) DeleteObject(handle_);
        handle_ = handle;
    }
    Handle Get() const { return handle_; }
    Handle Release() {
        Handle handle = handle_;
        handle_ = nullptr;
        return handle;
    }

private:
    Handle handle_ = nullptr;
};

// The in-memory template of an empty dialog with its font; the controls are
// created in pixels when the dialog starts.
std::vector<WORD> DialogTemplate() {
    // The header takes 18 bytes, so nine WORDs. It is filled in before anything is appended,
    // because push_back may move the buffer and leave the dialog pointer behind.
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    auto* dialog = reinterpret_cast<DLGTEMPLATE*>(words.data());
    dialog->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    dialog->dwExtendedStyle = 0;
    dialog->cdit = 0;
    dialog->x = 0;
    dialog->y = 0;
    dialog->cx = 396;  // replaced by the pixel size in WM_INITDIALOG
    dialog->cy = 140;
    // The variable part has a fixed order: menu, window class, title and, because DS_SETFONT is
    // set, point size and face name. The strings are UTF-16 with a closing zero; widening each
    // char is enough for ASCII.
    words.push_back(0);  // no menu
    words.push_back(0);  // the standard dialog class
    for (const char* c = "Quarvel"; *c; ++c) words.push_back(static_cast<WORD>(*c));
    words.push_back(0);
    words.push_back(8);  // point size
    for (const char* c = "MS Sans Serif"; *c; ++c) words.push_back(static_cast<WORD>(*c));
    words.push_back(0);
    if (words.size() % 2) words.push_back(0);  // DWORD alignment of the whole
    return words;
}

class TWin32ExportView final : public TExportView {
public:
    explicit TWin32ExportView(THostLink& host)
        : caption_(ProgramCaption(ProgramPath())),
          form_(*this, host, SettingsFileName(ModulePath()), caption_),
          dpi_(ScreenDpi()) {}

    static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    // TExportView
    std::string GetFilename() override {
        const int length = GetWindowTextLengthA(filename_);
        // One byte more for the terminator that GetWindowTextA writes. The reported length can
        // exceed the real one, so the string is cut to what was copied; an empty field or a
        // failure gives an empty string.
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        const int copied = GetWindowTextA(filename_, text.data(), length + 1);
        text.resize(static_cast<std::size_t>(copied > 0 ? copied : 0));
        return text;
    }
    void SetFilename(const std::string& text) override { SetWindowTextA(filename_, text.c_str()); }
    // Unlike a bare SetFocus, WM_NEXTDLGCTL lets the dialog manager keep its default button in
    // step. TRUE says that wParam is a window handle.
    void FocusFilename() override { SendMessageA(dialog_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(filename_), TRUE); }
    // Gives -1 when nothing is selected; otherwise 0 means all materials and 1 the used ones,
    // after the order in which CreateControls adds the entries.
    int GetMaterialsIndex() override { return static_cast<int>(SendMessageA(materials_, CB_GETCURSEL, 0, 0)); }
    void SetMaterialsIndex(int index) override { SendMessageA(materials_, CB_SETCURSEL, static_cast<WPARAM>(index), 0); }
    void SetStatusText(const std::string& text) override;
    void SetProgressPosition(std::int32_t percent) override;
    void SetCancelEnabled(bool enabled) override { EnableWindow(cancel_, enabled ? TRUE : FALSE); }
    // EndDialog only marks the dialog as finished; the window goes once the running handler has
    // returned to the dialog manager.
    void CloseDialog() override { EndDialog(dialog_, IDOK); }
    void ProcessMessages() override;
    TCursor GetScreenCursor() override { return cursor_; }
    void SetScreenCursor(TCursor cursor) override;
    bool ChooseSaveFile(const std::string& title, const std::string& filterName, const std::string& filterPattern,
                        std::string& fileName) override;
    void ShowErrorBox(const std::string& text, const std::string& caption) override {
        MessageBoxA(dialog_, text.c_str(), caption.c_str(), MB_ICONERROR | MB_OK);
    }

private:
    BOOL OnInitDialog(HWND dialog);
    BOOL OnCommand(WORD id, WORD code);
    void CreateControls();
    // A 96-DPI length or position in this screen's pixels.
    int Scaled(int length) const { return MulDiv(length, dpi_, kLayoutDpi); }
    // Takes the rectangle at 96 DPI; its edges are scaled, so that controls
    // that meet at 96 DPI meet at any other.
    HWND AddControl(const char* className, const char* text, DWORD style, int x, int y, int width, int height,
                    int id, HWND parent = nullptr);
    // A label sized to its text, at the 96-DPI place x, y.
    HWND AddLabel(const char* text, int x, int y, int id, HFONT font);
    SIZE TextSize(HFONT font, const std::string& text);
    void LoadHeader();
    void DrawVersionCaption();
    // The box for an error that left a handler other than OK's. Never throws:
    // it runs where nothing may unwind into the system's code.
    void ShowError(const char* text) noexcept;

    std::string caption_;  // of the error box
    TMainForm form_;
    HWND dialog_ = nullptr;
    HWND filename_ = nullptr;
    HWND materials_ = nullptr;
    HWND cancel_ = nullptr;
    HWND progress_ = nullptr;
    HWND status_ = nullptr;
    WNDPROC progressDefault_ = nullptr;
    HFONT dialogFont_ = nullptr;  // owned by the dialog manager
    GdiObject<HFONT> statusFont_;
    GdiObject<HBITMAP> header_;   // imgHeader with imgTop's caption drawn over it
    TCursor cursor_ = TCursor::crDefault;
    int dpi_;
};

TWin32ExportView* ViewOf(HWND dialog) {
    return reinterpret_cast<TWin32ExportView*>(GetWindowLongPtrA(dialog, DWLP_USER));
}

HWND TWin32ExportView::AddControl(const char* className, const char* text, DWORD style, int x, int y, int width,
                                  int height, int id, HWND parent) {
    const int left = Scaled(x), top = Scaled(y);
    HWND control = CreateWindowExA(0, className, text, WS_CHILD | WS_VISIBLE | style, left, top,
                                   Scaled(x + width) - left, Scaled(y + height) - top, parent ? parent : dialog_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ThisModule(), nullptr);
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(dialogFont_), FALSE);
    return control;
}

HWND TWin32ExportView::AddLabel(const char* text, int x, int y, int id, HFONT font) {
    const SIZE size = TextSize(font, text);
    HWND label = CreateWindowExA(0, "STATIC", text, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, Scaled(x),
                                 Scaled(y), size.cx, size.cy, dialog_,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ThisModule(), nullptr);
    SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return label;
}

// Measures one line of text in pixels. The height comes from the font's metrics, so an empty text
// has width 0 but still the height of a line.
SIZE TWin32ExportView::TextSize(HFONT font, const std::string& text) {
    SIZE size {0, 0};
    HDC dc = GetDC(dialog_);
    HGDIOBJ old = SelectObject(dc, font);
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    TEXTMETRICA metrics;
    if (GetTextMetricsA(dc, &metrics)) size.cy = metrics.tmHeight;
    SelectObject(dc, old);
    ReleaseDC(dialog_, dc);
    return size;
}

void TWin32ExportView::CreateControls() {
    // Creation order is the keyboard order: edit, "...", list, OK, Cancel. The
    // group box's contents are siblings placed at its offset (4, 80), so their
    // notifications reach the dialog.
    const int gx = 4, gy = 80;
    AddControl("STATIC", "", SS_OWNERDRAW, 0, 0, kHeaderWidth, kHeaderHeight, idHeader);
    AddControl("BUTTON", "  Package Export  ", BS_GROUPBOX, gx, gy, 585, 89, idGroupBox);
    AddLabel("Filename", gx + 8, gy + 24, idLabelFilename, dialogFont_);
    AddLabel("Materials", gx + 8, gy + 56, idLabelMaterials, dialogFont_);
    filename_ = AddControl("EDIT", "", WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, gx + 88, gy + 21, 465, 19,
                           idFilename);
    AddControl("BUTTON", "...", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, gx + 556, gy + 21, 21, 19, idBrowse);
    materials_ = AddControl("COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP, gx + 88, gy + 53,
                            169, 120, idMaterials);
    SendMessageA(materials_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Export all materials"));
    SendMessageA(materials_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Export used materials"));
    // The closed list is 21 pixels high at 96 DPI: the selection field plus
    // its frame of 3 pixels, which keeps its width at any DPI.
    SendMessageA(materials_, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), Scaled(gy + 53 + 21) - Scaled(gy + 53) - 6);
    AddControl("BUTTON", "OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 434, 176, 75, 25, IDOK);
    cancel_ = AddControl("BUTTON", "Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 514, 176, 75, 25, IDCANCEL);
    progress_ = AddControl(PROGRESS_CLASSA, "", 0, 0, kClientHeight - 19, kClientWidth, 19, idProgress);
    SendMessageA(progress_, PBM_SETRANGE32, 0, 100);
    UseClassicLook(progress_);
    // The status line sits inside the bar, drawn transparently over it.
    statusFont_.Reset(MakeFont("MS Sans Serif", 8, FW_BOLD, 0));
    status_ = AddControl("STATIC", "", SS_LEFT | SS_NOPREFIX, 3, 2, 0, 0, idStatus, progress_);
    SendMessageA(status_, WM_SETFONT, reinterpret_cast<WPARAM>(statusFont_.Get()), FALSE);
    SetWindowLongPtrA(progress_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    progressDefault_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(progress_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ProgressProc)));
}

void TWin32ExportView::LoadHeader() {
    HINSTANCE module = ThisModule();
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(QUARVEL_BANNER), MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    GdiObject<HBITMAP> banner(bytes ? DecodeJpegToBitmap(bytes, SizeofResource(module, resource)) : nullptr);
    const int width = Scaled(kHeaderWidth), height = Scaled(kHeaderHeight);
    if (banner.Get() && width == kHeaderWidth && height == kHeaderHeight) {
        header_.Reset(banner.Release());
        return;
    }
    // The banner stretched to the header's size; no picture: a plain
    // face-coloured header still carries the caption.
    HDC screen = GetDC(nullptr);
    header_.Reset(CreateCompatibleBitmap(screen, width, height));
    HDC dc = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(dc, header_.Get());
    if (banner.Get()) {
        HDC source = CreateCompatibleDC(screen);
        HGDIOBJ oldSource = SelectObject(source, banner.Get());
        SetStretchBltMode(dc, HALFTONE);
        SetBrushOrgEx(dc, 0, 0, nullptr);
        StretchBlt(dc, 0, 0, width, height, source, 0, 0, kHeaderWidth, kHeaderHeight, SRCCOPY);
        SelectObject(source, oldSource);
        DeleteDC(source);
    } else {
        RECT all {0, 0, width, height};
        FillRect(dc, &all, GetSysColorBrush(COLOR_BTNFACE));
    }
    SelectObject(dc, old);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

void TWin32ExportView::DrawVersionCaption() {
    static const char kCaption[] = "Version 1.0";
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldBitmap = SelectObject(dc, header_.Get());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetTextAlign(dc, TA_LEFT | TA_TOP);
    HFONT upright = MakeFont("Arial", 8, FW_NORMAL, 0);
    HGDIOBJ oldFont = SelectObject(dc, upright);
    SIZE size {0, 0};
    GetTextExtentPoint32A(dc, kCaption, static_cast<int>(sizeof kCaption - 1), &size);
    // Escapement and orientation -900: the text runs from top to bottom.
    HFONT rotated = MakeFont("Arial", 8, FW_NORMAL, -900);
    SelectObject(dc, rotated);
    DeleteObject(upright);
    TextOutA(dc, Scaled(kHeaderWidth) - Scaled(2), (Scaled(kHeaderHeight) - size.cx) / 2, kCaption,
             static_cast<int>(sizeof kCaption - 1));
    SelectObject(dc, oldFont);
    DeleteObject(rotated);
    SelectObject(dc, oldBitmap);
    DeleteDC(dc);
}

BOOL TWin32ExportView::OnInitDialog(HWND dialog) {
    dialog_ = dialog;
    dialogFont_ = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));

    RECT frame {0, 0, Scaled(kClientWidth), Scaled(kClientHeight)};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrA(dialog, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtrA(dialog, GWL_EXSTYLE)));
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(dialog, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);

    CreateControls();
    LoadHeader();
    DrawVersionCaption();
    form_.FormCreate();
    SendMessageA(progress_, PBM_SETBARCOLOR, 0, RGB(187, 187, 187));
    SetFocus(filename_);
    return FALSE;  // the focus is set
}

BOOL TWin32ExportView::OnCommand(WORD id, WORD code) {
    switch (id) {
        case IDOK:
            form_.OKPressed();
            return TRUE;
        case IDCANCEL:
            // Escape and the button; both need the button enabled.
            if (IsWindowEnabled(cancel_) && form_.CanClose()) EndDialog(dialog_, IDCANCEL);
            return TRUE;
        case idBrowse:
            if (code == BN_CLICKED) form_.btnBrowseMapClick();
            return TRUE;
        default:
            return FALSE;
    }
}

void TWin32ExportView::SetStatusText(const std::string& text) {
    const SIZE size = TextSize(statusFont_.Get(), text);
    // A SS_LEFT label wraps text that is too wide for it, so it is resized before the new text
    // goes in.
    SetWindowPos(status_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SetWindowTextA(status_, text.c_str());
    // The label has no background of its own: the bar under it repaints first.
    RedrawWindow(progress_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void TWin32ExportView::SetProgressPosition(std::int32_t percent) {
    SendMessageA(progress_, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
    RedrawWindow(progress_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// Handles what is waiting in the thread's queue and returns, so the windows stay alive during long
// work. Handlers of this dialog can therefore run again inside a running one; the CanClose checks
// keep such a nested command from closing the dialog too early.
void TWin32ExportView::ProcessMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Leave the quit request to the loop that owns it.
            PostQuitMessage(static_cast<int>(message.wParam));
            // Going on would fetch the quit message just posted again, without end.
            break;
        }
        // IsDialogMessageA provides Tab, Enter and Escape. The window is checked each time because
        // a message handled before may have destroyed it.
        if (!IsWindow(dialog_) || !IsDialogMessageA(dialog_, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

void TWin32ExportView::SetScreenCursor(TCursor cursor) {
    // Stored for later WM_SETCURSOR messages, while SetCursor shows the change without waiting for
    // the mouse to move.
    cursor_ = cursor;
    SetCursor(LoadCursorA(nullptr, cursor == TCursor::crHourGlass ? IDC_WAIT : IDC_ARROW));
}

bool TWin32ExportView::ChooseSaveFile(const std::string& title, const std::string& filterName,
                                      const std::string& filterPattern, std::string& fileName) {
    // The filter is a list of zero-terminated pairs closed by one more zero: name, 0, pattern, 0,
    // 0.
    std::string filter = filterName;
    filter.push_back('\0');
    filter += filterPattern;
    filter.push_back('\0');
    filter.push_back('\0');
    // Empty at first, so the box suggests no name. It holds 4 * 260 = 1040 bytes, terminator
    // included.
    std::vector<char> buffer(MAX_PATH * 4, '\0');
    OPENFILENAMEA dialog;
    ZeroMemory(&dialog, sizeof dialog);
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = dialog_;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrDefExt = nullptr;
    dialog.Flags = OFN_HIDEREADONLY | OFN_EXPLORER | OFN_ENABLESIZING;
    // Cancelling and failing look the same to the caller: false, with fileName unchanged.
    if (!GetSaveFileNameA(&dialog)) return false;
    fileName = buffer.data();
    return true;
}

// A null text stands for exhausted memory. The fixed message then needs no new string, and
// caption_ was built with the view, long before.
void TWin32ExportView::ShowError(const char* text) noexcept {
    try {
        if (text) {
            ShowErrorBox(ErrorBoxText(text), caption_);
            return;
        }
    } catch (...) {
        // No memory for the message's text: the fixed one below.
    }
    MessageBoxA(dialog_, "Out of memory.", caption_.c_str(), MB_ICONERROR | MB_OK);
}

// Answers the status label's colour request with transparent text and an empty brush, so that the
// bar shows through; everything else goes to the bar's own procedure.
LRESULT CALLBACK TWin32ExportView::ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* view = reinterpret_cast<TWin32ExportView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (message == WM_CTLCOLORSTATIC) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    }
    return CallWindowProcA(view->progressDefault_, window, message, wParam, lParam);
}

INT_PTR CALLBACK TWin32ExportView::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Nothing may unwind through the system's dialog code.
    try {
        if (message == WM_INITDIALOG) {
            SetWindowLongPtrA(dialog, DWLP_USER, lParam);
            return ViewOf(dialog)->OnInitDialog(dialog);
        }
        TWin32ExportView* view = ViewOf(dialog);
        if (!view) return FALSE;
        switch (message) {
            case WM_COMMAND:
                return view->OnCommand(LOWORD(wParam), HIWORD(wParam));
            case WM_CLOSE:
                // The close command works with Cancel disabled too, but not mid-export.
                if (view->form_.CanClose()) EndDialog(dialog, IDCANCEL);
                return TRUE;
            case WM_SETCURSOR:
                if (view->cursor_ == TCursor::crHourGlass) {
                    SetCursor(LoadCursorA(nullptr, IDC_WAIT));
                    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, TRUE);
                    return TRUE;
                }
                return FALSE;
            case WM_DRAWITEM: {
                const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
                if (item->CtlID != idHeader) return FALSE;
                HDC source = CreateCompatibleDC(item->hDC);
                HGDIOBJ old = SelectObject(source, view->header_.Get());
                BitBlt(item->hDC, 0, 0, view->Scaled(kHeaderWidth), view->Scaled(kHeaderHeight), source, 0, 0,
                       SRCCOPY);
                SelectObject(source, old);
                DeleteDC(source);
                return TRUE;
            }
            default:
                return FALSE;
        }
    } catch (const std::bad_alloc&) {
        if (TWin32ExportView* view = ViewOf(dialog)) view->ShowError(nullptr);
    } catch (const std::exception& e) {
        if (TWin32ExportView* view = ViewOf(dialog)) view->ShowError(e.what());
    } catch (...) {
        if (TWin32ExportView* view = ViewOf(dialog)) view->ShowError("Unknown error");
    }
    return TRUE;
}

}  // namespace

void RunExportDialog(HWND owner, THostLink& host) {
    // Registers the progress bar's window class, without which CreateControls could not create the
    // bar.
    INITCOMMONCONTROLSEX controls {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // Lives on this stack frame, which the modal call below keeps in place until the window is
    // gone.
    TWin32ExportView view(host);
    const std::vector<WORD> dialogTemplate = DialogTemplate();
    DialogBoxIndirectParamA(ThisModule(), reinterpret_cast<LPCDLGTEMPLATEA>(dialogTemplate.data()), owner,
                            &TWin32ExportView::DialogProc, reinterpret_cast<LPARAM>(&view));
}

}  // namespace quarvel
