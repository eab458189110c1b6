// A front end (ui/): the Win32 window. Each field operation reads
// controls, calls one core rule and writes the result; it includes the
// core only, and no other front end.
//
// The calculator window: its template, controls, fonts and the main path.
#pragma once

#include <windows.h>

namespace brantix {

enum : int {
    IDC_ORIGIN_LABEL = 1001,
    IDC_DESTINATION_LABEL = 1002,
    IDC_ORIGIN = 1003,
    IDC_DESTINATION = 1004,
    IDC_OFFSET_LABEL = 1005,
    IDC_OFFSET = 1006,
    IDC_OPCODE_LABEL = 1007,
    IDC_MNEMONIC = 1008,
    IDC_OPCODE = 1010,
};

inline constexpr char kWindowTitle[] = "Brantix v1.1 by Quillom";
inline constexpr COLORREF kMnemonicTextColor = RGB(0, 0, 128);

// Returns the process exit code, always 0.
int ProgramMain();

// Builds the window, runs it modally, deletes the field font; 0 once closed.
int ShowCalculatorWindow(HWND owner);

// Fills a zeroed LOGFONTA with the field font: 9-point Courier New.
void MakeFieldFont(LOGFONTA* font);

// The character height asked for at a screen resolution (dots per inch).
LONG FieldFontHeight(int logPixelsY);

// Creates the hidden window with all its controls, fonts and colour
// setting, but no callback attached; the field font is handed back.
HWND BuildCalculatorWindow(HWND owner, HFONT* fieldFont);

}  // namespace brantix
