// Reading an address typed on a command line or in a script, where a typo
// must be an error and not another address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "branch_encodings.h"

namespace brantix {

enum class AddressProblem {
    None,
    Empty,          // nothing at all
    NoDigits,       // only the 0x prefix
    NotHexDigit,    // `at` is the offending character
    TooManyDigits,  // `digits` significant digits, more than allowed
};

struct StrictAddress {
    std::uint64_t value = 0;
    AddressProblem problem = AddressProblem::None;
    std::size_t at = 0;      // offset into the text of the bad character
    std::size_t digits = 0;  // significant digits (leading zeros not counted)
};

// Hex digits in either case after an optional 0x or 0X, with at most
// maxDigits significant digits (8 for a 32-bit address, 16 for 64 bits;
// at most 16).
StrictAddress ParseStrictAddress(std::string_view text, std::size_t maxDigits);

// An address as hex, as results and messages show it: 16 digits' worth in
// AArch64, 8 in A32 and Thumb.
std::string AddressText(Isa isa, std::uint64_t value);
// The same written at `out`, which has room for 16 digits; the end.
char* PutAddressText(char* out, Isa isa, std::uint64_t value);

}  // namespace brantix
