// Options and arguments: the table, values, placement, and usage errors.
#include "options.h"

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
#include "commands.h"
#include "text_util.h"

namespace brantix::cli {
namespace {

// ---- Usage errors -------------------------------------------------------

struct UsageCase {
    std::vector<std::string> args;
    std::string message;  // stderr after "brantix-cli: error: ", before "; see --help"
};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

// Shared tail of the bad opcode messages; each row puts OPCODE and the quoted argument in front of
// it. It repeats the program's list of forms word for word, so the two must change together.
const std::string kNotOpcode =
    " is not an opcode in a form of --format (FE0300EA, 0xEA0003FE, FE 03 00 EA, 0xFE, 0x03, "
    "0x00, 0xEA, .inst 0xEA0003FE)";

// A usage error means status 2, nothing on stdout and one fixed frame on stderr. The rows hold
// just the part of the message that differs.
TEST_P(UsageTest, ExitsWithTwoAndOneLine) {
    const UsageCase& c = GetParam();
    const Outcome run = RunWith(c.args);
    EXPECT_EQ(run.status, 2) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.out, "") << Joined(c.args) << ": " << Shown(run);
    // Every usage error ends the same way, whichever part found it.
    EXPECT_EQ(run.err, std::string("brantix-cli: error: ") + c.message + "; see --help\n")
        << Joined(c.args) << ": " << Shown(run);
}

// Several rows sit one step from a valid command line: seven or nine digits where an ARM opcode
// has eight, or one comma more than the c form ends with. The .inst row shows two arguments joined
// by a blank before they are judged, and the "--" row shows that an option's name after it is read
// as the origin.
INSTANTIATE_TEST_SUITE_P(
    UsageTable, UsageTest,
    ::testing::Values(
        UsageCase{{}, "missing ORIGIN and DESTINATION"},
        UsageCase{{"1000"}, "missing DESTINATION"},
        UsageCase{{"", "1000"}, "origin is empty: give it in hex digits, e.g. 1000 or 0x1000"},
        UsageCase{{"--base", "", "find", "x", "0"}, "--base is empty: give it in hex digits, e.g. 8000000"},
        UsageCase{{"find", "x"}, "find needs a DESTINATION after IMAGE"},
        UsageCase{{"find", "x", "-", "-"},
                  "\"-\" (destinations from standard input) is given more than once"},
        UsageCase{{"1000", "2000", "B", "9"}, "too many arguments: \"9\""},
        UsageCase{{"--format", "hex", "1000", "2000"},
                  "unknown format \"hex\"; valid: memory word bytes c asm"},
        UsageCase{{"--format=", "1000", "2000"},
                  "unknown format \"\"; valid: memory word bytes c asm"},
        UsageCase{{"1000", "2000", "--format"},
                  "--format needs one of memory, word, bytes, c, asm"},
        UsageCase{{"--check=yes", "1000", "2000"}, "unknown option \"--check=yes\""},
        UsageCase{{"--", "--check", "1000"},
                  "origin \"--check\" has \"-\" at column 1, which is not a hex digit (--lenient "
                  "drops it as the window does)"},
        UsageCase{{"--bogus", "1000", "2000"}, "unknown option \"--bogus\""},
        UsageCase{{"1000", "2000", "-x"}, "unknown option \"-x\""},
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

// Both flags are tried next to a lone 1000 or a full pair of addresses. A lone 1000 is a usage
// error with status 2 in the table above, so status 0 for help shows that the flag is honoured
// before missing arguments are reported.
TEST(Usage, VersionAndHelpGoToStdoutWithStatusZero) {
    const Outcome version = RunWith({"--version"});
    EXPECT_EQ(version.status, 0) << Shown(version);
    // The version is spelled out here, so raising it in the program means changing this test in
    // two places.
    EXPECT_EQ(version.out, "brantix-cli 1.10.1.15\n") << Shown(version);
    EXPECT_EQ(version.err, "");
    // Asked for among other arguments, they still win.
    EXPECT_EQ(RunWith({"1000", "--version", "2000"}).out, "brantix-cli 1.10.1.15\n");

    for (const std::string flag : {"--help", "-h"}) {
        const Outcome help = RunWith({"1000", flag});
        EXPECT_EQ(help.status, 0) << Shown(help);
        EXPECT_EQ(help.err, "");
        // Compares the first line only, so the option list below it can grow without touching this
        // test.
        EXPECT_TRUE(help.out.starts_with(
            "Usage: brantix-cli [OPTIONS] [--] ORIGIN DESTINATION [MNEMONIC [OPERANDS]]\n"))
            << Shown(help);
    }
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

const CommandRow& CommandNamed(std::string_view name) {
    // Hands out a reference into the table, so the rows must outlive the call to CommandTable.
    for (const CommandRow& row : CommandTable()) {
        if (row.name == name) return row;
    }
    // ADD_FAILURE records the failure but does not leave the function, so a row still has to be
    // returned. The first one stands in, which needs a table that is not empty.
    ADD_FAILURE() << "no command " << name;
    return CommandTable().front();
}

// An empty list serves every command tried here, and names match as whole words, so "encoder" does
// not serve encode. The batch, named "-", also takes options of the commands its lines may use,
// but an option listed for "-" alone is refused to decode.
TEST(OptionTable, EachRowServesTheCommandsItNamesAndTheBatchTheirs) {
    struct Case {
        // Names separated by blanks, in the form OptionRow::commands holds them.
        std::string_view commands;  // the row's list
        std::string_view command;
        bool takes;
    };
    // clang-format off
    const Case cases[] = {
        {"",              "encode", true},
        {"",              "-",      true},
        {"decode",        "decode", true},
        {"decode",        "encode", false},
        {"decode",        "-",      true},   // a batch line may be a decode
        {"encode decode", "encode", true},
        {"encoder",       "encode", false},
        {"-",             "-",      true},
        {"-",             "decode", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        // A made-up row keeps this test apart from the real option table; the fields not set here
        // keep their defaults.
        OptionRow row;
        row.name = "--x";
        row.commands = c.commands;
        EXPECT_EQ(TakesOption(row, CommandNamed(c.command)), c.takes)
            << "[" << c.commands << "] for " << c.command;
    }
}

// If a name took a value under one command and none under another, the word after it could be
// either a value or the command, and the search for the command could not tell which.
TEST(OptionTable, RowsOfOneNameAgreeOnTakingAValue) {
    // The command is chosen before options are read, skipping their values.
    for (const OptionRow& a : OptionTable()) {
        for (const OptionRow& b : OptionTable()) {
            if (a.name == b.name) {
                // Only whether a value is taken must agree; its name and its list of values may
                // differ between rows.
                EXPECT_EQ(a.valueName.empty(), b.valueName.empty()) << a.name;
            }
        }
    }
}

// Walks each row's blank-separated values and runs the program once for each, so a value that is
// listed but not accepted fails here. Rows without a list are passed over.
TEST(OptionTable, EveryListedValueIsTaken) {
    for (const OptionRow& row : OptionTable()) {
        std::string_view values = row.values;
        while (!values.empty()) {
            const std::size_t blank = values.find(' ');
            // For the last value find gives npos, and substr then takes all that is left, so it
            // needs no case of its own.
            const std::string value(values.substr(0, blank));
            // Under the row's own command: --format's values differ by command.
            std::vector<std::string> args = {Join({row.name, "=", value}), "--version"};
            // The first command named is enough, since it is one the row serves.
            const std::string_view command = row.commands.substr(0, row.commands.find(' '));
            // Encode has no word in front in these tests, so nothing is added for it or for an
            // empty list. Other commands must come first on the line. emplace is needed because
            // string_view converts to string only explicitly, which insert would not do.
            if (!command.empty() && command != "encode") args.emplace(args.begin(), command);
            // With --version the run can end in status 0 without an origin, a destination or an
            // image.
            EXPECT_EQ(RunWith(args).status, 0) << row.name << " " << value;
            // The npos test ends the loop: npos + 1 wraps to 0, and substr(0) would give the same
            // text again for ever. With "memory word", blank is 6 and "word" remains.
            values = blank == std::string_view::npos ? "" : values.substr(blank + 1);
        }
    }
}

}  // namespace
}  // namespace brantix::cli
