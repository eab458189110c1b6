#include "address_text.h"

namespace brantix {

namespace {

// The digit's value, or -1 for a character that is not a hex digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

StrictAddress ParseStrictAddress(std::string_view text, std::size_t maxDigits) {
    StrictAddress result;
    if (text.empty()) {
        result.problem = AddressProblem::Empty;
        return result;
    }
    std::size_t start = 0;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) start = 2;
    if (start == text.size()) {
        result.problem = AddressProblem::NoDigits;
        return result;
    }
    // One pass: every character a hex digit, the significant ones counted
    // and, while they fit in 64 bits, read.
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
        const int digit = HexValue(text[i]);
        if (digit < 0) {
            result.problem = AddressProblem::NotHexDigit;
            result.at = i;
            return result;
        }
        if (digits == 0 && digit == 0) continue;
        if (++digits <= 16) value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    result.digits = digits;
    if (digits > maxDigits || digits > 16) {
        result.problem = AddressProblem::TooManyDigits;
        return result;
    }
    result.value = value;
    return result;
}

}  // namespace brantix
