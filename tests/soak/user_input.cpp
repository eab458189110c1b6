/*
 * Queues keyboard records in call order and hands them to the system as one batch, and fills the
 * clipboard through a window of its own. Key and Type only append, so nothing is typed until Send.
 * Put retries a busy clipboard and pumps messages between tries.
 */
#include "user_input.h"

#include <cstring>

#include "driver_support.h"

namespace brantix::soak {

void KeyStrokes::Key(WORD virtualKey, bool up) {
    inputs_.push_back(driver::KeyInput(virtualKey, up));
}

KeyStrokes& KeyStrokes::Press(WORD virtualKey, bool shift, bool control) {
    // Modifiers are released in reverse order: with both set, the records are control down, shift
    // down, key down, key up, shift up, control up.
    if (control) Key(VK_CONTROL, false);
    if (shift) Key(VK_SHIFT, false);
    Key(virtualKey, false);
    Key(virtualKey, true);
    if (shift) Key(VK_SHIFT, true);
    if (control) Key(VK_CONTROL, true);
    return *this;
}

KeyStrokes& KeyStrokes::Type(wchar_t character) {
    for (bool up : {false, true}) inputs_.push_back(driver::CharacterInput(character, up));
    return *this;
}

bool KeyStrokes::Send() const {
    if (inputs_.empty()) return true;
    // The queue is not cleared, so a second Send repeats the same strokes.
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
    // Up to 200 tries with 5 ms sleeps, so about a second or more before giving up.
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
    // Emptying makes owner_ the clipboard's owner. After a successful SetClipboardData the system
    // owns the memory, so only a failure frees it here.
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
