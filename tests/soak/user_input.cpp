#include "user_input.h"

#include <cstring>

namespace brantix::soak {

void KeyStrokes::Key(WORD virtualKey, bool up) {
    INPUT input = {};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = virtualKey;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    // The navigation keys are extended keys; without the flag they would
    // arrive as the numeric keypad's.
    switch (virtualKey) {
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
        case VK_HOME:
        case VK_END:
        case VK_PRIOR:
        case VK_NEXT:
        case VK_DELETE:
            input.ki.dwFlags |= KEYEVENTF_EXTENDEDKEY;
            break;
        default:
            break;
    }
    inputs_.push_back(input);
}

KeyStrokes& KeyStrokes::Press(WORD virtualKey, bool shift, bool control) {
    if (control) Key(VK_CONTROL, false);
    if (shift) Key(VK_SHIFT, false);
    Key(virtualKey, false);
    Key(virtualKey, true);
    if (shift) Key(VK_SHIFT, true);
    if (control) Key(VK_CONTROL, true);
    return *this;
}

KeyStrokes& KeyStrokes::Type(wchar_t character) {
    for (bool up : {false, true}) {
        INPUT input = {};
        input.type = INPUT_KEYBOARD;
        input.ki.wScan = static_cast<WORD>(character);
        input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
        inputs_.push_back(input);
    }
    return *this;
}

bool KeyStrokes::Send() const {
    if (inputs_.empty()) return true;
    const UINT sent = SendInput(static_cast<UINT>(inputs_.size()),
                                const_cast<INPUT*>(inputs_.data()), sizeof(INPUT));
    return sent == inputs_.size();
}

Clipboard::Clipboard() {
    owner_ = CreateWindowExA(0, "STATIC", "brantix soak clipboard", WS_POPUP, 0, 0, 0, 0, nullptr,
                             nullptr, GetModuleHandleA(nullptr), nullptr);
}

Clipboard::~Clipboard() {
    if (owner_ != nullptr) DestroyWindow(owner_);
}

bool Clipboard::Put(const std::string& text) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    if (memory == nullptr) return false;
    std::memcpy(GlobalLock(memory), text.c_str(), text.size() + 1);
    GlobalUnlock(memory);
    // Another process may hold the clipboard for a moment (Wine's own
    // clipboard manager reads what we put there).
    bool opened = false;
    for (int attempt = 0; attempt < 200 && !opened; ++attempt) {
        opened = OpenClipboard(owner_) != FALSE;
        if (!opened) {
            PumpOwnMessages();
            Sleep(5);
        }
    }
    if (!opened) {
        GlobalFree(memory);
        return false;
    }
    EmptyClipboard();
    const bool stored = SetClipboardData(CF_TEXT, memory) != nullptr;
    if (!stored) GlobalFree(memory);
    CloseClipboard();
    return stored;
}

void PumpOwnMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

}  // namespace brantix::soak
