// --help: what it names, and its examples run as they say.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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

#ifdef BRANTIX_CLI_EXE
// An example line as a user pastes it: through sh, which takes an unquoted
// "#" after a blank for a comment.
std::string ShellOutput(const std::string& args) {
    const std::string command = std::string("'") + BRANTIX_CLI_EXE + "' " + args;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "cannot run sh";
    std::string out;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}
#endif

TEST(Usage, HelpExamplesPrintWhatTheySay) {
    // Each "  $ brantix-cli ARGS" line is followed by the line it prints.
    std::istringstream help(RunWith({"--help"}).out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(help, line);) lines.push_back(line);
    int examples = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const std::string prompt = "  $ brantix-cli ";
        if (!lines[i].starts_with(prompt)) continue;
#ifdef BRANTIX_CLI_EXE
        EXPECT_EQ(ShellOutput(lines[i].substr(prompt.size())), lines[i + 1].substr(2) + "\n")
            << lines[i];
#else
        // No shell under Wine: the words as sh splits these, quotes dropped.
        std::istringstream words(lines[i].substr(prompt.size()));
        std::vector<std::string> args;
        for (std::string word; words >> word;) {
            if (word.size() > 1 && word.front() == '\'' && word.back() == '\'')
                word = word.substr(1, word.size() - 2);
            args.push_back(word);
        }
        const Outcome run = RunWith(args);
        EXPECT_EQ(run.out, lines[i + 1].substr(2) + "\n") << lines[i];
#endif
        ++examples;
    }
    EXPECT_GE(examples, 3) << "the help shows no examples";
}

TEST(Help, NamesEveryOptionAndRule) {
    const std::string help = RunWith({"--help"}).out;
    // clang-format off
    const char* mentioned[] = {
        "-h, --help", "--version", "--format FORMAT, --format=FORMAT", "--opcode-only",
        "--check", "--strict", "--lenient", "  --  ", "asm", "BLX", "at most 8 significant digits",
        "more than 16 digits read as 0", "a half to the even one", "empty line", "\"error\"",
        "#, ; and // start a comment", "byte\n                      order mark", "65536",
        "--isa ISA, --isa=ISA", "--arch ARCH, --arch=ARCH", "16 for --isa a64", ".inst.n",
        "tbnz w5 #3", "PC is ORIGIN + 4 in Thumb", "bit 1 of DESTINATION - ORIGIN",
        "a register or bit number out of range", "killed by SIGPIPE", "f001 f919",
    };
    // clang-format on
    for (const char* text : mentioned) EXPECT_NE(help.find(text), std::string::npos) << text;
    EXPECT_EQ(help.find("24-bit word offset"), std::string::npos);
    EXPECT_EQ(help.find("a destination 2 bytes past a word"), std::string::npos);
    EXPECT_EQ(help.find("one result line each"), std::string::npos);
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

}  // namespace
}  // namespace brantix::cli
