/*
 * Checks the reference calculation against literal offsets and opcodes, so that the values other
 * tests lean on do not rest on their own code. Each row feeds an address pair and a list entry to
 * both functions. The rows cover the rounding, empty, overlong and zero-padded addresses, and a
 * distance that crosses the sign.
 */
#include "window_reference.h"

#include <gtest/gtest.h>

namespace brantix::test {
namespace {

struct ReferenceCase {
    const char* origin;
    const char* destination;
    int index;
    const char* offset;
    const char* opcode;
};

class ReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

// 1000 to 2000 is 0x1000 = 4 * 1024 bytes, so the offset is 1024 - 2 = 3FE; its low byte comes
// first, FE 03 00, and entry 14 adds EA.
TEST_P(ReferenceTest, MatchesTheWorkedValues) {
    const ReferenceCase& c = GetParam();
    EXPECT_EQ(ReferenceOffsetText(c.origin, c.destination), c.offset)
        << c.origin << " to " << c.destination;
    EXPECT_EQ(ReferenceOpcodeText(true, c.index, c.origin, c.destination), c.opcode)
        << c.origin << " to " << c.destination << ", entry " << c.index;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Reference, ReferenceTest, ::testing::Values(
    ReferenceCase{"1000", "2000", 14, "3FE", "FE0300EA"},
    ReferenceCase{"1000", "2002", 15, "3FE", "FE0300FB"},   // BLX, H bit
    ReferenceCase{"1000", "2000", 15, "3FE", "FE0300FA"},
    ReferenceCase{"1000", "2000", 16, "3FE", "FE03000B"},   // BLEQ
    ReferenceCase{"1000", "2000", 30, "3FE", "FE0300EB"},   // BL
    ReferenceCase{"", "", 14, "FFFFFFFE", "FEFFFFEA"},
    ReferenceCase{"0", "3", 0, "FFFFFFFF", "FFFFFF0A"},     // r = 3, k = 0: up
    ReferenceCase{"0", "7", 0, "FFFFFFFF", "FFFFFF0A"},     // r = 3, k = 1: down
    ReferenceCase{"0", "B", 0, "1", "0100000A"},            // r = 3, k = 2: up
    ReferenceCase{"2000", "1000", 14, "FFFFFBFE", "FEFBFFEA"},
    ReferenceCase{"0", "123456789", 14, "8D159E0", "E059D1EA"},  // the last eight digits
    ReferenceCase{"0", "10000000000000000", 14, "FFFFFFFE", "FEFFFFEA"},  // 17 digits: 0
    ReferenceCase{"0", "0000000000000000001000", 14, "3FE", "FE0300EA"},
    ReferenceCase{"80000000", "7FFFFFFC", 14, "3FFFFFFD", "FDFFFFEA"}));
// clang-format on

TEST(ReferenceTest, NoOffsetShownGivesZeroBytes) {
    EXPECT_EQ(ReferenceOpcodeText(false, 14, "", ""), "000000EA");
    // Entry 17 is past 15, so its condition is 17 - 16 = 1 and the last digit is B.
    EXPECT_EQ(ReferenceOpcodeText(false, 17, "", ""), "0000001B");
}

}  // namespace
}  // namespace brantix::test
