// Opcode text: each --format written, and read back by decode.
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

// ---- Formats ------------------------------------------------------------

struct FormatCase {
    std::vector<std::string> args;
    // Expected stdout without its final newline: the offset field, then the opcode, except in the
    // c form, where the offset trails as a comment.
    std::string line;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, WritesTheOpcodeInTheChosenForm) {
    const FormatCase& c = GetParam();
    const Outcome run = RunWith(c.args);
    EXPECT_EQ(run.status, 0) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.out, c.line + "\n") << Joined(c.args) << ": " << Shown(run);
}

// In ARM state PC is the origin plus 8 and the offset counts words: 1000 to 2000 gives (2000 -
// 1008) / 4 = 3FE, and 8000 to itself gives -2, shown in 32 bits as FFFFFFFE but cut to FFFFFE in
// the opcode. The BLX row is the furthest forward reach, 7FFFFF.
INSTANTIATE_TEST_SUITE_P(
    FormatTable, FormatTest,
    ::testing::Values(
        FormatCase{{"--format", "memory", "1000", "2000"}, "3FE FE0300EA"},
        FormatCase{{"--format", "word", "1000", "2000"}, "3FE 0xEA0003FE"},
        FormatCase{{"--format", "bytes", "1000", "2000"}, "3FE FE 03 00 EA"},
        FormatCase{{"--format", "c", "1000", "2000"}, "0xFE, 0x03, 0x00, 0xEA, // 3FE"},
        FormatCase{{"--format=word", "8000", "8000", "BL"}, "FFFFFFFE 0xEBFFFFFE"},
        FormatCase{{"--format=bytes", "0", "2000004", "BLX"}, "7FFFFF FF FF 7F FA"},
        FormatCase{{"--format=c", "1000", "1230", "BGT"}, "0x8A, 0x00, 0x00, 0xCA, // 8A"},
        // The last --format wins.
        FormatCase{{"--format=c", "--format", "word", "1000", "2000"}, "3FE 0xEA0003FE"}));

// Every ISA and format: what encode writes, decode reads back.
TEST(RoundTrip, EachFormatOfEachIsaDecodesToTheDestination) {
    // clang-format off
    const std::vector<std::vector<std::string>> branches = {
        {"arm", "1000", "2002", "BLX"},
        {"arm", "FFFFFFF0", "10", "BLNE"},
        {"thumb", "8000000", "8001236", "BL"},
        {"thumb", "F400048A", "F4000134", "BLX"},
        {"thumb", "68016578", "680168E0", "BNE.W"},
        {"thumb", "1000", "1000", "B.N"},
        {"thumb", "1000", "1102", "BEQ.N"},
        {"thumb", "8000000", "8000044", "CBZ", "R3"},
        {"a64", "8000000", "8000100", "TBNZ", "W5", "#3"},
        {"a64", "FFFFFFFFFFFFFFF0", "10", "B"},
        {"a64", "0", "FFFFFFFFFFF00000", "B.LE"},
        {"a64", "0", "FFFFC", "CBNZ", "X30"},
    };
    // clang-format on
    for (const std::vector<std::string>& branch : branches) {
        for (const std::string format : {"memory", "word", "bytes", "c", "asm"}) {
            // Without --opcode-only the offset would be printed as well, and the output could not
            // be handed to decode as it is.
            std::vector<std::string> args = {"--isa", branch[0], "--format", format,
                                             "--opcode-only"};
            // Skips the ISA in branch[0], already given as an option, and leaves origin,
            // destination, mnemonic and operands.
            args.insert(args.end(), branch.begin() + 1, branch.end());
            const Outcome encoded = RunWith(args);
            // Has to be an ASSERT: after a failed encode the output may be empty, and pop_back on
            // an empty string is undefined.
            ASSERT_EQ(encoded.status, 0) << Joined(args) << ": " << Shown(encoded);
            std::string opcode = encoded.out;
            // Drops the newline. The rest stays one argument, even with blanks in it, as in the
            // bytes form.
            opcode.pop_back();
            // Decode gets the origin and opcode but not the destination, so it must work that out
            // again.
            const Outcome decoded = RunWith({"--isa", branch[0], "decode", branch[1], opcode});
            std::string expected = branch[3];
            // Decode prints operands before the destination, so the TBNZ row expects "TBNZ W5 #3
            // 8000100".
            for (std::size_t i = 4; i < branch.size(); ++i) expected += " " + branch[i];
            EXPECT_EQ(decoded.out, expected + " " + branch[2] + "\n")
                << Joined(args) << " gave " << opcode << ", decoded as " << Shown(decoded);
        }
    }
}

}  // namespace
}  // namespace brantix::cli
