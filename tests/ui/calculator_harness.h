// Runs the real calculator window in-process: built by BuildCalculatorWindow,
// run by RunModal with a callback that records what reaches it and forwards
// everything to CalculatorDialogProc. A test's body runs inside the modal
// loop, once the window is shown.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace brantix::uitest {

struct LoggedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // For EN_CHANGE: the control's text as the notification found it.
    std::string text;
};

class CalculatorWindowTest : public ::testing::Test {
   protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the window and runs it modally; `body` runs inside the loop.
    // Afterwards the window is closed with the system Close command.
    void RunWindow(const std::function<void()>& body);

    HWND Window() const { return window_; }
    HWND Item(int id) const { return GetDlgItem(window_, id); }
    std::string Text(int id) const;
    // Start and end of an edit field's selection.
    std::pair<DWORD, DWORD> Selection(int id) const;

    // What the list sends when entry `index` is chosen: it becomes current
    // without a notification, then CBN_SELENDOK reaches the callback.
    void ChooseMnemonic(int index);

    // Dispatches what is queued, the way RunModal does; bounded.
    void Pump();
    // Pumps until `done` holds, waiting for input between rounds; bounded
    // by a deadline that only a hung window reaches.
    bool PumpUntil(const std::function<bool()>& done);
    // Brings the window to the foreground and waits until it is active.
    bool Activate();

    // Keystrokes through the system's input queue.
    void PressKeys(std::initializer_list<WORD> keys);
    void PressKey(WORD key, WORD modifier = 0);
    void TypeText(const std::string& text);

    // A built key press for `target` handed to IsDialogMessageA, as the
    // modal loop would.
    void DialogKey(HWND target, WORD key);

    // Messages that reached the callback since the last ClearLog.
    const std::vector<LoggedMessage>& CallbackLog() const { return callbackLog_; }
    int CallbackCount(UINT message) const;
    int CommandCount(int id, int code) const;
    // The texts a control held at each of its EN_CHANGE notifications.
    std::vector<std::string> ChangedTexts(int id) const;
    void ClearLog() { callbackLog_.clear(); }

    // Every message that reached the window procedure (subclassed tap).
    int WindowCount(UINT message) const;

    HWND window_ = nullptr;
    HFONT fieldFont_ = nullptr;
    bool visibleWhenBuilt_ = true;
    int runResult_ = -1;
    bool bodyRan_ = false;
    // WM_INITDIALOG as the callback saw it.
    WPARAM initWParam_ = 0;
    bool visibleAtInit_ = true;
    int controlsAtInit_ = 0;
    // WM_COMMANDs that reached the window while WM_INITDIALOG was handled.
    std::vector<LoggedMessage> commandsDuringInit_;
    // The whole run, never cleared.
    std::vector<LoggedMessage> wholeCallbackLog_;
    std::vector<LoggedMessage> windowLog_;

   private:
    static INT_PTR CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK TapProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    std::vector<LoggedMessage> callbackLog_;
    std::function<void()> body_;
    WNDPROC originalProc_ = nullptr;
    bool inInit_ = false;
};

}  // namespace brantix::uitest
