#include "edit_model.h"

namespace brantix::soak {

namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr long kNotPredicted = -1;

}  // namespace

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

void CheckAddressEdit(Edit edit, std::string_view typed, const Field& before, const Field& after,
                      std::size_t textLimit, std::vector<std::string>* problems) {
    const std::string& text = before.text;
    const std::string head = text.substr(0, before.start);
    const std::string tail = text.substr(before.end);
    const bool hasSelection = before.start < before.end;
    std::string expected = text;
    long caret = kNotPredicted;
    switch (edit) {
        case Edit::Type: {
            const char u = Upper(static_cast<unsigned char>(typed.empty() ? '\0' : typed[0]));
            if (head.size() + tail.size() + 1 > textLimit) break;
            // A character the entry rule removes still replaced the selection.
            expected = head + (IsHexDigit(u) ? std::string(1, u) : "") + tail;
            caret = static_cast<long>(before.start) + (IsHexDigit(u) ? 1 : 0);
            break;
        }
        case Edit::Paste: {
            const std::string kept = HexOnly(typed);
            if (head.size() + tail.size() + typed.size() <= textLimit) {
                expected = head + kept + tail;
                caret = static_cast<long>(before.start + kept.size());
                break;
            }
            // Beyond the edit's limit the paste is cut or refused; whatever
            // got in must be the start of the pasted digits, in place.
            const std::string& shown = after.text;
            if (shown == text) return;
            const bool framed = shown.size() >= head.size() + tail.size() &&
                                shown.compare(0, head.size(), head) == 0 &&
                                shown.compare(shown.size() - tail.size(), tail.size(), tail) == 0;
            const std::string middle =
                framed ? shown.substr(head.size(), shown.size() - head.size() - tail.size()) : "";
            if (!framed || kept.compare(0, middle.size(), middle) != 0) {
                problems->push_back("a paste beyond the text limit left " + Abbreviate(shown) +
                                    ", which is not the field with the start of the pasted digits");
            }
            return;
        }
        case Edit::Backspace:
            if (hasSelection) {
                expected = head + tail, caret = static_cast<long>(before.start);
            } else if (before.start > 0) {
                expected = text.substr(0, before.start - 1) + tail;
                caret = static_cast<long>(before.start) - 1;
            }
            break;
        case Edit::Delete:
            if (hasSelection) {
                expected = head + tail, caret = static_cast<long>(before.start);
            } else if (!tail.empty()) {
                expected = head + tail.substr(1), caret = static_cast<long>(before.start);
            }
            break;
        case Edit::ClearAll:
            expected.clear(), caret = 0;
            break;
        case Edit::None:
            break;
    }
    if (after.text != expected) {
        problems->push_back("the focused address field shows " + Abbreviate(after.text) +
                            ", expected " + Abbreviate(expected));
    } else if (caret != kNotPredicted &&
               (after.start != static_cast<std::size_t>(caret) || after.end != after.start)) {
        problems->push_back(
            "the caret is at " + std::to_string(after.start) + "-" + std::to_string(after.end) +
            ", expected right behind the last kept character at " + std::to_string(caret));
    }
}

}  // namespace brantix::soak
