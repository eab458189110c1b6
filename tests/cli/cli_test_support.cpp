#include "cli_test_support.h"

#include <sstream>

#include "brantix_cli.h"

namespace brantix::cli {

Outcome RunWith(const std::vector<std::string>& args, const std::string& input) {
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

std::string Shown(const Outcome& run) {
    return std::string("exit ") + std::to_string(run.status) + ", stdout \"" + run.out +
           "\", stderr \"" + run.err + "\"";
}

TEST_P(EncodeTest, PrintsOffsetAndOpcodeAsTheWindowShowsThem) {
    const EncodeCase& c = GetParam();
    const Outcome run = RunWith(c.args);
    EXPECT_EQ(run.status, 0) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.out, c.line + "\n") << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.err, "") << Joined(c.args) << ": " << Shown(run);
}

TEST_P(CheckTest, WarnsOrFailsOnSuspiciousBranches) {
    const CheckCase& c = GetParam();
    const Outcome run = RunWith(c.args);
    EXPECT_EQ(run.status, c.status) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.out, c.out) << Joined(c.args) << ": " << Shown(run);
    EXPECT_EQ(run.err, c.err) << Joined(c.args) << ": " << Shown(run);
}

}  // namespace brantix::cli
