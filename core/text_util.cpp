#include "text_util.h"

namespace brantix {

std::string Escaped(std::string_view text) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            out += "\\\\";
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

std::string Quoted(std::string_view text) {
    return Join({"\"", Escaped(text), "\""});
}

}  // namespace brantix
