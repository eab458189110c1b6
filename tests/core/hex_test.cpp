/*
 * Checks the hex readers and writers against fixed values and against printf. The readers have to
 * refuse a text as a whole when any part of it is wrong, and what HexText writes has to read back
 * through ReadHex as the same number. The writers into a caller's buffer are run over a filled
 * one, so that a byte written too far shows.
 */
#include "hex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace brantix {
namespace {

// Digits of either case are taken; an empty text, an odd number of digits, a letter beyond F or a
// sign gives no value.
TEST(ReadHexBytes, TakesPairsOfHexDigitsOnly) {
    EXPECT_EQ(ReadHexBytes("fE03"), (std::vector<std::uint8_t>{0xFE, 0x03}));
    EXPECT_FALSE(ReadHexBytes(""));
    EXPECT_FALSE(ReadHexBytes("FE0"));
    EXPECT_FALSE(ReadHexBytes("FG03"));
    EXPECT_FALSE(ReadHexBytes("+E03"));
}

struct HexCase {
    const char* text;
    std::optional<std::uint64_t> value;
};

// clang-format off
const HexCase kHexCases[] = {
    {"0",                 0},
    {"fE03",              0xFE03},
    {"FFFFFFFFFFFFFFFF",  0xFFFFFFFFFFFFFFFF},
    {"10000000000000000", std::nullopt},  // 17 digits
    {"",                  std::nullopt},
    {"0x10",              std::nullopt},
    {"12 3",              std::nullopt},
    {"\xC2\xA0",          std::nullopt},
};
// clang-format on

TEST(ReadHex, TakesOneToSixteenDigitsOnly) {
    for (const HexCase& c : kHexCases) EXPECT_EQ(ReadHex(c.text), c.value) << c.text;
}

// The width is a minimum, so 0xABC asked for eight digits is padded with zeros. It also stops at
// sixteen: asking for twenty still gives sixteen. The Append calls add to the text and keep the
// "x" in front.
TEST(HexText, WritesUpperCaseWithTheDigitsAsked) {
    EXPECT_EQ(HexText(0), "0");
    EXPECT_EQ(HexText(0xABC), "ABC");
    EXPECT_EQ(HexText(0xABC, 8), "00000ABC");
    EXPECT_EQ(HexText(~std::uint64_t{0}, 20), "FFFFFFFFFFFFFFFF");
    std::string text = "x";
    AppendHex(text, 0x1F, 4);
    EXPECT_EQ(text, "x001F");
    const std::vector<std::uint8_t> bytes = {0xFE, 0x03, 0x00, 0xEA};
    EXPECT_EQ(HexBytesText(bytes), "FE0300EA");
    AppendHexBytes(text, bytes);
    EXPECT_EQ(text, "x001FFE0300EA");
    for (std::uint64_t v :
         {std::uint64_t{1}, std::uint64_t{0x8000000000000000}, std::uint64_t{0x123456789}})
        EXPECT_EQ(ReadHex(HexText(v)), v);
}

// The writers in place, two digits at a time: every length of value, odd
// and even, and every byte, as printf writes them, and not a byte past the
// end they return.
TEST(PutHex, WritesWhatPrintfDoesAndNoFurther) {
    std::vector<std::uint64_t> values = {0};
    for (unsigned bits = 1; bits <= 64; ++bits) {
        // Three values for each bit length: the lowest, the highest and a mixed one. Twelve bits
        // give 0x800, 0xFFF and 0xDEF.
        const std::uint64_t top = std::uint64_t{1} << (bits - 1);
        values.push_back(top);
        values.push_back(top | (top - 1));
        values.push_back(top | (0x0123456789ABCDEFu & (top - 1)));
    }
    for (const std::uint64_t value : values) {
        char wanted[24];
        std::snprintf(wanted, sizeof wanted, "%llX", static_cast<unsigned long long>(value));
        // The longest value takes 16 characters, so a '#' is left at the returned end to be
        // checked.
        char out[24];
        std::memset(out, '#', sizeof out);
        char* end = PutHex(out, value);
        EXPECT_EQ(std::string(out, end), wanted);
        EXPECT_EQ(*end, '#') << wanted;
    }
    std::vector<std::uint8_t> bytes(256);
    std::string wanted;
    for (std::size_t byte = 0; byte < bytes.size(); ++byte) {
        bytes[byte] = static_cast<std::uint8_t>(byte);
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(byte));
        wanted += pair;
    }
    // One character more than the 512 digits, to stand as the mark behind the end.
    std::string out(2 * bytes.size() + 1, '#');
    char* end = PutHexBytes(out.data(), bytes);
    EXPECT_EQ(std::string(out.data(), end), wanted);
    EXPECT_EQ(*end, '#');
}

}  // namespace
}  // namespace brantix
