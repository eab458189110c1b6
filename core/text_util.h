// The text helpers of the whole program, in one place: the engine's
// messages and every front end's use these. The texts read are ASCII, so no
// locale takes part.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace brantix {

inline char ToUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string UpperCased(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = ToUpper(c);
    return upper;
}

inline bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ToUpper(a[i]) != ToUpper(b[i])) return false;
    }
    return true;
}

// Texts are joined by append: gcc 12 at -O3 warns falsely (-Wrestrict) on
// "literal" + std::string.
inline std::string Join(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts) text.append(part);
    return text;
}

// The text between double quotes, as it is: the core's messages quote
// what was typed this way, and the one showing them escapes the whole.
inline std::string InQuotes(std::string_view text) {
    return Join({"\"", text, "\""});
}

// Text for a message: printable ASCII as it is, anything else escaped
// (\r, \t, \x00, \xC2\xA0), backslash doubled.
std::string Escaped(std::string_view text);

// The text escaped, between double quotes.
std::string Quoted(std::string_view text);

// A file name for a message, as Quoted, but on Windows a backslash is the
// folder separator: shown as typed, so the name can be pasted back.
std::string QuotedPath(std::string_view path);

// What may stand in a command, typed or in a batch line: printable ASCII,
// blank and tab. Anything else is refused, not guessed at.
constexpr bool IsCommandByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b < 0x7F) || b == '\t';
}

// Offset of the first byte that may not stand in a command, or npos.
inline std::size_t FindNonCommandByte(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!IsCommandByte(text[i])) return i;
    }
    return std::string_view::npos;
}

}  // namespace brantix
