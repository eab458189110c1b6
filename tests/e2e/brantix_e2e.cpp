// Drives the real brantix.exe from outside, as a user would: it starts the
// program as its own process, types with SendInput and reads the window back
// with cross-process messages. Each scenario gets a fresh process.
//
//   brantix_e2e.exe [gtest flags] PATH\TO\brantix.exe
//   brantix_e2e.exe --fill-example DESKTOP   types the worked example into
//                                            a window open on that desktop
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "driver_support.h"

namespace {

namespace driver = brantix::driver;

constexpr char kTitle[] = "Brantix v1.1 by Quillom";

// The controls as the window's callers know them.
constexpr int kOrigin = 1003;
constexpr int kDestination = 1004;
constexpr int kOffset = 1006;
constexpr int kMnemonic = 1008;
constexpr int kOpcode = 1010;

// Upper bound for the window to catch up with the keystrokes: reached only
// when something is wrong; a passing step returns as soon as it matches.
constexpr DWORD kPatienceMs = 5000;

std::string g_brantixPath;

const char* ControlName(int id) {
    switch (id) {
        case kOrigin:
            return "the origin field";
        case kDestination:
            return "the destination field";
        case kOffset:
            return "the offset field";
        case kMnemonic:
            return "the mnemonic list";
        case kOpcode:
            return "the opcode field";
        default:
            return "another control";
    }
}

// Keeps the driver's own window answering while it waits.
void PumpFor(DWORD milliseconds) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds, QS_ALLINPUT);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// Reads until the value is accepted or patience runs out; returns the last
// value read, which is what the user was looking at.
template <class Read, class Accept>
auto WaitUntil(Read read, Accept accept) {
    const DWORD start = GetTickCount();
    for (;;) {
        auto seen = read();
        if (accept(seen) || GetTickCount() - start > kPatienceMs) return seen;
        PumpFor(10);
    }
}

template <class Read, class Value>
auto Eventually(Read read, const Value& expected) {
    return WaitUntil(read, [&](const auto& seen) { return seen == expected; });
}

std::string Narrow(const WCHAR* text, std::size_t length) {
    std::string result;
    for (std::size_t i = 0; i < length; ++i)
        result += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return result;
}

// A failure reported at the scenario's line, not the helper's.
#define Failure(where) ADD_FAILURE_AT((where).file_name(), static_cast<int>((where).line()))

void Send(std::vector<INPUT> inputs) {
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Holds the modifiers, presses the key, lets go in reverse order.
void Chord(std::initializer_list<WORD> modifiers, WORD vk) {
    std::vector<INPUT> inputs;
    for (WORD m : modifiers) inputs.push_back(driver::KeyInput(m, false));
    inputs.push_back(driver::KeyInput(vk, false));
    inputs.push_back(driver::KeyInput(vk, true));
    for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m)
        inputs.push_back(driver::KeyInput(*m, true));
    Send(inputs);
}

void Press(WORD vk) {
    Chord({}, vk);
}

// Digits and lower-case letters are plain key presses, as on a keyboard:
// the letter keys without Shift give lower case.
void Type(std::string_view text) {
    for (char c : text) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
            Press(static_cast<WORD>(c >= 'a' ? c - 'a' + 'A' : c));
        } else if (c >= 'A' && c <= 'Z') {
            Chord({VK_SHIFT}, static_cast<WORD>(c));
        } else {
            Send({driver::CharacterInput(static_cast<wchar_t>(c), false),
                  driver::CharacterInput(static_cast<wchar_t>(c), true)});
        }
    }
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
        input.mi.dx = (rect.left + rect.right) / 2 * 65535 / (width - 1);
        input.mi.dy = (rect.top + rect.bottom) / 2 * 65535 / (height - 1);
        input.mi.dwFlags = MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_MOVE;
    }
    inputs[1].mi.dwFlags |= MOUSEEVENTF_LEFTDOWN;
    inputs[2].mi.dwFlags |= MOUSEEVENTF_LEFTUP;
    SendInput(3, inputs, sizeof(INPUT));
}

// The clipboard, owned by the driver's own window while it writes.
bool PutOnClipboard(HWND owner, const std::string& text) {
    if (!OpenClipboard(owner)) return false;
    EmptyClipboard();
    bool placed = false;
    if (!text.empty()) {
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
        if (memory != nullptr) {
            std::memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
            GlobalUnlock(memory);
            placed = SetClipboardData(CF_TEXT, memory) != nullptr;
            if (!placed) GlobalFree(memory);
        }
    } else {
        placed = true;
    }
    CloseClipboard();
    return placed;
}

