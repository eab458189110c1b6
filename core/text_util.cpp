/*
 * Makes text fit to show in a message. Escaped, Quoted and QuotedPath share one escaping loop and
 * differ in the quotes around it and in whether a backslash is doubled.
 */
#include "text_util.h"

namespace brantix {

namespace {

std::string EscapedText(std::string_view text, bool doubleBackslash) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that the shift below yields 0 to 15 for bytes from 0x80 up: 0xC2 gives
        // \xC2.
        const unsigned char byte = static_cast<unsigned char>(c);
        // Tested before the printable range, which holds the backslash too. Doubling keeps a typed
        // \n apart from an escaped line feed.
        if (c == '\\') {
            out += doubleBackslash ? "\\\\" : "\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += c;
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            out += kDigits[byte >> 4];
            out += kDigits[byte & 15u];
        }
    }
    return out;
}

}  // namespace

std::string Escaped(std::string_view text) {
    return EscapedText(text, true);
}

std::string Quoted(std::string_view text) {
    return Join({"\"", Escaped(text), "\""});
}

std::string QuotedPath(std::string_view path) {
#ifdef _WIN32
    constexpr bool kSeparatorIsBackslash = true;
#else
    constexpr bool kSeparatorIsBackslash = false;
#endif
    return Join({"\"", EscapedText(path, !kSeparatorIsBackslash), "\""});
}

}  // namespace brantix
