/*
 * Drives the calculator window through one modal run per RunWindow call and records what happens
 * on the way. Two taps log the messages: TapProc sits in front of the window procedure,
 * RecordingProc in front of the dialog callback, and both find the running test through one shared
 * pointer. RunWindow queues a message that makes RecordingProc call the test's body and then queue
 * the Close command. Inside the body, keys go in through the system's queue and PumpUntil waits
 * for their effect.
 */
#include "calculator_harness.h"

#include "calculator_events.h"
#include "calculator_window.h"
#include "dialog_host.h"
#include "driver_support.h"

namespace brantix::uitest {

namespace {

// Posted before RunModal starts: the body runs when the loop takes it.
constexpr UINT kRunBody = WM_APP + 1;
// Posted behind the system Close command: arrives only if the window
// outlived it, and then ends the run so the test cannot hang.
constexpr UINT kEnsureClosed = WM_APP + 2;

// Every wait ends by the clock: a busy window wakes the loop at once, so a
// count of rounds would be over in no time. Only a hung test takes this long.
constexpr DWORD kPatienceMs = 30000;
// Longest sleep between two checks, for a condition that can come true without waking this thread.
constexpr DWORD kWaitRoundMs = 50;

// Set from SetUp to TearDown; the static procedures have no other way to the test object.
CalculatorWindowTest* current = nullptr;

}  // namespace

void CalculatorWindowTest::SetUp() {
    current = this;
    // Process-wide state of the callback; each test starts as a process would.
    SavedFocusWindow = nullptr;
}

void CalculatorWindowTest::TearDown() {
    // Destroying the window still sends messages through TapProc, which reads current, so this
    // comes before it is cleared.
    if (IsWindow(window_)) DestroyWindow(window_);
    current = nullptr;
}

void CalculatorWindowTest::RunWindow(const std::function<void()>& body) {
    body_ = body;
    window_ = BuildCalculatorWindow(nullptr, &fieldFont_);
    ASSERT_NE(window_, nullptr) << "the calculator window was not created";
    visibleWhenBuilt_ = IsWindowVisible(window_) != FALSE;
    // TapProc goes in before RunModal, so it also sees what the set-up sends to the window.
    originalProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TapProc)));

    // The pointer rests at the screen's centre, over the centred window; a
    // dropped-down list would follow it and change its current entry.
    SetCursorPos(0, 0);
    PostMessageA(window_, kRunBody, 0, 0);
    runResult_ = RunModal(window_, &RecordingProc);
    EXPECT_FALSE(IsWindow(window_)) << "RunModal returned while the window was still open";
    // The controls draw with this font, so it must outlast the window.
    DeleteObject(fieldFont_);
    fieldFont_ = nullptr;
    EXPECT_TRUE(bodyRan_) << "the modal loop never dispatched the test's message";
}

INT_PTR CALLBACK CalculatorWindowTest::RecordingProc(HWND window, UINT message, WPARAM wParam,
                                                     LPARAM lParam) {
    CalculatorWindowTest& self = *current;
    LoggedMessage logged = {message, wParam, lParam, {}};
    if (message == WM_COMMAND && HIWORD(wParam) == EN_CHANGE) {
        HWND control = reinterpret_cast<HWND>(lParam);
        // One more than the length, as GetWindowTextA also writes a null; the resize then cuts to
        // what was copied.
        std::string text(static_cast<std::size_t>(GetWindowTextLengthA(control)) + 1, '\0');
        text.resize(static_cast<std::size_t>(
            GetWindowTextA(control, text.data(), static_cast<int>(text.size()))));
        logged.text = std::move(text);
    }
    // Logged before forwarding: handling an EN_CHANGE may rewrite the field and come back in here,
    // and the outer entry must stand first, with the uncleaned text.
    self.callbackLog_.push_back(logged);
    self.wholeCallbackLog_.push_back(std::move(logged));

    if (message == kRunBody) {
        self.bodyRan_ = true;
        self.body_();
        // A body may have closed the window itself; then there is nothing left to close.
        if (IsWindow(window)) {
            PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            PostMessageA(window, kEnsureClosed, 0, 0);
        }
        return 0;
    }
    if (message == kEnsureClosed) {
        ADD_FAILURE() << "the window stayed open after the system Close command";
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_INITDIALOG) {
        self.initWParam_ = wParam;
        self.visibleAtInit_ = IsWindowVisible(window) != FALSE;
        self.controlsAtInit_ = 0;
        // Walks direct children only, so windows inside a control, such as a combo box's edit, are
        // not counted.
        for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
             child = GetWindow(child, GW_HWNDNEXT)) {
            ++self.controlsAtInit_;
        }
        // Controls send their notifications instead of posting them, so those the set-up causes
        // reach TapProc before this call returns.
        self.inInit_ = true;
        const INT_PTR result = CalculatorDialogProc(window, message, wParam, lParam);
        self.inInit_ = false;
        return result;
    }
    return CalculatorDialogProc(window, message, wParam, lParam);
}

