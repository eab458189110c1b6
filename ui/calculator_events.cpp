#include "calculator_events.h"

#include <commctrl.h>

#include <string>

#include "branch_offset.h"
#include "branch_opcode.h"
#include "calculator_window.h"
#include "dialog_host.h"

namespace brantix {

HWND SavedFocusWindow = nullptr;

namespace {

// The entry that was current when the list was opened. Moving through an
// open list already makes another entry current, so a list closed without a
// choice gets this one back: it never shows an entry the opcode is not for.
MnemonicIndex mnemonicAtDropDown = CB_ERR;

constexpr char kIconResourceName[] = "___AAA";
constexpr MnemonicIndex kDefaultMnemonic = 14;  // "B"

std::string ReadFieldText(HWND window, int id) {
    HWND field = GetDlgItem(window, id);
    const int length = GetWindowTextLengthA(field);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int read = GetWindowTextA(field, text.data(), length + 1);
    text.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return text;
}

void InitCommonControlsByName() {
    HMODULE comctl = LoadLibraryA("COMCTL32.DLL");
    if (comctl == nullptr) return;
    using InitCommonControlsExFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    // Through void(*)() so the cast from FARPROC is not flagged.
    auto initEx = reinterpret_cast<InitCommonControlsExFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(comctl, "InitCommonControlsEx")));
    if (initEx != nullptr) {
        INITCOMMONCONTROLSEX init = {sizeof init,
                                     ICC_WIN95_CLASSES | ICC_DATE_CLASSES | ICC_INTERNET_CLASSES};
        initEx(&init);
    } else {
        InitCommonControls();
    }
    FreeLibrary(comctl);
}

void OnInitDialog(HWND window) {
    InitCommonControlsByName();
    SetWindowIcon(window, kIconResourceName);
    FillMnemonicList(window);
}

void OnNcActivate(WPARAM active) {
    if (active == 0) {
        SavedFocusWindow = GetFocus();
    } else if (SavedFocusWindow != nullptr) {
        SetFocus(SavedFocusWindow);
        SavedFocusWindow = nullptr;
    }
}

void OnAddressChanged(HWND window, int fieldId) {
    // Writing a cleaned text back sends EN_CHANGE again before this returns;
    // the nested pass finds nothing to remove and computes the same results.
    ApplyHexEntryFilter(window, fieldId);
    UpdateOffsetField(window);
    UpdateOpcodeField(window);
}

void OnMnemonicChosen(HWND window) {
    UpdateOpcodeField(window);
    // The nested EN_SETFOCUS selects the opcode that was just written.
    SetFocus(GetDlgItem(window, IDC_OPCODE));
}

void OnMnemonicListOpened(HWND window) {
    mnemonicAtDropDown =
        static_cast<MnemonicIndex>(SendDlgItemMessageA(window, IDC_MNEMONIC, CB_GETCURSEL, 0, 0));
}

void OnMnemonicListCancelled(HWND window) {
    HWND list = GetDlgItem(window, IDC_MNEMONIC);
    const auto current = static_cast<MnemonicIndex>(SendMessageA(list, CB_GETCURSEL, 0, 0));
    if (mnemonicAtDropDown != CB_ERR && current != mnemonicAtDropDown) {
        SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(mnemonicAtDropDown), 0);
    }
    mnemonicAtDropDown = CB_ERR;
}

void SelectWholeText(HWND window, int id) {
    SendMessageA(GetDlgItem(window, id), EM_SETSEL, 0, -1);
}

void OnCommand(HWND window, int id, int code) {
    const bool isAddress = id == IDC_ORIGIN || id == IDC_DESTINATION;
    if (isAddress && code == EN_CHANGE) {
        OnAddressChanged(window, id);
    } else if ((isAddress || id == IDC_OPCODE) && code == EN_SETFOCUS) {
        SelectWholeText(window, id);
    } else if (id == IDC_MNEMONIC && code == CBN_SELENDOK) {
        mnemonicAtDropDown = CB_ERR;
        OnMnemonicChosen(window);
    } else if (id == IDC_MNEMONIC && code == CBN_DROPDOWN) {
        OnMnemonicListOpened(window);
    } else if (id == IDC_MNEMONIC && code == CBN_SELENDCANCEL) {
        OnMnemonicListCancelled(window);
    }
}

}  // namespace

INT_PTR CALLBACK CalculatorDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog(window);
            break;
        case WM_NCACTIVATE:
            OnNcActivate(wParam);
            break;
        case WM_COMMAND:
            OnCommand(window, LOWORD(wParam), HIWORD(wParam));
            break;
        default:
            break;
    }
    // Always 0: the host rules and the standard dialog handling go on.
    return 0;
}

void ApplyHexEntryFilter(HWND window, int fieldId) {
    HWND field = GetDlgItem(window, fieldId);
    DWORD selectionStart = 0;
    SendMessageA(field, EM_GETSEL, reinterpret_cast<WPARAM>(&selectionStart), 0);
    const HexEntryResult entry =
        FilterHexEntry(ReadFieldText(window, fieldId), static_cast<std::int32_t>(selectionStart));
    if (!entry.changed) return;
    SetWindowTextA(field, entry.text.c_str());
    SendMessageA(field, EM_SETSEL, static_cast<WPARAM>(entry.caret), entry.caret);
}

void UpdateOffsetField(HWND window) {
    const std::string offset =
        BranchOffsetText(ReadFieldText(window, IDC_ORIGIN), ReadFieldText(window, IDC_DESTINATION));
    SetDlgItemTextA(window, IDC_OFFSET, offset.c_str());
}

void FillMnemonicList(HWND window) {
    HWND list = GetDlgItem(window, IDC_MNEMONIC);
    for (const std::string& entry : BuildMnemonicList()) {
        SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
    }
    SendMessageA(list, CB_SETCURSEL, kDefaultMnemonic, 0);  // sends no notification
}

void UpdateOpcodeField(HWND window) {
    const std::string offset = ReadFieldText(window, IDC_OFFSET);
    const auto index =
        static_cast<MnemonicIndex>(SendDlgItemMessageA(window, IDC_MNEMONIC, CB_GETCURSEL, 0, 0));
    // The addresses too: where in its word a BLX destination lies is not in
    // the offset text.
    const std::string origin = ReadFieldText(window, IDC_ORIGIN);
    const std::string destination = ReadFieldText(window, IDC_DESTINATION);
    SetDlgItemTextA(window, IDC_OPCODE,
                    BuildOpcodeText(offset, index, origin, destination).c_str());
}

}  // namespace brantix
