/*
 * Checks number parsing, flag parsing and the median against fixed inputs. The parameterised tests
 * run one body over a table of cases, so a new case is one more row. Parse supplies the flag table
 * shared by the good and bad command lines, with Parsed holding the targets and their defaults.
 */
#include "arguments.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace brantix::driver {
namespace {

struct NumberCase {
    const char* text;
    bool accepted;
    long value;
};

class ParseNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ParseNumberTest, TakesOnlyAWholeNumberInRange) {
    const NumberCase& c = GetParam();
    // A start value outside 1 to 5000 that no accepted case uses, so any write by a refused parse
    // shows up.
    long value = -7;
    EXPECT_EQ(ParseNumber(c.text, 1, 5000, &value), c.accepted) << c.text;
    EXPECT_EQ(value, c.accepted ? c.value : -7) << "a refused text still changed the value";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Arguments, ParseNumberTest, ::testing::Values(
    NumberCase{"1", true, 1},
    NumberCase{"5000", true, 5000},
    NumberCase{"0", false, 0},
    NumberCase{"5001", false, 0},
    NumberCase{"-3", false, 0},
    NumberCase{"", false, 0},
    NumberCase{"12x", false, 0},
    NumberCase{" 12", false, 0},
    NumberCase{"+12", false, 0},
    NumberCase{"99999999999999999999", false, 0}));
// clang-format on

struct Parsed {
    long seed = 0;
    bool seedGiven = false;
    std::string exe;
    long actions = 5000;
};

// ParseFlags starts at argv[1], so a program name goes in front of the caller's arguments. The
// flags point into parsed, which must outlive the call.
bool Parse(std::vector<const char*> args, Parsed* parsed, std::string* error) {
    args.insert(args.begin(), "driver");
    const Flag flags[] = {
        {"--exe", &parsed->exe},
        {"--actions", &parsed->actions, 1, 1000000},
        {"--seed", &parsed->seed, 0, LONG_MAX, &parsed->seedGiven},
    };
    return ParseFlags(static_cast<int>(args.size()), args.data(), flags, error);
}

TEST(ParseFlagsTest, ReadsEachFlagOfTheTable) {
    Parsed parsed;
    std::string error;
    // An assertion rather than an expectation, because the checks below mean nothing after a
    // failed parse. The space in "a b.exe" shows that a value is taken whole.
    ASSERT_TRUE(Parse({"--seed", "42", "--exe", "a b.exe"}, &parsed, &error)) << error;
    EXPECT_EQ(parsed.exe, "a b.exe");
    EXPECT_EQ(parsed.seed, 42);
    EXPECT_TRUE(parsed.seedGiven);
    EXPECT_EQ(parsed.actions, 5000) << "a flag not given changed its default";
}

struct BadArguments {
    std::vector<const char*> args;
    const char* message;
};

class ParseFlagsErrorTest : public ::testing::TestWithParam<BadArguments> {};

TEST_P(ParseFlagsErrorTest, RefusesWithAMessage) {
    Parsed parsed;
    std::string error;
    EXPECT_FALSE(Parse(GetParam().args, &parsed, &error));
    // The message is compared exactly, so rewording one in ParseFlags or Assign means changing its
    // row here.
    EXPECT_EQ(error, GetParam().message);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Arguments, ParseFlagsErrorTest, ::testing::Values(
    BadArguments{{"--actions", "0"}, "invalid --actions value \"0\": a whole number from 1 to 1000000 is expected"},
    BadArguments{{"--actions", "10k"}, "invalid --actions value \"10k\": a whole number from 1 to 1000000 is expected"},
    BadArguments{{"--exe"}, "option --exe needs a value"},
    BadArguments{{"--speed", "3"}, "unknown option \"--speed\""}));
// clang-format on

TEST(MedianTest, MiddleValueOrMeanOfTheTwoMiddleOnes) {
    // The unsorted inputs also prove that Median sorts before it picks the middle.
    EXPECT_EQ(Median({}), 0);
    EXPECT_EQ(Median({3, 1, 2}), 2);
    EXPECT_EQ(Median({4, 1, 3, 2}), 2.5);
}

}  // namespace
}  // namespace brantix::driver
