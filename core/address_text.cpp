#include "address_text.h"

#include <array>

namespace brantix {

namespace {

// Each byte's value as a hex digit, or -1: one look-up a character.
constexpr std::array<std::int8_t, 256> kHexValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int d = 0; d < 10; ++d)
        values[static_cast<std::size_t>('0' + d)] = static_cast<std::int8_t>(d);
    for (int d = 0; d < 6; ++d) {
        values[static_cast<std::size_t>('A' + d)] = static_cast<std::int8_t>(10 + d);
        values[static_cast<std::size_t>('a' + d)] = static_cast<std::int8_t>(10 + d);
    }
    return values;
}();

int HexValue(char c) {
    return kHexValues[static_cast<unsigned char>(c)];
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
