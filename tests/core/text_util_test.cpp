/*
 * Checks how a command's text is vetted and cut up. FindNonCommandByte has to give the position of
 * the first byte that may not stand in a command, and the splitters have to return the words
 * between separators with no empty ones.
 */
#include "text_util.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "words.h"

namespace brantix {
namespace {

struct ByteCase {
    // A view and not a C string, so that a row can hold a NUL in the middle: that row states its
    // length of 3.
    std::string_view text;
    std::size_t at;  // npos: every byte may stand in a command
};

// clang-format off
const ByteCase kByteCases[] = {
    {"1000 2000 bl",          std::string_view::npos},
    {"tbz\tw5, #3 ~",         std::string_view::npos},
    {"",                      std::string_view::npos},
    {"1000\r",                4},
    {std::string_view("a\0b", 3), 1},
    {"1000\xC2\xA0" "2000",   4},  // a no-break space
    {"\x7F",                  0},
    {"\x1F",                  0},
};
// clang-format on

TEST(FindNonCommandByte, AllowsPrintableAsciiBlankAndTabOnly) {
    for (const ByteCase& c : kByteCases) EXPECT_EQ(FindNonCommandByte(c.text), c.at) << c.text;
}

struct WordsCase {
    std::string_view text;
    std::vector<std::string_view> words;
};

TEST(SplitWords, SplitsAtBlanksAndTabsDroppingEmptyWords) {
    // clang-format off
    const WordsCase cases[] = {
        {"1000 2000 bl",       {"1000", "2000", "bl"}},
        {"  \t1000\t\t2000  ", {"1000", "2000"}},
        {"",                   {}},
        {" \t ",               {}},
        {"tbz w5,#3",          {"tbz", "w5,#3"}},
    };
    // clang-format on
    for (const WordsCase& c : cases) EXPECT_EQ(SplitWords(c.text), c.words) << c.text;
    // ForEachWord takes the separator test from its caller. Here comma and blank both separate,
    // and the three in a row after "w5" yield no empty piece.
    std::vector<std::string_view> pieces;
    ForEachWord(
        "w5,, #3", [](char c) { return c == ',' || IsBlank(c); },
        [&pieces](std::string_view w) { pieces.push_back(w); });
    EXPECT_EQ(pieces, (std::vector<std::string_view>{"w5", "#3"}));
}

}  // namespace
}  // namespace brantix
