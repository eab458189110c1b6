// Rules between the system and the calculator's callback: modal run,
// closing, activation, control colours and the window icons.
#pragma once

#include <windows.h>

namespace brantix {

INT_PTR CALLBACK DialogHostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Delivers WM_INITDIALOG to the callback, attaches it, shows the window and
// pumps the thread's messages until the window no longer exists.
int RunModal(HWND window, DLGPROC callback);

// Gives the window the 32x32 and 16x16 images of an icon group of the
// program's own module; they are destroyed with the window.
void SetWindowIcon(HWND window, LPCSTR resourceName);

// Text colour drawn by the host's colour rule; the background stays the
// system's.
void SetControlTextColor(HWND control, COLORREF textColor);

// The combo box whose list is open, or null.
HWND OpenDropDownCombo();

}  // namespace brantix
