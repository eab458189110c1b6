// Drives the real brantix.exe from outside, as a user would: it starts the
// program as its own process, types with SendInput and reads the window back
// with cross-process messages. Each scenario gets a fresh process.
//
//   brantix_e2e.exe [gtest flags] PATH\TO\brantix.exe
#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>

#include "driver_support.h"

namespace {

namespace driver = brantix::driver;

// Plays a table of scenarios, one gtest case for each row of kScenarios. The test body starts the
// process, waits for its window, brings it to the front and clicks the origin field, so a scenario
// can rely on the focus being there. Keys are sent without waiting for their effect; the Expect
// methods of Brantix then poll the window until it shows the wanted value or kPatienceMs runs out.
// A scenario reaches the running program through a Context of references to objects that live in
// the test body.
constexpr const char* kTitle = driver::kBrantixTitle;

constexpr int kOrigin = driver::kOriginField;
constexpr int kDestination = driver::kDestinationField;
constexpr int kOffset = driver::kOffsetField;
constexpr int kMnemonic = driver::kMnemonicList;
constexpr int kOpcode = driver::kOpcodeField;

// Upper bound for the window to show or to catch up with the keystrokes:
// reached only when something is wrong (a passing step returns as soon as
// it matches), so it is as long as a cold Wine start on a loaded machine
// may need.
constexpr DWORD kPatienceMs = 30000;

std::string g_brantixPath;

using driver::ControlName;

// Reads until the value is accepted or patience runs out; returns the last
// value read, which is what the user was looking at.
template <class Read, class Accept>
auto WaitUntil(Read read, Accept accept) {
    return driver::WaitUntil(kPatienceMs, read, accept);
}

// Returns the last value read whether or not it matched, so callers compare it with the expected
// value again to tell success from a timeout.
template <class Read, class Value>
auto Eventually(Read read, const Value& expected) {
    return WaitUntil(read, [&](const auto& seen) { return seen == expected; });
}

// A failure reported at the scenario's line, not the helper's.
#define Failure(where) ADD_FAILURE_AT((where).file_name(), static_cast<int>((where).line()))

// The result of Send is not looked at here, nor in Press and Type: keys that do not arrive show up
// when the next check runs out of patience.
void Chord(std::initializer_list<WORD> modifiers, WORD vk) {
    driver::KeyStrokes().Chord(modifiers, vk).Send();
}

void Press(WORD vk) {
    driver::KeyStrokes().Press(vk).Send();
}

void Type(std::string_view text) {
    driver::KeyStrokes().Keys(text).Send();
}

// A left click in the middle of a window, in the screen's absolute units.
void Click(HWND target) {
    RECT rect;
    GetWindowRect(target, &rect);
    const LONG width = GetSystemMetrics(SM_CXSCREEN);
    const LONG height = GetSystemMetrics(SM_CYSCREEN);
    INPUT inputs[3] = {};
    for (INPUT& input : inputs) {
        input.type = INPUT_MOUSE;
        // Absolute mouse coordinates run from 0 to 65535 across the primary screen. On a screen
        // 1024 wide, a target from 462 to 562 has its middle at 512, which gives 512 * 65535 /
        // 1023 = 32799.
        input.mi.dx = (rect.left + rect.right) / 2 * 65535 / (width - 1);
        input.mi.dy = (rect.top + rect.bottom) / 2 * 65535 / (height - 1);
        input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    }
    // All three inputs carry the same position: the first only moves the pointer there, the second
    // presses the button and the third releases it.
    inputs[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
    inputs[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
    SendInput(3, inputs, sizeof(INPUT));
}

// A hidden window of the driver's own: another application to switch to
// once shown.
HWND CreateOtherWindow() {
    // Registered by the first call alone, because each scenario creates a window and registering
    // the same class name twice in a process fails.
    static const ATOM atom = [] {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "BrantixE2eOther";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        return RegisterClassA(&wc);
    }();
    // The styles leave out WS_VISIBLE, so the window does not take the front from Brantix until a
    // scenario shows it.
    return CreateWindowExA(0, MAKEINTATOM(atom), "Another application", WS_OVERLAPPEDWINDOW, 10, 10,
                           200, 100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

// One running brantix.exe and what a user can see of it.
class Brantix {
   public:
    explicit Brantix(HWND window) : window_(window) {}

    HWND window() const { return window_; }
    HWND Control(int id) const { return GetDlgItem(window_, id); }

    std::string Text(HWND control) const {
        return driver::ControlText(control, kPatienceMs).value_or("<no answer>");
    }
    std::string Text(int id) const { return Text(Control(id)); }

    // No answer becomes -2, which keeps it apart from the -1 (CB_ERR) that a combo box returns
    // itself. Mnemonic treats both as no selection.
    LRESULT Ask(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return driver::Ask(Control(id), message, wParam, lParam, kPatienceMs).value_or(-2);
    }

    std::string Mnemonic() const {
        const LRESULT index = Ask(kMnemonic, CB_GETCURSEL);
        if (index < 0) return "<none>";
        return driver::ComboItemText(Control(kMnemonic), index, kPatienceMs)
            .value_or("<unreadable>");
    }

    HWND Focus() const { return driver::FocusOf(window_); }

    std::string FocusName() const {
        const HWND focus = Focus();
        if (focus == nullptr) return "no control";
        if (focus == window_) return "the window itself";
        return ControlName(GetDlgCtrlID(focus));
    }

    std::pair<int, int> Selection(int id) const {
        // With both pointers null, EM_GETSEL answers in its return value alone, start in the low
        // word and end in the high word, so no address has to cross into the other process. A bare
        // caret after two characters reads as {2, 2}.
        const LRESULT packed = Ask(id, EM_GETSEL);
        return {LOWORD(packed), HIWORD(packed)};
    }

    // Checks, each waiting for the window to catch up with the keystrokes.
    void ExpectText(int id, const std::string& expected,
                    std::source_location where = std::source_location::current()) const {
        // Passes at once if the text is already there. After keys that should change nothing, this
        // check alone does not show that they have been handled.
        const std::string seen = Eventually([&] { return Text(id); }, expected);
        if (seen != expected) {
            Failure(where) << ControlName(id) << " shows \"" << seen << "\" where \"" << expected
                           << "\" belongs";
        }
    }

    // The location is handed on explicitly: a defaulted source_location names the place of the
    // call, which would be a line in this method instead of the scenario's.
    void ExpectResult(const std::string& offset, const std::string& opcode,
                      std::source_location where = std::source_location::current()) const {
        ExpectText(kOffset, offset, where);
        ExpectText(kOpcode, opcode, where);
    }

    void ExpectMnemonic(const std::string& expected,
                        std::source_location where = std::source_location::current()) const {
        const std::string seen = Eventually([&] { return Mnemonic(); }, expected);
        if (seen != expected)
            Failure(where) << "the mnemonic list shows \"" << seen << "\", not \"" << expected
                           << "\"";
    }

    void ExpectFocus(int id, std::source_location where = std::source_location::current()) const {
        const HWND seen = Eventually([&] { return Focus(); }, Control(id));
        if (seen != Control(id)) {
            Failure(where) << "the keyboard focus is on " << FocusName() << ", not on "
                           << ControlName(id);
        }
    }

    void ExpectSelection(int id, int start, int end,
                         std::source_location where = std::source_location::current()) const {
        const std::pair<int, int> expected = {start, end};
        const auto seen = Eventually([&] { return Selection(id); }, expected);
        if (seen != expected) {
            Failure(where) << ControlName(id) << " has characters " << seen.first << " to "
                           << seen.second << " selected, not " << start << " to " << end << " (\""
                           << Text(id) << "\")";
        }
    }

    void ExpectDropped(bool dropped,
                       std::source_location where = std::source_location::current()) const {
        const bool seen =
            Eventually([&] { return Ask(kMnemonic, CB_GETDROPPEDSTATE) != 0; }, dropped);
        if (seen != dropped)
            Failure(where) << "the mnemonic list is " << (seen ? "still open" : "not open");
    }

    // Brings the window to the front, where the keystrokes go.
    void Activate(std::source_location where = std::source_location::current()) const {
        // The system may refuse this request, so the wait below looks at which window is really in
        // front. SendInput types into that one, whichever it is.
        SetForegroundWindow(window_);
        const HWND seen = Eventually([] { return GetForegroundWindow(); }, window_);
        if (seen != window_)
            Failure(where) << "the Brantix window could not be brought to the front";
    }

   private:
    HWND window_;
};

using driver::Process;

void ExpectClosedWithExitCode0(const Process& process,
                               std::source_location where = std::source_location::current()) {
    // STILL_ACTIVE is taken to mean that the process did not end in time, so it is tested before
    // the value is judged as an exit code.
    const DWORD code = process.WaitForExit(kPatienceMs);
    if (code == STILL_ACTIVE) {
        Failure(where) << "the Brantix window stayed open";
    } else if (code != 0) {
        Failure(where) << "Brantix ended with exit code " << code << ", not 0";
    }
}

// Looks once, without waiting, so callers first wait for a sign that the earlier keys were
// handled. Both conditions count, since a process can outlive its window.
void ExpectStillOpen(const Process& process, const Brantix& b,
                     std::source_location where = std::source_location::current()) {
    if (!process.Running() || !IsWindow(b.window())) Failure(where) << "the Brantix window closed";
}

// Origin 100, destination 200 with "B": offset 3E, opcode 3E0000EA.
void EnterHundredToTwoHundred(const Brantix& b,
                              std::source_location where = std::source_location::current()) {
    // Expects the focus on an empty origin field and leaves it on the destination. An ARM branch
    // counts words from 8 bytes past its own address: 200 - 100 - 8 = F8 hex, and F8 / 4 = 3E. The
    // opcode word EA00003E is shown low byte first.
    Type("100");
    Press(VK_TAB);
    Type("200");
    b.ExpectResult("3E", "3E0000EA", where);
}

// The same, then F4 on the mnemonic list opens it.
void OpenTheListOnTheExample(const Brantix& b,
                             std::source_location where = std::source_location::current()) {
    EnterHundredToTwoHundred(b, where);
    Press(VK_TAB);
    b.ExpectFocus(kMnemonic, where);
    Press(VK_F4);
    b.ExpectDropped(true, where);
}

struct Context {
    Process& process;
    Brantix& b;
    HWND other;
    driver::Clipboard& clipboard;
};

// play is a plain function pointer, so the lambdas in the table cannot capture and get what they
// need from Context. name becomes part of the gtest name and must be unique, without spaces or
// punctuation.
struct Scenario {
    const char* name;
    void (*play)(Context&);
};

const Scenario kScenarios[] = {
    {"WindowHasItsTitleStaysOnTopAndCannotBeResized",
     [](Context& c) {
         EXPECT_EQ(c.b.Text(c.b.window()), kTitle) << "the title bar reads otherwise";
         const LONG exStyle = GetWindowLongA(c.b.window(), GWL_EXSTYLE);
         const LONG style = GetWindowLongA(c.b.window(), GWL_STYLE);
         EXPECT_TRUE(exStyle & WS_EX_TOPMOST) << "other windows can cover the Brantix window";
         EXPECT_FALSE(style & WS_THICKFRAME) << "the window's frame can be dragged to resize it";
         EXPECT_FALSE(style & WS_MAXIMIZEBOX) << "the window has a maximise button";
         EXPECT_TRUE(style & WS_MINIMIZEBOX) << "the window has no minimise button";
         EXPECT_TRUE(style & WS_SYSMENU) << "the window has no system menu";
     }},
    {"WindowOpensCentredInTheWorkArea",
     [](Context& c) {
         RECT work;
         SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
         const SIZE screen = {GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
         // Only a work area smaller than the screen tells the two centres apart.
         ASSERT_TRUE(work.left != 0 || work.top != 0 || work.right != screen.cx ||
                     work.bottom != screen.cy)
             << "the display's work area is the whole screen; run under tools/wine-session.sh";
         RECT window;
         GetWindowRect(c.b.window(), &window);
         // Take a window 200 high and a work area from 0 to 728 on a screen 768 high: top is (728
         // - 200) / 2 = 264, where centring on the screen would give 284. The tolerance of 1
         // leaves room for rounding an odd difference the other way.
         const LONG left = work.left + (work.right - work.left - (window.right - window.left)) / 2;
         const LONG top = work.top + (work.bottom - work.top - (window.bottom - window.top)) / 2;
         EXPECT_NEAR(window.left, left, 1) << "the window stands off the middle of the work area";
         EXPECT_NEAR(window.top, top, 1) << "the window stands off the middle of the work area";
     }},
    {"WindowMinimises",
     [](Context& c) {
         PostMessageA(c.b.window(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
         EXPECT_TRUE(Eventually([&] { return IsIconic(c.b.window()) != 0; }, true))
             << "the window did not minimise";
         ExpectStillOpen(c.process, c.b);
     }},
    {"FieldsStartEmptyWithBShown",
     [](Context& c) {
         for (int id : {kOrigin, kDestination, kOffset, kOpcode}) {
             EXPECT_EQ(c.b.Text(id), "") << ControlName(id) << " is not empty at start";
         }
         EXPECT_EQ(c.b.Mnemonic(), "B") << "the mnemonic list does not show B at start";
         EXPECT_EQ(c.b.Ask(kMnemonic, CB_GETCOUNT), 31)
             << "the mnemonic list does not hold 31 entries";
     }},
    {"DigitsShowAsTyped",
     [](Context& c) {
         Type("0123456789");
         c.b.ExpectText(kOrigin, "0123456789");
     }},
    {"LowerCaseShowsAsUpperCase",
     [](Context& c) {
         Type("abcdef");
         c.b.ExpectText(kOrigin, "ABCDEF");
     }},
    {"InvalidCharacterIsRemovedWithTheCaretKept",
     [](Context& c) {
         // The 1 typed after the G lands where the caret stood before the G:
         // "120" if it went to the start, "201" if it stayed behind the G.
         Type("100");
         Press(VK_TAB);
         Type("20");
         Press(VK_LEFT);
         // The caret stands between 2 and 0. The g is dropped and the 1 goes in there, giving 210
         // with the caret after two characters; 210 - 100 - 8 = 108 hex, and 108 / 4 = 42.
         Type("g1");
         c.b.ExpectText(kDestination, "210");
         c.b.ExpectSelection(kDestination, 2, 2);
         c.b.ExpectResult("42", "420000EA");
     }},
    {"PasteIsCleaned",
     [](Context& c) {
         // Only the x is dropped. The leading 0 is a valid digit and stays, so three characters
         // remain with the caret behind them.
         ASSERT_TRUE(c.clipboard.Put("0x1F")) << "the clipboard could not be filled";
         Chord({VK_CONTROL}, 'V');
         c.b.ExpectText(kOrigin, "01F");
         c.b.ExpectSelection(kOrigin, 3, 3);
     }},
    {"LastKeystrokeComputesOffsetAndOpcode",
     [](Context& c) {
         Type("1000");
         Press(VK_TAB);
         // 200 - 1000 - 8 = -E08 hex, and a quarter of that is -382, in 32 bits FFFFFC7E. The
         // opcode keeps the low 24 bits, FFFC7E. Checking before the final 0 is typed shows that
         // the result updates without leaving the field.
         Type("200");
         c.b.ExpectResult("FFFFFC7E", "7EFCFFEA");
         Type("0");
         c.b.ExpectResult("3FE", "FE0300EA");
     }},
    {"OneDigitAgainstEmptyDestination",
     [](Context& c) {
         // The empty destination counts as 0: 0 - 1 - 8 = -9, and a quarter of that is rounded
         // down to -3, FFFFFFFD. Rounding towards zero would give FFFFFFFE.
         Type("1");
         c.b.ExpectResult("FFFFFFFD", "FDFFFFEA");
     }},
    {"TabWalksTheFieldsSkippingTheOffset",
     [](Context& c) {
         // The forward walk wraps round to the origin field, which is where the backward walk has
         // to begin. Checking after each key pins a wrong step to its field.
         for (int id : {kDestination, kMnemonic, kOpcode, kOrigin}) {
             Press(VK_TAB);
             c.b.ExpectFocus(id);
         }
         for (int id : {kOpcode, kMnemonic, kDestination, kOrigin}) {
             Chord({VK_SHIFT}, VK_TAB);
             c.b.ExpectFocus(id);
         }
     }},
    {"EnteringAFieldSelectsItsTextForTyping",
     [](Context& c) {
         EnterHundredToTwoHundred(c.b);
         Chord({VK_SHIFT}, VK_TAB);
         c.b.ExpectFocus(kOrigin);
         c.b.ExpectSelection(kOrigin, 0, 3);
         // The whole text is selected, so the 8 replaces 100 instead of adding to it: 200 - 8 - 8
         // = 1F0 hex, and 1F0 / 4 = 7C.
         Type("8");
         c.b.ExpectText(kOrigin, "8");
         c.b.ExpectResult("7C", "7C0000EA");
         Press(VK_TAB);
         Press(VK_TAB);
         Press(VK_TAB);
         c.b.ExpectFocus(kOpcode);
         c.b.ExpectSelection(kOpcode, 0, 8);
     }},
    {"BlxToAHalfwordSetsTheHBit",
     [](Context& c) {
         Type("1000");
         Press(VK_TAB);
         Type("2002");
         // 2002 - 1000 - 8 = FFA hex, which leaves 2 over when divided by 4. B has no place for
         // that halfword; BLX carries it in the H bit, so its last byte is FB here and FA for
         // 2000.
         c.b.ExpectResult("3FE", "FE0300EA");
         Press(VK_TAB);
         Press(VK_DOWN);
         c.b.ExpectMnemonic("BLX");
         c.b.ExpectText(kOpcode, "FE0300FB");
         // Two steps back, because choosing BLX has moved the focus on to the opcode field.
         // Entering the destination selects its text, so 2000 replaces 2002.
         Chord({VK_SHIFT}, VK_TAB);
         Chord({VK_SHIFT}, VK_TAB);
         c.b.ExpectFocus(kDestination);
         Type("2000");
         c.b.ExpectResult("3FE", "FE0300FA");
     }},
    {"ArrowKeysChangeTheMnemonic",
     [](Context& c) {
         EnterHundredToTwoHundred(c.b);
         Press(VK_TAB);
         c.b.ExpectFocus(kMnemonic);
         Press(VK_DOWN);
         c.b.ExpectMnemonic("BLX");
         c.b.ExpectText(kOpcode, "3E0000FA");
         c.b.ExpectFocus(kOpcode);
         c.b.ExpectSelection(kOpcode, 0, 8);
         // Each choice moves the focus on to the opcode field.
         for (const char* mnemonic : {"B", "BLE"}) {
             Chord({VK_SHIFT}, VK_TAB);
             c.b.ExpectFocus(kMnemonic);
             Press(VK_UP);
             c.b.ExpectMnemonic(mnemonic);
             c.b.ExpectFocus(kOpcode);
         }
         // BLE differs from B only in the condition bits at the top of the word, so EA becomes DA
         // and the offset stays.
         c.b.ExpectResult("3E", "3E0000DA");
     }},
    {"DroppedListChoiceWithEnter",
     [](Context& c) {
         OpenTheListOnTheExample(c.b);
         Press(VK_END);
         Press(VK_RETURN);
         c.b.ExpectDropped(false);
         c.b.ExpectMnemonic("BL");
         c.b.ExpectResult("3E", "3E0000EB");
         c.b.ExpectFocus(kOpcode);
         c.b.ExpectSelection(kOpcode, 0, 8);
     }},
    {"DroppedListClosedWithEscChangesNothing",
     [](Context& c) {
         OpenTheListOnTheExample(c.b);
         // Moving through the open list, then changing one's mind.
         Press(VK_DOWN);
         Press(VK_DOWN);
         Press(VK_ESCAPE);
         c.b.ExpectDropped(false);
         c.b.ExpectMnemonic("B");
         c.b.ExpectResult("3E", "3E0000EA");
         // Esc leaves the focus on the list, whereas a choice taken with Enter moves it to the
         // opcode field.
         c.b.ExpectFocus(kMnemonic);
         ExpectStillOpen(c.process, c.b);
     }},
    {"CtrlCCopiesTheOpcode",
     [](Context& c) {
         // Something else first, so that only the copy can put the opcode there.
         ASSERT_TRUE(c.clipboard.Put("before")) << "the clipboard could not be filled";
         Type("1000");
         Press(VK_TAB);
         Type("2000");
         c.b.ExpectResult("3FE", "FE0300EA");
         Press(VK_TAB);
         Press(VK_TAB);
         c.b.ExpectFocus(kOpcode);
         Chord({VK_CONTROL}, 'C');
         // Watched without opening the clipboard, which would make the copy fail.
         const HWND owner = Eventually([] { return GetClipboardOwner(); }, c.b.Control(kOpcode));
         // The edit control becomes the clipboard owner when it copies, so ownership shows that
         // the copy took place. Only after that does reading the text tell anything about it.
         ASSERT_EQ(owner, c.b.Control(kOpcode))
             << "Ctrl+C in the opcode field did not copy anything";
         EXPECT_EQ(driver::Clipboard::Text(), "FE0300EA")
             << "Ctrl+C in the opcode field put this on the clipboard";
     }},
    {"FocusComesBackAfterSwitchingAway",
     [](Context& c) {
         Press(VK_TAB);
         Type("20");
         c.b.ExpectText(kDestination, "20");
         ShowWindow(c.other, SW_SHOW);
         SetForegroundWindow(c.other);
         const HWND front = Eventually([] { return GetForegroundWindow(); }, c.other);
         ASSERT_EQ(front, c.other) << "the other application did not come to the front";
         c.b.Activate();
         c.b.ExpectFocus(kDestination);
         // Given back whole-selected, so that typing replaces it.
         c.b.ExpectSelection(kDestination, 0, 2);
         Type("8");
         c.b.ExpectText(kDestination, "8");
         // The empty origin counts as 0: 8 - 0 - 8 = 0.
         c.b.ExpectResult("0", "000000EA");
     }},
    {"EnterAndEscLeaveTheWindowOpen",
     [](Context& c) {
         Press(VK_RETURN);
         Press(VK_ESCAPE);
         // Typed after both: once it shows, both keys have been handled.
         Type("1");
         c.b.ExpectResult("FFFFFFFD", "FDFFFFEA");
         ExpectStillOpen(c.process, c.b);
     }},
    {"AltF4Closes",
     [](Context& c) {
         Chord({VK_MENU}, VK_F4);
         ExpectClosedWithExitCode0(c.process);
     }},
    {"SystemMenuCloseCloses",
     [](Context& c) {
         Chord({VK_MENU}, VK_SPACE);
         // C is the access key of Close in an English system menu; another display language may
         // use a different letter.
         Type("c");
         ExpectClosedWithExitCode0(c.process);
     }},
};

// gtest finds this through the argument's type. Without it, messages would show the struct as raw
// bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class EndToEnd : public ::testing::TestWithParam<Scenario> {};

TEST_P(EndToEnd, Scenario) {
    ASSERT_FALSE(g_brantixPath.empty()) << "no path to brantix.exe was given";
    Process process;
    ASSERT_TRUE(process.Start(g_brantixPath))
        << "brantix.exe could not be started from " << g_brantixPath;
    const HWND window = driver::WaitForWindow(process, kTitle, kPatienceMs);
    ASSERT_NE(window, nullptr) << "no window titled \"" << kTitle << "\" appeared";
    Brantix b(window);
    b.Activate();
    // Where the focus starts is the system's choice; a user clicks first.
    Click(b.Control(kOrigin));
    b.ExpectFocus(kOrigin);
    // Not left where the mnemonic list may drop down.
    driver::ParkPointer();
    const HWND other = CreateOtherWindow();
    driver::Clipboard clipboard;
    Context context = {process, b, other, clipboard};
    // A failed ASSERT inside a scenario returns from its lambda only, so the window is still
    // destroyed below.
    GetParam().play(context);
    DestroyWindow(other);
}

// Gives names such as Brantix/EndToEnd.Scenario/AltF4Closes, by which --gtest_filter can pick a
// single scenario.
INSTANTIATE_TEST_SUITE_P(Brantix, EndToEnd, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& test) {
                             return test.param.name;
                         });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // InitGoogleTest has taken its own flags out of argv, so 2 means that just the path is left.
    // With any other count the path stays empty and the run goes on, which lets --gtest_list_tests
    // work without one.
    if (argc == 2) g_brantixPath = driver::WindowsPath(argv[1]);
    return RUN_ALL_TESTS();
}
