/*
 * Parses a typed hex address in one strict pass and formats addresses at the width of their
 * instruction set.
 */
#include "address_text.h"

#include "hex.h"

namespace brantix {

StrictAddress ParseStrictAddress(std::string_view text, std::size_t maxDigits) {
    StrictAddress result;
    if (text.empty()) {
        result.problem = AddressProblem::Empty;
        return result;
    }
    std::size_t start = 0;
    // A lone "0" is too short for a prefix and is read as a digit, while "0x" ends up as NoDigits.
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
        const int digit = HexDigitValue(text[i]);
        if (digit < 0) {
            result.problem = AddressProblem::NotHexDigit;
            // The offset includes the prefix: 3 for the G in 0x1G.
            result.at = i;
            return result;
        }
        if (digits == 0 && digit == 0) continue;
        // Counting goes on past 16 so the message can give the full number, but the value stops
        // there and no digit is shifted out.
        if (++digits <= 16) value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    result.digits = digits;
    // The second test guards the 64-bit value if maxDigits is above 16. On this failure
    // result.value stays 0.
    if (digits > maxDigits || digits > 16) {
        result.problem = AddressProblem::TooManyDigits;
        return result;
    }
    result.value = value;
    return result;
}

std::string AddressText(Isa isa, std::uint64_t value) {
    // Outside AArch64 only the low 32 bits show: 100001000 appears as 1000.
    return HexText(isa == Isa::A64 ? value : value & 0xFFFFFFFFu);
}

char* PutAddressText(char* out, Isa isa, std::uint64_t value) {
    // Must mask as AddressText does, or the two would show different addresses.
    return PutHex(out, isa == Isa::A64 ? value : value & 0xFFFFFFFFu);
}

}  // namespace brantix
