#include "brantix_cli.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "branch_offset.h"
#include "branch_opcode.h"

namespace brantix::cli {
namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

Outcome RunWith(const std::vector<std::string>& args, const std::string& input = "") {
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const int status = RunCli(args, in, out, err);
    return {status, out.str(), err.str()};
}

std::string Joined(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args)
        text.append(text.empty() ? "'" : " '").append(arg).append("'");
    return text;
}

std::string Repeated(const std::string& line, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += line;
    return text;
}

// What the user sees, for failure messages.
std::string Shown(const Outcome& run) {
    return std::string("exit ") + std::to_string(run.status) + ", stdout \"" + run.out +
           "\", stderr \"" + run.err + "\"";
}

// ---- Encoding -----------------------------------------------------------

struct EncodeCase {
    std::vector<std::string> args;
    std::string line;  // stdout without its newline
};

class EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, PrintsOffsetAndOpcodeAsTheWindowShowsThem) {
    const EncodeCase& c = GetParam();
    const Outcome run = RunWith(c.args);
    EXPECT_EQ(run.status, 0) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.out, c.line + "\n") << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.err, "") << Joined(c.args) << ": " << Shown(run);
}

INSTANTIATE_TEST_SUITE_P(
    EncodeTable, EncodeTest,
    ::testing::Values(EncodeCase{{"1000", "2000"}, "3FE FE0300EA"},
                      EncodeCase{{"8000", "8000"}, "FFFFFFFE FEFFFFEA"},
                      EncodeCase{{"8000", "7FF8"}, "FFFFFFFC FCFFFFEA"},
                      EncodeCase{{"100", "200"}, "3E 3E0000EA"},
                      EncodeCase{{"0", "2000004"}, "7FFFFF FFFF7FEA"},
                      EncodeCase{{"0", "2000008"}, "800000 000080EA"},
                      EncodeCase{{"2000000", "4"}, "FF7FFFFF FFFF7FEA"},
                      EncodeCase{{"7FFFFFFF", "80000000"}, "BFFFFFFE FEFFFFEA"},
                      EncodeCase{{"7FFFFFF0", "80000010"}, "C0000006 060000EA"},
                      EncodeCase{{"FFFFFFF0", "10"}, "6 060000EA"},
                      // Misaligned differences are rounded half to even.
                      EncodeCase{{"1000", "1007"}, "FFFFFFFF FFFFFFEA"},
                      EncodeCase{{"1000", "100B"}, "1 010000EA"},
                      // Hex in either case, 0x or 0X before it, leading zeros free.
                      EncodeCase{{"abc0", "abd0"}, "2 020000EA"},
                      EncodeCase{{"0x1000", "0X2000"}, "3FE FE0300EA"},
                      EncodeCase{{"0", "00000000000000000008"}, "0 000000EA"},
                      EncodeCase{{"0x000000001000", "FFFFFFFF"}, "FFFFFBFD FDFBFFEA"},
                      // --lenient: typed as the field would take it, upper-cased and cleaned.
                      EncodeCase{{"--lenient", "10G00", "2 0 0 0"}, "3FE FE0300EA"},
                      EncodeCase{{"--lenient", "", "8"}, "0 000000EA"},
                      EncodeCase{{"--lenient", "zz", "8"}, "0 000000EA"},
                      EncodeCase{{"--lenient", "0", "100000008"}, "0 000000EA"},
                      EncodeCase{{"--lenient", "0", "00000000000000000008"}, "0 000000EA"},
                      EncodeCase{{"--lenient", "0", "10000000000000008"}, "FFFFFFFE FEFFFFEA"},
                      EncodeCase{{"--lenient", "1000", "20G0"}, "FFFFFC7E 7EFCFFEA"},
                      // The mnemonic, in any case; B when it is left out.
                      EncodeCase{{"1000", "2000", "B"}, "3FE FE0300EA"},
                      EncodeCase{{"1000", "2000", "BLX"}, "3FE FE0300FA"},
                      EncodeCase{{"1000", "2000", "blx"}, "3FE FE0300FA"},
                      // A Thumb function at a halfword: the H bit, bit 24, is set.
                      EncodeCase{{"1000", "2002", "BLX"}, "3FE FE0300FB"},
                      EncodeCase{{"1000", "2006", "blx"}, "3FF FF0300FB"},
                      EncodeCase{{"1000", "2000", "blEq"}, "3FE FE03000B"},
                      EncodeCase{{"1000", "2000", "BLS"}, "3FE FE03009A"},
                      EncodeCase{{"1000", "2000", "BLLS"}, "3FE FE03009B"},
                      EncodeCase{{"1000", "2000", "bl"}, "3FE FE0300EB"},
                      // Options may stand anywhere.
                      EncodeCase{{"1000", "--check", "2000", "BNE"}, "3FE FE03001A"}));

TEST(Encode, EveryListEntryGivesItsFourthByte) {
    // Condition digit, then A for a branch, B for a branch with link.
    const char* fourth[31] = {"0A", "1A", "2A", "3A", "4A", "5A", "6A", "7A", "8A", "9A", "AA",
                              "BA", "CA", "DA", "EA", "FA", "0B", "1B", "2B", "3B", "4B", "5B",
                              "6B", "7B", "8B", "9B", "AB", "BB", "CB", "DB", "EB"};
    const std::vector<std::string> list = BuildMnemonicList();
    ASSERT_EQ(list.size(), 31u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string lower = list[i];
        for (char& ch : lower) ch = static_cast<char>(ch - 'A' + 'a');
        for (const std::string& name : {list[i], lower}) {
            const Outcome run = RunWith({"1000", "2000", name});
            EXPECT_EQ(run.out, std::string("3FE FE0300") + fourth[i] + "\n")
                << name << ": " << Shown(run);
        }
    }
}

// ---- Formats ------------------------------------------------------------

struct FormatCase {
    std::vector<std::string> args;
    std::string line;
};

class FormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatTest, WritesTheOpcodeInTheChosenForm) {
    const FormatCase& c = GetParam();
    const Outcome run = RunWith(c.args);
    EXPECT_EQ(run.status, 0) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.out, c.line + "\n") << Joined(c.args) << ": " << Shown(run);
}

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

// ---- Usage errors -------------------------------------------------------

struct UsageCase {
    std::vector<std::string> args;
    std::string message;  // the whole stderr line after "brantix-cli: error: "
};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

const std::string kNotOpcode =
    " is not an opcode in a form of --format (FE0300EA, 0xEA0003FE, FE 03 00 EA, 0xFE, 0x03, "
    "0x00, 0xEA, .inst 0xEA0003FE)";