std::string ClipboardText() {
    std::string text = "<nothing>";
    if (!OpenClipboard(nullptr)) return "<clipboard busy>";
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* chars = static_cast<const char*>(GlobalLock(data))) {
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

// A hidden window of the driver's own: the clipboard's owner, and another
// application to switch to once shown.
HWND CreateOtherWindow() {
    static const ATOM atom = [] {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "BrantixE2eOther";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        return RegisterClassA(&wc);
    }();
    return CreateWindowExA(0, MAKEINTATOM(atom), "Another application", WS_OVERLAPPEDWINDOW, 10, 10,
                           200, 100, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
}

// The program's visible window, waited for within patience; 0 for any process.
HWND FindBrantixWindow(DWORD processId) {
    return WaitUntil([&] { return driver::FindVisibleWindow(processId, kTitle); },
                     [](HWND window) { return window != nullptr; });
}

// One running brantix.exe and what a user can see of it.
class Brantix {
   public:
    explicit Brantix(HWND window)
        : window_(window), thread_(GetWindowThreadProcessId(window, nullptr)) {}

    HWND window() const { return window_; }
    HWND Control(int id) const { return GetDlgItem(window_, id); }

    std::string Text(HWND control) const {
        WCHAR buffer[256];
        DWORD_PTR length = 0;
        if (!SendMessageTimeoutW(control, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(buffer),
                                 SMTO_ABORTIFHUNG, kPatienceMs, &length)) {
            return "<no answer>";
        }
        return Narrow(buffer, length);
    }
    std::string Text(int id) const { return Text(Control(id)); }

    LRESULT Ask(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(Control(id), message, wParam, lParam, SMTO_ABORTIFHUNG,
                                 kPatienceMs, &result)) {
            return -2;
        }
        return static_cast<LRESULT>(result);
    }

    std::string Mnemonic() const {
        const LRESULT index = Ask(kMnemonic, CB_GETCURSEL);
        if (index < 0) return "<none>";
        WCHAR buffer[16] = {};
        const LRESULT length = Ask(kMnemonic, CB_GETLBTEXT, static_cast<WPARAM>(index),
                                   reinterpret_cast<LPARAM>(buffer));
        return length < 0 || length >= 16 ? "<unreadable>"
                                          : Narrow(buffer, static_cast<std::size_t>(length));
    }

    HWND Focus() const {
        GUITHREADINFO info = {};
        info.cbSize = sizeof info;
        return GetGUIThreadInfo(thread_, &info) ? info.hwndFocus : nullptr;
    }

    std::string FocusName() const {
        const HWND focus = Focus();
        if (focus == nullptr) return "no control";
        if (focus == window_) return "the window itself";
        return ControlName(GetDlgCtrlID(focus));
    }

    std::pair<int, int> Selection(int id) const {
        const LRESULT packed = Ask(id, EM_GETSEL);
        return {LOWORD(packed), HIWORD(packed)};
    }

    // Checks, each waiting for the window to catch up with the keystrokes.
    void ExpectText(int id, const std::string& expected,
                    std::source_location where = std::source_location::current()) const {
        const std::string seen = Eventually([&] { return Text(id); }, expected);
        if (seen != expected) {
            Failure(where) << ControlName(id) << " shows \"" << seen << "\" where \"" << expected
                           << "\" belongs";
        }
    }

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
        SetForegroundWindow(window_);
        const HWND seen = Eventually([] { return GetForegroundWindow(); }, window_);
        if (seen != window_)
            Failure(where) << "the Brantix window could not be brought to the front";
    }

   private:
    HWND window_;
    DWORD thread_;
};

// The program as its own process, ended by force if a scenario leaves it up.
class Process {
   public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() {
        if (info_.hProcess == nullptr) return;
        if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(info_.hProcess, 1);
            WaitForSingleObject(info_.hProcess, kPatienceMs);
        }
        CloseHandle(info_.hThread);
        CloseHandle(info_.hProcess);
    }

    bool Start(const std::string& path) {
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        std::string commandLine = "\"" + path + "\"";
        return CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                              nullptr, &startup, &info_) != 0;
    }

    DWORD id() const { return info_.dwProcessId; }

    // Waits for the end within patience; STILL_ACTIVE if it is still running.
    DWORD ExitCode() const {
        // Pumping, so that the driver's own window answers while it waits.
        WaitUntil([&] { return WaitForSingleObject(info_.hProcess, 0); },
                  [](DWORD r) { return r != WAIT_TIMEOUT; });
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(info_.hProcess, &code);
        return code;
    }

    bool Running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

   private:
    PROCESS_INFORMATION info_ = {};
};

void ExpectClosedWithExitCode0(const Process& process,
                               std::source_location where = std::source_location::current()) {
    const DWORD code = process.ExitCode();
    if (code == STILL_ACTIVE) {
        Failure(where) << "the Brantix window stayed open";
    } else if (code != 0) {
        Failure(where) << "Brantix ended with exit code " << code << ", not 0";
    }
}

void ExpectStillOpen(const Process& process, const Brantix& b,
                     std::source_location where = std::source_location::current()) {
    if (!process.Running() || !IsWindow(b.window())) Failure(where) << "the Brantix window closed";
}

// Origin 100, destination 200 with "B": offset 3E, opcode 3E0000EA.
void EnterHundredToTwoHundred(const Brantix& b,
                              std::source_location where = std::source_location::current()) {
    Type("100");
    Press(VK_TAB);
    Type("200");
    b.ExpectResult("3E", "3E0000EA", where);
}

