// The calculator's callback on the real window: set-up, live calculation,
// mnemonic choice, text selection and the focus across activation.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "calculator_events.h"
#include "calculator_harness.h"
#include "calculator_window.h"
#include "driver_support.h"

namespace brantix::uitest {
namespace {

using CallbackTest = CalculatorWindowTest;

std::string ListEntry(HWND list, int index) {
    const LRESULT length = SendMessageA(list, CB_GETLBTEXTLEN, index, 0);
    if (length == CB_ERR) return "<none>";
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    SendMessageA(list, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The body is empty, since all that is checked here was recorded during the run. The harness
// queues its own message before RunModal starts, so set-up being first means it ran even ahead of
// that.
TEST_F(CallbackTest, SetUpArrivesOnceBeforeTheWindowShows) {
    RunWindow([] {});
    int inits = 0;
    for (const LoggedMessage& m : wholeCallbackLog_) inits += m.message == WM_INITDIALOG ? 1 : 0;
    EXPECT_EQ(inits, 1) << "the callback was set up " << inits << " times";
    ASSERT_FALSE(wholeCallbackLog_.empty());
    EXPECT_EQ(wholeCallbackLog_.front().message, UINT{WM_INITDIALOG})
        << "the callback saw a message before its set-up";
    EXPECT_EQ(initWParam_, reinterpret_cast<WPARAM>(window_));
    // Starts out true in the harness, so this fails too if set-up was never recorded.
    EXPECT_FALSE(visibleAtInit_);
}

TEST_F(CallbackTest, ControlsAreTheVersionSixCommonControls) {
    std::string path;
    // Asked inside the loop, while the window and its controls exist; the path is compared after
    // the run.
    RunWindow([&path] {
        char name[MAX_PATH] = {};
        // With a null handle this gives the program's own path, which then shows in the failure
        // message.
        GetModuleFileNameA(GetModuleHandleA("comctl32.dll"), name, sizeof name);
        path = name;
    });
    // Paths may come in any case. tolower is undefined for a negative char, hence the unsigned
    // one.
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // The manifest's dependency loads the library from the side-by-side store.
    EXPECT_NE(path.find("microsoft.windows.common-controls"), std::string::npos)
        << "common controls loaded from " << path;
    // The store's folder name carries the version after an underscore, so this takes any 6.x.
    EXPECT_NE(path.find("_6."), std::string::npos) << "common controls loaded from " << path;
}

TEST_F(CallbackTest, OpensWithTheListFilledAndBCurrent) {
    RunWindow([this] {
        HWND list = Item(IDC_MNEMONIC);
        // The order matters, for the index picks the condition. Entries 0 to 14 are plain
        // branches, 15 is BLX, and 16 to 30 repeat the first fifteen with link, so BL is 14 + 16 =
        // 30.
        const std::vector<std::string> expected = {
            "BEQ",  "BNE",  "BCS",  "BCC",  "BMI",  "BPL",  "BVS",  "BVC",  "BHI",  "BLS",  "BGE",
            "BLT",  "BGT",  "BLE",  "B",    "BLX",  "BLEQ", "BLNE", "BLCS", "BLCC", "BLMI", "BLPL",
            "BLVS", "BLVC", "BLHI", "BLLS", "BLGE", "BLLT", "BLGT", "BLLE", "BL"};
        // A failed ASSERT leaves only this lambda; the harness still closes the window and the
        // checks after the run are made.
        ASSERT_EQ(SendMessageA(list, CB_GETCOUNT, 0, 0), 31) << "the list does not hold 31 entries";
        std::vector<std::string> entries;
        for (int i = 0; i < 31; ++i) entries.push_back(ListEntry(list, i));
        EXPECT_EQ(entries, expected);
        EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 14) << "\"B\" is not the current entry";
        EXPECT_EQ(Text(IDC_MNEMONIC), "B") << "the list does not show \"B\"";
        for (int id : {IDC_ORIGIN, IDC_DESTINATION, IDC_OFFSET, IDC_OPCODE}) {
            EXPECT_EQ(Text(id), "") << "field " << id << " is not empty when the window opens";
        }
    });
    // Filling the list must not look like a change of a field or a choice.
    for (const LoggedMessage& m : commandsDuringInit_) {
        // Gathered by TapProc at the window procedure, so a notification would count even if it
        // never got to the callback.
        const int code = HIWORD(m.wParam);
        EXPECT_NE(code, EN_CHANGE) << "the set-up caused EN_CHANGE from " << LOWORD(m.wParam);
        EXPECT_NE(code, CBN_SELENDOK) << "the set-up caused CBN_SELENDOK";
        EXPECT_NE(code, CBN_SELCHANGE) << "the set-up caused CBN_SELCHANGE";
    }
}

struct KeystrokeCase {
    // Also the test's name, so letters and digits only, and different in each row.
    const char* what;
    int field;
    const char* before;
    int caret;
    char typed;
    const char* after;
    // One past caret when the character stays, equal to it when the character is removed.
    DWORD caretAfter;
    const char* offset;
    const char* opcode;
    int passes;  // EN_CHANGE handled for the field: 2 when it was cleaned
};

class KeystrokeTest : public CalculatorWindowTest,
                      public ::testing::WithParamInterface<KeystrokeCase> {};

// For GRemoved, G typed into "123" at 2 gives "12G3"; cleaning restores "123" and the caret at 2.
// The empty destination counts as 0, so the distance is -291 = 4 * -73 + 1 and the offset is -75,
// FFFFFFB5.
TEST_P(KeystrokeTest, CleansTheFieldAndShowsTheBranch) {
    const KeystrokeCase& c = GetParam();
    RunWindow([this, &c] {
        // Destination rows need an origin: 100 to 200 is 64 words, and 64 - 2 is 3E.
        if (c.field == IDC_DESTINATION) SetDlgItemTextA(Window(), IDC_ORIGIN, "100");
        HWND field = Item(c.field);
        SetWindowTextA(field, c.before);
        SendMessageA(field, EM_SETSEL, c.caret, c.caret);
        Pump();
        // Setting the text above may have caused an EN_CHANGE of its own, which must not count as
        // a pass.
        ClearLog();

        // Sent straight to the control, so the window needs no activation and the keystroke is
        // handled on return.
        SendMessageA(field, WM_CHAR, static_cast<unsigned char>(c.typed), 1);
        Pump();

        EXPECT_EQ(Text(c.field), c.after) << "the field shows the wrong text";
        EXPECT_EQ(Selection(c.field), std::make_pair(c.caretAfter, c.caretAfter))
            << "the caret is not behind the last character typed";
        EXPECT_EQ(Text(IDC_OFFSET), c.offset);
        EXPECT_EQ(Text(IDC_OPCODE), c.opcode);
        EXPECT_EQ(CommandCount(c.field, EN_CHANGE), c.passes);
        // Each pass computes both results once, and every pass the same
        // results: the cleaning comes before the computing.
        EXPECT_EQ(ChangedTexts(IDC_OFFSET), std::vector<std::string>(c.passes, c.offset));
        EXPECT_EQ(ChangedTexts(IDC_OPCODE), std::vector<std::string>(c.passes, c.opcode));
    });
}

// clang-format off
const KeystrokeCase kKeystrokes[] = {
    {"FirstDigit", IDC_ORIGIN, "", 0, '1', "1", 1, "FFFFFFFD", "FDFFFFEA", 1},
    {"GRemoved", IDC_ORIGIN, "123", 2, 'G', "123", 2, "FFFFFFB5", "B5FFFFEA", 2},
    {"ZRemoved", IDC_ORIGIN, "AB1CD", 3, 'Z', "AB1CD", 3, "FFFD538B", "8B53FDEA", 2},
    {"BlankRemoved", IDC_ORIGIN, "12", 1, ' ', "12", 1, "FFFFFFF9", "F9FFFFEA", 2},
    {"LowerCaseShownUpper", IDC_ORIGIN, "", 0, 'a', "A", 1, "FFFFFFFB", "FBFFFFEA", 1},
    {"LastDigitOfDestination", IDC_DESTINATION, "20", 2, '0', "200", 3, "3E", "3E0000EA", 1},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Keystrokes, KeystrokeTest, ::testing::ValuesIn(kKeystrokes),
                         [](const ::testing::TestParamInfo<KeystrokeCase>& test) {
                             return test.param.what;
                         });

struct AddressCase {
    const char* origin;
    // Must be written as the field shows it, for the test expects it back unchanged.
    const char* destination;
    // What cleaning leaves of origin; "0x1f" loses its x and shows "01F".
    const char* originShown;
    const char* offset;
    const char* opcode;
};

class AddressPairTest : public CalculatorWindowTest,
                        public ::testing::WithParamInterface<AddressCase> {};

// Addresses count as signed 32-bit values. From 7FFFFFF0 to 80000010 the distance is therefore
// about -4 GB, not 32 bytes, and the offset is C0000006 instead of 6; the opcode holds only the
// low 24 bits, so it is 060000EA both ways.
TEST_P(AddressPairTest, ShowsOffsetAndOpcode) {
    const AddressCase& c = GetParam();
    RunWindow([this, &c] {
        // This write computes with the destination still empty; only the final state is compared.
        SetDlgItemTextA(Window(), IDC_ORIGIN, c.origin);
        SetDlgItemTextA(Window(), IDC_DESTINATION, c.destination);
        Pump();
        EXPECT_EQ(Text(IDC_ORIGIN), c.originShown);
        EXPECT_EQ(Text(IDC_DESTINATION), c.destination);
        EXPECT_EQ(Text(IDC_OFFSET), c.offset)
            << "origin " << c.origin << ", destination " << c.destination;
        EXPECT_EQ(Text(IDC_OPCODE), c.opcode)
            << "origin " << c.origin << ", destination " << c.destination;
    });
}

// clang-format off
const AddressCase kAddressPairs[] = {
    {"1000", "2000", "1000", "3FE", "FE0300EA"},
    {"1", "", "1", "FFFFFFFD", "FDFFFFEA"},
    {"100", "200", "100", "3E", "3E0000EA"},
    {"200", "100", "200", "FFFFFFBE", "BEFFFFEA"},
    {"8000", "8000", "8000", "FFFFFFFE", "FEFFFFEA"},
    {"0", "2000004", "0", "7FFFFF", "FFFF7FEA"},
    {"7FFFFFF0", "80000010", "7FFFFFF0", "C0000006", "060000EA"},
    {"FFFFFFF0", "10", "FFFFFFF0", "6", "060000EA"},
    {"1000", "1003", "1000", "FFFFFFFF", "FFFFFFEA"},
    // Set as a whole text: upper-cased by the field, then cleaned.
    {"0x1f", "", "01F", "FFFFFFF6", "F6FFFFEA"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(AddressPairs, AddressPairTest, ::testing::ValuesIn(kAddressPairs));

// Real keystrokes arrive through the system's queue, so each step waits for its effect before the
// next one reads a field or moves the focus.
TEST_F(CallbackTest, TypingWithTheKeyboardShowsTheBranch) {
    RunWindow([this] {
        ASSERT_TRUE(Activate()) << "the calculator window could not be activated";
        SetFocus(Item(IDC_ORIGIN));
        TypeText("1000");
        EXPECT_TRUE(PumpUntil([this] { return Text(IDC_ORIGIN) == "1000"; }))
            << "origin shows " << Text(IDC_ORIGIN);
        PressKey(VK_TAB);
        EXPECT_TRUE(PumpUntil([this] { return GetFocus() == Item(IDC_DESTINATION); }));
        TypeText("2000");
        EXPECT_TRUE(PumpUntil([this] { return Text(IDC_DESTINATION) == "2000"; }))
            << "destination shows " << Text(IDC_DESTINATION);
        EXPECT_EQ(Text(IDC_OFFSET), "3FE");
        EXPECT_EQ(Text(IDC_OPCODE), "FE0300EA");

        // A removed character leaves text and caret as they were.
        TypeText("g");
        // The text is already "2000", so waiting for it would prove nothing. The count does: four
        // passes for the digits and two for the g, one with it and one for the cleaned text.
        EXPECT_TRUE(PumpUntil([this] { return CommandCount(IDC_DESTINATION, EN_CHANGE) >= 6; }));
        EXPECT_EQ(Text(IDC_DESTINATION), "2000");
        EXPECT_EQ(Selection(IDC_DESTINATION), std::make_pair(DWORD{4}, DWORD{4}));
        EXPECT_EQ(Text(IDC_OPCODE), "FE0300EA");

        // A text wider than the field scrolls instead of stopping.
        const std::string wide(40, '7');
        PressKey(VK_TAB, VK_SHIFT);
        EXPECT_TRUE(PumpUntil([this] { return GetFocus() == Item(IDC_ORIGIN); }));
        // Entering the field has selected the old "1000", so the first 7 replaces it.
        TypeText(wide);
        EXPECT_TRUE(PumpUntil([this, &wide] { return Text(IDC_ORIGIN) == wide; }))
            << "origin shows " << Text(IDC_ORIGIN).size() << " characters";
    });
}

struct ChoiceCase {
    // Position in the list: above 15, the condition is index - 16 and the last digit turns to B.
    int index;
    const char* opcode;  // for offset 3E
};

class MnemonicChoiceTest : public CalculatorWindowTest,
                           public ::testing::WithParamInterface<ChoiceCase> {};

// Offset 3E gives the bytes 3E 00 00, low byte first. Entry 29 then adds condition 29 - 16 = 13,
// D, and B for link: 3E0000DB.
TEST_P(MnemonicChoiceTest, RecomputesTheOpcodeAndSelectsIt) {
    const ChoiceCase& c = GetParam();
    RunWindow([this, &c] {
        ASSERT_TRUE(Activate());
        SetDlgItemTextA(Window(), IDC_ORIGIN, "100");
        SetDlgItemTextA(Window(), IDC_DESTINATION, "200");
        HWND list = Item(IDC_MNEMONIC);
        // The focus starts on the list, so that its move to the opcode is the choice's doing.
        SetFocus(list);
        Pump();
        // The addresses set above filled the offset; without this, the zero count below would
        // fail.
        ClearLog();
        ChooseMnemonic(c.index);
        Pump();
        EXPECT_EQ(Text(IDC_OPCODE), c.opcode) << "entry " << c.index;
        EXPECT_EQ(Text(IDC_OFFSET), "3E") << "the offset changed";
        EXPECT_EQ(CommandCount(IDC_OFFSET, EN_CHANGE), 0) << "the offset was recomputed";
        EXPECT_EQ(GetFocus(), Item(IDC_OPCODE)) << "the focus did not move to the opcode";
        EXPECT_EQ(Selection(IDC_OPCODE), std::make_pair(DWORD{0}, DWORD{8}))
            << "the opcode is not selected whole";
    });
}

// clang-format off
const ChoiceCase kEntries[] = {
    {0, "3E00000A"},
    {9, "3E00009A"},
    {14, "3E0000EA"},
    {15, "3E0000FA"},
    {16, "3E00000B"},
    {29, "3E0000DB"},
    {30, "3E0000EB"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Entries, MnemonicChoiceTest, ::testing::ValuesIn(kEntries));

// The offset counts whole words, so 2 bytes over are lost in it: 1000 to 2002 gives 3FE just as
// 2000 does. For BLX the last digit carries them, B for a halfword and A for none.
TEST_F(CallbackTest, BlxToAHalfwordSetsTheHBit) {
    RunWindow([this] {
        SetDlgItemTextA(Window(), IDC_ORIGIN, "1000");
        SetDlgItemTextA(Window(), IDC_DESTINATION, "2002");
        ChooseMnemonic(15);
        Pump();
        // A Thumb function at a halfword: the branch lands on 2002, not 2000.
        EXPECT_EQ(Text(IDC_OPCODE), "FE0300FB");
        EXPECT_EQ(Text(IDC_OFFSET), "3FE");
        // A change of an address recomputes the bit with the offset.
        SetDlgItemTextA(Window(), IDC_DESTINATION, "2000");
        Pump();
        EXPECT_EQ(Text(IDC_OPCODE), "FE0300FA");
        SetDlgItemTextA(Window(), IDC_DESTINATION, "2006");
        Pump();
        // 0x1006 bytes are 1025 words and 2 bytes: 1025 - 2 = 3FF, and the bit is set again.
        EXPECT_EQ(Text(IDC_OFFSET), "3FF");
        EXPECT_EQ(Text(IDC_OPCODE), "FF0300FB");
        SetDlgItemTextA(Window(), IDC_ORIGIN, "1002");
        Pump();
        // Both ends now sit on a halfword, so the distance is 0x1004, whole words, and the bit
        // goes.
        EXPECT_EQ(Text(IDC_OPCODE), "FF0300FA");
    });
}

TEST_F(CallbackTest, ChoosingBLWithTheKeyboard) {
    RunWindow([this] {
        ASSERT_TRUE(Activate());
        SetDlgItemTextA(Window(), IDC_ORIGIN, "100");
        SetDlgItemTextA(Window(), IDC_DESTINATION, "200");
        SetFocus(Item(IDC_MNEMONIC));
        PressKey(VK_END);  // the last entry, BL
        // The callback runs to its end within one dispatch, so once the focus is seen to have
        // moved, the opcode is complete too.
        EXPECT_TRUE(PumpUntil([this] { return GetFocus() == Item(IDC_OPCODE); }))
            << "the focus did not move to the opcode";
        EXPECT_EQ(SendMessageA(Item(IDC_MNEMONIC), CB_GETCURSEL, 0, 0), 30);
        EXPECT_EQ(Text(IDC_OPCODE), "3E0000EB");
        EXPECT_EQ(Text(IDC_OFFSET), "3E");
        EXPECT_EQ(Selection(IDC_OPCODE), std::make_pair(DWORD{0}, DWORD{8}));
    });
}

// An empty offset counts as 0 in the opcode, giving 000000 and then EB for entry 30; a choice
// reads the offset field but must not write it.
TEST_F(CallbackTest, ChoosingBeforeTypingFillsOnlyTheOpcode) {
    RunWindow([this] {
        ChooseMnemonic(30);
        Pump();
        EXPECT_EQ(Text(IDC_OPCODE), "000000EB");
        EXPECT_EQ(Text(IDC_OFFSET), "") << "the offset was filled by a choice";
    });
}

TEST_F(CallbackTest, ChoiceReadsTheOffsetFromItsField) {
    RunWindow([this] {
        SetDlgItemTextA(Window(), IDC_ORIGIN, "100");
        SetDlgItemTextA(Window(), IDC_DESTINATION, "200");
        // Only the program writes this field; a text it holds is what counts.
        SetDlgItemTextA(Window(), IDC_OFFSET, "ABCDEF");
        Pump();
        EXPECT_EQ(Text(IDC_OPCODE), "3E0000EA") << "a write of the offset recomputed the opcode";
        ChooseMnemonic(29);
        Pump();
        // ABCDEF goes in low byte first, EF CD AB, then DB for entry 29. Computing from the
        // addresses again would have given 3E0000DB.
        EXPECT_EQ(Text(IDC_OPCODE), "EFCDABDB");
        EXPECT_EQ(Text(IDC_OFFSET), "ABCDEF");
    });
}

TEST_F(CallbackTest, ClosingTheListWithoutChoosingChangesNothing) {
    RunWindow([this] {
        ASSERT_TRUE(Activate());
        SetDlgItemTextA(Window(), IDC_ORIGIN, "100");
        SetDlgItemTextA(Window(), IDC_DESTINATION, "200");
        HWND list = Item(IDC_MNEMONIC);
        SetFocus(list);
        Pump();
        ClearLog();
        SendMessageA(list, CB_SHOWDROPDOWN, TRUE, 0);
        Pump();
        // Closing the list by message counts as a cancel, not a choice.
        SendMessageA(list, CB_SHOWDROPDOWN, FALSE, 0);
        Pump();
        EXPECT_EQ(CommandCount(IDC_MNEMONIC, CBN_SELENDCANCEL), 1);
        EXPECT_EQ(Text(IDC_OPCODE), "3E0000EA");
        EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 14);
        EXPECT_EQ(GetFocus(), list) << "the focus left the list";
    });
}

TEST_F(CallbackTest, BrowsingAnOpenListAndCancellingKeepsTheEntryTheOpcodeIsFor) {
    // Moving through an open list makes another entry current at once; a
    // cancel must not leave it shown beside the opcode of the old one.
    RunWindow([this] {
        ASSERT_TRUE(Activate());
        SetDlgItemTextA(Window(), IDC_ORIGIN, "100");
        SetDlgItemTextA(Window(), IDC_DESTINATION, "200");
        HWND list = Item(IDC_MNEMONIC);
        SetFocus(list);
        Pump();
        SendMessageA(list, CB_SHOWDROPDOWN, TRUE, 0);
        Pump();
        // From entry 14 to 16, past BLX to BLEQ, whose opcode would be 3E00000B.
        PressKey(VK_DOWN);
        PressKey(VK_DOWN);
        // Both keys, not just the first, before the log is cleared.
        ASSERT_TRUE(PumpUntil([list] { return SendMessageA(list, CB_GETCURSEL, 0, 0) == 16; }))
            << "the arrow keys did not move two entries down the open list";
        // From here on the log holds only what Esc causes.
        ClearLog();
        PressKey(VK_ESCAPE);
        EXPECT_TRUE(PumpUntil([list] { return SendMessageA(list, CB_GETDROPPEDSTATE, 0, 0) == 0; }))
            << "Esc did not close the list";
        EXPECT_EQ(CommandCount(IDC_MNEMONIC, CBN_SELENDOK), 0);
        EXPECT_EQ(SendMessageA(list, CB_GETCURSEL, 0, 0), 14)
            << "the list shows another entry than the one the opcode was built for";
        EXPECT_EQ(Text(IDC_OPCODE), "3E0000EA");
        EXPECT_EQ(GetFocus(), list) << "the focus left the list";
    });
}

class EntrySelectionTest : public CalculatorWindowTest,
                           public ::testing::WithParamInterface<int> {};

TEST_P(EntrySelectionTest, EnteringTheFieldSelectsItsWholeText) {
    const int id = GetParam();
    RunWindow([this, id] {
        ASSERT_TRUE(Activate());
        SetDlgItemTextA(Window(), id, "ABC");
        // The field must not have the focus yet, or the SetFocus below would not enter it.
        SetFocus(Item(IDC_MNEMONIC));
        // A bare caret after the first character, so that a whole selection can only come from
        // entering the field.
        SendMessageA(Item(id), EM_SETSEL, 1, 1);
        Pump();
        SetFocus(Item(id));
        Pump();
        EXPECT_EQ(Selection(id), std::make_pair(DWORD{0}, DWORD{3}))
            << "entering field " << id << " did not select its text";
    });
}

INSTANTIATE_TEST_SUITE_P(Fields, EntrySelectionTest,
                         ::testing::Values(IDC_ORIGIN, IDC_DESTINATION, IDC_OPCODE));

TEST_F(CallbackTest, TabWalksTheTabStopsAndSelectsWhatItEnters) {
    RunWindow([this] {
        ASSERT_TRUE(Activate());
        SetDlgItemTextA(Window(), IDC_ORIGIN, "100");
        SetDlgItemTextA(Window(), IDC_DESTINATION, "200");
        SetFocus(Item(IDC_ORIGIN));
        Pump();
        // The offset field is no tab stop, and Tab after the opcode wraps round to the origin.
        const int forward[] = {IDC_DESTINATION, IDC_MNEMONIC, IDC_OPCODE, IDC_ORIGIN};
        for (int id : forward) {
            PressKey(VK_TAB);
            EXPECT_TRUE(PumpUntil([this, id] { return GetFocus() == Item(id); }))
                << "Tab did not reach control " << id << ", focus on " << GetDlgCtrlID(GetFocus());
            // The mnemonic control is a combo box, which does not answer EM_GETSEL as an edit
            // field does.
            if (id != IDC_MNEMONIC) {
                const DWORD length = static_cast<DWORD>(Text(id).size());
                EXPECT_EQ(Selection(id), std::make_pair(DWORD{0}, length))
                    << "control " << id << " entered without its text selected";
            }
        }
        const int backward[] = {IDC_OPCODE, IDC_MNEMONIC, IDC_DESTINATION, IDC_ORIGIN};
        for (int id : backward) {
            PressKey(VK_TAB, VK_SHIFT);
            EXPECT_TRUE(PumpUntil([this, id] { return GetFocus() == Item(id); }))
                << "Shift+Tab did not reach control " << id << ", focus on "
                << GetDlgCtrlID(GetFocus());
        }
    });
}

struct ActivationCase {
    const char* what;
    // The wParam of WM_NCACTIVATE; a non-zero value means activation, not just TRUE.
    WPARAM activate;
};

class FocusRestoreTest : public CalculatorWindowTest,
                         public ::testing::WithParamInterface<ActivationCase> {};

// The message is sent by hand, so the window stays truly active and SetFocus works throughout.
// Deactivation saves the focused control; activation gives it back and clears the saved handle.
TEST_P(FocusRestoreTest, ActivationGivesTheFocusBack) {
    RunWindow([this] {
        ASSERT_TRUE(Activate());
        SetFocus(Item(IDC_DESTINATION));
        SendMessageA(Window(), WM_NCACTIVATE, 0, 0);
        EXPECT_EQ(SavedFocusWindow, Item(IDC_DESTINATION)) << "deactivation saved no focus";
        // Moves the focus away, or its return could not be told from never having moved.
        SetFocus(Item(IDC_ORIGIN));
        // A check of the low word alone would take 0x10000 for a deactivation.
        SendMessageA(Window(), WM_NCACTIVATE, GetParam().activate, 0);
        EXPECT_EQ(GetFocus(), Item(IDC_DESTINATION)) << "activation did not restore the focus";
        EXPECT_EQ(SavedFocusWindow, nullptr) << "the saved focus was not cleared";
    });
}

// clang-format off
const ActivationCase kActivations[] = {
    {"True", TRUE},
    {"HighWordOnly", 0x10000},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Activations, FocusRestoreTest, ::testing::ValuesIn(kActivations),
                         [](const ::testing::TestParamInfo<ActivationCase>& test) {
                             return std::string(test.param.what);
                         });

TEST_F(CallbackTest, ActivationWithNothingSavedChangesNothing) {
    RunWindow([this] {
        ASSERT_TRUE(Activate());
        SetFocus(Item(IDC_OPCODE));
        // Activating the window may have saved or restored a focus; this case needs none saved.
        SavedFocusWindow = nullptr;
        SendMessageA(Window(), WM_NCACTIVATE, TRUE, 0);
        EXPECT_EQ(GetFocus(), Item(IDC_OPCODE)) << "activation moved the focus";

        // Deactivated while nothing had the focus: nothing to give back.
        SetFocus(nullptr);
        SendMessageA(Window(), WM_NCACTIVATE, FALSE, 0);
        EXPECT_EQ(SavedFocusWindow, nullptr);
        // With nothing saved, the focus set here must survive the activation.
        SetFocus(Item(IDC_DESTINATION));
        SendMessageA(Window(), WM_NCACTIVATE, TRUE, 0);
        EXPECT_EQ(GetFocus(), Item(IDC_DESTINATION)) << "activation moved the focus";
    });
}

TEST_F(CallbackTest, ASavedFocusThatIsGoneIsClearedWithoutEffect) {
    RunWindow([this] {
        ASSERT_TRUE(Activate());
        HWND gone = CreateWindowExA(0, "EDIT", "", WS_CHILD, 0, 0, 10, 10, Window(), nullptr,
                                    GetModuleHandleA(nullptr), nullptr);
        // Destroyed at once, to leave a handle that was a real window but no longer is.
        DestroyWindow(gone);
        SetFocus(Item(IDC_ORIGIN));
        SavedFocusWindow = gone;
        SendMessageA(Window(), WM_NCACTIVATE, TRUE, 0);
        // Cleared even though it could not be used, so no later activation tries it again.
        EXPECT_EQ(SavedFocusWindow, nullptr);
        EXPECT_EQ(GetFocus(), Item(IDC_ORIGIN));
    });
}

// Here the system itself sends the activation messages, as another top-level window of this thread
// really takes the foreground and gives it back.
TEST_F(CallbackTest, SwitchingToAnotherWindowAndBackKeepsTheFocusedControl) {
    RunWindow([this] {
        ASSERT_TRUE(Activate());
        SetFocus(Item(IDC_OPCODE));
        HWND other = CreateWindowExA(0, "EDIT", "", WS_POPUP | WS_VISIBLE, 0, 0, 80, 20, nullptr,
                                     nullptr, GetModuleHandleA(nullptr), nullptr);
        SetForegroundWindow(other);
        SetFocus(other);
        EXPECT_TRUE(PumpUntil([other] { return GetForegroundWindow() == other; }));
        EXPECT_EQ(SavedFocusWindow, Item(IDC_OPCODE)) << "the focused control was not saved";
        EXPECT_TRUE(Activate());
        EXPECT_TRUE(PumpUntil([this] { return GetFocus() == Item(IDC_OPCODE); }))
            << "coming back put the focus on control " << GetDlgCtrlID(GetFocus());
        // It has no owner, so closing the calculator would not take it along.
        DestroyWindow(other);
    });
}

// Two ways in for the same text: WM_PASTE takes it from the clipboard, EM_REPLACESEL gets it in
// the message. Both must end in the same state.
enum class PasteWay { Clipboard, ReplaceSelection };

struct PasteCase {
    const char* what;
    PasteWay way;
};

class LongPasteTest : public CalculatorWindowTest,
                      public ::testing::WithParamInterface<PasteCase> {};

TEST_P(LongPasteTest, LeavesTheFieldsConsistent) {
    RunWindow([this] {
        // 30,000 characters, a third of them not hex digits.
        std::string pasted;
        while (pasted.size() < 30000) pasted += "1a-";
        // Lives to the end of the body; its hidden owner window belongs to this thread and is
        // served by Pump.
        driver::Clipboard clipboard;
        SetDlgItemTextA(Window(), IDC_DESTINATION, "8");
        HWND origin = Item(IDC_ORIGIN);
        SetFocus(origin);
        Pump();
        // Setting the destination already filled the offset once; the two passes counted below are
        // the paste's alone.
        ClearLog();
        if (GetParam().way == PasteWay::Clipboard) {
            ASSERT_TRUE(clipboard.Put(pasted)) << "the clipboard could not be set";
            SendMessageA(origin, WM_PASTE, 0, 0);
        } else {
            SendMessageA(origin, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(pasted.c_str()));
        }
        Pump();

        // The field upper-cases what arrives; then the entry rule drops the
        // dashes: "1A" ten thousand times, the caret at its end.
        std::string cleaned;
        for (int i = 0; i < 10000; ++i) cleaned += "1A";
        const std::string shown = Text(IDC_ORIGIN);
        // The size is checked apart and the texts are compared inside EXPECT_TRUE, so that a
        // failure does not print 20,000 characters.
        EXPECT_EQ(shown.size(), cleaned.size());
        EXPECT_TRUE(shown == cleaned) << "the field is not the cleaned paste";
        const DWORD end = static_cast<DWORD>(cleaned.size());
        EXPECT_EQ(Selection(IDC_ORIGIN), std::make_pair(end, end));
        // 20,000 digits are more than 64 bits: the origin reads as 0, and
        // 0 to 8 is offset 0.
        EXPECT_EQ(Text(IDC_OFFSET), "0");
        EXPECT_EQ(Text(IDC_OPCODE), "000000EA");
        // One outer and one nested pass, and then the window is quiet.
        EXPECT_EQ(CommandCount(IDC_ORIGIN, EN_CHANGE), 2);
        EXPECT_EQ(CommandCount(IDC_OFFSET, EN_CHANGE), 2);
    });
}

// clang-format off
const PasteCase kWays[] = {
    {"Clipboard", PasteWay::Clipboard},
    {"ReplaceSelection", PasteWay::ReplaceSelection},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Ways, LongPasteTest, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<PasteCase>& test) {
                             return std::string(test.param.what);
                         });

}  // namespace
}  // namespace brantix::uitest