TEST_P(UsageTest, ExitsWithTwoAndOneLine) {
    const UsageCase& c = GetParam();
    const Outcome run = RunWith(c.args);
    EXPECT_EQ(run.status, 2) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.out, "") << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.err, std::string("brantix-cli: error: ") + c.message + "\n")
        << Joined(c.args) << ": " << Shown(run);
}

INSTANTIATE_TEST_SUITE_P(
    UsageTable, UsageTest,
    ::testing::Values(
        UsageCase{{}, "missing ORIGIN and DESTINATION; see --help"},
        UsageCase{{"1000"}, "missing DESTINATION"},
        UsageCase{{"1000", "2000", "B", "9"}, "too many arguments: \"9\""},
        UsageCase{{"--format", "hex", "1000", "2000"},
                  "unknown format \"hex\"; valid: memory word bytes c asm"},
        UsageCase{{"--format=", "1000", "2000"},
                  "unknown format \"\"; valid: memory word bytes c asm"},
        UsageCase{{"1000", "2000", "--format"},
                  "--format needs one of memory, word, bytes, c, asm"},
        UsageCase{{"--check=yes", "1000", "2000"}, "unknown option \"--check=yes\"; see --help"},
        UsageCase{{"--", "--check", "1000"},
                  "origin \"--check\" has \"-\" at column 1, which is not a hex digit (--lenient "
                  "drops it as the window does)"},
        UsageCase{{"--bogus", "1000", "2000"}, "unknown option \"--bogus\"; see --help"},
        UsageCase{{"1000", "2000", "-x"}, "unknown option \"-x\"; see --help"},
        UsageCase{{"-", "1000"}, "\"-\" (commands from standard input) takes no other arguments"},
        UsageCase{{"decode", "1000"}, "decode needs ORIGIN and OPCODE"},
        UsageCase{{"decode", "1000", "FE0300EA", "B"}, "too many arguments for decode: \"B\""},
        UsageCase{{"decode", "1000", "FE0300E"}, std::string("OPCODE \"FE0300E\"") + kNotOpcode},
        UsageCase{{"decode", "1000", "FE0300EAA"},
                  std::string("OPCODE \"FE0300EAA\"") + kNotOpcode},
        UsageCase{{"decode", "1000", "0xFE0300"}, std::string("OPCODE \"0xFE0300\"") + kNotOpcode},
        UsageCase{{"decode", "1000", "FE 03 00"}, std::string("OPCODE \"FE 03 00\"") + kNotOpcode},
        UsageCase{{"decode", "1000", "0xFE, 0x03, 0x00"},
                  std::string("OPCODE \"0xFE, 0x03, 0x00\"") + kNotOpcode},
        UsageCase{{"decode", "1000", "0xFE, 0x03, 0x00, 0xEA,,"},
                  std::string("OPCODE \"0xFE, 0x03, 0x00, 0xEA,,\"") + kNotOpcode},
        UsageCase{{"decode", "1000", ".inst", "FE0300EA"},
                  std::string("OPCODE \".inst FE0300EA\"") + kNotOpcode},
        UsageCase{{"decode", "1000", "FE 03 00 EA", "B"}, "too many arguments for decode: \"B\""}));

TEST(Usage, UnknownMnemonicListsTheThirtyOneValidOnes) {
    const std::string valid =
        "BEQ BNE BCS BCC BMI BPL BVS BVC BHI BLS BGE BLT BGT BLE B BLX "
        "BLEQ BLNE BLCS BLCC BLMI BLPL BLVS BLVC BLHI BLLS BLGE BLLT BLGT BLLE BL";
    for (const std::string name : {"BX", "BLLX", "BAL", "B ", "BEQQ", ""}) {
        const Outcome run = RunWith({"1000", "2000", name});
        EXPECT_EQ(run.status, 2) << name << ": " << Shown(run);
        EXPECT_EQ(run.out, "") << name << ": " << Shown(run);
        EXPECT_EQ(run.err, std::string("brantix-cli: error: unknown mnemonic \"") + name +
                               "\"; valid: " + valid + "\n")
            << Shown(run);
    }
}

TEST(Usage, VersionAndHelpGoToStdoutWithStatusZero) {
    const Outcome version = RunWith({"--version"});
    EXPECT_EQ(version.status, 0) << Shown(version);
    EXPECT_EQ(version.out, "brantix-cli 1.10.1.15\n") << Shown(version);
    EXPECT_EQ(version.err, "");
    // Asked for among other arguments, they still win.
    EXPECT_EQ(RunWith({"1000", "--version", "2000"}).out, "brantix-cli 1.10.1.15\n");

    for (const std::string flag : {"--help", "-h"}) {
        const Outcome help = RunWith({"1000", flag});
        EXPECT_EQ(help.status, 0) << Shown(help);
        EXPECT_EQ(help.err, "");
        EXPECT_TRUE(help.out.starts_with(
            "Usage: brantix-cli [OPTIONS] [--] ORIGIN DESTINATION [MNEMONIC [OPERANDS]]\n"))
            << Shown(help);
    }
}

TEST(Usage, HelpExamplesPrintWhatTheySay) {
    // Each "  $ brantix-cli ARGS" line is followed by the line it prints.
    std::istringstream help(RunWith({"--help"}).out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(help, line);) lines.push_back(line);
    int examples = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string prompt = "  $ brantix-cli ";
        if (!lines[i].starts_with(prompt)) continue;
        std::istringstream words(lines[i].substr(prompt.size()));
        std::vector<std::string> args;
        for (std::string word; words >> word;) args.push_back(word);
        const Outcome run = RunWith(args);
        EXPECT_EQ(run.out, lines[i + 1].substr(2) + "\n") << lines[i];
        ++examples;
    }
    EXPECT_GE(examples, 3) << "the help shows no examples";
}

// ---- Checks -------------------------------------------------------------

struct CheckCase {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

class CheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTest, WarnsOrFailsOnSuspiciousBranches) {
    const CheckCase& c = GetParam();
    const Outcome run = RunWith(c.args);
    EXPECT_EQ(run.status, c.status) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.out, c.out) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.err, c.err) << Joined(c.args) << ": " << Shown(run);
}

