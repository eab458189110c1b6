// The realistic floor for the start-up benchmark: the calculator window as
// a dialog resource, given what brantix.exe gives its window (the field
// font, both icons, the 31 list entries, the list's text colour) the
// ordinary way, and run with the same loop. No branch rule runs in it.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>

#include "branch_opcode.h"
#include "floor_loop.h"
#include "floor_window.h"

namespace {

constexpr int kFieldControls[] = {IDC_FLOOR_ORIGIN, IDC_FLOOR_DESTINATION, IDC_FLOOR_OFFSET,
                                  IDC_FLOOR_MNEMONIC, IDC_FLOOR_OPCODE};
constexpr WPARAM kDefaultEntry = 14;  // "B"
constexpr COLORREF kListTextColor = RGB(0, 0, 128);

HFONT fieldFont = nullptr;
HICON bigIcon = nullptr;
HICON smallIcon = nullptr;

void OnInitDialog(HWND window) {
    HDC screen = GetDC(nullptr);
    const int logPixelsY = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    fieldFont = CreateFontA(-MulDiv(9, logPixelsY, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                            ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            DEFAULT_PITCH | FF_DONTCARE, "Courier New");
    for (int id : kFieldControls) {
        SendDlgItemMessageA(window, id, WM_SETFONT, reinterpret_cast<WPARAM>(fieldFont), FALSE);
    }

    const HINSTANCE instance = GetModuleHandleA(nullptr);
    bigIcon = static_cast<HICON>(LoadImageA(instance, "___AAA", IMAGE_ICON, 32, 32, 0));
    smallIcon = static_cast<HICON>(LoadImageA(instance, "___AAA", IMAGE_ICON, 16, 16, 0));
    SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
    SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));

    for (const std::string& entry : brantix::BuildMnemonicList()) {
        SendDlgItemMessageA(window, IDC_FLOOR_MNEMONIC, CB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(entry.c_str()));
    }
    SendDlgItemMessageA(window, IDC_FLOOR_MNEMONIC, CB_SETCURSEL, kDefaultEntry, 0);
}

INT_PTR CALLBACK FloorProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog(window);
            return TRUE;
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX: {
            // The list's field and its dropped list, in the list's colour.
            const HWND painted = reinterpret_cast<HWND>(lParam);
            if (GetDlgCtrlID(painted) != IDC_FLOOR_MNEMONIC &&
                GetParent(painted) != GetDlgItem(window, IDC_FLOOR_MNEMONIC)) {
                return FALSE;
            }
            const HDC dc = reinterpret_cast<HDC>(wParam);
            SetTextColor(dc, kListTextColor);
            SetBkColor(dc, GetSysColor(COLOR_WINDOW));
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_WINDOW));
        }
        case WM_CLOSE:
            DestroyWindow(window);
            return TRUE;
        case WM_DESTROY:
            DeleteObject(fieldFont);
            DestroyIcon(bigIcon);
            DestroyIcon(smallIcon);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    INITCOMMONCONTROLSEX init = {sizeof init,
                                 ICC_WIN95_CLASSES | ICC_DATE_CLASSES | ICC_INTERNET_CLASSES};
    InitCommonControlsEx(&init);
    HWND window =
        CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_FLOOR_WINDOW), nullptr, FloorProc, 0);
    if (window == nullptr) return 0;
    return brantix::bench::RunDialogLoop(window);
}
