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

TEST(WithQuotedPath, ShowsTheFileUnitsPathAsEveryMessageDoes) {
    struct Row {
        std::string message, path, shown;
    };
    // clang-format off
    const Row rows[] = {
        {"cannot read 'rom.gba': no such file or directory", "rom.gba", "cannot read \"rom.gba\": no such file or directory"},
        {"cannot read 'bad\x01name': it is a directory", "bad\x01name", "cannot read \"bad\\x01name\": it is a directory"},
        {"cannot read 'a\nb': no such file", "a\nb", "cannot read \"a\\nb\": no such file"},
        {"cannot map 'it's': out of memory", "it's", "cannot map \"it's\": out of memory"},
        {"cannot read 'a\\b': denied", "a\\b", "cannot read \"a\\\\b\": denied"},
        // The path's bytes shown once, between double quotes, even where
        // the message names another file or none.
        {"cannot keep the backup 'x\n~': full", "x\n", "cannot keep the backup 'x\\n~': full"},
        {"out of memory", "x", "out of memory"},
    };
    // clang-format on
    for (const Row& row : rows) EXPECT_EQ(WithQuotedPath(row.message, row.path), row.shown);
}

}  // namespace
}  // namespace brantix::cli