const std::string kReach =
    "does not fit in 24 signed bits: the opcode keeps its low 24 bits, so the branch lands at ";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    CheckTable, CheckTest,
    ::testing::Values(
        CheckCase{{"--check", "1000", "2000"}, 0, "3FE FE0300EA\n", ""},
        CheckCase{{"--check", "1000", "1003"}, 0, "FFFFFFFF FFFFFFEA\n", "brantix-cli: warning: destination 1003 is not a multiple of 4: the offset was rounded\n"},
        // Both off by the same amount: the distance is exact, nothing is rounded.
        CheckCase{{"--check", "1002", "2002"}, 0, "3FE FE0300EA\n", "brantix-cli: warning: origin 1002 is not a multiple of 4\nbrantix-cli: warning: destination 2002 is not a multiple of 4\n"},
        CheckCase{{"--check", "0", "2000004"}, 0, "7FFFFF FFFF7FEA\n", ""},
        CheckCase{{"--check", "0", "2000008"}, 0, "800000 000080EA\n", std::string("brantix-cli: warning: offset 800000 ") + kReach + "FE000008\n"},
        CheckCase{{"--check", "2000000", "8"}, 0, "FF800000 000080EA\n", ""},
        CheckCase{{"--check", "2000000", "4"}, 0, "FF7FFFFF FFFF7FEA\n", std::string("brantix-cli: warning: offset FF7FFFFF ") + kReach + "4000004\n"},
        // Across the ends of the address space the branch still lands right.
        CheckCase{{"--check", "7FFFFFF0", "80000010"}, 0, "C0000006 060000EA\n", ""},
        CheckCase{{"--check", "FFFFFFF0", "10"}, 0, "6 060000EA\n", ""},
        CheckCase{{"--check", "--lenient", "10O0", "2000"}, 0, "7BE BE0700EA\n", "brantix-cli: warning: origin \"10O0\" is read as 100\n"},
        CheckCase{{"--check", "--lenient", "0x1000", "0000002000"}, 0, "3FE FE0300EA\n", ""},
        CheckCase{{"--check", "--lenient", "0", "100000008"}, 0, "0 000000EA\n", "brantix-cli: warning: destination \"100000008\" is read as 8\n"},
        CheckCase{{"--check", "--lenient", "0", "10000000000000008"}, 0, "FFFFFFFE FEFFFFEA\n", "brantix-cli: warning: destination \"10000000000000008\" is read as 0\n"},
        CheckCase{{"--strict", "--lenient", "10O0", "2000"}, 1, "", "brantix-cli: error: origin \"10O0\" is read as 100\n"},
        // decode: its ORIGIN is checked.
        CheckCase{{"--check", "decode", "1002", "FE0300EA"}, 0, "B 2002\n", "brantix-cli: warning: origin 1002 is not a multiple of 4\n"},
        CheckCase{{"--strict", "decode", "1002", "FE0300EA"}, 1, "", "brantix-cli: error: origin 1002 is not a multiple of 4\n"},
        CheckCase{{"--strict", "--lenient", "decode", "G1000", "FE0300EA"}, 1, "", "brantix-cli: error: origin \"G1000\" is read as 1000\n"},
        CheckCase{{"--check", "--lenient", "decode", "G1000", "FE0300EA"}, 0, "B 2000\n", "brantix-cli: warning: origin \"G1000\" is read as 1000\n"},
        CheckCase{{"--strict", "decode", "1000", "FE0300EA"}, 0, "B 2000\n", ""},
        // Without --check nothing is said.
        CheckCase{{"1000", "1003"}, 0, "FFFFFFFF FFFFFFEA\n", ""},
        CheckCase{{"0", "2000008"}, 0, "800000 000080EA\n", ""},
        // --strict: the same findings are errors, and no result is printed.
        CheckCase{{"--strict", "1000", "1003"}, 1, "", "brantix-cli: error: destination 1003 is not a multiple of 4: the offset was rounded\n"},
        CheckCase{{"--check", "--strict", "0", "2000008", "BL"}, 1, "", std::string("brantix-cli: error: offset 800000 ") + kReach + "FE000008\n"},
        CheckCase{{"--strict", "1000", "2000", "BL"}, 0, "3FE FE0300EB\n", ""}));
// clang-format on

// ---- Thumb and AArch64 --------------------------------------------------

