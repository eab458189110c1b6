/*
 * Checks that ParseStrictAddress takes plain hex digits, with or without 0x or 0X in front, and
 * names the problem with anything else. One parameterised test runs over a table of texts, each
 * with its own digit limit. Leading zeros do not count towards that limit, so twenty digits ending
 * in FFFFFFFF pass a limit of 8. A limit of 32 still refuses seventeen significant digits, since
 * the value has to fit 64 bits.
 */
#include "address_text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace brantix {
namespace {

struct StrictCase {
    std::string text;
    std::size_t maxDigits;
    AddressProblem problem;
    std::uint64_t value;
    std::size_t at;      // checked for NotHexDigit
    std::size_t digits;  // checked for TooManyDigits
};

class StrictAddressTest : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictAddressTest, ReadsOnlyPlainHex) {
    const StrictCase& c = GetParam();
    const StrictAddress r = ParseStrictAddress(c.text, c.maxDigits);
    EXPECT_EQ(r.problem, c.problem) << '"' << c.text << '"';
    // The value is compared on failure too: the refused rows expect 0, so a partly read number
    // must not come back.
    EXPECT_EQ(r.value, c.value) << '"' << c.text << '"';
    // The offset counts from the start of the text, prefix included: in 0x0x10 the second x is at
    // 3.
    if (c.problem == AddressProblem::NotHexDigit) {
        EXPECT_EQ(r.at, c.at) << '"' << c.text << '"';
    }
    // The count leaves the prefix out: 0x100000000 has 9 digits, one over its limit of 8.
    if (c.problem == AddressProblem::TooManyDigits) {
        EXPECT_EQ(r.digits, c.digits) << '"' << c.text << '"';
    }
}

using P = AddressProblem;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    StrictAddressTable, StrictAddressTest,
    ::testing::Values(
        StrictCase{"1000", 8, P::None, 0x1000, 0, 0},
        StrictCase{"0x1000", 8, P::None, 0x1000, 0, 0},
        StrictCase{"0XabCD", 8, P::None, 0xABCD, 0, 0},
        StrictCase{"0", 8, P::None, 0, 0, 0},
        StrictCase{"0x0", 8, P::None, 0, 0, 0},
        StrictCase{"FFFFFFFF", 8, P::None, 0xFFFFFFFF, 0, 0},
        StrictCase{"000000000000FFFFFFFF", 8, P::None, 0xFFFFFFFF, 0, 0},
        StrictCase{"100000000", 8, P::TooManyDigits, 0, 0, 9},
        StrictCase{"0x100000000", 8, P::TooManyDigits, 0, 0, 9},
        StrictCase{"FFFFFFFFFFFFFFFF", 16, P::None, 0xFFFFFFFFFFFFFFFF, 0, 0},
        StrictCase{"0x0000FFFFFFFFFFFFFFFF", 16, P::None, 0xFFFFFFFFFFFFFFFF, 0, 0},
        StrictCase{"10000000000000000", 16, P::TooManyDigits, 0, 0, 17},
        StrictCase{"10000000000000000", 32, P::TooManyDigits, 0, 0, 17},
        StrictCase{"", 8, P::Empty, 0, 0, 0},
        StrictCase{"0x", 8, P::NoDigits, 0, 0, 0},
        StrictCase{"0X", 8, P::NoDigits, 0, 0, 0},
        StrictCase{"20G0", 8, P::NotHexDigit, 0, 2, 0},
        StrictCase{" 1000", 8, P::NotHexDigit, 0, 0, 0},
        StrictCase{"1000 ", 8, P::NotHexDigit, 0, 4, 0},
        StrictCase{"0x0x10", 8, P::NotHexDigit, 0, 3, 0},
        StrictCase{"x10", 8, P::NotHexDigit, 0, 0, 0},
        StrictCase{"-10", 8, P::NotHexDigit, 0, 0, 0},
        StrictCase{"+10", 8, P::NotHexDigit, 0, 0, 0},
        StrictCase{"10h", 8, P::NotHexDigit, 0, 2, 0},
        StrictCase{std::string("10\0", 3), 8, P::NotHexDigit, 0, 2, 0}));
// clang-format on

}  // namespace
}  // namespace brantix
