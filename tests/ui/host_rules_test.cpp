// The rules between the system and the callback: activation, colours,
// closing and the window icons, on the real window.
#include <windows.h>

#include <string>

#include "calculator_harness.h"
#include "calculator_window.h"
#include "dialog_host.h"

namespace brantix::uitest {
namespace {

using HostRulesTest = CalculatorWindowTest;

// Three routes are tried in turn: the procedure called directly for its raw answer, activation
// messages sent by hand, and a real switch of the foreground window. The callback log is checked
// only after the run, so it covers all three.
TEST_F(HostRulesTest, ActivationIsAnsweredByTheHostAndNeverReachesTheCallback) {
    RunWindow([this] {
        // A dialog procedure that returns nonzero tells the dialog manager the message is dealt
        // with, which keeps the default activation handling from running. The direct call shows
        // that return value itself.
        for (WPARAM state : {WA_INACTIVE, WA_ACTIVE, WA_CLICKACTIVE}) {
            EXPECT_EQ(DialogHostProc(Window(), WM_ACTIVATE, state, 0), 1) << "state " << state;
        }

        // The standard handling would save the focus on deactivation and
        // put it back on activation; answered by the host, it does not.
        ASSERT_TRUE(Activate()) << "the calculator window could not be activated";
        // The focus sits on one control at deactivation and on another at activation. Standard
        // handling would save IDC_OPCODE and put it back, so finding IDC_ORIGIN focused afterwards
        // proves that neither half of it ran.
        SetFocus(Item(IDC_OPCODE));
        SendMessageA(Window(), WM_ACTIVATE, WA_INACTIVE, 0);
        SetFocus(Item(IDC_ORIGIN));
        SendMessageA(Window(), WM_ACTIVATE, WA_ACTIVE, 0);
        EXPECT_EQ(GetFocus(), Item(IDC_ORIGIN))
            << "activation moved the focus as the standard dialog handling does";

        // A real switch to another window and back.
        HWND other = CreateWindowExA(0, "STATIC", "other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                                     nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        SetForegroundWindow(other);
        EXPECT_TRUE(PumpUntil([other] { return GetForegroundWindow() == other; }));
        EXPECT_TRUE(Activate());
        // The helper window goes away only after the calculator is active again, because
        // destroying the active window would make the system choose another one to activate.
        DestroyWindow(other);
    });
    // Two messages sent by hand plus the switch away and back make four. The first Activate() may
    // add more, so this is a lower bound and not an exact count.
    EXPECT_GE(WindowCount(WM_ACTIVATE), 4) << "the window was never activated by the system";
    int seen = 0;
    for (const LoggedMessage& m : wholeCallbackLog_) seen += m.message == WM_ACTIVATE ? 1 : 0;
    EXPECT_EQ(seen, 0) << "the callback saw WM_ACTIVATE";
}

// Which window the colour message is for.
enum class Painted {
    Mnemonic,
    MnemonicList,   // the combo's own dropped-down list
    MnemonicChild,  // a window whose parent is the combo
    Parentless,     // a top-level window without owner
    Origin,
    Offset,
    Opcode,
    OriginLabel,
    Dialog,
};

// One row holds both the input and the expected answer: the message, the window it names, the
// combo reported open, and the background wanted. The letters of the description also form the
// test name, so they must differ from row to row.
struct ColorCase {
    const char* what;
    UINT message;
    Painted painted;
    // The combo reported open by CBN_DROPDOWN, or 0 for none.
    int droppedId;
    // System colour index of the background, or -1: left to the system.
    int background;
};

class ColorRuleTest : public CalculatorWindowTest,
                      public ::testing::WithParamInterface<ColorCase> {};

constexpr COLORREF kDarkBlue = RGB(0, 0, 128);
// Both sentinels differ from a new DC's black on white and from dark blue. Reading them back
// unchanged therefore means the procedure set no colour at all, not that it happened to set the
// default.
constexpr COLORREF kSentinelText = RGB(1, 2, 3);
constexpr COLORREF kSentinelBack = RGB(4, 5, 6);

// Each row finds or creates the window to be painted, reports a drop-down if asked, calls the
// procedure with a memory DC, and compares the returned brush and both DC colours. The report and
// any created window are undone at the end.
TEST_P(ColorRuleTest, AnswersTheMessageForThePaintedWindow) {
    const ColorCase& c = GetParam();
    RunWindow([this, &c] {
        HWND combo = Item(IDC_MNEMONIC);
        COMBOBOXINFO info = {};
        // GetComboBoxInfo fails unless the structure's size is filled in first.
        info.cbSize = sizeof info;
        ASSERT_TRUE(GetComboBoxInfo(combo, &info));
        // Set only for windows made by this test. The painted window is often one of the
        // calculator's own controls, which must not be destroyed here, so the clean-up looks at
        // this handle instead.
        HWND created = nullptr;
        HWND painted = nullptr;
        switch (c.painted) {
            case Painted::Mnemonic:
                painted = combo;
                break;
            case Painted::MnemonicList:
                // The drop-down list is a separate window and not a child of the combo, so its
                // parent does not lead back to the combo as it does for the child made in the next
                // case.
                painted = info.hwndList;
                break;
            case Painted::MnemonicChild:
                painted = created = CreateWindowExA(0, "EDIT", "", WS_CHILD, 0, 0, 10, 10, combo,
                                                    nullptr, GetModuleHandleA(nullptr), nullptr);
                break;
            case Painted::Parentless:
                // A popup created with a null owner has no parent to report, so the window itself
                // gives no hint of which combo it could belong to.
                painted = created =
                    CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                    GetModuleHandleA(nullptr), nullptr);
                break;
            case Painted::Origin:
                painted = Item(IDC_ORIGIN);
                break;
            case Painted::Offset:
                painted = Item(IDC_OFFSET);
                break;
            case Painted::Opcode:
                painted = Item(IDC_OPCODE);
                break;
            case Painted::OriginLabel:
                painted = Item(IDC_ORIGIN_LABEL);
                break;
            case Painted::Dialog:
                painted = Window();
                break;
        }
        ASSERT_NE(painted, nullptr);
        // Only the notification is sent, with the control id in the low word, the code in the high
        // word and the control's handle in lParam. No list really opens, which lets a row name
        // IDC_ORIGIN as the open one.
        if (c.droppedId != 0) {
            SendMessageA(Window(), WM_COMMAND, MAKEWPARAM(c.droppedId, CBN_DROPDOWN),
                         reinterpret_cast<LPARAM>(Item(c.droppedId)));
        }

        // Text and background colours are attributes of the DC, so nothing has to be drawn and no
        // bitmap is needed.
        HDC dc = CreateCompatibleDC(nullptr);
        SetTextColor(dc, kSentinelText);
        SetBkColor(dc, kSentinelBack);
        // For colour messages the return value is the brush itself, and 0 means none was chosen.
        // Sent through the window, a 0 would be replaced by the default handling's own brush and
        // could not be told apart.
        const INT_PTR answer = DialogHostProc(Window(), c.message, reinterpret_cast<WPARAM>(dc),
                                              reinterpret_cast<LPARAM>(painted));
        const COLORREF text = GetTextColor(dc);
        const COLORREF back = GetBkColor(dc);
        DeleteDC(dc);

        if (c.background < 0) {
            EXPECT_EQ(answer, 0) << "a control that should keep the system's colours got a brush";
            EXPECT_EQ(text, kSentinelText) << "its text colour was changed";
            EXPECT_EQ(back, kSentinelBack) << "its background colour was changed";
        } else {
            // System colour brushes are shared handles owned by the system, so they can be
            // compared directly and must not be deleted.
            EXPECT_EQ(answer, reinterpret_cast<INT_PTR>(GetSysColorBrush(c.background)))
                << "not painted on the system brush of colour " << c.background;
            EXPECT_EQ(text, kDarkBlue) << "the text is not dark blue";
            EXPECT_EQ(back, GetSysColor(c.background)) << "the background is not the system's";
        }

        // Takes the report back, so that no combo is still held as open when the row ends.
        if (c.droppedId != 0) {
            SendMessageA(Window(), WM_COMMAND, MAKEWPARAM(c.droppedId, CBN_CLOSEUP),
                         reinterpret_cast<LPARAM>(Item(c.droppedId)));
        }
        if (created != nullptr) DestroyWindow(created);
    });
}

// clang-format off
const ColorCase kColorTable[] = {
    // The list has the setting: each message gets its own system background.
    {"list, msgbox", WM_CTLCOLORMSGBOX, Painted::Mnemonic, 0, COLOR_MENU},
    {"list, edit", WM_CTLCOLOREDIT, Painted::Mnemonic, 0, COLOR_WINDOW},
    {"list, listbox", WM_CTLCOLORLISTBOX, Painted::Mnemonic, 0, COLOR_WINDOW},
    {"list, button", WM_CTLCOLORBTN, Painted::Mnemonic, 0, COLOR_BTNFACE},
    {"list, dialog", WM_CTLCOLORDLG, Painted::Mnemonic, 0, COLOR_BTNFACE},
    {"list, scrollbar", WM_CTLCOLORSCROLLBAR, Painted::Mnemonic, 0, COLOR_SCROLLBAR},
    {"list, static", WM_CTLCOLORSTATIC, Painted::Mnemonic, 0, COLOR_BTNFACE},
    // Windows that belong to the list take its colour for edit and listbox only.
    {"dropped list, list open", WM_CTLCOLORLISTBOX, Painted::MnemonicList, IDC_MNEMONIC, COLOR_WINDOW},
    {"child of list, edit", WM_CTLCOLOREDIT, Painted::MnemonicChild, 0, COLOR_WINDOW},
    {"child of list, listbox", WM_CTLCOLORLISTBOX, Painted::MnemonicChild, 0, COLOR_WINDOW},
    {"child of list, static", WM_CTLCOLORSTATIC, Painted::MnemonicChild, 0, -1},
    {"child of list, scrollbar", WM_CTLCOLORSCROLLBAR, Painted::MnemonicChild, 0, -1},
    // A parentless window is the open drop-down's, if one is open.
    {"parentless, list open", WM_CTLCOLORLISTBOX, Painted::Parentless, IDC_MNEMONIC, COLOR_WINDOW},
    {"parentless edit, list open", WM_CTLCOLOREDIT, Painted::Parentless, IDC_MNEMONIC, COLOR_WINDOW},
    {"parentless, static, list open", WM_CTLCOLORSTATIC, Painted::Parentless, IDC_MNEMONIC, -1},
    {"parentless, nothing open", WM_CTLCOLORLISTBOX, Painted::Parentless, 0, -1},
    {"parentless, uncoloured combo open", WM_CTLCOLORLISTBOX, Painted::Parentless, IDC_ORIGIN, -1},
    // Everything else keeps the system's colours.
    {"origin field", WM_CTLCOLOREDIT, Painted::Origin, 0, -1},
    {"origin field, list open", WM_CTLCOLOREDIT, Painted::Origin, IDC_MNEMONIC, -1},
    {"disabled offset field", WM_CTLCOLORSTATIC, Painted::Offset, 0, -1},
    {"read-only opcode field", WM_CTLCOLORSTATIC, Painted::Opcode, 0, -1},
    {"opcode field as edit", WM_CTLCOLOREDIT, Painted::Opcode, 0, -1},
    {"label", WM_CTLCOLORSTATIC, Painted::OriginLabel, 0, -1},
    {"dialog", WM_CTLCOLORDLG, Painted::Dialog, 0, -1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(ColorTable, ColorRuleTest, ::testing::ValuesIn(kColorTable),
                         [](const ::testing::TestParamInfo<ColorCase>& test) {
                             // Googletest accepts only letters, digits and underscores in a
                             // parameter's name. Keeping just the letters turns "list, msgbox"
                             // into "listmsgbox"; digits are dropped too, so two rows must not
                             // differ by a digit alone.
                             std::string name;
                             for (const char* p = test.param.what; *p != '\0'; ++p) {
                                 if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))
                                     name += *p;
                             }
                             return name;
                         });

// Here the combo really opens and closes, and its own notifications drive the tracking that the
// colour table only imitates.
TEST_F(HostRulesTest, DroppingTheListDownAndUpIsTracked) {
    RunWindow([this] {
        HWND combo = Item(IDC_MNEMONIC);
        EXPECT_EQ(OpenDropDownCombo(), nullptr) << "a drop-down was open before any was opened";
        SendMessageA(combo, CB_SHOWDROPDOWN, TRUE, 0);
        Pump();
        EXPECT_EQ(OpenDropDownCombo(), combo) << "the dropped list was not taken as open";
        // The real list, as it asks while it is open.
        COMBOBOXINFO info = {};
        info.cbSize = sizeof info;
        GetComboBoxInfo(combo, &info);
        HDC dc = CreateCompatibleDC(nullptr);
        // Sent to the window, as the open list's own request would be, so the brush also has to
        // survive the way back through the dialog manager.
        const LRESULT brush =
            SendMessageA(Window(), WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(dc),
                         reinterpret_cast<LPARAM>(info.hwndList));
        EXPECT_EQ(GetTextColor(dc), kDarkBlue) << "the open list's entries are not dark blue";
        EXPECT_EQ(brush, reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW)));
        DeleteDC(dc);
        SendMessageA(combo, CB_SHOWDROPDOWN, FALSE, 0);
        Pump();
        EXPECT_EQ(OpenDropDownCombo(), nullptr) << "the closed list was still taken as open";
        // Exactly one notification each way: a repeated or missing one would mean the tracking saw
        // a different sequence from the single opening and closing made here.
        EXPECT_EQ(CommandCount(IDC_MNEMONIC, CBN_DROPDOWN), 1);
        EXPECT_EQ(CommandCount(IDC_MNEMONIC, CBN_CLOSEUP), 1);
    });
}