const std::string kError = "brantix-cli: error: ";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    IsaTable, CheckTest,
    ::testing::Values(
        // Cases an assembler engine in wide use gets wrong.
        CheckCase{{"--isa", "thumb", "805A660", "8062CEC", "B.W"}, 0, "4344 08F044BB\n", ""},
        CheckCase{{"--isa", "thumb", "F400048A", "F4000134", "BLX"}, 0, "FFFFFF2A FFF754EE\n", ""},
        CheckCase{{"--isa", "thumb", "68016578", "680168E0", "BNE.W"}, 0, "1B2 40F0B281\n", ""},
        CheckCase{{"--isa", "thumb", "8", "0", "BL"}, 0, "FFFFFFFA FFF7FAFF\n", ""},
        CheckCase{{"--isa=THUMB", "8000000", "8001236", "bl"}, 0, "919 01F019F9\n", ""},
        // B and B<c> take the shortest encoding that reaches.
        CheckCase{{"--isa", "thumb", "1000", "1000"}, 0, "FFFFFFFE FEE7\n", ""},
        CheckCase{{"--isa", "thumb", "1000", "1804", "B"}, 0, "400 00F000BC\n", ""},
        CheckCase{{"--isa", "thumb", "1000", "1104", "bne"}, 0, "80 40F08080\n", ""},
        CheckCase{{"--isa", "thumb", "1000", "1082", "cbz", "r3"}, 0, "3F FBB3\n", ""},
        // An odd destination is a Thumb pointer: read as the even address.
        CheckCase{{"--isa", "thumb", "1000", "1003"}, 0, "FFFFFFFF FFE7\n", ""},
        CheckCase{{"--isa", "thumb", "--check", "0", "101", "BL"}, 0, "7E 00F07EF8\n", "brantix-cli: warning: destination 101 is odd: read as 100, the address a Thumb function pointer names\n"},
        CheckCase{{"--isa", "thumb", "--strict", "0", "101", "BL"}, 1, "", kError + "destination 101 is odd: read as 100, the address a Thumb function pointer names\n"},
        // Reach, alignment, registers and cores are errors, with no bytes.
        CheckCase{{"--isa", "thumb", "0", "1000002", "BL"}, 0, "7FFFFF FFF3FFD7\n", ""},
        CheckCase{{"--isa", "thumb", "0", "1000004", "BL"}, 1, "", kError + "BL reaches -16777216..+16777214 bytes from PC; the destination is +16777216\n"},
        CheckCase{{"--isa", "thumb", "1000", "1084", "cbnz", "r7"}, 1, "", kError + "CBNZ reaches +0..+126 bytes from PC; the destination is +128\n"},
        CheckCase{{"--isa", "thumb", "1000", "1002", "BLX"}, 1, "", kError + "destination 1002 is not a multiple of 4\n"},
        CheckCase{{"--isa", "thumb", "1001", "2000", "BL"}, 1, "", kError + "origin 1001 is not a multiple of 2\n"},
        CheckCase{{"--isa", "thumb", "1000", "1000", "CBZ", "R8"}, 2, "", kError + "register R8 is out of range: CBZ takes R0-R7\n"},
        CheckCase{{"--isa", "thumb", "1000", "2000", "tbz", "r1", "#1"}, 2, "", kError + "unknown mnemonic \"tbz\" for thumb\n"},
        // The core's messages quote what was typed: escaped, as the CLI's own.
        CheckCase{{"--isa", "thumb", "0", "0", "B\tQ"}, 2, "", kError + "unknown mnemonic \"B\\tQ\" for thumb\n"},
        CheckCase{{"--isa", "thumb", "--arch", "armv4t", "0", "400002", "BL"}, 0, "1FFFFF FFF3FFFF\n", ""},
        CheckCase{{"--isa", "thumb", "--arch=armv4t", "0", "400004", "BL"}, 1, "", kError + "BL on armv4t reaches -4194304..+4194302 bytes from PC; the destination is +4194304\n"},
        CheckCase{{"--isa", "thumb", "--arch", "armv5", "0", "8", "CBZ", "R0"}, 1, "", kError + "CBZ is not on armv5\n"},
        CheckCase{{"--isa", "thumb", "--arch", "armv4t", "0", "8", "BLX"}, 1, "", kError + "BLX is not on armv4t\n"},
        CheckCase{{"--arch", "armv4t", "0", "100", "blx"}, 1, "", kError + "BLX is not on armv4t\n"},
        CheckCase{{"--arch", "armv8", "1000", "2000"}, 0, "3FE FE0300EA\n", ""},
        CheckCase{{"--isa", "thumb", "123456789", "0", "BL"}, 2, "", kError + "origin \"123456789\" has 9 significant hex digits; an address has at most 8\n"},
        // AArch64: 64-bit addresses, operands with or without commas and #.
        CheckCase{{"--isa", "a64", "8000000", "8000100", "tbnz", "w5,", "#3"}, 0, "40 05081837\n", ""},
        CheckCase{{"--isa", "a64", "8000000", "8000100", "TBNZ", "W5", "3"}, 0, "40 05081837\n", ""},
        CheckCase{{"--isa", "a64", "0", "8", "tbz", "x1,#63"}, 0, "2 4100F8B6\n", ""},
        CheckCase{{"--isa", "a64", "0", "8", "tbz", "w1", "#32"}, 2, "", kError + "bit #32 is out of range: TBZ W takes #0-#31\n"},
        CheckCase{{"--isa", "a64", "0", "4", "cbnz", "wzr"}, 0, "1 3F000035\n", ""},
        CheckCase{{"--isa", "a64", "FFFFFFFF00000000", "FFFFFFFF00000010", "B.NE"}, 0, "4 81000054\n", ""},
        CheckCase{{"--isa", "a64", "0", "7FFFFFC", "BL"}, 0, "1FFFFFF FFFFFF95\n", ""},
        CheckCase{{"--isa", "a64", "0", "8000000", "BL"}, 1, "", kError + "BL reaches -134217728..+134217724 bytes from PC; the destination is +134217728\n"},
        CheckCase{{"--isa", "a64", "0", "8000", "TBZ", "W0", "0"}, 1, "", kError + "TBZ reaches -32768..+32764 bytes from PC; the destination is +32768\n"},
        CheckCase{{"--isa", "a64", "0", "2", "B"}, 1, "", kError + "destination 2 is not a multiple of 4\n"},
        CheckCase{{"--isa", "a64", "0", "10000000000000000"}, 2, "", kError + "destination \"10000000000000000\" has 17 significant hex digits; an address has at most 16\n"},
        CheckCase{{"--isa", "a64", "--check", "--lenient", "0", "10_00", "B"}, 0, "400 00040014\n", "brantix-cli: warning: destination \"10_00\" is read as 1000\n"},
        CheckCase{{"--isa", "a64", "--lenient", "0", "0x00000000000000000000000000001000", "B"}, 0, "400 00040014\n", ""},
        CheckCase{{"--isa", "a64", "1000", "2000", "blx"}, 2, "", kError + "unknown mnemonic \"blx\" for a64\n"},
        CheckCase{{"--isa", "a64", "--arch", "armv7", "0", "0"}, 2, "", kError + "a64 code is not on armv7\n"},
        CheckCase{{"--isa", "mips", "0", "0"}, 2, "", kError + "unknown instruction set \"mips\"; valid: arm thumb a64\n"},
        CheckCase{{"--arch", "armv6", "0", "0"}, 2, "", kError + "unknown architecture \"armv6\"; valid: armv4t armv5 armv7 armv8\n"},
        CheckCase{{"0", "0", "--isa"}, 2, "", kError + "--isa needs one of arm, thumb, a64\n"},
        // Formats: Thumb's word is its halfwords, first first, as .inst.w takes it.
        CheckCase{{"--isa", "thumb", "--format", "word", "8", "0", "BL"}, 0, "FFFFFFFA 0xF7FFFFFA\n", ""},
        CheckCase{{"--isa", "thumb", "--format", "word", "1000", "1000"}, 0, "FFFFFFFE 0xE7FE\n", ""},
        CheckCase{{"--isa", "thumb", "--format", "bytes", "1000", "1004", "BL"}, 0, "0 00 F0 00 F8\n", ""},
        CheckCase{{"--isa", "thumb", "--format", "c", "1000", "1000"}, 0, "0xFE, 0xE7, // FFFFFFFE\n", ""},
        CheckCase{{"--isa", "thumb", "--format", "asm", "1000", "1000"}, 0, ".inst.n 0xE7FE // FFFFFFFE\n", ""},
        CheckCase{{"--isa", "thumb", "--format", "asm", "--opcode-only", "1000", "1004", "BL"}, 0, ".inst.w 0xF000F800\n", ""},
        CheckCase{{"--isa", "a64", "--format", "asm", "0", "4", "BL"}, 0, ".inst 0x94000001 // 1\n", ""},
        CheckCase{{"--isa", "a64", "--format", "word", "--opcode-only", "0", "4", "BL"}, 0, "0x94000001\n", ""},
        // decode, in each ISA and from each form the tool writes.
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
        CheckCase{{"--isa", "a64", "decode", "0", "FEE7"}, 2, "", kError + "OPCODE \"FEE7\" is not an opcode in a form of --format (00000094, 0x94000000, 00 00 00 94, 0x00, 0x00, 0x00, 0x94, .inst 0x94000000)\n"},
        CheckCase{{"--arch", "armv4t", "decode", "1000", "FE0300FB"}, 1, "", kError + "BLX is not on armv4t\n"}));
