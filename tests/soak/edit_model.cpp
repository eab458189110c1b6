#include "edit_model.h"

namespace brantix::soak {

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

Field Caret(std::string text, std::size_t at) {
    return {std::move(text), at, at};
}

// A move of the caret; without Shift the selection collapses to where the
// caret goes, which is counted from the caret, not from the selection's ends.
Field Moved(Edit edit, bool shift, const Field& before) {
    std::size_t to = before.caret;
    switch (edit) {
        case Edit::Left:
            if (to > 0) --to;
            break;
        case Edit::Right:
            if (to < before.text.size()) ++to;
            break;
        case Edit::Home:
            to = 0;
            break;
        case Edit::End:
            to = before.text.size();
            break;
        default:
            return before;
    }
    return {before.text, shift ? before.anchor : to, to};
}

}  // namespace

Field WholeSelected(std::string text) {
    const std::size_t size = text.size();
    return {std::move(text), 0, size};
}

bool IsHexDigit(char c) {
    return kHexDigits.find(c) != std::string_view::npos;
}

char Upper(wchar_t c) {
    if (c >= L'a' && c <= L'z') return static_cast<char>(c - L'a' + 'A');
    return c < 0x80 ? static_cast<char>(c) : '?';
}

std::string HexOnly(std::string_view text) {
    std::string kept;
    for (char c : text) {
        const char u = Upper(static_cast<unsigned char>(c));
        if (IsHexDigit(u)) kept.push_back(u);
    }
    return kept;
}

std::string Abbreviate(const std::string& text) {
    // Appended, not joined with +: gcc 12 warns falsely (-Wrestrict) on
    // a literal added to a temporary string.
    std::string shown = "\"";
    if (text.size() <= 40) return shown.append(text).append("\"");
    return shown.append(text, 0, 16)
        .append("...\" (")
        .append(std::to_string(text.size()))
        .append(" chars) \"...")
        .append(text, text.size() - 16)
        .append("\"");
}

EditResult AddressEdit(Edit edit, bool shift, std::string_view typed, const Field& before,
                       std::size_t textLimit) {
    const std::string& text = before.text;
    const std::string head = text.substr(0, before.start());
    const std::string tail = text.substr(before.end());
    const bool hasSelection = before.start() < before.end();
    // The edit replaces the selection with what fits under the limit, then
    // the window's rule drops what is not a hex digit; the caret stays right
    // behind the last kept character.
    // Even a text that does not fit at all goes through the replacement, so
    // the window's change handler runs though the field reads the same.
    auto replaced = [&](std::string_view inserted) {
        const std::size_t kept = head.size() + tail.size();
        const std::size_t room = textLimit > kept ? textLimit - kept : 0;
        if (room == 0 && !hasSelection) return EditResult{before, true};
        const std::string digits = HexOnly(inserted.substr(0, room));
        return EditResult{Caret(head + digits + tail, head.size() + digits.size()), true};
    };
    switch (edit) {
        case Edit::Type: {
            // A character that does not fit is refused whole.
            if (head.size() + tail.size() + 1 > textLimit) return {before, true};
            return replaced(typed.substr(0, 1));
        }
        case Edit::Paste:
            return replaced(typed);
        case Edit::Backspace:
            if (hasSelection) return {Caret(head + tail, head.size()), true};
            if (before.caret == 0) return {before, false};
            return {Caret(text.substr(0, before.caret - 1) + tail, before.caret - 1), true};
        case Edit::Delete:
            if (hasSelection) return {Caret(head + tail, head.size()), true};
            if (tail.empty()) return {before, false};
            return {Caret(head + tail.substr(1), head.size()), true};
        case Edit::ClearAll:
            return {Caret("", 0), !text.empty()};
        case Edit::None:
            return {before, false};
        default:
            return {Moved(edit, shift, before), false};
    }
}

Field ReadOnlyEdit(Edit edit, bool shift, const Field& before) {
    if (edit == Edit::ClearAll) {
        // Home, then Shift+End selects everything; the deleting key is refused.
        return {before.text, 0, before.text.size()};
    }
    return Moved(edit, shift, before);
}

}  // namespace brantix::soak
