// The one hex reader and writer of the core and brantix-cli.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brantix {

namespace detail {

// Each byte's value as a hex digit, or -1: one look-up a character, and no
// locale or sign of char taking part.
inline constexpr std::array<std::int8_t, 256> kHexValues = [] {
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

}  // namespace detail

// 0-15 for a hex digit in either case, -1 for any other byte. Inline: every
// address and opcode digit of a batch goes through it.
inline int HexDigitValue(char c) {
    return detail::kHexValues[static_cast<unsigned char>(c)];
}

inline bool IsHexDigit(char c) {
    return HexDigitValue(c) >= 0;
}

// 1 to 16 hex digits, nothing else; nullopt for anything else.
std::optional<std::uint64_t> ReadHex(std::string_view digits);

// Pairs of hex digits, any case, nothing else; nullopt for anything else.
std::optional<std::vector<std::uint8_t>> ReadHexBytes(std::string_view text);

// Upper-case hex, no leading zeros beyond `minDigits` ("0" for zero).
void AppendHex(std::string& text, std::uint64_t value, std::size_t minDigits = 1);
std::string HexText(std::uint64_t value, std::size_t minDigits = 1);

// The same written at `out`, which has room (16 digits; two a byte); the
// end of what was written. For text made a piece at a time in bulk.
char* PutHex(char* out, std::uint64_t value);
char* PutHexBytes(char* out, std::span<const std::uint8_t> bytes);

// Bytes as two upper-case digits each, in their order.
void AppendHexBytes(std::string& text, std::span<const std::uint8_t> bytes);
std::string HexBytesText(std::span<const std::uint8_t> bytes);

}  // namespace brantix