// clang-format on

TEST(Batch, IsaAppliesToEveryLine) {
    const std::string thumb =
        "8000000 8001236 BL\n"
        "8000000 8000044 cbz r3 ; hook\n"
        "decode 8000000 03B3\n"
        "0 1000004 BL\n"
        "\n"
        "8 0 BL\n";
    const Outcome run = RunWith({"--isa", "thumb", "-"}, thumb);
    EXPECT_EQ(run.status, 1) << Shown(run);
    EXPECT_EQ(run.out, "919 01F019F9\n20 03B3\nCBZ R3 8000044\nerror\n\nFFFFFFFA FFF7FAFF\n");
    EXPECT_EQ(run.err, kError +
                           "line 4: BL reaches -16777216..+16777214 bytes from PC; the "
                           "destination is +16777216\n");

    // In AArch64 a # before a digit after a word is a bit number; elsewhere
    // a comment.
    const Outcome a64 = RunWith({"--isa", "a64", "--format", "asm", "-"},
                                "8000000 8000100 tbnz w5, #3 # hook\n#1 note\ndecode 0 05081837\n");
    EXPECT_EQ(a64.status, 0) << Shown(a64);
    EXPECT_EQ(a64.out, ".inst 0x37180805 // 40\n\nTBNZ W5 #3 100\n") << Shown(a64);
}

// ---- Decoding -----------------------------------------------------------

struct DecodeCase {
    std::string origin;
    std::string opcode;
    std::string line;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesMnemonicAndDestination) {
    const DecodeCase& c = GetParam();
    const Outcome run = RunWith({"decode", c.origin, c.opcode});
    EXPECT_EQ(run.status, 0) << c.origin << " " << c.opcode << ": " << Shown(run);
    EXPECT_EQ(run.out, c.line + "\n") << c.origin << " " << c.opcode << ": " << Shown(run);
    EXPECT_EQ(run.err, "");
}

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
    std::string message;
};

class NotBranchTest : public ::testing::TestWithParam<NotBranchCase> {};

TEST_P(NotBranchTest, SaysItIsNoBranch) {
    const NotBranchCase& c = GetParam();
    const Outcome run = RunWith({"decode", "1000", c.opcode});
    EXPECT_EQ(run.status, 1) << c.opcode << ": " << Shown(run);
    EXPECT_EQ(run.out, "") << c.opcode << ": " << Shown(run);
    EXPECT_EQ(run.err, std::string("brantix-cli: error: ") + c.message +
                           " is not a B, BL or BLX instruction\n")
        << Shown(run);
}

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

// ---- Batch --------------------------------------------------------------

const std::string kValid =
    "valid: BEQ BNE BCS BCC BMI BPL BVS BVC BHI BLS BGE BLT BGT BLE B BLX BLEQ BLNE BLCS BLCC "
    "BLMI BLPL BLVS BLVC BLHI BLLS BLGE BLLT BLGT BLLE BL";

TEST(Batch, EveryInputLineGetsItsOutputLineInPlace) {
    const std::string input =
        "1000 2000\n"
        "1000 2000 bl\n"
        "   \n"
        "decode 1000 FE0300EA\n"
        "1000 2000 BX\n"
        "1000\n"
        "decode 1000 00000000\n"
        "\t0 8000\r\n"
        "1000 2000 BLX";  // no newline at the end
    const Outcome run = RunWith({"-"}, input);
    EXPECT_EQ(run.status, 1) << Shown(run);
    EXPECT_EQ(run.out,
              "3FE FE0300EA\n"
              "3FE FE0300EB\n"
              "\n"
              "B 2000\n"
              "error\n"
              "error\n"
              "error\n"
              "1FFE FE1F00EA\n"
              "3FE FE0300FA\n")
        << Shown(run);
    EXPECT_EQ(run.err,
              "brantix-cli: error: line 5: unknown mnemonic \"BX\"; " + kValid +
                  "\n"
                  "brantix-cli: error: line 6: missing DESTINATION\n"
                  "brantix-cli: error: line 7: 00000000 (word 0x00000000) is not a B, BL or "
                  "BLX instruction\n")
        << Shown(run);
}

struct BatchCase {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string out;
    std::string err;
};

class BatchTest : public ::testing::TestWithParam<BatchCase> {};

TEST_P(BatchTest, AnswersLineByLine) {
    const BatchCase& c = GetParam();
    const Outcome run = RunWith(c.args, c.input);
    EXPECT_EQ(run.status, c.status) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.out, c.out) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.err, c.err) << Joined(c.args) << ": " << Shown(run);
}

