#include "dialog_host.h"

#include <initializer_list>

namespace brantix {

namespace {

// Per-window state lives in window properties, so it goes with the window.
constexpr char kCallbackProp[] = "Brantix.Callback";
constexpr char kBigIconProp[] = "Brantix.BigIcon";
constexpr char kSmallIconProp[] = "Brantix.SmallIcon";
constexpr char kTextColorProp[] = "Brantix.TextColor";

// Marks a stored colour, so that black (0) is a colour and not "none".
constexpr UINT_PTR kHasColor = 0x01000000;

HWND openDropDownCombo = nullptr;
int runResult = 0;

DLGPROC AttachedCallback(HWND window) {
    return reinterpret_cast<DLGPROC>(GetPropA(window, kCallbackProp));
}

bool ControlTextColor(HWND control, COLORREF* textColor) {
    const UINT_PTR stored = reinterpret_cast<UINT_PTR>(GetPropA(control, kTextColorProp));
    if ((stored & kHasColor) == 0) return false;
    *textColor = static_cast<COLORREF>(stored & 0x00FFFFFF);
    return true;
}

int SystemColorOf(UINT colorMessage) {
    switch (colorMessage) {
        case WM_CTLCOLORMSGBOX:
            return COLOR_MENU;
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
            return COLOR_WINDOW;
        case WM_CTLCOLORSCROLLBAR:
            return COLOR_SCROLLBAR;
        default:
            return COLOR_BTNFACE;  // button, dialog, static
    }
}

INT_PTR PaintWithTextColor(HDC dc, COLORREF textColor, int systemColor) {
    SetTextColor(dc, textColor);
    SetBkColor(dc, GetSysColor(systemColor));
    return reinterpret_cast<INT_PTR>(GetSysColorBrush(systemColor));
}

INT_PTR OnControlColor(UINT message, HDC dc, HWND painted) {
    COLORREF textColor;
    if (ControlTextColor(painted, &textColor)) {
        return PaintWithTextColor(dc, textColor, SystemColorOf(message));
    }
    // A combo box's field and its dropped list ask for themselves; they
    // take the colour of the combo they belong to.
    if (message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX) {
        HWND combo = reinterpret_cast<HWND>(GetWindowLongPtrA(painted, GWLP_HWNDPARENT));
        if (combo == nullptr) combo = openDropDownCombo;
        if (combo != nullptr && ControlTextColor(combo, &textColor)) {
            return PaintWithTextColor(dc, textColor, COLOR_WINDOW);
        }
    }
    return 0;
}

void CloseWindowBySystemCommand(HWND window) {
    SendMessageA(window, WM_CLOSE, 0, 0);
    runResult = 0;
    DestroyWindow(window);
}

void HoldIcon(HWND window, LPCSTR prop, HICON icon) {
    HICON previous = static_cast<HICON>(GetPropA(window, prop));
    SetPropA(window, prop, icon);
    if (previous != nullptr) DestroyIcon(previous);
}

// Properties must be removed before their window is destroyed; the
// children still exist while the dialog gets WM_DESTROY.
BOOL CALLBACK RemoveTextColor(HWND control, LPARAM) {
    RemovePropA(control, kTextColorProp);
    return TRUE;
}

void ReleaseWindowState(HWND window) {
    RemovePropA(window, kCallbackProp);
    for (LPCSTR prop : {kBigIconProp, kSmallIconProp}) {
        HICON icon = static_cast<HICON>(RemovePropA(window, prop));
        if (icon != nullptr) DestroyIcon(icon);
    }
}

}  // namespace

INT_PTR CALLBACK DialogHostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Answered here so that the standard dialog handling never moves the
    // focus on activation: the callback restores it on WM_NCACTIVATE.
    if (message == WM_ACTIVATE) return 1;

    if (message == WM_COMMAND) {
        if (HIWORD(wParam) == CBN_DROPDOWN) openDropDownCombo = reinterpret_cast<HWND>(lParam);
        if (HIWORD(wParam) == CBN_CLOSEUP) openDropDownCombo = nullptr;
    }

    INT_PTR result = 0;
    if (DLGPROC callback = AttachedCallback(window)) {
        result = callback(window, message, wParam, lParam);
    }

    if (message == WM_DESTROY) EnumChildWindows(window, RemoveTextColor, 0);
    if (message == WM_NCDESTROY) ReleaseWindowState(window);
    if (result != 0) return result;

    if (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC) {
        return OnControlColor(message, reinterpret_cast<HDC>(wParam),
                              reinterpret_cast<HWND>(lParam));
    }
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        CloseWindowBySystemCommand(window);
        return 1;
    }
    return 0;
}

// Not DialogBoxIndirectParam: that sends WM_INITDIALOG while it creates the
// window, before the nine controls, which are not in the template, have been
// added, and its loop ends only through EndDialog. Here the window is built
// hidden first, the callback gets WM_INITDIALOG with every control in place
// and only then is attached, and the loop lasts exactly as long as the
// window. DialogHostProc stands in front of the callback so that the build's
// messages reach no callback, and activation, colours and the close command
// follow the host's rules whatever the callback answers.
int RunModal(HWND window, DLGPROC callback) {
    callback(window, WM_INITDIALOG, reinterpret_cast<WPARAM>(window), 0);
    SetPropA(window, kCallbackProp, reinterpret_cast<HANDLE>(callback));
    ShowWindow(window, SW_SHOW);

    // The end of the window is the loop's only exit; it is checked before
    // each wait so that a window that is already gone cannot block here.
    MSG message;
    while (IsWindow(window) && GetMessageA(&message, nullptr, 0, 0) != -1) {
        if (IsWindow(window) && IsDialogMessageA(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return runResult;
}

void SetWindowIcon(HWND window, LPCSTR resourceName) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    HICON bigIcon =
        static_cast<HICON>(LoadImageA(instance, resourceName, IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
    if (bigIcon == nullptr) return;
    SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon));
    HoldIcon(window, kBigIconProp, bigIcon);

    HICON smallIcon =
        static_cast<HICON>(LoadImageA(instance, resourceName, IMAGE_ICON, 16, 16, LR_DEFAULTCOLOR));
    if (smallIcon == nullptr) return;
    SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
    HoldIcon(window, kSmallIconProp, smallIcon);
}

void SetControlTextColor(HWND control, COLORREF textColor) {
    SetPropA(control, kTextColorProp,
             reinterpret_cast<HANDLE>(kHasColor | (textColor & 0x00FFFFFF)));
}

HWND OpenDropDownCombo() {
    return openDropDownCombo;
}

}  // namespace brantix
