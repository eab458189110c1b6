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
    std::int32_t caretAfter;
    bool changed;
};

class FilterHexEntryTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterHexEntryTest, KeepsHexDigitsAndMovesCaretBack) {
    const FilterCase& c = GetParam();
    const HexEntryResult r = FilterHexEntry(c.before, c.caretBefore);
    EXPECT_EQ(r.text, c.after);
    EXPECT_EQ(r.caret, c.caretAfter);
    EXPECT_EQ(r.changed, c.changed);
}

INSTANTIATE_TEST_SUITE_P(
    EntryRule, FilterHexEntryTest,
    ::testing::Values(FilterCase{"12", 2, "12", 2, false}, FilterCase{"12G3", 3, "123", 2, true},
                      FilterCase{"X1Y2", 4, "12", 2, true},
                      FilterCase{"AB1ZCD", 4, "AB1CD", 3, true},
                      FilterCase{"0x1F", 4, "01F", 3, true}, FilterCase{"1 2", 3, "12", 2, true},
                      FilterCase{"ab", 2, "", 0, true}, FilterCase{"", 0, "", 0, false},
                      FilterCase{"1Z", 0, "1", -1, true},
                      // The caret moves back by the full count wherever the
                      // removed characters stood.
                      FilterCase{"ZZ1", 0, "1", -2, true},
                      FilterCase{"-+$#\x7f\x80\xff", 7, "", 0, true},
                      FilterCase{"AAFF00", 6, "AAFF00", 6, false}));

