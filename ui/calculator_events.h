// The calculator window's callback and its field operations: each reads
// the controls, applies one branch-encoding rule and writes the result.
#pragma once

#include <windows.h>

namespace brantix {

INT_PTR CALLBACK CalculatorDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

void ApplyHexEntryFilter(HWND window, int fieldId);
void UpdateOffsetField(HWND window);
void FillMnemonicList(HWND window);
void UpdateOpcodeField(HWND window);

// The control that had the focus at the last deactivation, until the next
// activation gives it back.
extern HWND SavedFocusWindow;

}  // namespace brantix
