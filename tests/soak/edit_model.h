// The soak's oracle for the window's edit fields: what a single-line edit
// with ES_UPPERCASE, a text limit and the window's entry rule (only hex
// digits stay) shows after one user action, caret and selection included.
// Pure: no Windows headers, tested natively.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brantix::soak {

// What an action does in the focused edit.
enum class Edit {
    None,       // Tab, Enter, Esc: nothing in the field
    Type,       // one character typed
    Paste,      // Ctrl+V of a text
    Backspace,  // Backspace
    Delete,     // Delete
    ClearAll,   // Home, Shift+End, then Backspace or Delete
    Left,       // the caret moves; with Shift the selection grows from its anchor
    Right,
    Home,
    End,
};

// An edit's text and selection. The anchor stays where the selection began;
// the caret is the end that keys move. The edit reports only the smaller
// and the larger of the two.
struct Field {
    std::string text;
    std::size_t anchor = 0;
    std::size_t caret = 0;

    std::size_t start() const { return anchor < caret ? anchor : caret; }
    std::size_t end() const { return anchor < caret ? caret : anchor; }
    bool operator==(const Field&) const = default;
};

// A field whose whole text is selected, as focus by Tab leaves it.
Field WholeSelected(std::string text);

struct EditResult {
    Field field;
    // The edit replaced its selection, so the window's change handler ran
    // (and recomputed its results) even if the text reads the same: a
    // character or a paste refused at the limit too.
    bool changed = false;
};

bool IsHexDigit(char c);
// What ES_UPPERCASE makes of a typed character; only ASCII can become a
// hex digit, so the rest needs no exact folding.
char Upper(wchar_t c);
// The hex digits of a text, upper-cased, in order: what the rule keeps.
std::string HexOnly(std::string_view text);
// A text for a message; long ones by their ends and length.
std::string Abbreviate(const std::string& text);

// An address field after the action; typed: the character or the pasted
// text. A text beyond the limit is cut to fit before the rule cleans it.
EditResult AddressEdit(Edit edit, bool shift, std::string_view typed, const Field& before,
                       std::size_t textLimit);

// The read-only opcode field after the action: only the caret moves.
Field ReadOnlyEdit(Edit edit, bool shift, const Field& before);

}  // namespace brantix::soak
