// The floor for the start-up benchmark: a dialog with the calculator's
// template, manifest and resources but no controls, no fonts, no list and
// no icon, run the same way. Whatever brantix.exe takes beyond this is ours.
#include <windows.h>

#include <cstdlib>

namespace {

struct alignas(DWORD) FloorTemplate {
    DLGTEMPLATE header;
    WORD menu;
    WORD windowClass;
    WCHAR title[2];
    WORD pointSize;
    WCHAR typeface[14];
};

const FloorTemplate kTemplate = {
    {0x94CA0AD4 & ~WS_VISIBLE, WS_EX_CONTROLPARENT | WS_EX_TOPMOST, 0, 259, 126, 183, 122},
    0,
    0,
    L" ",
    8,
    L"MS Sans Serif",
};

INT_PTR CALLBACK FloorProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
        DestroyWindow(window);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    HWND window = CreateDialogIndirectParamA(instance, &kTemplate.header, nullptr, FloorProc, 0);
    if (window == nullptr) return 0;
    SetWindowTextA(window, "Brantix floor dialog");
    ShowWindow(window, SW_SHOW);
    MSG message;
    while (IsWindow(window) && GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (IsDialogMessageA(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

// As in brantix.exe: keeps libstdc++'s demangler out, so both exes start
// with the same run-time.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
    std::abort();
}
}  // namespace __gnu_cxx
