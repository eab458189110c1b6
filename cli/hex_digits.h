// Hex digits as brantix-cli reads them from opcodes and addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "text_util.h"

namespace brantix::cli {

inline bool IsHexDigit(char c) {
    const char upper = ToUpper(c);
    return (upper >= '0' && upper <= '9') || (upper >= 'A' && upper <= 'F');
}

inline std::uint32_t HexValue(char c) {
    const char upper = ToUpper(c);
    return static_cast<std::uint32_t>(upper <= '9' ? upper - '0' : upper - 'A' + 10);
}

// Exactly `digits` hex digits (either case) as a number, or nullopt.
inline std::optional<std::uint32_t> ReadHexDigits(std::string_view text, std::size_t digits) {
    if (text.size() != digits) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (!IsHexDigit(c)) return std::nullopt;
        value = (value << 4) | HexValue(c);
    }
    return value;
}

// "0x" or "0X" and exactly `digits` hex digits.
inline std::optional<std::uint32_t> ReadPrefixedHex(std::string_view text, std::size_t digits) {
    if (text.size() < 2 || text[0] != '0' || ToUpper(text[1]) != 'X') return std::nullopt;
    return ReadHexDigits(text.substr(2), digits);
}

}  // namespace brantix::cli
