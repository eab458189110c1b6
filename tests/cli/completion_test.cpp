// The bash completion script that ships is the one the tables make.
#include "completion.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "commands.h"
#include "options.h"
#include "text_util.h"

namespace brantix::cli {
namespace {

// Binary mode keeps line ends as they are, so the comparison is byte for byte. A file that cannot
// be opened yields an empty string, not an error, and shows up as a difference.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Completion, TheShippedScriptIsTheOneTheTablesMake) {
    const std::string made = BashCompletionScript();
    const std::string shipped = ReadFile(BRANTIX_COMPLETION_SCRIPT);
    if (shipped != made) {
        // The new script goes to the test folder and leaves the shipped one untouched; the failure
        // message says where to find it.
        const std::string fresh = std::string(BRANTIX_TEST_WORK_DIR) + "/brantix-cli.bash";
        std::ofstream(fresh, std::ios::binary) << made;
        FAIL() << BRANTIX_COMPLETION_SCRIPT << " differs from what the tables make; the new one is "
               << fresh;
    }
}

TEST(Completion, NamesEveryCommandOptionAndValue) {
    const std::string script = BashCompletionScript();
    for (const CommandRow& command : CommandTable()) {
        if (command.named) {
            EXPECT_NE(script.find(command.name), std::string::npos) << command.name;
        }
    }
    for (const OptionRow& option : OptionTable()) {
        // The name must be followed by a blank or a closing quote, so a longer option cannot stand
        // in for a shorter one: --is would not be found in --isa.
        const bool listed = script.find(Join({option.name, " "})) != std::string::npos ||
                            script.find(Join({option.name, "\""})) != std::string::npos;
        EXPECT_TRUE(listed) << option.name;
        if (!option.values.empty()) {
            EXPECT_NE(script.find(Join({"\"", option.values, "\""})), std::string::npos)
                << option.name;
        }
    }
}

}  // namespace
}  // namespace brantix::cli
