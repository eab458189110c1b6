// The empty floor for the start-up benchmark: a dialog with the calculator's
// template, manifest and resources but no controls, no fonts, no list and
// no icon, run the same way. Whatever brantix.exe takes beyond this is the
// work its window must do.
#include <windows.h>

#include "floor_loop.h"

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
    return brantix::bench::RunDialogLoop(window);
}