const std::string kBom = "\xEF\xBB\xBF";
const std::string kLong(kMaxLineBytes - 11, 'x');  // with "1000 2000 #" exactly the limit

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    BatchTable, BatchTest,
    ::testing::Values(
        // Lockstep: one line out for every line in, a failed one says "error".
        BatchCase{{"-"}, "", 0, "", ""},
        BatchCase{{"-"}, "\n\n", 0, "\n\n", ""},
        BatchCase{{"-"}, "1000 2000\n\n1000 2000 BX\n1000 2000 BL\nfoo\n1000 2004\n", 1, "3FE FE0300EA\n\nerror\n3FE FE0300EB\nerror\n3FF FF0300EA\n", "brantix-cli: error: line 3: unknown mnemonic \"BX\"; " + kValid + "\nbrantix-cli: error: line 5: missing DESTINATION\n"},
        BatchCase{{"-"}, "1000 2000\nDECODE 1000 FE0300FB\n", 0, "3FE FE0300EA\nBLX 2002\n", ""},
        BatchCase{{"-"}, "1000 2000 B 9\ndecode 1000\n", 1, "error\nerror\n", "brantix-cli: error: line 1: too many arguments: \"9\"\nbrantix-cli: error: line 2: decode needs ORIGIN and OPCODE\n"},
        BatchCase{{"--format", "c", "-"}, "1000 2000\n0 8 BL\n", 0, "0xFE, 0x03, 0x00, 0xEA, // 3FE\n0x00, 0x00, 0x00, 0xEB, // 0\n", ""},
        BatchCase{{"--check", "-"}, "1000 2000\n1000 1003\n", 0, "3FE FE0300EA\nFFFFFFFF FFFFFFEA\n", "brantix-cli: warning: line 2: destination 1003 is not a multiple of 4: the offset was rounded\n"},
        BatchCase{{"-", "--strict"}, "1000 1003\n1000 2000\n", 1, "error\n3FE FE0300EA\n", "brantix-cli: error: line 1: destination 1003 is not a multiple of 4: the offset was rounded\n"},
        // Comments: #, ; and // on a line of their own or after a command.
        BatchCase{{"-"}, "; note\n// note\n# patch list for hook\n", 0, "\n\n\n", ""},
        BatchCase{{"-"}, "1000 2000 BL # hook\n1000 2000; x\n  1000 2000//x y z\n#1000 2000\n", 0, "3FE FE0300EB\n3FE FE0300EA\n3FE FE0300EA\n\n", ""},
        // The tool's own output read back by decode, comment and all.
        BatchCase{{"-"}, "decode 1000 0xFE, 0x03, 0x00, 0xEA, // 3FE\ndecode 1000 .inst 0xEB0003FE // 3FE\ndecode 1000 FE 03 00 0A\n", 0, "B 2000\nBL 2000\nBEQ 2000\n", ""},
        // A byte order mark before the first line only; CR LF line ends.
        BatchCase{{"-"}, kBom + "1000 2000\r\n1000 2000 BL\r\n", 0, "3FE FE0300EA\n3FE FE0300EB\n", ""},
        BatchCase{{"-"}, kBom, 0, "", ""},
        BatchCase{{"-"}, kBom + "\r", 1, "error\n", "brantix-cli: error: line 1: the line has the byte (\\r) at column 1: only printable ASCII, blanks and tabs are read\n"},
        BatchCase{{"-"}, "1000 2000\n1000 2000\r", 1, "3FE FE0300EA\nerror\n", "brantix-cli: error: line 2: the line has the byte (\\r) at column 10: only printable ASCII, blanks and tabs are read\n"},
        BatchCase{{"-"}, "1000 2000\n" + kBom + "1000 2000\n", 1, "3FE FE0300EA\nerror\n", "brantix-cli: error: line 2: the line has the byte (\\xEF) at column 1: only printable ASCII, blanks and tabs are read\n"},
        // Bytes that are not read: each an error for its line, named with its column.
        BatchCase{{"-"}, "1000 2000\xC2\xA0" "BL\n1000 2000\n", 1, "error\n3FE FE0300EA\n", "brantix-cli: error: line 1: the line has a no-break space (\\xC2\\xA0) at column 10: only printable ASCII, blanks and tabs are read; type a plain blank\n"},
        BatchCase{{"-"}, std::string("1000 20\0" "00\n", 11), 1, "error\n", "brantix-cli: error: line 1: the line has the byte (\\x00) at column 8: only printable ASCII, blanks and tabs are read\n"},
        BatchCase{{"-"}, "1000 2000\rBL\n", 1, "error\n", "brantix-cli: error: line 1: the line has the byte (\\r) at column 10: only printable ASCII, blanks and tabs are read\n"},
        BatchCase{{"-"}, "1000 2000\n\x1A\n1000 2000 BL\n", 1, "3FE FE0300EA\nerror\n3FE FE0300EB\n", "brantix-cli: error: line 2: the line has the byte (\\x1A) at column 1: only printable ASCII, blanks and tabs are read\n"},
        BatchCase{{"-"}, "1000 2000\v\n", 1, "error\n", "brantix-cli: error: line 1: the line has the byte (\\x0B) at column 10: only printable ASCII, blanks and tabs are read\n"},
        // Strict addresses: an error for the line, exit 1 in a batch.
        BatchCase{{"-"}, "1000 20G0\n0x 8\n1000 2000\n", 1, "error\nerror\n3FE FE0300EA\n", "brantix-cli: error: line 1: destination \"20G0\" has \"G\" at column 3, which is not a hex digit (--lenient drops it as the window does)\nbrantix-cli: error: line 2: origin \"0x\" has no hex digits after 0x\n"},
        BatchCase{{"--lenient", "-"}, "1000 20G0\n", 0, "FFFFFC7E 7EFCFFEA\n", ""},
        // Lines up to the limit are read; a longer one is an error alone.
        BatchCase{{"-"}, "1000 2000 #" + kLong + "\n1000 2000 BL\n", 0, "3FE FE0300EA\n3FE FE0300EB\n", ""},
        BatchCase{{"-"}, "1000 2000 #" + kLong + "\r\n", 0, "3FE FE0300EA\n", ""},
        BatchCase{{"-"}, "1000 2000 #" + kLong + "x\n1000 2000 BL\n", 1, "error\n3FE FE0300EB\n", "brantix-cli: error: line 1: the line is longer than 65536 bytes\n"},
        BatchCase{{"-"}, "1000 2000\n" + std::string(3 * kMaxLineBytes, '1'), 1, "3FE FE0300EA\nerror\n", "brantix-cli: error: line 2: the line is longer than 65536 bytes\n"}));
// clang-format on

// An input that hands out one line per read and records, at each read,
// what the output had been given by then: the answers the program flushed
// before it waited.
class LineAtATimeInput : public std::streambuf {
   public:
    LineAtATimeInput(std::vector<std::string> lines, const std::string& flushed)
        : lines_(std::move(lines)), flushed_(flushed) {}
    std::vector<std::string> seenAtRead;

   protected:
    int_type underflow() override {
        if (gptr() != egptr()) return traits_type::to_int_type(*gptr());
        seenAtRead.push_back(flushed_);
        if (next_ == lines_.size()) return traits_type::eof();
        std::string& line = lines_[next_++];
        setg(line.data(), line.data(), line.data() + line.size());
        return traits_type::to_int_type(*gptr());
    }

   private:
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    const std::string& flushed_;
};

// An output that keeps what it is given in a buffer until it is flushed,
// as a pipe's stdout does, and counts the flushes.
class BufferedOutput : public std::streambuf {
   public:
    BufferedOutput() { setp(buffer_, buffer_ + sizeof buffer_); }
    std::string flushed;
    int flushes = 0;

   protected:
    int sync() override {
        flushed.append(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer_, buffer_ + sizeof buffer_);
        ++flushes;
        return 0;
    }
    int_type overflow(int_type c) override {
        flushed.append(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer_, buffer_ + sizeof buffer_);
        if (!traits_type::eq_int_type(c, traits_type::eof())) sputc(traits_type::to_char_type(c));
        return traits_type::not_eof(c);
    }

   private:
    char buffer_[4096];
};

