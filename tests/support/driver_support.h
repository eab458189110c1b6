// The one library for driving a real program from outside, as a user and
// another program see it: start it, wait for its window, type, paste and
// read its controls back with cross-process messages. Shared by the
// end-to-end driver, the soak, the screenshot helper and the benchmarks.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.h"

namespace brantix::driver {

// The title a user looks for; written out here, not taken from ui/, so
// that a changed title is a failure, not a silent follow.
inline constexpr char kBrantixTitle[] = "Brantix v1.1 by Quillom";
// Its controls as its callers know them.
inline constexpr int kOriginField = 1003;
inline constexpr int kDestinationField = 1004;
inline constexpr int kOffsetField = 1006;
inline constexpr int kMnemonicList = 1008;
inline constexpr int kOpcodeField = 1010;
// "the origin field" and so on, for messages; any other ID is "no control".
const char* ControlName(int id);

// A unix path from the build becomes the Z: drive path that Wine maps to
// it; other paths are left as they are.
std::string WindowsPath(std::string path);

// The performance counter in milliseconds.
double MillisecondsNow();

// The most messages one pump dispatches: more means the thread's windows
// would never settle.
inline constexpr int kMaxMessagesPerPump = 5000;

// Answers what is sent or posted to this thread's own windows (the
// clipboard's owner, a window of the test's), waiting at most waitMs for
// the first message; keys for an in-process dialog go through its dialog
// manager. False when messages kept coming beyond kMaxMessagesPerPump.
bool PumpMessages(DWORD waitMs = 0, HWND dialog = nullptr);

// Reads until the value is accepted or patience runs out, pumping between
// reads; returns the last value read, which is what the user was looking at.
template <class Read, class Accept>
auto WaitUntil(DWORD patienceMs, Read read, Accept accept) {
    const DWORD start = GetTickCount();
    for (;;) {
        auto seen = read();
        if (accept(seen) || GetTickCount() - start > patienceMs) return seen;
        PumpMessages(10);
    }
}

// A program run as its own process, ended by force if it is still running
// when this goes.
class Process {
   public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    // Starts the exe (a Windows path) with no arguments; false with the
    // system's error code in *error when it cannot be started.
    bool Start(const std::string& exePath, DWORD* error = nullptr);

    DWORD id() const { return info_.dwProcessId; }
    HANDLE handle() const { return info_.hProcess; }
    bool Running() const;
    // Waits for the end, pumping meanwhile; the exit code, or STILL_ACTIVE
    // if it is still running after waitMs.
    DWORD WaitForExit(DWORD waitMs) const;

   private:
    PROCESS_INFORMATION info_ = {};
};

// The top-level windows of a process (0: of every process).
std::vector<HWND> TopLevelWindows(DWORD processId);
// The visible top-level window with this title, of the given process (0:
// of any process); null when there is none yet.
HWND FindVisibleWindow(DWORD processId, const char* title);
// Windows of a process, top-level and all their descendants.
long CountWindows(DWORD processId);
// The same, waited for within patience; null as soon as the process ends.
HWND WaitForWindow(const Process& process, const char* title, DWORD patienceMs);

// A message sent to another process's window, answered within timeoutMs.
// Not SMTO_BLOCK: while waiting, this thread still answers what is sent
// to it (the clipboard tells its owner when it is emptied).
std::optional<LRESULT> Ask(HWND target, UINT message, WPARAM wParam, LPARAM lParam,
                           DWORD timeoutMs);
// A control's text read across processes. GetWindowTextA of another
// process's edit gives "" by design; the W message is marshalled whole.
// Characters beyond ASCII read as '?'.
std::optional<std::string> ControlText(HWND control, DWORD timeoutMs);
// One entry of a combo box's list, read the same way (the A message comes
// back cut across processes).
std::optional<std::string> ComboItemText(HWND combo, LRESULT index, DWORD timeoutMs);
// The keyboard focus of the thread that owns the window; null for none.
HWND FocusOf(HWND window);

// Moves the mouse pointer to the screen's top-left corner, away from the
// window: a drop-down list that opens under the pointer makes the entry
// under it current, whatever the keys say. Sent as input, so it lands in
// order with the keys.
bool ParkPointer();

// One key going down or up, as a keyboard would send it.
INPUT KeyInput(WORD virtualKey, bool up);
// One character typed as itself (KEYEVENTF_UNICODE), whatever the layout.
INPUT CharacterInput(wchar_t character, bool up);

// A sequence of keystrokes sent as one SendInput call.
class KeyStrokes {
   public:
    // Holds the modifiers, presses the key, lets go in reverse order.
    KeyStrokes& Chord(std::initializer_list<WORD> modifiers, WORD virtualKey);
    KeyStrokes& Press(WORD virtualKey) { return Chord({}, virtualKey); }
    // A character typed as itself (KEYEVENTF_UNICODE).
    KeyStrokes& Type(wchar_t character);
    // Digits and lower-case letters as plain key presses, capitals with
    // Shift, as on a keyboard; anything else typed as itself.
    KeyStrokes& Keys(std::string_view text);

    // Sends them all; false if the system took fewer than asked.
    bool Send() const;
    // Window messages the keystrokes produce at most: key down, the WM_CHAR
    // it may post, key up, for each key and modifier.
    int MessageCount() const { return static_cast<int>(inputs_.size()) * 2; }

   private:
    std::vector<INPUT> inputs_;
};

// How long another holder of the clipboard may keep it; only a hung one
// takes this long.
inline constexpr DWORD kClipboardPatienceMs = 20000;

// The clipboard, written as CF_TEXT and owned by a hidden window of ours
// (a null owner would make SetClipboardData fail).
class Clipboard {
   public:
    Clipboard();
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    // Another process may hold the clipboard for a moment (Wine's own
    // clipboard manager reads what is put there): tried until
    // kClipboardPatienceMs have passed.
    bool Put(const std::string& text);

    // What the clipboard holds as text, "<nothing>" or "<clipboard busy>".
    static std::string Text();

   private:
    HWND owner_ = nullptr;
};

}  // namespace brantix::driver
