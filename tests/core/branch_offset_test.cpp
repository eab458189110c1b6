/*
 * Pins the rules that turn typed hex addresses into a branch offset, mostly as tables of inputs
 * and expected results run through parameterised tests. Typed text is filtered to hex digits,
 * address texts are read as signed 32-bit numbers, their difference becomes a word offset, and a
 * number is written back as hex. Each of these steps has its own tests, and one table goes from
 * two address texts straight to the offset text, so a failure there can be narrowed down by the
 * others. The tests share no state.
 */
#include "branch_offset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace brantix {
namespace {

struct FilterCase {
    std::string before;
    std::int32_t caretBefore;
    std::string after;
    // Equals caretBefore minus the number of removed characters, with no clamp at zero: "1Z" with
    // caret 0 gives -1.
    std::int32_t caretAfter;
    bool changed;
};

class FilterHexEntryTest : public ::testing::TestWithParam<FilterCase> {};

// Lower-case digits are dropped, not raised to upper case. In "0x1F" only the x goes, so the
// leading 0 stays and the caret moves from 4 to 3.
TEST_P(FilterHexEntryTest, KeepsHexDigitsAndMovesCaretBack) {
    const FilterCase& c = GetParam();
    const HexEntryResult r = FilterHexEntry(c.before, c.caretBefore);
    EXPECT_EQ(r.text, c.after);
    EXPECT_EQ(r.caret, c.caretAfter);
    EXPECT_EQ(r.changed, c.changed);
}

// clang-format off
const FilterCase kEntryRule[] = {
    {"12", 2, "12", 2, false},
    {"12G3", 3, "123", 2, true},
    {"X1Y2", 4, "12", 2, true},
    {"AB1ZCD", 4, "AB1CD", 3, true},
    {"0x1F", 4, "01F", 3, true},
    {"1 2", 3, "12", 2, true},
    {"ab", 2, "", 0, true},
    {"", 0, "", 0, false},
    {"1Z", 0, "1", -1, true},
    // The caret moves back by the full count wherever the removed characters stood.
    {"ZZ1", 0, "1", -2, true},
    {"-+$#\x7f\x80\xff", 7, "", 0, true},
    {"AAFF00", 6, "AAFF00", 6, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(EntryRule, FilterHexEntryTest, ::testing::ValuesIn(kEntryRule));

TEST(FilterHexEntry, IsIdempotent) {
    // The literal is split because a hex escape takes in every hex digit after it and would
    // swallow the E.
    const HexEntryResult first = FilterHexEntry(
        "z0x12 gG\tFf\xe9"
        "E",
        14);
    // The first pass removes eight of the thirteen characters and takes the caret from 14 to 6.
    // The second has nothing to remove, so it must leave the caret alone.
    const HexEntryResult second = FilterHexEntry(first.text, first.caret);
    EXPECT_EQ(first.text, "012FE");
    EXPECT_FALSE(second.changed);
    EXPECT_EQ(second.text, first.text);
    EXPECT_EQ(second.caret, first.caret);
}

TEST(FilterHexEntry, LongPasteKeepsEveryDigitInOrder) {
    std::string text;
    std::string expected;
    for (int i = 0; i < 30000; ++i) {
        // Each run of nine characters keeps 0, 1, F and 9. 30000 is 3333 runs plus "0G1", so 13334
        // characters stay and the caret lands at the end of the filtered text.
        const char c = "0G1x F-a9"[i % 9];
        text.push_back(c);
        if (std::string_view("ABCDEF0123456789").find(c) != std::string_view::npos) {
            expected.push_back(c);
        }
    }
    const HexEntryResult r = FilterHexEntry(text, 30000);
    EXPECT_EQ(r.text, expected);
    EXPECT_EQ(r.caret, 30000 - static_cast<std::int32_t>(text.size() - expected.size()));
}

// The offset counts 4-byte words from the origin plus 8, which is what the ARM program counter
// reads as. From 100 to 200 the difference is 0x100, or 64 words; less 2 that is 62, written 3E.
struct OffsetCase {
    std::string origin;
    std::string destination;
    std::string offset;
};

class BranchOffsetTextTest : public ::testing::TestWithParam<OffsetCase> {};

// Addresses are subtracted as signed numbers. FFFFFFF0 to 10 is -16 to 16 and gives 6, while
// 7FFFFFF0 to 80000010, also 32 bytes apart when read as unsigned, gives C0000006.
TEST_P(BranchOffsetTextTest, GivesTheOffsetText) {
    const OffsetCase& c = GetParam();
    EXPECT_EQ(BranchOffsetText(c.origin, c.destination), c.offset)
        << "origin " << c.origin << ", destination " << c.destination;
}

// clang-format off
const OffsetCase kOffsetTable[] = {
    {"8000", "8000", "FFFFFFFE"},
    {"8000", "8004", "FFFFFFFF"},
    {"8000", "8008", "0"},
    {"8000", "800C", "1"},
    {"8000", "7FF8", "FFFFFFFC"},
    {"8000", "7FFC", "FFFFFFFD"},
    {"100", "200", "3E"},
    {"200", "100", "FFFFFFBE"},
    {"1000", "1003", "FFFFFFFF"},
    {"1000", "1006", "FFFFFFFF"},
    {"1000", "1007", "FFFFFFFF"},
    {"1000", "1009", "0"},
    {"1000", "100A", "0"},
    {"1000", "100B", "1"},
    {"1000", "100F", "1"},
    {"1000", "1013", "3"},
    {"1000", "0FFF", "FFFFFFFD"},
    {"1000", "0FFB", "FFFFFFFD"},
    {"0", "2000004", "7FFFFF"},
    {"0", "2000008", "800000"},
    {"2000000", "8", "FF800000"},
    {"2000000", "4", "FF7FFFFF"},
    {"80000000", "7FFFFFFF", "3FFFFFFD"},
    {"7FFFFFFF", "80000000", "BFFFFFFE"},
    {"FFFFFFF0", "10", "6"},
    {"7FFFFFF0", "80000010", "C0000006"},
    {"0", "8000", "1FFE"},
    {"08000", "08010", "2"},
    {"", "", "FFFFFFFE"},
    {"", "8", "0"},
    {"0", "100000008", "0"},
    {"0", "00000000000000000008", "0"},
    {"0", "FFFFFFFFFFFFFFFF", "FFFFFFFD"},
    {"0", "10000000000000008", "FFFFFFFE"},
    {"1000", "2000", "3FE"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(OffsetTable, BranchOffsetTextTest, ::testing::ValuesIn(kOffsetTable));

TEST(ComputeBranchOffset, RoundsEveryRemainderHalfToEvenForOddAndEvenWords) {
    // d = 4k + r; r = 3 rounds to even: k - 2 for odd k, k - 1 for even k.
    struct Row {
        // k is the floor of d / 4, below zero too: -5 is 4 * -2 + 3, so k is even and the offset
        // is -3. With r of 0, 1 or 2 the offset is k - 2, so 8, 9 and 10 all give 0.
        std::int32_t d;
        std::int32_t offset;
    };
    // clang-format off
    const Row rows[] = {
        {7, -1},
        {8, 0},
        {9, 0},
        {10, 0},
        {11, 1},
        {15, 1},
        {19, 3},
        {-1, -3},
        {-5, -3},
        {-9, -5},
        {3, -1},
        {-2, -3},
        {-3, -3},
        {-4, -3},
        {-6, -4},
        {-7, -4},
        {23, 3},
        {27, 5},
    };
    // clang-format on
    for (const Row& row : rows) {
        EXPECT_EQ(ComputeBranchOffset(0x1000, 0x1000 + row.d), row.offset) << "d = " << row.d;
        // Only the difference counts.
        EXPECT_EQ(ComputeBranchOffset(-0x1000, -0x1000 + row.d), row.offset) << "d = " << row.d;
    }
}

TEST(ComputeBranchOffset, ExtremesNeedNoWrapAround) {
    // The difference, 4294967295, needs more than 32 bits; wrapped it would be -1 and give -3. It
    // is 4 * 1073741823 + 3 with k odd, hence k - 2.
    EXPECT_EQ(ComputeBranchOffset(INT32_MIN, INT32_MAX), 1073741821);
    EXPECT_EQ(ComputeBranchOffset(INT32_MAX, INT32_MIN), -1073741826);
}

struct ParseCase {
    std::string text;
    std::int32_t value;
};

class ParseHexAddressTest : public ::testing::TestWithParam<ParseCase> {};

// Reading stops at the first character that is no hex digit, so 12G34 gives 0x12. Lower case
// counts here, although FilterHexEntry drops it. A value that needs more than 64 bits gives 0 and
// not its low bits, as the twenty Fs show.
TEST_P(ParseHexAddressTest, ReadsTheLow32Bits) {
    EXPECT_EQ(ParseHexAddress(GetParam().text), GetParam().value) << GetParam().text;
}

// clang-format off
const ParseCase kAddresses[] = {
    {"FFFFFFFF", -1},
    {"80000000", INT32_MIN},
    {"7FFFFFFF", INT32_MAX},
    {"8000", 32768},
    {"FFFF", 65535},
    {"", 0},
    {"123456789", 0x23456789},
    {"abcdef", 0xABCDEF},
    {"12G34", 0x12},
    {"G12", 0},
    {"FFFFFFFFFFFFFFFF", -1},
    {"FEDCBA9876543210", 0x76543210},
    {"10000000000000000", 0},
    {"00000000000000000000000000000000000012345678", 0x12345678},
    {"FFFFFFFFFFFFFFFFFFFF", 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Addresses, ParseHexAddressTest, ::testing::ValuesIn(kAddresses));

TEST(ParseHexAddress, ThirtyThousandDigitsGiveZero) {
    // Both texts have 30000 digits, so length alone does not decide the result: leading zeros add
    // nothing, while the nines run past 64 bits.
    EXPECT_EQ(ParseHexAddress(std::string(30000, '9')), 0);
    EXPECT_EQ(ParseHexAddress(std::string(29992, '0') + "DEADBEEF"),
              static_cast<std::int32_t>(0xDEADBEEF));
}

TEST(FormatHex64, WritesAllSixteenDigitsWhenTheyCount) {
    EXPECT_EQ(FormatHex64(0), "0");
    // The argument is unsigned, so a set top bit gives sixteen digits and no minus sign.
    EXPECT_EQ(FormatHex64(0xFFFF800000001000u), "FFFF800000001000");
    EXPECT_EQ(FormatHex64(0x100000000u), "100000000");
    EXPECT_EQ(FormatHex64(0xABCu), "ABC");
}

TEST(FormatHex32, WritesTheTwosComplementPatternWithoutLeadingZeros) {
    EXPECT_EQ(FormatHex32(0), "0");
    // A negative number keeps to its 32-bit pattern: eight Fs, not the sixteen that sign extension
    // to 64 bits would give.
    EXPECT_EQ(FormatHex32(-1), "FFFFFFFF");
    EXPECT_EQ(FormatHex32(1073741821), "3FFFFFFD");
    EXPECT_EQ(FormatHex32(15), "F");
    EXPECT_EQ(FormatHex32(16), "10");
    EXPECT_EQ(FormatHex32(INT32_MIN), "80000000");
    EXPECT_EQ(FormatHex32(0x0ABCDEF0), "ABCDEF0");
}

}  // namespace
}  // namespace brantix
