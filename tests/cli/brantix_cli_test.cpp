// The program as a whole: output that cannot be written.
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
#include "cli_test_support.h"

namespace brantix::cli {
namespace {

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

}  // namespace
}  // namespace brantix::cli