TEST(Batch, EachAnswerIsFlushedBeforeTheNextLineIsAwaited) {
    BufferedOutput output;
    LineAtATimeInput input({"1000 2000\n", "foo\n", "\n", "decode 1000 FE0300EA\n"},
                           output.flushed);
    std::istream in(&input);
    std::ostream out(&output);
    std::ostringstream err;
    const std::vector<std::string> args = {"-"};
    EXPECT_EQ(RunCli(args, in, out, err), 1);
    const std::vector<std::string> expected = {"", "3FE FE0300EA\n", "3FE FE0300EA\nerror\n",
                                               "3FE FE0300EA\nerror\n\n",
                                               "3FE FE0300EA\nerror\n\nB 2000\n"};
    EXPECT_EQ(input.seenAtRead, expected);
}

TEST(Batch, InputAlreadyAtHandIsNotFlushedLineByLine) {
    std::istringstream in(Repeated("1000 2000\n", 10000));
    BufferedOutput output;
    std::ostream out(&output);
    std::ostringstream err;
    const std::vector<std::string> args = {"-"};
    EXPECT_EQ(RunCli(args, in, out, err), 0);
    EXPECT_EQ(output.flushed.size(), 10000u * 13u);
    EXPECT_LE(output.flushes, 2);
}

// ---- Output errors ------------------------------------------------------

// Takes nothing: a full disk, a closed stream, a pipe with no reader.
class FailingOutput : public std::streambuf {
   public:
    int writes = 0;

   protected:
    int_type overflow(int_type) override {
        ++writes;
        return traits_type::eof();
    }
    std::streamsize xsputn(const char*, std::streamsize) override {
        ++writes;
        return 0;
    }
};

struct WriteErrorCase {
    std::vector<std::string> args;
    std::string input;
    int status;
};

class WriteErrorTest : public ::testing::TestWithParam<WriteErrorCase> {};

TEST_P(WriteErrorTest, IsReportedAndFails) {
    const WriteErrorCase& c = GetParam();
    std::istringstream in(c.input);
    FailingOutput output;
    std::ostream out(&output);
    std::ostringstream err;
    EXPECT_EQ(RunCli(c.args, in, out, err), c.status) << Joined(c.args);
    EXPECT_TRUE(err.str().ends_with("cannot write the output\n"))
        << Joined(c.args) << ": " << err.str();
    // A batch stops at the first failed write and reads no further.
    EXPECT_LE(output.writes, 2) << Joined(c.args);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    WriteErrorTable, WriteErrorTest,
    ::testing::Values(
        WriteErrorCase{{"1000", "2000"}, "", 1},
        WriteErrorCase{{"decode", "1000", "FE0300EA"}, "", 1},
        WriteErrorCase{{"--help"}, "", 1},
        WriteErrorCase{{"--version"}, "", 1},
        WriteErrorCase{{"-"}, "1000 2000\n1000 2000\n1000 2000\n", 1},
        WriteErrorCase{{"-"}, "foo\n\n", 1}));
// clang-format on

TEST(WriteError, ABatchStopsReadingAtTheFirstFailedWrite) {
    const std::string text = Repeated("1000 2000\n", 100000);
    std::istringstream in(text);
    FailingOutput output;
    std::ostream out(&output);
    std::ostringstream err;
    const std::vector<std::string> args = {"-"};
    EXPECT_EQ(RunCli(args, in, out, err), 1);
    EXPECT_EQ(err.str(), "brantix-cli: error: line 1: cannot write the output\n");
    EXPECT_GT(in.rdbuf()->in_avail(), static_cast<std::streamsize>(text.size() / 2));
}

// ---- Strict addresses and escaped messages ------------------------------

struct StrictCase {
    std::vector<std::string> args;
    std::string message;  // stderr after "brantix-cli: error: ", exit 2
};

class StrictTest : public ::testing::TestWithParam<StrictCase> {};

TEST_P(StrictTest, RefusesTheArgumentsAndSaysWhy) {
    const StrictCase& c = GetParam();
    const Outcome run = RunWith(c.args);
    EXPECT_EQ(run.status, 2) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.out, "") << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.err, "brantix-cli: error: " + c.message + "\n") << Joined(c.args);
}

const std::string kNotHex = ", which is not a hex digit (--lenient drops it as the window does)";
const std::string kOnly = ": only printable ASCII, blanks and tabs are read";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    StrictTable, StrictTest,
    ::testing::Values(
        StrictCase{{"1000", "20G0"}, "destination \"20G0\" has \"G\" at column 3" + kNotHex},
        StrictCase{{"--strict", "", "2000"}, "origin is empty: give it in hex digits, e.g. 1000 or 0x1000"},
        StrictCase{{"1000", ""}, "destination is empty: give it in hex digits, e.g. 1000 or 0x1000"},
        StrictCase{{"0x", "2000"}, "origin \"0x\" has no hex digits after 0x"},
        StrictCase{{"1000", "0x0x2000"}, "destination \"0x0x2000\" has \"x\" at column 4" + kNotHex},
        StrictCase{{"-1000", "2000"}, "unknown option \"-1000\"; see --help"},
        StrictCase{{"--", "-1000", "2000"}, "origin \"-1000\" has \"-\" at column 1" + kNotHex},
        StrictCase{{"1000", "100000000"}, "destination \"100000000\" has 9 significant hex digits; an address has at most 8"},
        StrictCase{{"0x123456789ABCDEF01", "0"}, "origin \"0x123456789ABCDEF01\" has 17 significant hex digits; an address has at most 8"},
        StrictCase{{"decode", "G1000", "FE0300EA"}, "origin \"G1000\" has \"G\" at column 1" + kNotHex},
        StrictCase{{"--strict", "decode", "G1000", "FE0300EA"}, "origin \"G1000\" has \"G\" at column 1" + kNotHex},
        // What is not printable is escaped, and never part of a word.
        StrictCase{{"1000", "2000\xC2\xA0" "BL"}, "argument \"2000\\xC2\\xA0BL\" has a no-break space (\\xC2\\xA0) at column 5" + kOnly + "; type a plain blank"},
        StrictCase{{"1000", "2000", "BL\r"}, "argument \"BL\\r\" has the byte (\\r) at column 3" + kOnly},
        StrictCase{{"1000", "2000", std::string("B\0L", 3)}, "argument \"B\\x00L\" has the byte (\\x00) at column 2" + kOnly},
        StrictCase{{"1000", "2000", "\x1B[2J"}, "argument \"\\x1B[2J\" has the byte (\\x1B) at column 1" + kOnly},
        StrictCase{{"1000", "2000", "B\\L"}, "unknown mnemonic \"B\\\\L\"; " + kValid},
        StrictCase{{"1000", "2000", "BL", "x\ty"}, "too many arguments: \"x\\ty\""}));