// Counts the pixels of one colour in a window drawn into a memory bitmap.
int CountPixels(HWND control, COLORREF color) {
    // A client rectangle starts at 0,0, so its right and bottom serve directly as width and
    // height.
    RECT rect;
    GetClientRect(control, &rect);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // The bitmap is made to match the screen. A new memory DC holds a monochrome bitmap, and one
    // made to match that would have no colours to count.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, rect.right, rect.bottom);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // The control draws itself into the given DC, so the result does not depend on other windows
    // covering it. Erasing the background as well gives the bitmap defined contents before the
    // text is drawn.
    SendMessageA(control, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc),
                 PRF_CLIENT | PRF_ERASEBKGND);
    int count = 0;
    for (int y = 0; y < rect.bottom; ++y) {
        // Only exact matches count. Edge pixels blended by font smoothing have other values, so
        // the result shows whether the colour occurs and does not measure the text.
        for (int x = 0; x < rect.right; ++x) count += GetPixel(dc, x, y) == color ? 1 : 0;
    }
    // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return count;
}

TEST_F(HostRulesTest, OnlyTheListDrawsDarkBlueText) {
    RunWindow([this] {
        // Gives the origin field glyphs of its own to draw, so a text colour wrongly applied to it
        // would show up in the count.
        SetDlgItemTextA(Window(), IDC_ORIGIN, "BBBB");
        Pump();
        EXPECT_GT(CountPixels(Item(IDC_MNEMONIC), kDarkBlue), 0)
            << "the list's \"B\" is not drawn in dark blue";
        for (int id : {IDC_ORIGIN, IDC_OPCODE, IDC_OFFSET, IDC_ORIGIN_LABEL}) {
            EXPECT_EQ(CountPixels(Item(id), kDarkBlue), 0) << "control " << id << " has dark blue";
        }
    });
}

