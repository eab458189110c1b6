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
#include "file_io.h"

namespace brantix::cli {
namespace {

// Pins the exact text shown when a string or a file error holds bytes that do not print. The first
// table hands raw strings to Escaped; the second puts names into a Status and hands that to
// FileErrorText, which must give the finished message with quotes and cause. Newline, carriage
// return and tab get short forms, other unprintable bytes become \x and two upper-case digits, so
// the two bytes C2 A0 come out as eight characters.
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

// Names go in raw and must come out escaped between plain double quotes, so a newline in a path
// cannot split the message over two lines. The backup row carries two names, path and suffix, and
// both are escaped.
TEST(FileErrorText, ShowsTheFileUnitsPathAsEveryMessageDoes) {
    struct Row {
        file_io::Status status;
        // Compared whole, so a change of wording fails here too.
        std::string shown;
    };
    using file_io::Status;
    // clang-format off
    const Row rows[] = {
        {Status::CannotDo("read", "rom.gba", "no such file or directory"), "cannot read \"rom.gba\": no such file or directory"},
        {Status::CannotDo("read", "bad\x01name", "it is a directory"), "cannot read \"bad\\x01name\": it is a directory"},
        {Status::CannotDo("read", "a\nb", "no such file"), "cannot read \"a\\nb\": no such file"},
        {Status::CannotDo("map", "it's", "out of memory"), "cannot map \"it's\": out of memory"},
#ifdef _WIN32
        // A backslash is the folder separator: shown as typed.
        {Status::CannotDo("read", "C:\\games\\rom.gba", "denied"), "cannot read \"C:\\games\\rom.gba\": denied"},
#else
        {Status::CannotDo("read", "a\\b", "denied"), "cannot read \"a\\\\b\": denied"},
#endif
        {Status::BackupFailed("x\n", "~\t", "full"), "cannot keep the backup of \"x\\n\" (suffix \"~\\t\"): full"},
        // Failures that name no file are escaped whole.
        {Status::BadSuffix('/'), "a backup suffix cannot hold \"/\": the backup is always kept beside the file"},
        {Status::Fail("out\rof memory"), "out\\rof memory"},
    };
    // clang-format on
    for (const Row& row : rows) EXPECT_EQ(FileErrorText(row.status), row.shown);
}

}  // namespace
}  // namespace brantix::cli
