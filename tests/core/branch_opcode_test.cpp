/*
 * Checks how a hex offset and a position in the mnemonic list become the hex text of an ARM branch
 * instruction, lowest byte first. The offset supplies the first three bytes and the position the
 * fourth, so the order of the list is part of the encoding. A second form of the call also takes
 * the two addresses, which matter only for BLX, where they decide one bit of the last byte.
 */
#include "branch_opcode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brantix {
namespace {

// Positions 0 to 14 are plain branches in condition code order, 15 is BLX, and 16 to 30 repeat the
// conditions with link. BLS, BLT and BLE at 9, 11 and 13 branch on LS, LT and LE and are not forms
// of BL.
TEST(BuildMnemonicList, HoldsTheThirtyOneEntriesInListOrder) {
    const std::vector<std::string> expected = {
        "BEQ",  "BNE",  "BCS",  "BCC",  "BMI",  "BPL",  "BVS",  "BVC",  "BHI",  "BLS",  "BGE",
        "BLT",  "BGT",  "BLE",  "B",    "BLX",  "BLEQ", "BLNE", "BLCS", "BLCC", "BLMI", "BLPL",
        "BLVS", "BLVC", "BLHI", "BLLS", "BLGE", "BLLT", "BLGT", "BLLE", "BL"};
    EXPECT_EQ(BuildMnemonicList(), expected);
}

struct OpcodeCase {
    std::string offset;
    // With -1, FFFFFFFF stands where the single condition digit goes, so the text has fifteen
    // characters instead of eight.
    MnemonicIndex index;
    std::string opcode;
};

class BuildOpcodeTextTest : public ::testing::TestWithParam<OpcodeCase> {};

// 3FE with index 14 is padded to 0003FE, its byte pairs are reversed to FE0300, and EA follows for
// an unconditional branch.
TEST_P(BuildOpcodeTextTest, GivesTheBytesInMemoryOrder) {
    const OpcodeCase& c = GetParam();
    EXPECT_EQ(BuildOpcodeText(c.offset, c.index), c.opcode)
        << "offset " << c.offset << ", index " << c.index;
}

// clang-format off
const OpcodeCase kOpcodeTable[] = {
    {"FFFFFE", 14, "FEFFFFEA"},
    {"0", 16, "0000000B"},
    {"1234", 15, "341200FA"},
    {"FFFFFFFE", 1, "FEFFFF1A"},
    {"3FE", 14, "FE0300EA"},
    {"7", 12, "070000CA"},
    {"ABCDEF", 29, "EFCDABDB"},
    {"3FFFFFFD", 30, "FDFFFFEB"},
    {"", 14, "000000EA"},
    {"FFFFFE", -1, "FEFFFFFFFFFFFFA"},
    // Odd-length texts are padded before the pairs are swapped.
    {"12345", 0, "4523010A"},
    {"1", 30, "010000EB"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(OpcodeTable, BuildOpcodeTextTest, ::testing::ValuesIn(kOpcodeTable));

TEST(BuildOpcodeText, FourthByteFollowsTheIndexNotTheText) {
    // Condition digit, then A for a branch, B for a branch with link.
    const char* fourth[31] = {"0A", "1A", "2A", "3A", "4A", "5A", "6A", "7A", "8A", "9A", "AA",
                              "BA", "CA", "DA", "EA", "FA", "0B", "1B", "2B", "3B", "4B", "5B",
                              "6B", "7B", "8B", "9B", "AB", "BB", "CB", "DB", "EB"};
    // Up to 15 the index is the condition digit itself; from 16 on it is the index less 16, so 29
    // gives 13 and the byte DB.
    for (MnemonicIndex i = 0; i <= 30; ++i) {
        const std::string opcode = BuildOpcodeText("ABCDEF", i);
        // An ASSERT, because substr(6) below throws on a text shorter than six characters.
        ASSERT_EQ(opcode.size(), 8u) << "index " << i;
        EXPECT_EQ(opcode.substr(0, 6), "EFCDAB");
        EXPECT_EQ(opcode.substr(6), fourth[i]) << "index " << i;
    }
}

TEST(BuildOpcodeText, NegativeOffsetAndItsLowSixDigitsAgree) {
    // The instruction holds 24 offset bits, so the top FF of a negative 32-bit offset is only sign
    // extension and drops out.
    EXPECT_EQ(BuildOpcodeText("FFFFFFFE", 14), BuildOpcodeText("FFFFFE", 14));
}

TEST(BuildOpcodeText, LongTextKeepsOnlyItsLastSixCharacters) {
    const std::string text = std::string(30000, 'F') + "123456";
    EXPECT_EQ(BuildOpcodeText(text, 14), "563412EA");
}

struct AddressedCase {
    // Taken as given, not worked out from the addresses: the row with origin 101000 still encodes
    // 3FE.
    const char* offset;
    MnemonicIndex index;
    const char* origin;
    const char* destination;
    const char* opcode;
};

class AddressedOpcodeTest : public ::testing::TestWithParam<AddressedCase> {};

// The bit is set when the difference leaves 2 modulo 4. In hex, a BLX at 1000 with offset 3FE
// reaches 1000 + 8 + 3FE * 4 = 2000, and the H bit adds 2 to reach 2002.
TEST_P(AddressedOpcodeTest, SetsTheHBitOfABlxToAHalfword) {
    const AddressedCase& c = GetParam();
    EXPECT_EQ(BuildOpcodeText(c.offset, c.index, c.origin, c.destination), c.opcode)
        << c.origin << " to " << c.destination << ", index " << c.index;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(OpcodeTable, AddressedOpcodeTest, ::testing::Values(
    AddressedCase{"3FE",      15, "1000", "2002", "FE0300FB"},
    AddressedCase{"3FE",      15, "1000", "2000", "FE0300FA"},
    AddressedCase{"3FF",      15, "1000", "2006", "FF0300FB"},
    AddressedCase{"FFFFFFFD", 15, "2",    "0",    "FDFFFFFB"},
    AddressedCase{"3FE",      15, "1002", "2004", "FE0300FB"},
    // Odd differences round to a word; only a BLX has the bit.
    AddressedCase{"3FE",      15, "1000", "2001", "FE0300FA"},
    AddressedCase{"3FF",      15, "1000", "2003", "FF0300FA"},
    AddressedCase{"3FE",      14, "1000", "2002", "FE0300EA"},
    AddressedCase{"3FE",      30, "1000", "2002", "FE0300EB"},
    AddressedCase{"3FE",      -1, "1000", "2002", "FE0300FFFFFFFFA"},
    // Only the low 32 bits of an address count, as for the offset.
    AddressedCase{"3FE",      15, "101000", "FFFFFFFF00002002", "FE0300FB"},
    AddressedCase{"",         15, "",     "",     "000000FA"}));
// clang-format on

TEST(BuildOpcodeText, AddressesChangeOnlyTheLastDigitAndOnlyForBlx) {
    for (MnemonicIndex i = 0; i <= 30; ++i) {
        // The difference of 2 would set the H bit, so each index but 15 must match the call
        // without addresses.
        EXPECT_EQ(BuildOpcodeText("ABCDEF", i, "0", "2"),
                  i == 15 ? std::string("EFCDABFB") : BuildOpcodeText("ABCDEF", i))
            << "index " << i;
    }
}

}  // namespace
}  // namespace brantix