struct Context {
    Process& process;
    Brantix& b;
    HWND other;
};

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
         Type("g1");
         c.b.ExpectText(kDestination, "210");
         c.b.ExpectSelection(kDestination, 2, 2);
         c.b.ExpectResult("42", "420000EA");
     }},
    {"PasteIsCleaned",
     [](Context& c) {
         ASSERT_TRUE(PutOnClipboard(c.other, "0x1F")) << "the clipboard could not be filled";
         Chord({VK_CONTROL}, 'V');
         c.b.ExpectText(kOrigin, "01F");
         c.b.ExpectSelection(kOrigin, 3, 3);
     }},
    {"LastKeystrokeComputesOffsetAndOpcode",
     [](Context& c) {
         Type("1000");
         Press(VK_TAB);
         Type("200");
         c.b.ExpectResult("FFFFFC7E", "7EFCFFEA");
         Type("0");
         c.b.ExpectResult("3FE", "FE0300EA");
     }},
    {"OneDigitAgainstEmptyDestination",
     [](Context& c) {
         Type("1");
         c.b.ExpectResult("FFFFFFFD", "FDFFFFEA");
     }},
    {"TabWalksTheFieldsSkippingTheOffset",
     [](Context& c) {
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
         c.b.ExpectResult("3FE", "FE0300EA");
         Press(VK_TAB);
         Press(VK_DOWN);
         c.b.ExpectMnemonic("BLX");
         c.b.ExpectText(kOpcode, "FE0300FB");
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
         c.b.ExpectResult("3E", "3E0000DA");
     }},
    {"DroppedListChoiceWithEnter",
     [](Context& c) {
         EnterHundredToTwoHundred(c.b);
         Press(VK_TAB);
         c.b.ExpectFocus(kMnemonic);
         Press(VK_F4);
         c.b.ExpectDropped(true);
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
         EnterHundredToTwoHundred(c.b);
         Press(VK_TAB);
         c.b.ExpectFocus(kMnemonic);
         Press(VK_F4);
         c.b.ExpectDropped(true);
         // Moving through the open list, then changing one's mind.
         Press(VK_DOWN);
         Press(VK_DOWN);
         Press(VK_ESCAPE);
         c.b.ExpectDropped(false);
         c.b.ExpectMnemonic("B");
         c.b.ExpectResult("3E", "3E0000EA");
         c.b.ExpectFocus(kMnemonic);
         ExpectStillOpen(c.process, c.b);
     }},
    {"CtrlCCopiesTheOpcode",
     [](Context& c) {
         // Something else first, so that only the copy can put the opcode there.
         ASSERT_TRUE(PutOnClipboard(c.other, "before")) << "the clipboard could not be filled";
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
         ASSERT_EQ(owner, c.b.Control(kOpcode))
             << "Ctrl+C in the opcode field did not copy anything";
         EXPECT_EQ(ClipboardText(), "FE0300EA")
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
         Type("c");
         ExpectClosedWithExitCode0(c.process);
     }},
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

class EndToEnd : public ::testing::TestWithParam<Scenario> {};

TEST_P(EndToEnd, Scenario) {
    ASSERT_FALSE(g_brantixPath.empty()) << "no path to brantix.exe was given";
    Process process;
    ASSERT_TRUE(process.Start(g_brantixPath))
        << "brantix.exe could not be started from " << g_brantixPath;
    const HWND window = FindBrantixWindow(process.id());
    ASSERT_NE(window, nullptr) << "no window titled \"" << kTitle << "\" appeared";
    Brantix b(window);
    b.Activate();
    // Where the focus starts is the system's choice; a user clicks first.
    Click(b.Control(kOrigin));
    b.ExpectFocus(kOrigin);
    const HWND other = CreateOtherWindow();
    Context context = {process, b, other};
    GetParam().play(context);
    DestroyWindow(other);
}

INSTANTIATE_TEST_SUITE_P(Brantix, EndToEnd, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& test) {
                             return test.param.name;
                         });

// Types the worked example into the window open on the named desktop, for
// the README picture, and prints the window's place on it as WxH+X+Y.
int FillExample(const char* desktopName) {
    // Windows are only seen, and typed into, from a thread on their desktop.
    HDESK desktop = WaitUntil([&] { return OpenDesktopA(desktopName, 0, FALSE, GENERIC_ALL); },
                              [](HDESK found) { return found != nullptr; });
    if (desktop == nullptr || !SetThreadDesktop(desktop)) return 1;
    const HWND window = FindBrantixWindow(0);
    if (window == nullptr) return 1;
    Brantix b(window);
    b.Activate();
    Type("1000");
    Press(VK_TAB);
    Type("2000");
    if (Eventually([&] { return b.Text(kOpcode); }, std::string("FE0300EA")) != "FE0300EA")
        return 1;
    // Painted now, so that the picture is not taken before the window shows the texts.
    RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RECT rect;
    GetWindowRect(window, &rect);
    std::printf("%ldx%ld+%ld+%ld\n", rect.right - rect.left, rect.bottom - rect.top, rect.left,
                rect.top);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--fill-example") == 0) return FillExample(argv[2]);
    if (argc == 2) g_brantixPath = driver::WindowsPath(argv[1]);
    return RUN_ALL_TESTS();
}
