/*
 * Drives another Windows program from outside: starts it, finds its windows, reads its controls,
 * sends it keyboard and mouse input and exchanges text through the clipboard. Calls that depend on
 * another process are bounded: Ask gives each message a timeout, and the waits for a window, an
 * exit or the clipboard pass a limit to WaitUntil. KeyStrokes collects records from KeyInput and
 * CharacterInput and submits them together in Send.
 */
#include "driver_support.h"

#include <cstring>

namespace brantix::driver {

const char* ControlName(int id) {
    switch (id) {
        case kOriginField:
            return "the origin field";
        case kDestinationField:
            return "the destination field";
        case kOffsetField:
            return "the offset field";
        case kMnemonicList:
            return "the mnemonic list";
        case kOpcodeField:
            return "the opcode field";
        default:
            return "no control";
    }
}

// Only an absolute Unix path is changed: "/tmp/a.exe" becomes "Z:\tmp\a.exe", Z: being the drive
// Wine maps to the root by default. Relative paths and paths with a drive letter pass through.
std::string WindowsPath(std::string path) {
    if (path.empty() || path[0] != '/') return path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return "Z:" + path;
}

double MillisecondsNow() {
    // The counter's frequency is fixed while the system runs, so it is read once. At 10,000,000
    // counts a second, 25,000,000 counts give 2500 ms.
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// True means the queue was emptied; false means the limit of kMaxMessagesPerPump was reached and
// more may be waiting. The limit keeps a steady stream of messages from holding the caller here.
bool PumpMessages(DWORD waitMs, HWND dialog) {
    if (waitMs > 0) MsgWaitForMultipleObjects(0, nullptr, FALSE, waitMs, QS_ALLINPUT);
    for (int i = 0; i < kMaxMessagesPerPump; ++i) {
        MSG message;
        if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return true;
        // IsDialogMessageA has already processed a message it accepts, so that message must not be
        // dispatched again.
        if (dialog != nullptr && IsWindow(dialog) && IsDialogMessageA(dialog, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return false;
}

Process::~Process() {
    if (info_.hProcess == nullptr) return;
    if (Running()) {
        TerminateProcess(info_.hProcess, 1);
        // TerminateProcess only starts the termination, so the wait lets the process really end,
        // for up to 10 seconds, before its handles are closed.
        WaitForSingleObject(info_.hProcess, 10000);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
}

bool Process::Start(const std::string& exePath, DWORD* error) {
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    // The quotes keep a path with spaces together as the program's first argument.
    std::string commandLine = "\"" + exePath + "\"";
    if (CreateProcessA(exePath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &info_)) {
        return true;
    }
    if (error != nullptr) *error = GetLastError();
    // Cleared handles are how Running, WaitForExit and the destructor recognise that there is no
    // process.
    info_ = {};
    return false;
}

bool Process::Running() const {
    // A zero wait only polls: a process handle is signalled once the process has ended, so a
    // timeout means it is still running.
    return info_.hProcess != nullptr && WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT;
}

DWORD Process::WaitForExit(DWORD waitMs) const {
    WaitUntil(
        waitMs, [&] { return Running(); }, [](bool running) { return !running; });
    // STILL_ACTIVE comes back both for a process that outlasts the wait and for one that was never
    // started, so callers must test for it before reading the result as an exit code.
    DWORD code = STILL_ACTIVE;
    if (info_.hProcess != nullptr) GetExitCodeProcess(info_.hProcess, &code);
    return code;
}

namespace {

struct WindowList {
    DWORD processId;
    std::vector<HWND> windows;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
    auto* list = reinterpret_cast<WindowList*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    // Process id 0 acts as a wildcard and collects the top-level windows of every process.
    if (list->processId == 0 || owner == list->processId) list->windows.push_back(window);
    return TRUE;
}

BOOL CALLBACK CountDescendant(HWND, LPARAM count) {
    // EnumChildWindows also walks the children of children, so this one callback counts the whole
    // tree below a window.
    ++*reinterpret_cast<long*>(count);
    return TRUE;
}

}  // namespace

std::vector<HWND> TopLevelWindows(DWORD processId) {
    WindowList list = {processId, {}};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&list));
    return list.windows;
}

HWND FindVisibleWindow(DWORD processId, const char* title) {
    for (HWND window : TopLevelWindows(processId)) {
        // Holds 63 characters and the terminator. A longer caption is cut, so the title asked for
        // must be at most 63 characters to match.
        char text[64] = "";
        GetWindowTextA(window, text, sizeof text);
        if (IsWindowVisible(window) && std::strcmp(text, title) == 0) return window;
    }
    return nullptr;
}

long CountWindows(DWORD processId) {
    long count = 0;
    for (HWND window : TopLevelWindows(processId)) {
        ++count;
        EnumChildWindows(window, CountDescendant, reinterpret_cast<LPARAM>(&count));
    }
    return count;
}

HWND WaitForWindow(const Process& process, const char* title, DWORD patienceMs) {
    return WaitUntil(
        patienceMs,
        [&] { return process.Running() ? FindVisibleWindow(process.id(), title) : nullptr; },
        [&](HWND window) { return window != nullptr || !process.Running(); });
}

// The reply travels through answer because the call's own result only tells success from failure.
// An empty optional therefore means no target, a timeout or a hung window, while a genuine reply
// of 0 is still returned as a value.
std::optional<LRESULT> Ask(HWND target, UINT message, WPARAM wParam, LPARAM lParam,
                           DWORD timeoutMs) {
    DWORD_PTR answer = 0;
    if (target == nullptr ||
        SendMessageTimeoutW(target, message, wParam, lParam, SMTO_NORMAL | SMTO_ABORTIFHUNG,
                            timeoutMs, &answer) == 0) {
        return std::nullopt;
    }
    return static_cast<LRESULT>(answer);
}

namespace {

std::string Narrow(const std::wstring& text) {
    std::string result;
    result.reserve(text.size());
    // One output character per wchar_t, with everything outside ASCII shown as a question mark.
    // The result suits comparison and messages, not a faithful copy.
    for (wchar_t c : text) result += c < 0x80 ? static_cast<char>(c) : '?';
    return result;
}

// A text whose length is asked first, then read into a buffer that fits.
std::optional<std::string> ReadSized(HWND target, UINT lengthMessage, UINT textMessage,
                                     WPARAM index, bool sizeInWParam, DWORD timeoutMs) {
    const auto length = Ask(target, lengthMessage, index, 0, timeoutMs);
    // A combo box answers a bad index with CB_ERR, which is negative, so it is refused before it
    // can become a buffer size.
    if (!length || *length < 0) return std::nullopt;
    std::wstring buffer(static_cast<std::size_t>(*length) + 1, L'\0');
    // WM_GETTEXT wants the buffer's size in wParam, while CB_GETLBTEXT wants the item's index
    // there.
    const WPARAM first = sizeInWParam ? static_cast<WPARAM>(buffer.size()) : index;
    const auto copied =
        Ask(target, textMessage, first, reinterpret_cast<LPARAM>(buffer.data()), timeoutMs);
    // The count excludes the terminator: for a length of 5 the buffer holds 6, so 5 is accepted
    // and 6 is refused.
    if (!copied || *copied < 0 || static_cast<std::size_t>(*copied) >= buffer.size()) {
        return std::nullopt;
    }
    buffer.resize(static_cast<std::size_t>(*copied));
    return Narrow(buffer);
}

}  // namespace

std::optional<std::string> ControlText(HWND control, DWORD timeoutMs) {
    return ReadSized(control, WM_GETTEXTLENGTH, WM_GETTEXT, 0, true, timeoutMs);
}

std::optional<std::string> ComboItemText(HWND combo, LRESULT index, DWORD timeoutMs) {
    // Catches CB_ERR passed on from a combo box with no selection.
    if (index < 0) return std::nullopt;
    return ReadSized(combo, CB_GETLBTEXTLEN, CB_GETLBTEXT, static_cast<WPARAM>(index), false,
                     timeoutMs);
}

HWND FocusOf(HWND window) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    // GetFocus sees only the calling thread's windows, so the focus is asked of the thread that
    // owns the window. Null covers both a failed query and a thread without focus.
    const DWORD thread = GetWindowThreadProcessId(window, nullptr);
    return thread != 0 && GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

namespace {

// The navigation keys are extended keys; without the flag they would
// arrive as the numeric keypad's.
bool IsExtendedKey(WORD virtualKey) {
    switch (virtualKey) {
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_INSERT:
        case VK_DELETE:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool ParkPointer() {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    // Absolute coordinates run from 0 to 65535 across the primary screen, so 0, 0 is its top left
    // corner whatever the resolution.
    input.mi.dx = 0;
    input.mi.dy = 0;
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    return SendInput(1, &input, sizeof input) == 1;
}

INPUT KeyInput(WORD virtualKey, bool up) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC));
    input.ki.dwFlags =
        (up ? KEYEVENTF_KEYUP : 0) | (IsExtendedKey(virtualKey) ? KEYEVENTF_EXTENDEDKEY : 0);
    return input;
}

INPUT CharacterInput(wchar_t character, bool up) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    // With KEYEVENTF_UNICODE the character travels in wScan and wVk must stay 0, which the zeroed
    // struct provides.
    input.ki.wScan = static_cast<WORD>(character);
    input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
    return input;
}

KeyStrokes& KeyStrokes::Chord(std::initializer_list<WORD> modifiers, WORD virtualKey) {
    for (WORD m : modifiers) inputs_.push_back(KeyInput(m, false));
    inputs_.push_back(KeyInput(virtualKey, false));
    inputs_.push_back(KeyInput(virtualKey, true));
    // Reverse order nests the modifiers: control and shift with A go down as control, shift, A and
    // come up as A, shift, control.
    for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m)
        inputs_.push_back(KeyInput(*m, true));
    return *this;
}

KeyStrokes& KeyStrokes::Type(wchar_t character) {
    for (bool up : {false, true}) inputs_.push_back(CharacterInput(character, up));
    return *this;
}

KeyStrokes& KeyStrokes::Keys(std::string_view text) {
    for (char c : text) {
        // Virtual key codes for digits and letters equal their ASCII digits and capitals, so 'c'
        // is pressed as 'C'.
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) {
            // The letter keys without Shift give lower case.
            Press(static_cast<WORD>(c >= 'a' ? c - 'a' + 'A' : c));
        } else if (c >= 'A' && c <= 'Z') {
            Chord({VK_SHIFT}, static_cast<WORD>(c));
        } else {
            // Going through unsigned char stops sign extension: where char is signed, byte 0xE9
            // would otherwise become 0xFFE9 instead of 0x00E9.
            Type(static_cast<wchar_t>(static_cast<unsigned char>(c)));
        }
    }
    return *this;
}

bool KeyStrokes::Send() const {
    if (inputs_.empty()) return true;
    const UINT sent = SendInput(static_cast<UINT>(inputs_.size()),
                                const_cast<INPUT*>(inputs_.data()), sizeof(INPUT));
    // SendInput returns how many records it inserted, so a partly accepted batch also counts as
    // failure. The records stay queued, and another Send starts from the first again.
    return sent == inputs_.size();
}

Clipboard::Clipboard() {
    owner_ = CreateWindowExA(0, "STATIC", "brantix driver clipboard", WS_POPUP, 0, 0, 0, 0, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
}

Clipboard::~Clipboard() {
    if (owner_ != nullptr) DestroyWindow(owner_);
}

bool Clipboard::Put(const std::string& text) {
    // CF_TEXT ends at a zero byte, hence the extra one: "abc" takes 4 bytes.
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    if (memory == nullptr) return false;
    std::memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    // By the clock, not by attempts: a loaded machine makes attempts quick
    // and the holder slow. The limit only tells a hung holder.
    const bool opened = WaitUntil(
        kClipboardPatienceMs, [&] { return OpenClipboard(owner_) != FALSE; },
        [](bool open) { return open; });
    if (!opened) {
        GlobalFree(memory);
        return false;
    }
    EmptyClipboard();
    const bool stored = SetClipboardData(CF_TEXT, memory) != nullptr;
    // On success the system owns the memory and it must not be freed here.
    if (!stored) GlobalFree(memory);
    CloseClipboard();
    return stored;
}

// Tries once without waiting. The bracketed results tell a busy clipboard and missing text apart
// from text that is really empty.
std::string Clipboard::Text() {
    if (!OpenClipboard(nullptr)) return "<clipboard busy>";
    std::string text = "<nothing>";
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* chars = static_cast<const char*>(GlobalLock(data))) {
            // Copied while locked, because the handle belongs to the clipboard and the pointer
            // must not be used after unlocking.
            text = chars;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

}  // namespace brantix::driver