TEST(FilterHexEntry, IsIdempotent) {
    const HexEntryResult first = FilterHexEntry(
        "z0x12 gG\tFf\xe9"
        "E",
        14);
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

struct OffsetCase {
    std::string origin;
    std::string destination;
    std::string offset;
};

class BranchOffsetTextTest : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(BranchOffsetTextTest, GivesTheOffsetText) {
    const OffsetCase& c = GetParam();
    EXPECT_EQ(BranchOffsetText(c.origin, c.destination), c.offset)
        << "origin " << c.origin << ", destination " << c.destination;
}

INSTANTIATE_TEST_SUITE_P(
    OffsetTable, BranchOffsetTextTest,
    ::testing::Values(
        OffsetCase{"8000", "8000", "FFFFFFFE"}, OffsetCase{"8000", "8004", "FFFFFFFF"},
        OffsetCase{"8000", "8008", "0"}, OffsetCase{"8000", "800C", "1"},
        OffsetCase{"8000", "7FF8", "FFFFFFFC"}, OffsetCase{"8000", "7FFC", "FFFFFFFD"},
        OffsetCase{"100", "200", "3E"}, OffsetCase{"200", "100", "FFFFFFBE"},
        OffsetCase{"1000", "1003", "FFFFFFFF"}, OffsetCase{"1000", "1006", "FFFFFFFF"},
        OffsetCase{"1000", "1007", "FFFFFFFF"}, OffsetCase{"1000", "1009", "0"},
        OffsetCase{"1000", "100A", "0"}, OffsetCase{"1000", "100B", "1"},
        OffsetCase{"1000", "100F", "1"}, OffsetCase{"1000", "1013", "3"},
        OffsetCase{"1000", "0FFF", "FFFFFFFD"}, OffsetCase{"1000", "0FFB", "FFFFFFFD"},
        OffsetCase{"0", "2000004", "7FFFFF"}, OffsetCase{"0", "2000008", "800000"},
        OffsetCase{"2000000", "8", "FF800000"}, OffsetCase{"2000000", "4", "FF7FFFFF"},
        OffsetCase{"80000000", "7FFFFFFF", "3FFFFFFD"},
        OffsetCase{"7FFFFFFF", "80000000", "BFFFFFFE"}, OffsetCase{"FFFFFFF0", "10", "6"},
        OffsetCase{"7FFFFFF0", "80000010", "C0000006"}, OffsetCase{"0", "8000", "1FFE"},
        OffsetCase{"08000", "08010", "2"}, OffsetCase{"", "", "FFFFFFFE"}, OffsetCase{"", "8", "0"},
        OffsetCase{"0", "100000008", "0"}, OffsetCase{"0", "00000000000000000008", "0"},
        OffsetCase{"0", "FFFFFFFFFFFFFFFF", "FFFFFFFD"},
        OffsetCase{"0", "10000000000000008", "FFFFFFFE"}, OffsetCase{"1000", "2000", "3FE"}));

TEST(ComputeBranchOffset, RoundsEveryRemainderAsSpecifiedForOddAndEvenWords) {
    // d = 4k + r; r = 3 rounds to even: k - 2 for odd k, k - 1 for even k.
    struct Row {
        std::int32_t d;
        std::int32_t offset;
    };
    const Row rows[] = {{7, -1},  {8, 0},   {9, 0},   {10, 0},  {11, 1}, {15, 1},
                        {19, 3},  {-1, -3}, {-5, -3}, {-9, -5}, {3, -1}, {-2, -3},
                        {-3, -3}, {-4, -3}, {-6, -4}, {-7, -4}, {23, 3}, {27, 5}};
    for (const Row& row : rows) {
        EXPECT_EQ(ComputeBranchOffset(0x1000, 0x1000 + row.d), row.offset) << "d = " << row.d;
        // Only the difference counts.
        EXPECT_EQ(ComputeBranchOffset(-0x1000, -0x1000 + row.d), row.offset) << "d = " << row.d;
    }
}

TEST(ComputeBranchOffset, ExtremesNeedNoWrapAround) {
    EXPECT_EQ(ComputeBranchOffset(INT32_MIN, INT32_MAX), 1073741821);
    EXPECT_EQ(ComputeBranchOffset(INT32_MAX, INT32_MIN), -1073741826);
}

struct ParseCase {
    std::string text;
    std::int32_t value;
};

class ParseHexAddressTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseHexAddressTest, ReadsTheLow32Bits) {
    EXPECT_EQ(ParseHexAddress(GetParam().text), GetParam().value) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ParseHexAddressTest,
    ::testing::Values(ParseCase{"FFFFFFFF", -1}, ParseCase{"80000000", INT32_MIN},
                      ParseCase{"7FFFFFFF", INT32_MAX}, ParseCase{"8000", 32768},
                      ParseCase{"FFFF", 65535}, ParseCase{"", 0},
                      ParseCase{"123456789", 0x23456789}, ParseCase{"abcdef", 0xABCDEF},
                      ParseCase{"12G34", 0x12}, ParseCase{"G12", 0},
                      ParseCase{"FFFFFFFFFFFFFFFF", -1}, ParseCase{"FEDCBA9876543210", 0x76543210},
                      ParseCase{"10000000000000000", 0},
                      ParseCase{"00000000000000000000000000000000000012345678", 0x12345678},
                      ParseCase{"FFFFFFFFFFFFFFFFFFFF", 0}));

TEST(ParseHexAddress, ThirtyThousandDigitsGiveZero) {
    EXPECT_EQ(ParseHexAddress(std::string(30000, '9')), 0);
    EXPECT_EQ(ParseHexAddress(std::string(29992, '0') + "DEADBEEF"),
              static_cast<std::int32_t>(0xDEADBEEF));
}

TEST(FormatHex64, WritesAllSixteenDigitsWhenTheyCount) {
    EXPECT_EQ(FormatHex64(0), "0");
    EXPECT_EQ(FormatHex64(0xFFFF800000001000u), "FFFF800000001000");
    EXPECT_EQ(FormatHex64(0x100000000u), "100000000");
    EXPECT_EQ(FormatHex64(0xABCu), "ABC");
}

TEST(FormatHex32, WritesTheTwosComplementPatternWithoutLeadingZeros) {
    EXPECT_EQ(FormatHex32(0), "0");
    EXPECT_EQ(FormatHex32(-1), "FFFFFFFF");
    EXPECT_EQ(FormatHex32(1073741821), "3FFFFFFD");
    EXPECT_EQ(FormatHex32(15), "F");
    EXPECT_EQ(FormatHex32(16), "10");
    EXPECT_EQ(FormatHex32(INT32_MIN), "80000000");
    EXPECT_EQ(FormatHex32(0x0ABCDEF0), "ABCDEF0");
}

}  // namespace
}  // namespace brantix
