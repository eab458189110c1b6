#include "brantix_cli.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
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
                      // Typed as the field would take it: upper-cased, then cleaned.
                      EncodeCase{{"abc0", "abd0"}, "2 020000EA"},
                      EncodeCase{{"0x1000", "0X2000"}, "3FE FE0300EA"},
                      EncodeCase{{"10G00", "2 0 0 0"}, "3FE FE0300EA"},
                      EncodeCase{{"", "8"}, "0 000000EA"}, EncodeCase{{"zz", "8"}, "0 000000EA"},
                      EncodeCase{{"0", "100000008"}, "0 000000EA"},
                      EncodeCase{{"0", "00000000000000000008"}, "0 000000EA"},
                      EncodeCase{{"0", "10000000000000008"}, "FFFFFFFE FEFFFFEA"},
                      // The mnemonic, in any case; B when it is left out.
                      EncodeCase{{"1000", "2000", "B"}, "3FE FE0300EA"},
                      EncodeCase{{"1000", "2000", "BLX"}, "3FE FE0300FA"},
                      EncodeCase{{"1000", "2000", "blx"}, "3FE FE0300FA"},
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
        FormatCase{{"--format", "c", "1000", "2000"}, "3FE 0xFE, 0x03, 0x00, 0xEA"},
        FormatCase{{"--format=word", "8000", "8000", "BL"}, "FFFFFFFE 0xEBFFFFFE"},
        FormatCase{{"--format=bytes", "0", "2000004", "BLX"}, "7FFFFF FF FF 7F FA"},
        FormatCase{{"--format=c", "1000", "1230", "BGT"}, "8A 0x8A, 0x00, 0x00, 0xCA"},
        // The last --format wins.
        FormatCase{{"--format=c", "--format", "word", "1000", "2000"}, "3FE 0xEA0003FE"}));

// ---- Usage errors -------------------------------------------------------

struct UsageCase {
    std::vector<std::string> args;
    std::string message;  // the whole stderr line after "brantix-cli: "
};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, ExitsWithTwoAndOneLine) {
    const UsageCase& c = GetParam();
    const Outcome run = RunWith(c.args);
    EXPECT_EQ(run.status, 2) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.out, "") << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.err, std::string("brantix-cli: ") + c.message + "\n")
        << Joined(c.args) << ": " << Shown(run);
}

INSTANTIATE_TEST_SUITE_P(
    UsageTable, UsageTest,
    ::testing::Values(
        UsageCase{{}, "missing ORIGIN and DESTINATION; see --help"},
        UsageCase{{"1000"}, "missing DESTINATION"},
        UsageCase{{"1000", "2000", "B", "9"}, "too many arguments: \"9\""},
        UsageCase{{"--format", "hex", "1000", "2000"},
                  "unknown format \"hex\"; valid: memory word bytes c"},
        UsageCase{{"--format=", "1000", "2000"}, "unknown format \"\"; valid: memory word bytes c"},
        UsageCase{{"1000", "2000", "--format"}, "--format needs one of memory, word, bytes, c"},
        UsageCase{{"--bogus", "1000", "2000"}, "unknown option \"--bogus\"; see --help"},
        UsageCase{{"1000", "2000", "-x"}, "unknown option \"-x\"; see --help"},
        UsageCase{{"-", "1000"}, "\"-\" (commands from standard input) takes no other arguments"},
        UsageCase{{"decode", "1000"}, "decode needs ORIGIN and OPCODE"},
        UsageCase{{"decode", "1000", "FE0300EA", "B"}, "too many arguments for decode: \"B\""},
        UsageCase{
            {"decode", "1000", "FE0300E"},
            "OPCODE \"FE0300E\" is not 8 hex digits (the bytes in memory order, e.g. FE0300EA)"},
        UsageCase{
            {"decode", "1000", "FE0300EAA"},
            "OPCODE \"FE0300EAA\" is not 8 hex digits (the bytes in memory order, e.g. FE0300EA)"},
        UsageCase{
            {"decode", "1000", "0xFE0300"},
            "OPCODE \"0xFE0300\" is not 8 hex digits (the bytes in memory order, e.g. FE0300EA)"}));

