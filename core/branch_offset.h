// Address entry and branch offset: pure rules over texts and integers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace brantix {

struct HexEntryResult {
    std::string text;
    std::int32_t caret;
    bool changed;
};

// Keeps only "ABCDEF0123456789"; the caret moves back by the count removed
// (not clamped at 0).
HexEntryResult FilterHexEntry(std::string_view text, std::int32_t caret);

// Low 32 bits of the hex number; 0 when it needs more than 64 bits.
std::int32_t ParseHexAddress(std::string_view text);

// Word offset of a branch at origin to destination, rounded half to even.
std::int32_t ComputeBranchOffset(std::int32_t origin, std::int32_t destination);

// Upper-case hex of the 32-bit pattern, no leading zeros, "0" for zero.
std::string FormatHex32(std::int32_t value);

// The same for a 64-bit address.
std::string FormatHex64(std::uint64_t value);

std::string BranchOffsetText(std::string_view origin, std::string_view destination);

}  // namespace brantix
