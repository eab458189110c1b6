// The soak's oracle for an address field: how a single-line edit with
// ES_UPPERCASE, a text limit and the window's entry rule (only hex digits
// stay) answers one user action. Pure: no Windows headers, tested natively.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brantix::soak {

// What an action does to the focused address field's text.
enum class Edit {
    None,       // moves, Tab, Enter, Esc: the text stays
    Type,       // one character typed
    Paste,      // Ctrl+V of a text
    Backspace,  // Backspace
    Delete,     // Delete
    ClearAll,   // Home, Shift+End, then Backspace or Delete
};

// An address field's text and selection (start <= end; a caret when equal).
struct Field {
    std::string text;
    std::size_t start = 0;
    std::size_t end = 0;
};

bool IsHexDigit(char c);
// What ES_UPPERCASE makes of a typed character; only ASCII can become a
// hex digit, so the rest needs no exact folding.
char Upper(wchar_t c);
// The hex digits of a text, upper-cased, in order: what the rule keeps.
std::string HexOnly(std::string_view text);
// A text for a message; long ones by their ends and length.
std::string Abbreviate(const std::string& text);

// Adds a problem for each way the field after the edit differs from what
// the edit must give. typed: the character or the pasted text.
void CheckAddressEdit(Edit edit, std::string_view typed, const Field& before, const Field& after,
                      std::size_t textLimit, std::vector<std::string>* problems);

}  // namespace brantix::soak