LRESULT CALLBACK CalculatorWindowTest::TapProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    CalculatorWindowTest& self = *current;
    self.windowLog_.push_back({message, wParam, lParam, {}});
    if (self.inInit_ && message == WM_COMMAND) {
        self.commandsDuringInit_.push_back({message, wParam, lParam, {}});
    }
    return CallWindowProcA(self.originalProc_, window, message, wParam, lParam);
}

void CalculatorWindowTest::ChooseMnemonic(int index) {
    HWND list = Item(IDC_MNEMONIC);
    SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    // Sent, not posted, so the callback has handled the choice when this returns.
    SendMessageA(window_, WM_COMMAND, MAKEWPARAM(IDC_MNEMONIC, CBN_SELENDOK),
                 reinterpret_cast<LPARAM>(list));
}

std::string CalculatorWindowTest::Text(int id) const {
    HWND control = Item(id);
    const int length = GetWindowTextLengthA(control);
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const int read = GetWindowTextA(control, text.data(), length + 1);
    text.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    return text;
}

std::pair<DWORD, DWORD> CalculatorWindowTest::Selection(int id) const {
    DWORD start = 0;
    DWORD end = 0;
    SendMessageA(Item(id), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    return {start, end};
}

void CalculatorWindowTest::Pump() {
    if (driver::PumpMessages(0, window_)) return;
    ADD_FAILURE() << "messages kept coming: more than " << driver::kMaxMessagesPerPump
                  << " in one flush, the window would never settle";
}

bool CalculatorWindowTest::PumpUntil(const std::function<bool()>& done) {
    const DWORD started = GetTickCount();
    // Unsigned subtraction survives the tick counter's wrap: from FFFFFFF0 to 10 is 20 hex, 32 ms.
    while (GetTickCount() - started < kPatienceMs) {
        Pump();
        if (done()) return true;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, kWaitRoundMs, QS_ALLINPUT);
    }
    // One last look, for what arrived during the final wait.
    Pump();
    return done();
}

bool CalculatorWindowTest::Activate() {
    // Away from where the mnemonic list drops down (see ParkPointer).
    driver::ParkPointer();
    SetForegroundWindow(window_);
    return PumpUntil(
        [this] { return GetForegroundWindow() == window_ && GetActiveWindow() == window_; });
}

// The key only enters the system's queue here; a caller must pump until its effect shows. A
// modifier of 0 means none.
void CalculatorWindowTest::PressKey(WORD key, WORD modifier) {
    driver::KeyStrokes keys;
    if (modifier != 0)
        keys.Chord({modifier}, key);
    else
        keys.Press(key);
    keys.Send();
}

void CalculatorWindowTest::PressKeys(std::initializer_list<WORD> keys) {
    for (WORD key : keys) PressKey(key);
}

void CalculatorWindowTest::TypeText(const std::string& text) {
    driver::KeyStrokes keys;
    // Through unsigned char, so a character above 7F is not sign-extended: E9 stays 00E9 and does
    // not become FFE9.
    for (char c : text) keys.Type(static_cast<unsigned char>(c));
    keys.Send();
}

void CalculatorWindowTest::DialogKey(HWND target, WORD key) {
    for (UINT message : {WM_KEYDOWN, WM_KEYUP}) {
        MSG msg = {};
        msg.hwnd = target;
        msg.message = message;
        msg.wParam = key;
        // A release carries the previous-state and transition bits (30 and 31) above a repeat
        // count of 1.
        msg.lParam = message == WM_KEYUP ? static_cast<LPARAM>(0xC0000001) : 1;
        // A key the dialog manager has handled must not be dispatched a second time.
        if (IsDialogMessageA(window_, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    Pump();
}

int CalculatorWindowTest::CallbackCount(UINT message) const {
    int count = 0;
    for (const LoggedMessage& m : callbackLog_) count += m.message == message ? 1 : 0;
    return count;
}

int CalculatorWindowTest::CommandCount(int id, int code) const {
    int count = 0;
    for (const LoggedMessage& m : callbackLog_) {
        if (m.message == WM_COMMAND && LOWORD(m.wParam) == id && HIWORD(m.wParam) == code) ++count;
    }
    return count;
}

// The texts were copied on arrival, so they may differ from what the field shows after cleaning.
std::vector<std::string> CalculatorWindowTest::ChangedTexts(int id) const {
    std::vector<std::string> texts;
    for (const LoggedMessage& m : callbackLog_) {
        if (m.message == WM_COMMAND && LOWORD(m.wParam) == id && HIWORD(m.wParam) == EN_CHANGE) {
            texts.push_back(m.text);
        }
    }
    return texts;
}

// Counts over the whole run; ClearLog does not touch this log.
int CalculatorWindowTest::WindowCount(UINT message) const {
    int count = 0;
    for (const LoggedMessage& m : windowLog_) count += m.message == message ? 1 : 0;
    return count;
}

}  // namespace brantix::uitest
