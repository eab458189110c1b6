// decode: mnemonic, operands and destination from an opcode in any form.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "branch_offset.h"
#include "branch_opcode.h"
#include "brantix_cli.h"
#include "cli_test_support.h"

namespace brantix::cli {
namespace {

// ---- Decoding -----------------------------------------------------------

struct DecodeCase {
    // Hex text as a user would type it, with or without 0x. Leading zeros are allowed: 0x00001000
    // and 1000 name the same address.
    std::string origin;
    // Bare digits and separate bytes are in memory order, lowest byte first, while a single 0x
    // number or .inst gives the instruction word. So FE0300EA and 0xEA0003FE are the same
    // instruction, and swapping the forms without reversing the bytes changes the meaning.
    std::string opcode;
    // The destination is printed in upper-case hex without 0x or leading zeros, such as B 10 for a
    // branch from FFFFFFF0 that wraps past the end of the address space.
    std::string line;
};

// These rows pass no --isa, so they cover the default A32 reading only. Thumb and AArch64 opcodes
// are in the CheckTest table further down, whose rows carry the full argument list.
class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesMnemonicAndDestination) {
    const DecodeCase& c = GetParam();
    // The opcode is passed as one argument even when it contains blanks, commas or tabs. Opcodes
    // spread over several arguments are covered by the CheckTest rows, for example f001 and f919.
    const Outcome run = RunWith({"decode", c.origin, c.opcode});
    EXPECT_EQ(run.status, 0) << c.origin << " " << c.opcode << ": " << Shown(run);
    EXPECT_EQ(run.out, c.line + "\n") << c.origin << " " << c.opcode << ": " << Shown(run);
    EXPECT_EQ(run.err, "");
}

// For FE0300EA at 1000 the word is EA0003FE: its low 24 bits, 3FE, times 4 give FF8, and origin +
// 8 + FF8 is 2000. FEFFFFEA holds the offset -2, so -8 cancels the 8 and the branch lands on
// itself. The top four bits are the condition and the next lower byte bit 24 is the link: 9A is B
// with LS, printed BLS, and 9B is BL with LS, printed BLLS.
INSTANTIATE_TEST_SUITE_P(
    DecodeTable, DecodeTest,
    ::testing::Values(
        DecodeCase{"1000", "FE0300EA", "B 2000"}, DecodeCase{"1000", "fe0300ea", "B 2000"},
        DecodeCase{"0x1000", "FE0300EA", "B 2000"}, DecodeCase{"8000", "FEFFFFEA", "B 8000"},
        DecodeCase{"8000", "FCFFFFEA", "B 7FF8"}, DecodeCase{"1000", "FE0300EB", "BL 2000"},
        DecodeCase{"1000", "FE03000A", "BEQ 2000"}, DecodeCase{"1000", "FE03000B", "BLEQ 2000"},
        DecodeCase{"1000", "FE03009A", "BLS 2000"}, DecodeCase{"1000", "FE03009B", "BLLS 2000"},
        DecodeCase{"1000", "FE0300DA", "BLE 2000"}, DecodeCase{"1000", "FE0300FA", "BLX 2000"},
        // Cond 15 with the link bit: BLX with the halfword bit set.
        DecodeCase{"1000", "FE0300FB", "BLX 2002"},
        DecodeCase{"FFFFFFFC", "000080FB", "BLX FE000006"},
        DecodeCase{"0", "FFFF7FEA", "B 2000004"},
        // Addresses wrap at 32 bits.
        DecodeCase{"0", "000080EA", "B FE000008"}, DecodeCase{"FFFFFFF0", "060000EA", "B 10"},
        DecodeCase{"FFFFFFF8", "000000EA", "B 0"},
        // The opcode in every form the tool writes, and the origin with 0x.
        DecodeCase{"1000", "0xEA0003FE", "B 2000"}, DecodeCase{"1000", "0Xeb0003fe", "BL 2000"},
        DecodeCase{"1000", "FE 03 00 EA", "B 2000"}, DecodeCase{"1000", "fe 03\t00 fb", "BLX 2002"},
        DecodeCase{"1000", "0xFE, 0x03, 0x00, 0xEA", "B 2000"},
        DecodeCase{"1000", "0xFE, 0x03, 0x00, 0xEA,", "B 2000"},
        DecodeCase{"1000", "0xFE,0x03,0x00,0x0A", "BEQ 2000"},
        DecodeCase{"1000", ".inst 0xEA0003FE", "B 2000"},
        DecodeCase{"0x00001000", "FE0300EA", "B 2000"}));

struct NotBranchCase {
    std::string opcode;
    // The middle of the error line, between the prefix and the fixed ending. It shows the bytes in
    // memory order and then the word, both in upper case, so fe0300ec is expected as FE0300EC
    // (word 0xEC0003FE).
    std::string message;
};

class NotBranchTest : public ::testing::TestWithParam<NotBranchCase> {};

// Status 1, not 2, because the opcode was readable and only turned out to be something else. An
// opcode in no accepted form, such as the two-byte FEE7 under a64, exits with 2 and points to
// --help.
TEST_P(NotBranchTest, SaysItIsNoBranch) {
    const NotBranchCase& c = GetParam();
    // The origin plays no part in these results: whether a word is a branch depends on its bits
    // alone, so one fixed address serves the whole table.
    const Outcome run = RunWith({"decode", "1000", c.opcode});
    EXPECT_EQ(run.status, 1) << c.opcode << ": " << Shown(run);
    EXPECT_EQ(run.out, "") << c.opcode << ": " << Shown(run);
    EXPECT_EQ(run.err, std::string("brantix-cli: error: ") + c.message +
                           " is not a B, BL or BLX instruction\n")
        << Shown(run);
}

// A branch has 101 in bits 27 to 25 of the word. The rows sit around that pattern: E8 has 100
// there, EC has 110, and FE has 111 under condition 15, where a looser test might take it for BLX.
// E12FFF1E is BX LR, which does branch, but through a register, so it has no offset to turn into a
// destination.
INSTANTIATE_TEST_SUITE_P(NotBranchTable, NotBranchTest,
                         ::testing::Values(
                             // clang-format off
    // The bytes in memory order, whatever form they were given in.
    NotBranchCase{"00000000", "00000000 (word 0x00000000)"},
    NotBranchCase{"FE0300E0", "FE0300E0 (word 0xE00003FE)"},
    NotBranchCase{"FE0300E8", "FE0300E8 (word 0xE80003FE)"},
    NotBranchCase{"fe0300ec", "FE0300EC (word 0xEC0003FE)"},
    NotBranchCase{"FE0300FE", "FE0300FE (word 0xFE0003FE)"},
    NotBranchCase{"1EFF2FE1", "1EFF2FE1 (word 0xE12FFF1E)"},
    NotBranchCase{"0xE12FFF1E", "1EFF2FE1 (word 0xE12FFF1E)"}
                             // clang-format on
                             ));

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    IsaDecodeTable, CheckTest,
    ::testing::Values(
        CheckCase{{"--isa", "thumb", "decode", "8000000", "01F019F9"}, 0, "BL 8001236\n", ""},
        CheckCase{{"--isa", "thumb", "decode", "8000000", "03B3"}, 0, "CBZ R3 8000044\n", ""},
        CheckCase{{"--isa", "thumb", "decode", "1000", "fee7"}, 0, "B.N 1000\n", ""},
        CheckCase{{"--isa", "thumb", "decode", "1000", ".inst.n", "0xE7FE"}, 0, "B.N 1000\n", ""},
        CheckCase{{"--isa", "thumb", "decode", "1000", "0xF7FFFFFE"}, 0, "BL 1000\n", ""},
        CheckCase{{"--isa", "thumb", "decode", "1000", "FF F7 FE FF"}, 0, "BL 1000\n", ""},
        CheckCase{{"--isa", "thumb", "decode", "1000", "0xFE, 0xE7,"}, 0, "B.N 1000\n", ""},
        CheckCase{{"--isa", "thumb", "decode", "1000", "FFF7"}, 1, "", kError + "FFF7 starts a 32-bit Thumb instruction: give its 4 bytes\n"},
        CheckCase{{"--isa", "thumb", "decode", "1000", "0000"}, 1, "", kError + "0000 is not a Thumb branch\n"},
        CheckCase{{"--isa", "thumb", "decode", "1001", "FEE7"}, 1, "", kError + "origin 1001 is not a multiple of 2\n"},
        CheckCase{{"--isa", "thumb", "--arch", "armv4t", "decode", "0", "00F000B8"}, 1, "", kError + "00F000B8 is not a branch on armv4t\n"},
        CheckCase{{"--isa", "a64", "decode", "8000000", "05081837"}, 0, "TBNZ W5 #3 8000100\n", ""},
        CheckCase{{"--isa", "a64", "decode", "0", ".inst", "0xB6F80041"}, 0, "TBZ X1 #63 8\n", ""},
        CheckCase{{"--isa", "a64", "decode", "FFFFFFFFFFFFFFF0", "04000014"}, 0, "B 0\n", ""},
        CheckCase{{"--isa", "a64", "decode", "0", "00000000"}, 1, "", kError + "00000000 is not an AArch64 branch\n"},
        CheckCase{{"--isa", "a64", "decode", "2", "01000094"}, 1, "", kError + "origin 2 is not a multiple of 4\n"},
        CheckCase{{"--isa", "a64", "decode", "0", "FEE7"}, 2, "", kError + "OPCODE \"FEE7\" is not an opcode in a form of --format (00000094, 0x94000000, 00 00 00 94, 0x00, 0x00, 0x00, 0x94, .inst 0x94000000); see --help\n"},
        CheckCase{{"--arch", "armv4t", "decode", "1000", "FE0300FB"}, 1, "", kError + "BLX is not on armv4t\n"},
        // Bytes beyond the instruction's are counted, not taken for another argument.
        CheckCase{{"decode", "1000", "FE 03 00 EA 00"}, 2, "", kError + "OPCODE \"FE 03 00 EA 00\" has 5 bytes; an A32 instruction has 4; see --help\n"},
        CheckCase{{"--isa", "thumb", "decode", "1000", "FE E7 00"}, 2, "", kError + "OPCODE \"FE E7 00\" has 3 bytes; a Thumb instruction has 2 or 4; see --help\n"},
        CheckCase{{"--isa", "a64", "decode", "0", "00", "00", "00", "94", "00", "00"}, 2, "", kError + "OPCODE \"00 00 00 94 00 00\" has 6 bytes; an AArch64 instruction has 4; see --help\n"},
        // objdump's halfwords, first first: the two halfwords of one instruction.
        CheckCase{{"--isa", "thumb", "decode", "8000000", "f001 f919"}, 0, "BL 8001236\n", ""},
        CheckCase{{"--isa", "thumb", "decode", "8000000", "f001", "f919"}, 0, "BL 8001236\n", ""},
        CheckCase{{"--isa", "thumb", "decode", "1000", "F7FF FFFE"}, 0, "BL 1000\n", ""},
        CheckCase{{"--isa", "thumb", "decode", "1000", "e7fe e7fe"}, 2, "", kError + "OPCODE \"e7fe e7fe\" is two halfwords, as objdump writes a 32-bit instruction, but E7FE does not start one; see --help\n"},
        // Warnings first, then the error.
        CheckCase{{"--check", "--lenient", "decode", "G1000", "00000000"}, 1, "", "brantix-cli: warning: origin \"G1000\" is read as 1000\n" + kError + "00000000 (word 0x00000000) is not a B, BL or BLX instruction\n"}));
// clang-format on

}  // namespace
}  // namespace brantix::cli