// clang-format on

TEST(Escaped, ShowsEveryByteAsPrintableText) {
    // clang-format off
    const std::pair<std::string, std::string> cases[] = {
        {"BL", "BL"},
        {"BL\r", "BL\\r"},
        {std::string("\0", 1), "\\x00"},
        {"\xC2\xA0", "\\xC2\\xA0"},
        {"\n\t\x7F\xFF", "\\n\\t\\x7F\\xFF"},
        {"a\\b\"c", "a\\\\b\"c"},
    };
    // clang-format on
    for (const auto& [text, shown] : cases) EXPECT_EQ(Escaped(text), shown);
}

// ---- Options ------------------------------------------------------------

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    OptionTable, EncodeTest,
    ::testing::Values(
        EncodeCase{{"--", "1000", "2000", "BL"}, "3FE FE0300EB"},
        EncodeCase{{"--check", "--", "1000", "2000"}, "3FE FE0300EA"},
        EncodeCase{{"--format", "WORD", "1000", "2000"}, "3FE 0xEA0003FE"},
        EncodeCase{{"--format=Bytes", "1000", "2000"}, "3FE FE 03 00 EA"},
        EncodeCase{{"--format", "asm", "1000", "2000"}, ".inst 0xEA0003FE // 3FE"},
        EncodeCase{{"--format", "ASM", "0", "8", "BLNE"}, ".inst 0x1B000000 // 0"},
        EncodeCase{{"--format", "c", "1000", "2000"}, "0xFE, 0x03, 0x00, 0xEA, // 3FE"},
        EncodeCase{{"--opcode-only", "1000", "2000"}, "FE0300EA"},
        EncodeCase{{"--opcode-only", "--format", "bytes", "1000", "2000"}, "FE 03 00 EA"},
        EncodeCase{{"--opcode-only", "--format", "c", "1000", "2000"}, "0xFE, 0x03, 0x00, 0xEA,"},
        EncodeCase{{"--opcode-only", "--format", "asm", "1000", "2000"}, ".inst 0xEA0003FE"},
        EncodeCase{{"--format=word", "--opcode-only", "8000", "8000", "BL"}, "0xEBFFFFFE"}));
// clang-format on

TEST(Help, NamesEveryOptionAndRule) {
    const std::string help = RunWith({"--help"}).out;
    // clang-format off
    const char* mentioned[] = {
        "-h, --help", "--version", "--format FORMAT, --format=FORMAT", "--opcode-only",
        "--check", "--strict", "--lenient", "  --  ", "asm", "BLX", "at most 8 significant digits",
        "more than 16 digits read as 0", "a half to the even one", "empty line", "\"error\"",
        "#, ; and // start a comment", "byte\n                      order mark", "65536",
        "--isa ISA, --isa=ISA", "--arch ARCH, --arch=ARCH", "16 for --isa a64", ".inst.n",
        "tbnz w5 #3", "PC is ORIGIN + 4 in Thumb",
    };
    // clang-format on
    for (const char* text : mentioned) EXPECT_NE(help.find(text), std::string::npos) << text;
    EXPECT_EQ(help.find("24-bit word offset"), std::string::npos);
    EXPECT_EQ(help.find("one result line each"), std::string::npos);
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

// ---- Round trip ---------------------------------------------------------

std::int32_t SignExtend(std::uint32_t field) {
    const std::int32_t value = static_cast<std::int32_t>(field & 0xFFFFFFu);
    return value >= 0x800000 ? value - 0x1000000 : value;
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

TEST(RoundTrip, DecodingTheOpcodeGivesBackDestinationAndMnemonic) {
    const std::vector<std::uint32_t> origins = {0x0,        0x4,        0x8000,     0x1000,
                                                0x2000000,  0x12345678, 0x7FFFFFF0, 0x80000000,
                                                0xFFFFFFF0, 0xFFFFFFFC};
    std::vector<std::int32_t> offsets = {-0x800000, -0x7FFFFF, -0x400000, -2,       -1,      0, 1,
                                         2,         0x3FE,     0x400000,  0x7FFFFE, 0x7FFFFF};
    std::uint32_t seed = 12345;
    for (int i = 0; i < 12; ++i) {
        seed = seed * 1103515245u + 12345u;
        offsets.push_back(SignExtend(seed >> 8));
    }
    const std::vector<std::string> list = BuildMnemonicList();
    for (const std::string& mnemonic : list) {
        for (const std::uint32_t origin : origins) {
            for (const std::int32_t offset : offsets) {
                const std::uint32_t destination =
                    origin + 8u + static_cast<std::uint32_t>(std::int64_t{offset} * 4);
                const std::string originText = FormatHex32(static_cast<std::int32_t>(origin));
                const std::string destinationText =
                    FormatHex32(static_cast<std::int32_t>(destination));
                const Outcome encoded =
                    RunWith({"--strict", originText, destinationText, mnemonic});
                const std::vector<std::string> fields = Words(encoded.out);
                ASSERT_EQ(fields.size(), 2u) << originText << " " << destinationText << " "
                                             << mnemonic << ": " << Shown(encoded);
                ASSERT_EQ(encoded.status, 0) << Shown(encoded);
                const Outcome decoded = RunWith({"decode", originText, fields[1]});
                ASSERT_EQ(decoded.out, mnemonic + " " + destinationText + "\n")
                    << "encoded " << originText << " " << destinationText << " " << mnemonic
                    << " as " << encoded.out << "decoded as " << Shown(decoded);
            }
        }
    }
}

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
            std::vector<std::string> args = {"--isa", branch[0], "--format", format,
                                             "--opcode-only"};
            args.insert(args.end(), branch.begin() + 1, branch.end());
            const Outcome encoded = RunWith(args);
            ASSERT_EQ(encoded.status, 0) << Joined(args) << ": " << Shown(encoded);
            std::string opcode = encoded.out;
            opcode.pop_back();
            const Outcome decoded = RunWith({"--isa", branch[0], "decode", branch[1], opcode});
            std::string expected = branch[3];
            for (std::size_t i = 4; i < branch.size(); ++i) expected += " " + branch[i];
            EXPECT_EQ(decoded.out, expected + " " + branch[2] + "\n")
                << Joined(args) << " gave " << opcode << ", decoded as " << Shown(decoded);
        }
    }
}

}  // namespace
}  // namespace brantix::cli
