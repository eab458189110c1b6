// Messages: escaping of what is shown.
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

}  // namespace
}  // namespace brantix::cli
