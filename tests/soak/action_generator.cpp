/*
 * Draws the next user action from one seeded engine and pairs its keystrokes with a record of what
 * they should do. Next picks a kind by weight, then fills in the keys, a label for the history and
 * the expected outcome, calling the helpers for characters, paste text and list keys. EditOf later
 * reduces a finished action to its effect on the text and caret. The draws share one engine, so a
 * run repeats only if the seed, the states passed in and the order of draws are all the same.
 */
#include "action_generator.h"

#include <algorithm>
#include <cstdio>

#include "calculator_window.h"

namespace brantix::soak {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

// Only a Move reads action.move; a Tab yields None even if move is set. A Kind added without an
// entry in the table still compiles and gets the zero Edit value.
Edit EditOf(const Action& action) {
    // In the order of Kind: the five edits, the move, then what leaves the
    // text and the caret.
    constexpr Edit kEdits[kKindCount] = {Edit::Type,   Edit::Paste,    Edit::Backspace,
                                         Edit::Delete, Edit::ClearAll, Edit::None,
                                         Edit::None,   Edit::None,     Edit::None};
    return action.kind == Kind::Move ? action.move : kEdits[static_cast<int>(action.kind)];
}

// Weighted towards hex: 45 in 100 are 0-9 or A-F, 15 are a-f, 35 are printable ASCII and 5 are
// Latin-1. No result exceeds 0xFF, so Next can keep it in one byte.
wchar_t ActionGenerator::RandomCharacter() {
    const int pick = Uniform(0, 99);
    if (pick < 45) return static_cast<wchar_t>(kHexDigits[Uniform(0, 15)]);
    if (pick < 60) return static_cast<wchar_t>(L'a' + Uniform(0, 5));
    if (pick < 95) return static_cast<wchar_t>(Uniform(0x20, 0x7E));
    // Starting at 0xA1 leaves out the C1 controls and the no-break space.
    return static_cast<wchar_t>(Uniform(0xA1, 0xFF));  // Latin-1 letters and signs
}

std::string ActionGenerator::RandomPaste() {
    const int pick = Uniform(0, 99);
    if (pick >= 95) {
        // All digits and longer than the edit takes: the limit must cut it.
        std::string digits(32000, '0');
        for (char& c : digits) c = kHexDigits[Uniform(0, 15)];
        return digits;
    }
    // Half of all pastes have 1 to 40 characters, 35 in 100 have up to 3000 and 10 in 100 up to
    // 32000; the other 5 returned above.
    const int length = pick < 50   ? Uniform(1, 40)
                       : pick < 85 ? Uniform(41, 3000)
                                   : Uniform(3001, 32000);
    std::string text;
    text.reserve(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        // Printable ASCII only: a line break would end a single-line paste.
        const int kind = Uniform(0, 9);
        if (kind < 5)
            text.push_back(kHexDigits[Uniform(0, 15)]);
        else if (kind < 6)
            text.push_back(static_cast<char>('a' + Uniform(0, 5)));
        else
            text.push_back(static_cast<char>(Uniform(0x20, 0x7E)));
    }
    return text;
}

// Predicts the entry the keys reach from current, clamped to the list's ends: from 28, F4 and five
// Downs give min(33, 30) = 30.
void ActionGenerator::ChooseListKeys(int current, Action* action) {
    // Drawn even when the case chosen ignores it; moving it into the cases would change every
    // later action of a seed.
    const int k = Uniform(1, 5);
    switch (Uniform(0, 6)) {
        case 0:
            action->keys.Press(VK_DOWN);
            action->mnemonicTarget = std::min(current + 1, kLastMnemonic);
            action->label = "Down";
            break;
        case 1:
            action->keys.Press(VK_UP);
            action->mnemonicTarget = std::max(current - 1, 0);
            action->label = "Up";
            break;
        case 2:
            action->keys.Press(VK_F4);
            for (int n = 0; n < k; ++n) action->keys.Press(VK_DOWN);
            action->keys.Press(VK_RETURN);
            action->mnemonicTarget = std::min(current + k, kLastMnemonic);
            action->confirmsList = true;
            action->label = "F4, Down x" + std::to_string(k) + ", Enter";
            break;
        case 3:
            action->keys.Press(VK_F4);
            for (int n = 0; n < k; ++n) action->keys.Press(VK_UP);
            action->keys.Press(VK_RETURN);
            action->mnemonicTarget = std::max(current - k, 0);
            action->confirmsList = true;
            action->label = "F4, Up x" + std::to_string(k) + ", Enter";
            break;
        case 4:
            action->keys.Press(VK_F4).Press(VK_ESCAPE);
            action->mnemonicTarget = current;
            action->cancelsList = true;
            action->label = "F4, Esc";
            break;
        case 5:
            action->keys.Press(VK_HOME);
            action->mnemonicTarget = 0;
            action->label = "Home (list)";
            break;
        default:
            action->keys.Press(VK_END);
            action->mnemonicTarget = kLastMnemonic;
            action->label = "End (list)";
            break;
    }
}

// Weights in 100: type 35, paste 5, Backspace 7, Delete 7, clear 3, move 8, Tab or list 33, Enter
// or Esc 2.
Action ActionGenerator::Next(const CalculatorState& before) {
    Action action;
    const int pick = Uniform(0, 99);
    if (pick < 35) {
        action.kind = Kind::Type;
        const wchar_t c = RandomCharacter();
        action.keys.Type(c);
        // One Latin-1 byte per character, not UTF-8: U+00E9 is stored as the single byte E9.
        action.typed = std::string(1, c < 0x100 ? static_cast<char>(c) : '?');
        char label[32];
        std::snprintf(label, sizeof label, "type U+%04X", static_cast<unsigned>(c));
        action.label = label;
        if (c >= 0x20 && c < 0x7F) action.label += std::string(" '") + static_cast<char>(c) + "'";
    } else if (pick < 40) {
        action.kind = Kind::Paste;
        action.typed = RandomPaste();
        // The keys carry no text, so typed must be on the clipboard before they are sent.
        action.keys.Chord({VK_CONTROL}, 'V');
        action.label = "paste " + Abbreviate(action.typed);
    } else if (pick < 47) {
        action.kind = Kind::Backspace;
        action.keys.Press(VK_BACK);
        action.label = "Backspace";
    } else if (pick < 54) {
        action.kind = Kind::Delete;
        action.keys.Press(VK_DELETE);
        action.label = "Delete";
    } else if (pick < 57) {
        action.kind = Kind::ClearAll;
        const bool back = Uniform(0, 1) == 0;
        // Home must come first: Shift+End selects from the caret, so text before it would survive.
        action.keys.Press(VK_HOME).Chord({VK_SHIFT}, VK_END).Press(back ? VK_BACK : VK_DELETE);
        action.label = back ? "Home, Shift+End, Backspace" : "Home, Shift+End, Delete";
    } else if (pick < 65) {
        action.kind = Kind::Move;
        // The three arrays share one index and must keep the same order.
        static constexpr WORD kKeys[] = {VK_LEFT, VK_RIGHT, VK_HOME, VK_END};
        static constexpr const char* kNames[] = {"Left", "Right", "Home", "End"};
        static constexpr Edit kMoves[] = {Edit::Left, Edit::Right, Edit::Home, Edit::End};
        const auto key = static_cast<std::size_t>(Uniform(0, 3));
        const bool shift = Uniform(0, 1) == 1;
        action.move = kMoves[key];
        action.shift = shift;
        if (shift)
            action.keys.Chord({VK_SHIFT}, kKeys[key]);
        else
            action.keys.Press(kKeys[key]);
        action.label = std::string(shift ? "Shift+" : "") + kNames[key];
    } else if (pick < 98) {
        // Picks 83 to 97 are list keys, but only while the list has the focus; otherwise they
        // become a Tab, as 65 to 82 always do.
        if (pick >= 83 && before.focusId == IDC_MNEMONIC) {
            action.kind = Kind::Mnemonic;
            ChooseListKeys(before.mnemonicIndex, &action);
        } else {
            action.kind = Kind::Tab;
            // Heading for the list when a list key was drawn elsewhere.
            action.shiftTab = pick >= 83 ? before.focusId == IDC_OPCODE : Uniform(0, 1) == 1;
            if (action.shiftTab)
                action.keys.Chord({VK_SHIFT}, VK_TAB);
            else
                action.keys.Press(VK_TAB);
            action.label = action.shiftTab ? "Shift+Tab" : "Tab";
        }
    } else {
        action.kind = Kind::EnterOrEscape;
        const bool enter = Uniform(0, 1) == 0;
        action.keys.Press(enter ? VK_RETURN : VK_ESCAPE);
        action.label = enter ? "Enter" : "Esc";
    }
    return action;
}

}  // namespace brantix::soak
