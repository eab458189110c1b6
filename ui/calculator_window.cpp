/*
 * Builds the calculator dialog from a template held in memory, adds its controls from a table and
 * runs it modally. ProgramMain calls ShowCalculatorWindow, which gets the hidden window from
 * BuildCalculatorWindow and passes it to RunModal together with CalculatorDialogProc. Until then
 * DialogHostProc alone receives the window's messages. The field font is created during the build
 * but belongs to ShowCalculatorWindow, which has to keep it until the window is gone.
 */
#include "calculator_window.h"

#include <cstring>

#include "calculator_events.h"
#include "dialog_host.h"

namespace brantix {

namespace {

// The plain DLGTEMPLATE followed by its variable-length fields. Each field
// is WORD-aligned by its type; the whole template must start on a DWORD.
struct alignas(DWORD) CalculatorTemplate {
    DLGTEMPLATE header;
    WORD menu;         // 0: no menu
    WORD windowClass;  // 0: the predefined dialog class
    WCHAR title[2];    // one blank; the real title is set after creation
    // The system reads the point size and typeface only because kWindowStyle contains DS_SETFONT.
    WORD pointSize;
    WCHAR typeface[14];
};

// Requested style 0x94CA0AD4 less WS_VISIBLE: built hidden, shown by RunModal.
constexpr DWORD kWindowStyle = 0x94CA0AD4 & ~WS_VISIBLE;
constexpr DWORD kWindowExStyle = WS_EX_CONTROLPARENT | WS_EX_TOPMOST;

// The item count, third in the header, is 0: the system creates no controls itself, and
// BuildCalculatorWindow adds them afterwards.
const CalculatorTemplate kTemplate = {
    {kWindowStyle, kWindowExStyle, 0, 259, 126, 183, 122}, 0, 0, L" ", 8, L"MS Sans Serif",
};

struct ControlTemplate {
    int id;
    const char* className;
    const char* text;
    int x, y, width, height;  // dialog units
    DWORD style;
    DWORD exStyle;
};

constexpr DWORD kLabelStyle = WS_CHILD | WS_VISIBLE | SS_RIGHT;
constexpr DWORD kAddressStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_UPPERCASE | ES_AUTOHSCROLL;
// Disabled, so it takes neither focus nor typing, yet UpdateOffsetField can still set its text.
constexpr DWORD kOffsetStyle = WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kMnemonicStyle = WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST;
// Read-only rather than disabled, because OnMnemonicChosen moves the focus here and the text has
// to stay selectable.
constexpr DWORD kOpcodeStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL;

// Creation order is Z-order, and so the tab order.
constexpr ControlTemplate kControls[] = {
    {IDC_ORIGIN_LABEL, "STATIC", "Origin:", 30, 15, 25, 10, kLabelStyle, 0},
    {IDC_ORIGIN, "EDIT", "", 60, 15, 90, 13, kAddressStyle, WS_EX_CLIENTEDGE},
    {IDC_DESTINATION_LABEL, "STATIC", "Destination:", 15, 35, 40, 10, kLabelStyle, 0},
    {IDC_DESTINATION, "EDIT", "", 60, 35, 90, 13, kAddressStyle, WS_EX_CLIENTEDGE},
    {IDC_OFFSET_LABEL, "STATIC", "Offset:", 30, 55, 25, 10, kLabelStyle, 0},
    {IDC_OFFSET, "EDIT", "", 60, 55, 90, 13, kOffsetStyle, WS_EX_CLIENTEDGE},
    {IDC_OPCODE_LABEL, "STATIC", "Opcode:", 20, 75, 35, 10, kLabelStyle, 0},
    {IDC_MNEMONIC, "COMBOBOX", "", 60, 75, 90, 45, kMnemonicStyle, 0},
    {IDC_OPCODE, "EDIT", "", 60, 95, 90, 13, kOpcodeStyle, WS_EX_CLIENTEDGE},
};

constexpr int kFieldFontControls[] = {IDC_ORIGIN, IDC_DESTINATION, IDC_OFFSET, IDC_MNEMONIC,
                                      IDC_OPCODE};

HWND CreateControl(HWND window, HINSTANCE instance, const ControlTemplate& item, HFONT dialogFont) {
    // Dialog units of the window's own font, turned into pixels.
    RECT rect = {item.x, item.y, item.x + item.width, item.y + item.height};
    // Converts edges, not sizes, so the pixel width is right minus left: the Origin field goes in
    // as 60 to 150 units.
    MapDialogRect(window, &rect);
    HWND control =
        CreateWindowExA(item.exStyle, item.className, item.text, item.style, rect.left, rect.top,
                        rect.right - rect.left, rect.bottom - rect.top, window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), instance, nullptr);
    // The dialog manager passes its font only to controls from the template; one created by hand
    // would keep the system font.
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(dialogFont), TRUE);
    return control;
}

}  // namespace

// One point is 1/72 inch: 96 dpi gives -864 / 72 = -12, and 100 dpi gives -900 / 72 = -12.5, cut
// to -12.
LONG FieldFontHeight(int logPixelsY) {
    // Negative: a character height, not a cell height. Truncated toward zero.
    return -(logPixelsY * 9) / 72;
}

// Members not set here, such as lfWidth and lfEscapement, keep the caller's values, which is why
// the structure has to arrive zeroed.
void MakeFieldFont(LOGFONTA* font) {
    HDC screen = GetDC(nullptr);
    const int logPixelsY = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);

    font->lfHeight = FieldFontHeight(logPixelsY);
    std::strncpy(font->lfFaceName, "Courier New", sizeof font->lfFaceName - 1);
    font->lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    font->lfWeight = FW_NORMAL;
    font->lfItalic = FALSE;
    font->lfUnderline = FALSE;
    font->lfStrikeOut = FALSE;
    font->lfCharSet = ANSI_CHARSET;
}

// On failure the font handed back is null. On success the caller must delete it, but only after
// the window: the controls use the handle itself.
HWND BuildCalculatorWindow(HWND owner, HFONT* fieldFont) {
    *fieldFont = nullptr;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    HWND window = CreateDialogIndirectParamA(instance, &kTemplate.header, owner, DialogHostProc, 0);
    if (window == nullptr) return nullptr;

    SetWindowTextA(window, kWindowTitle);
    HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageA(window, WM_GETFONT, 0, 0));
    for (const ControlTemplate& item : kControls) {
        HWND control = CreateControl(window, instance, item, dialogFont);
        if (item.id == IDC_MNEMONIC) SetControlTextColor(control, kMnemonicTextColor);
    }

    LOGFONTA logFont = {};
    MakeFieldFont(&logFont);
    *fieldFont = CreateFontIndirectA(&logFont);
    // The labels keep the dialog font. FALSE asks for no redraw, since the window is still hidden.
    for (int id : kFieldFontControls) {
        SendDlgItemMessageA(window, id, WM_SETFONT, reinterpret_cast<WPARAM>(*fieldFont), FALSE);
    }
    return window;
}

int ShowCalculatorWindow(HWND owner) {
    int result = 0;
    HFONT fieldFont = nullptr;
    HWND window = BuildCalculatorWindow(owner, &fieldFont);
    if (window != nullptr) result = RunModal(window, CalculatorDialogProc);
    DeleteObject(fieldFont);  // the controls that used it are gone
    return result;
}

int ProgramMain() {
    ShowCalculatorWindow(nullptr);
    return 0;
}

}  // namespace brantix