// The command is the whole wParam of WM_SYSCOMMAND, low bits included.
struct CloseCase {
    const char* what;
    WPARAM command;
};

class SystemCloseTest : public CalculatorWindowTest,
                        public ::testing::WithParamInterface<CloseCase> {};

TEST_P(SystemCloseTest, DestroysTheWindowAndEndsTheRunWithZero) {
    RunWindow([this] {
        SendMessageA(Window(), WM_SYSCOMMAND, GetParam().command, 0);
        // SendMessageA returns only when the command has been handled, so the window must be gone
        // already, without pumping any messages.
        EXPECT_FALSE(IsWindow(Window())) << "the window is still open after Close";
    });
    EXPECT_EQ(runResult_, 0);
    // WM_CLOSE first, through the callback, then the destruction.
    std::vector<UINT> order;
    // Other messages may come in between and are skipped. The comparison is exact, so a second
    // WM_CLOSE would give four entries instead of three and fail.
    for (const LoggedMessage& m : wholeCallbackLog_) {
        if (m.message == WM_CLOSE || m.message == WM_DESTROY || m.message == WM_NCDESTROY) {
            order.push_back(m.message);
        }
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
}

// The four low bits of the command are the system's own and do not count.
// clang-format off
const CloseCase kCloseCommands[] = {
    {"Plain", SC_CLOSE},
    {"LowBitsSet", SC_CLOSE | 0x2},
    {"AllLowBitsSet", SC_CLOSE | 0xF},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(CloseCommands, SystemCloseTest, ::testing::ValuesIn(kCloseCommands),
                         [](const ::testing::TestParamInfo<CloseCase>& test) {
                             return std::string(test.param.what);
                         });

// The same ending reached from the keyboard. The system has to turn the key press into a close
// command first, so the test pumps messages until the window is gone instead of checking at once.
TEST_F(HostRulesTest, AltF4ClosesTheWindow) {
    RunWindow([this] {
        ASSERT_TRUE(Activate());
        SetFocus(Item(IDC_ORIGIN));
        PressKey(VK_F4, VK_MENU);
        EXPECT_TRUE(PumpUntil([this] { return !IsWindow(Window()); }))
            << "Alt+F4 left the window open";
    });
    EXPECT_EQ(runResult_, 0);
}

TEST_F(HostRulesTest, OtherSystemCommandsAreLeftToTheSystem) {
    RunWindow([this] {
        // SC_CLOSE is 0xF060, so the last two entries are 0xF050 and 0xF070, the nearest commands
        // on either side once the four low bits are ignored. They catch a comparison that masks
        // too much.
        const WPARAM others[] = {SC_MINIMIZE, SC_MAXIMIZE,     SC_RESTORE,     SC_MOVE,
                                 SC_SIZE,     SC_KEYMENU,      SC_NEXTWINDOW,  SC_PREVWINDOW,
                                 SC_TASKLIST, SC_CLOSE - 0x10, SC_CLOSE + 0x10};
        for (WPARAM command : others) {
            // The direct call only asks for the answer. Sending SC_MOVE or SC_SIZE to the window
            // would start the system's own modal loop and hold up the test.
            EXPECT_EQ(DialogHostProc(Window(), WM_SYSCOMMAND, command, 0), 0)
                << "command " << std::hex << command << " was answered by the host";
            EXPECT_TRUE(IsWindow(Window()))
                << "command " << std::hex << command << " closed the window";
        }
        // The system acts on them: the window is minimised and restored.
        SendMessageA(Window(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
        Pump();
        EXPECT_TRUE(IsIconic(Window())) << "Minimise did not minimise the window";
        SendMessageA(Window(), WM_SYSCOMMAND, SC_RESTORE, 0);
        Pump();
        EXPECT_FALSE(IsIconic(Window())) << "Restore did not restore the window";
        EXPECT_TRUE(IsWindow(Window()));
    });
}

// Ways of asking a dialog to close that the calculator ignores.
enum class CloseAttempt { CloseMessage, EscapeKey, EnterKey, CommandOk, CommandCancel };

struct IgnoredCase {
    const char* what;
    CloseAttempt attempt;
    int command;  // the WM_COMMAND it becomes
};

class IgnoredCloseTest : public CalculatorWindowTest,
                         public ::testing::WithParamInterface<IgnoredCase> {};

// Each attempt must reach the callback as exactly one command and leave the window open and
// visible. WM_CLOSE sent on its own is ignored too, although the same message is part of the
// sequence that SC_CLOSE sets off.
TEST_P(IgnoredCloseTest, LeavesTheWindowOpen) {
    const IgnoredCase& c = GetParam();
    RunWindow([this, &c] {
        ASSERT_TRUE(Activate());
        SetFocus(Item(IDC_ORIGIN));
        Pump();
        // Emptied after the activation and focus changes, so the count below covers the attempt
        // alone.
        ClearLog();
        switch (c.attempt) {
            case CloseAttempt::CloseMessage:
                SendMessageA(Window(), WM_CLOSE, 0, 0);
                break;
            case CloseAttempt::EscapeKey:
                DialogKey(Item(IDC_ORIGIN), VK_ESCAPE);
                break;
            case CloseAttempt::EnterKey:
                DialogKey(Item(IDC_ORIGIN), VK_RETURN);
                break;
            case CloseAttempt::CommandOk:
                SendMessageA(Window(), WM_COMMAND, IDOK, 0);
                break;
            case CloseAttempt::CommandCancel:
                SendMessageA(Window(), WM_COMMAND, IDCANCEL, 0);
                break;
        }
        // A command may arrive as a posted message, as with the dialog manager's default answer to
        // WM_CLOSE, so the queue is worked off before anything is checked.
        Pump();
        EXPECT_TRUE(IsWindow(Window())) << c.what << " closed the window";
        EXPECT_TRUE(IsWindowVisible(Window())) << c.what << " hid the window";
        int commands = 0;
        for (const LoggedMessage& m : CallbackLog()) {
            // The low word is the command id; the high word carries a notification code and is
            // left out of the comparison.
            if (m.message == WM_COMMAND && LOWORD(m.wParam) == c.command) ++commands;
        }
        EXPECT_EQ(commands, 1) << c.what << " did not reach the callback as command " << c.command;
    });
}

// clang-format off
const IgnoredCase kIgnoredCloses[] = {
    {"WM_CLOSE", CloseAttempt::CloseMessage, IDCANCEL},
    {"Esc", CloseAttempt::EscapeKey, IDCANCEL},
    {"Enter", CloseAttempt::EnterKey, IDOK},
    {"IDOK", CloseAttempt::CommandOk, IDOK},
    {"IDCANCEL", CloseAttempt::CommandCancel, IDCANCEL},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(IgnoredCloses, IgnoredCloseTest, ::testing::ValuesIn(kIgnoredCloses),
                         [](const ::testing::TestParamInfo<IgnoredCase>& test) {
                             // The name comes from the attempt and not from the description, so
                             // every row needs an attempt of its own: two rows with the same one
                             // would produce the same test name.
                             switch (test.param.attempt) {
                                 case CloseAttempt::CloseMessage:
                                     return std::string("CloseMessage");
                                 case CloseAttempt::EscapeKey:
                                     return std::string("EscapeKey");
                                 case CloseAttempt::EnterKey:
                                     return std::string("EnterKey");
                                 case CloseAttempt::CommandOk:
                                     return std::string("CommandOk");
                                 case CloseAttempt::CommandCancel:
                                     return std::string("CommandCancel");
                             }
                             return std::string();
                         });

// Size of an icon, or 0 when the handle is no icon (any more).
int IconWidth(HICON icon) {
    ICONINFO info = {};
    // GetIconInfo fails for a null or destroyed handle, and the tests below use the resulting 0 as
    // the sign that an icon no longer exists.
    if (!GetIconInfo(icon, &info)) return 0;
    BITMAP bitmap = {};
    // An icon without a colour bitmap has only a mask. That mask is twice the icon's height but
    // has the same width, which is why the width is the measure used.
    GetObjectA(info.hbmColor != nullptr ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
    // GetIconInfo creates both bitmaps for the caller, so each call would leak them if they were
    // not deleted here.
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
}

// The window only reports the handle it holds; the caller does not own it and must not destroy it.
HICON WindowIcon(HWND window, WPARAM which) {
    return reinterpret_cast<HICON>(SendMessageA(window, WM_GETICON, which, 0));
}

TEST_F(HostRulesTest, BothIconsAreDestroyedWithTheWindow) {
    // Declared outside the lambda because the handles are needed after the run, when the window
    // can no longer be asked for them.
    HICON big = nullptr;
    HICON small = nullptr;
    RunWindow([&] {
        big = WindowIcon(Window(), ICON_BIG);
        small = WindowIcon(Window(), ICON_SMALL);
        EXPECT_EQ(IconWidth(big), 32) << "the window has no 32x32 icon";
        EXPECT_EQ(IconWidth(small), 16) << "the window has no 16x16 icon";
        SendMessageA(Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    });
    EXPECT_EQ(IconWidth(big), 0) << "the big icon outlived the window";
    EXPECT_EQ(IconWidth(small), 0) << "the small icon outlived the window";
}

TEST_F(HostRulesTest, SettingTheIconAgainDestroysTheOnesHeldBefore) {
    RunWindow([this] {
        HICON firstBig = WindowIcon(Window(), ICON_BIG);
        HICON firstSmall = WindowIcon(Window(), ICON_SMALL);
        SetWindowIcon(Window(), "___AAA");
        HICON big = WindowIcon(Window(), ICON_BIG);
        HICON small = WindowIcon(Window(), ICON_SMALL);
        // The handles must differ before the widths below mean anything: with an equal handle, the
        // old icon and the new one could not be told apart.
        EXPECT_NE(big, firstBig);
        EXPECT_NE(small, firstSmall);
        EXPECT_EQ(IconWidth(firstBig), 0) << "the replaced big icon was not destroyed";
        EXPECT_EQ(IconWidth(firstSmall), 0) << "the replaced small icon was not destroyed";
        EXPECT_EQ(IconWidth(big), 32);
        EXPECT_EQ(IconWidth(small), 16);

        // A name without an icon group sets nothing and keeps the icons.
        SetWindowIcon(Window(), "NO_SUCH_ICON");
        EXPECT_EQ(WindowIcon(Window(), ICON_BIG), big);
        EXPECT_EQ(WindowIcon(Window(), ICON_SMALL), small);
        // An unchanged handle is not enough, since the window could still report an icon that had
        // been destroyed. The width shows that the icon itself still exists.
        EXPECT_EQ(IconWidth(big), 32) << "a failed load destroyed the big icon";
        EXPECT_EQ(IconWidth(small), 16) << "a failed load destroyed the small icon";
    });
}

}  // namespace
}  // namespace brantix::uitest