TEST(Usage, UnknownMnemonicListsTheThirtyOneValidOnes) {
    const std::string valid =
        "BEQ BNE BCS BCC BMI BPL BVS BVC BHI BLS BGE BLT BGT BLE B BLX "
        "BLEQ BLNE BLCS BLCC BLMI BLPL BLVS BLVC BLHI BLLS BLGE BLLT BLGT BLLE BL";
    for (const std::string name : {"BX", "BLLX", "BAL", "B ", "BEQQ", ""}) {
        const Outcome run = RunWith({"1000", "2000", name});
        EXPECT_EQ(run.status, 2) << name << ": " << Shown(run);
        EXPECT_EQ(run.out, "") << name << ": " << Shown(run);
        EXPECT_EQ(run.err, std::string("brantix-cli: unknown mnemonic \"") + name +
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
        EXPECT_TRUE(
            help.out.starts_with("Usage: brantix-cli [OPTIONS] ORIGIN DESTINATION [MNEMONIC]\n"))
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

INSTANTIATE_TEST_SUITE_P(
    CheckTable, CheckTest,
    ::testing::Values(
        CheckCase{{"--check", "1000", "2000"}, 0, "3FE FE0300EA\n", ""},
        CheckCase{{"--check", "1000", "1003"},
                  0,
                  "FFFFFFFF FFFFFFEA\n",
                  "brantix-cli: warning: destination 1003 is not a multiple of 4: the offset was "
                  "rounded\n"},
        // Both off by the same amount: the distance is exact, nothing is rounded.
        CheckCase{{"--check", "1002", "2002"},
                  0,
                  "3FE FE0300EA\n",
                  "brantix-cli: warning: origin 1002 is not a multiple of 4\n"
                  "brantix-cli: warning: destination 2002 is not a multiple of 4\n"},
        CheckCase{{"--check", "0", "2000004"}, 0, "7FFFFF FFFF7FEA\n", ""},
        CheckCase{{"--check", "0", "2000008"},
                  0,
                  "800000 000080EA\n",
                  std::string("brantix-cli: warning: offset 800000 ") + kReach + "FE000008\n"},
        CheckCase{{"--check", "2000000", "8"}, 0, "FF800000 000080EA\n", ""},
        CheckCase{{"--check", "2000000", "4"},
                  0,
                  "FF7FFFFF FFFF7FEA\n",
                  std::string("brantix-cli: warning: offset FF7FFFFF ") + kReach + "4000004\n"},
        // Across the ends of the address space the branch still lands right.
        CheckCase{{"--check", "7FFFFFF0", "80000010"}, 0, "C0000006 060000EA\n", ""},
        CheckCase{{"--check", "FFFFFFF0", "10"}, 0, "6 060000EA\n", ""},
        CheckCase{{"--check", "10O0", "2000"},
                  0,
                  "7BE BE0700EA\n",
                  "brantix-cli: warning: origin \"10O0\" is read as 100\n"},
        CheckCase{{"--check", "0x1000", "0000002000"}, 0, "3FE FE0300EA\n", ""},
        CheckCase{{"--check", "0", "100000008"},
                  0,
                  "0 000000EA\n",
                  "brantix-cli: warning: destination \"100000008\" is read as 8\n"},
        CheckCase{{"--check", "0", "10000000000000008"},
                  0,
                  "FFFFFFFE FEFFFFEA\n",
                  "brantix-cli: warning: destination \"10000000000000008\" is read as 0\n"},
        // Without --check nothing is said.
        CheckCase{{"1000", "1003"}, 0, "FFFFFFFF FFFFFFEA\n", ""},
        CheckCase{{"0", "2000008"}, 0, "800000 000080EA\n", ""},
        // --strict: the same findings are errors, and no result is printed.
        CheckCase{{"--strict", "1000", "1003"},
                  1,
                  "",
                  "brantix-cli: error: destination 1003 is not a multiple of 4: the offset was "
                  "rounded\n"},
        CheckCase{{"--check", "--strict", "0", "2000008", "BL"},
                  1,
                  "",
                  std::string("brantix-cli: error: offset 800000 ") + kReach + "FE000008\n"},
        CheckCase{{"--strict", "1000", "2000", "BL"}, 0, "3FE FE0300EB\n", ""}));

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
        DecodeCase{"FFFFFFF8", "000000EA", "B 0"}));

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
                         ::testing::Values(NotBranchCase{"00000000", "00000000 (word 0x00000000)"},
                                           NotBranchCase{"FE0300E0", "FE0300E0 (word 0xE00003FE)"},
                                           NotBranchCase{"FE0300E8", "FE0300E8 (word 0xE80003FE)"},
                                           NotBranchCase{"fe0300ec", "FE0300EC (word 0xEC0003FE)"},
                                           NotBranchCase{"FE0300FE", "FE0300FE (word 0xFE0003FE)"},
                                           NotBranchCase{"1EFF2FE1",
                                                         "1EFF2FE1 (word 0xE12FFF1E)"}));

