// Real keyboard input through SendInput, and the clipboard a paste reads.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace brantix::soak {

// A sequence of key presses sent as one SendInput call.
class KeyStrokes {
   public:
    // A virtual key pressed and released, with modifiers held around it.
    KeyStrokes& Press(WORD virtualKey, bool shift = false, bool control = false);
    // A character typed as itself (KEYEVENTF_UNICODE), whatever the layout.
    KeyStrokes& Type(wchar_t character);

    // Sends them all; false if the system took fewer than asked.
    bool Send() const;
    // Window messages the presses produce at most: key down, the WM_CHAR it
    // may post, key up, for each key and modifier.
    int MessageCount() const { return static_cast<int>(inputs_.size()) * 2; }

   private:
    void Key(WORD virtualKey, bool up);
    std::vector<INPUT> inputs_;
};

// Puts text on the clipboard as CF_TEXT, owned by a hidden window of ours
// (a null owner would make SetClipboardData fail).
class Clipboard {
   public:
    Clipboard();
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    bool Put(const std::string& text);

   private:
    HWND owner_ = nullptr;
};

// Answers what is sent to our own windows (the clipboard's owner).
void PumpOwnMessages();

}  // namespace brantix::soak
