/*
 * Runs the program in-process on string streams and returns its exit status, stdout and stderr as
 * one Outcome, which the shared test bodies then compare with a table row. Those bodies are
 * defined once here, while the tables that feed them are instantiated in the test sources, so one
 * fixture can serve several tables. The remaining helpers build inputs, addresses, folders and
 * failure messages.
 */
#include "cli_test_support.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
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

std::string Hex(std::uint64_t value) {
    // Sixteen hex digits and the terminator are the most a 64-bit value needs, so 24 bytes cannot
    // truncate it.
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string UpperHex(std::uint64_t value) {
    return Upper(Hex(value));
}

std::string Upper(std::string text) {
    // The cast to unsigned char matters because std::toupper is undefined for negative values
    // other than EOF, which a signed char can hold.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

std::string WorkDir(const std::string& group, const std::string& name) {
    const std::filesystem::path dir = std::filesystem::path(BRANTIX_TEST_WORK_DIR) / group / name;
    std::filesystem::create_directories(dir);
    return dir.string();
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