// ---- Batch --------------------------------------------------------------

TEST(Batch, BadLinesAreNamedAndTheRestGoOn) {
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
              "B 2000\n"
              "1FFE FE1F00EA\n"
              "3FE FE0300FA\n")
        << Shown(run);
    EXPECT_EQ(
        run.err,
        "brantix-cli: line 5: unknown mnemonic \"BX\"; valid: BEQ BNE BCS BCC BMI BPL BVS BVC "
        "BHI BLS BGE BLT BGT BLE B BLX BLEQ BLNE BLCS BLCC BLMI BLPL BLVS BLVC BLHI BLLS BLGE "
        "BLLT BLGT BLLE BL\n"
        "brantix-cli: line 6: missing DESTINATION\n"
        "brantix-cli: line 7: error: 00000000 (word 0x00000000) is not a B, BL or BLX "
        "instruction\n")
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

TEST_P(BatchTest, AppliesTheOptionsToEveryLine) {
    const BatchCase& c = GetParam();
    const Outcome run = RunWith(c.args, c.input);
    EXPECT_EQ(run.status, c.status) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.out, c.out) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.err, c.err) << Joined(c.args) << ": " << Shown(run);
}

INSTANTIATE_TEST_SUITE_P(
    BatchTable, BatchTest,
    ::testing::Values(
        BatchCase{{"-"}, "", 0, "", ""}, BatchCase{{"-"}, "\n\n", 0, "", ""},
        BatchCase{{"-"}, "1000 2000\nDECODE 1000 FE0300FB\n", 0, "3FE FE0300EA\nBLX 2002\n", ""},
        BatchCase{{"--format", "c", "-"},
                  "1000 2000\n0 8 BL\n",
                  0,
                  "3FE 0xFE, 0x03, 0x00, 0xEA\n0 0x00, 0x00, 0x00, 0xEB\n",
                  ""},
        BatchCase{
            {"--check", "-"},
            "1000 2000\n1000 1003\n",
            0,
            "3FE FE0300EA\nFFFFFFFF FFFFFFEA\n",
            "brantix-cli: line 2: warning: destination 1003 is not a multiple of 4: the offset was "
            "rounded\n"},
        BatchCase{
            {"-", "--strict"},
            "1000 1003\n1000 2000\n",
            1,
            "3FE FE0300EA\n",
            "brantix-cli: line 1: error: destination 1003 is not a multiple of 4: the offset was "
            "rounded\n"},
        BatchCase{{"-"},
                  "1000 2000 B 9\ndecode 1000\n",
                  1,
                  "",
                  "brantix-cli: line 1: too many arguments: \"9\"\n"
                  "brantix-cli: line 2: decode needs ORIGIN and OPCODE\n"}));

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
    int cases = 0;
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
                ++cases;
            }
        }
    }
    EXPECT_EQ(cases, 31 * 10 * 24);
}

}  // namespace
}  // namespace brantix::cli
