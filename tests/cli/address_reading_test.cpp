// Addresses read strictly or leniently, and what --check and --strict say.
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

// ---- Checks -------------------------------------------------------------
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
        CheckCase{{"--strict", "1000", "2000", "BL"}, 0, "3FE FE0300EB\n", ""},
        // BLX: a destination 2 past a word is exact (the H bit), and where
        // an offset beyond 24 bits lands counts the H bit.
        CheckCase{{"--strict", "1000", "2002", "blx"}, 0, "3FE FE0300FB\n", ""},
        CheckCase{{"--check", "1000", "2002", "BLX"}, 0, "3FE FE0300FB\n", ""},
        CheckCase{{"--check", "1000", "2001", "BLX"}, 0, "3FE FE0300FA\n", "brantix-cli: warning: destination 2001 is not a multiple of 2: the offset was rounded\n"},
        CheckCase{{"--check", "0", "200000A", "BLX"}, 0, "800000 000080FB\n", std::string("brantix-cli: warning: offset 800000 ") + kReach + "FE00000A\n"},
        CheckCase{{"--strict", "1000", "2002", "BL"}, 1, "", "brantix-cli: error: destination 2002 is not a multiple of 4: the offset was rounded\n"}));
// clang-format on

// ---- Strict addresses and escaped messages ------------------------------

struct StrictCase {
    // Each element reaches RunCli as one argument, with no shell to split or trim it, so an empty
    // address, a tab or an escape byte arrives as written. A zero byte needs an explicit length,
    // as in std::string("B\0L", 3), because the literal alone would end after B. "2000\xC2\xA0"
    // and "BL" are separate literals because a hex escape takes in as many hex digits as follow
    // it, and B is one.
    std::vector<std::string> args;
    // Unprintable bytes are expected in escaped form: the two bytes C2 A0 appear as the eight
    // characters \xC2\xA0. A backslash in the argument is doubled as well, so B\L is expected as
    // B\\L, which keeps a typed backslash apart from an escape.
    std::string message;  // stderr after "brantix-cli: error: ", exit 2, before "; see --help"
};

// A row holds only arguments and a message because the exit status and the empty stdout are the
// same for the whole table. A finding that --strict turns into an error exits with 1 and has no ";
// see --help" tail, so it needs a CheckCase row instead.
class StrictTest : public ::testing::TestWithParam<StrictCase> {};

// Status 2 means the arguments could not be read at all. With "G1000" as origin, --strict alone
// still ends here, since the address is refused before there is anything to check; adding
// --lenient lets it be read as 1000, and the finding then exits with 1. The same bad address on a
// batch line also gives 1, not 2.
TEST_P(StrictTest, RefusesTheArgumentsAndSaysWhy) {
    const StrictCase& c = GetParam();
    const Outcome run = RunWith(c.args);
    EXPECT_EQ(run.status, 2) << Joined(c.args) << ": " << Shown(run);
    // Nothing may reach stdout, even when the first address was good, as in 1000 20G0.
    EXPECT_EQ(run.out, "") << Joined(c.args) << ": " << Shown(run);
    // The whole of stderr is compared, so an extra warning or a second message fails the row too.
    // For 0x 2000 the text must be exactly: brantix-cli: error: origin "0x" has no hex digits
    // after 0x; see --help, and a newline.
    EXPECT_EQ(run.err, "brantix-cli: error: " + c.message + "; see --help\n") << Joined(c.args);
}

// Continues a message straight after the column number, hence the leading comma. Columns count
// from 1 within the argument and include a 0x prefix: in 0x0x2000 the first x is accepted and the
// second is reported at column 4. In a batch the count starts at the line instead, so the G of
// "1000 20G0" is at column 8 there and at column 3 here.
const std::string kNotHex = ", which is not a hex digit (--lenient drops it as the window does)";
// Follows the name of the refused byte and its column, which counts raw bytes and not the escaped
// text: BL and a carriage return give column 3. A tab passes this test, so "x\ty" is refused only
// as one argument too many, though it is shown escaped.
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
        StrictCase{{"-1000", "2000"}, "unknown option \"-1000\""},
        StrictCase{{"--", "-1000", "2000"}, "origin \"-1000\" has \"-\" at column 1" + kNotHex},
        StrictCase{{"1000", "100000000"}, "destination \"100000000\" has 9 significant hex digits; an address has at most 8"},
        StrictCase{{"0x123456789ABCDEF01", "0"}, "origin \"0x123456789ABCDEF01\" has 17 significant hex digits; an address has at most 8"},
        StrictCase{{"decode", "G1000", "FE0300EA"}, "origin \"G1000\" has \"G\" at column 1" + kNotHex},
        StrictCase{{"--strict", "decode", "G1000", "FE0300EA"}, "origin \"G1000\" has \"G\" at column 1" + kNotHex},
        // What is not printable is escaped, and never part of a word.
        StrictCase{{"1000", "2000\xC2\xA0" "BL"}, "argument \"2000\\xC2\\xA0BL\" has a no-break space (\\xC2\\xA0) at column 5" + kOnly + "; to separate words, type a plain blank outside quotes"},
        StrictCase{{"1000", "2000", "BL\r"}, "argument \"BL\\r\" has the byte (\\r) at column 3" + kOnly},
        StrictCase{{"1000", "2000", std::string("B\0L", 3)}, "argument \"B\\x00L\" has the byte (\\x00) at column 2" + kOnly},
        StrictCase{{"1000", "2000", "\x1B[2J"}, "argument \"\\x1B[2J\" has the byte (\\x1B) at column 1" + kOnly},
        StrictCase{{"1000", "2000", "B\\L"}, "unknown mnemonic \"B\\\\L\"; " + kValid},
        StrictCase{{"1000", "2000", "BL", "x\ty"}, "too many arguments: \"x\\ty\""}));
// clang-format on

}  // namespace
}  // namespace brantix::cli
