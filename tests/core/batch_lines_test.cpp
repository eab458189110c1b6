// A text held whole split into lines by the batch's rules, as brantix-cli
// reads them from a stream: LF or CR LF ends a line, a CR at the very end
// is a byte, nothing follows a last line end, and a line one byte over the
// limit (its CR LF not counted) is too long.
#include "batch_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brantix {
namespace {

struct Taken {
    long number;
    std::size_t at;
    std::string text;
    bool ended;
    bool tooLong;
    friend bool operator==(const Taken&, const Taken&) = default;
};

std::vector<Taken> Lines(std::string_view text) {
    std::vector<Taken> lines;
    ForEachLine(text, [&lines](const TextLine& line) {
        lines.push_back({line.number, line.at, std::string(line.text), line.ended, line.tooLong});
    });
    return lines;
}

TEST(ForEachLine, LineEndsAsTheBatchReadsThem) {
    EXPECT_EQ(Lines(""), std::vector<Taken>{});
    EXPECT_EQ(Lines("a\n"), (std::vector<Taken>{{1, 0, "a", true, false}}));
    EXPECT_EQ(Lines("a\r\nb"),
              (std::vector<Taken>{{1, 0, "a", true, false}, {2, 3, "b", false, false}}));
    EXPECT_EQ(Lines("a\r"), (std::vector<Taken>{{1, 0, "a\r", false, false}}));
    EXPECT_EQ(Lines("\n\n"),
              (std::vector<Taken>{{1, 0, "", true, false}, {2, 1, "", true, false}}));
    EXPECT_EQ(Lines("a\rb\n"), (std::vector<Taken>{{1, 0, "a\rb", true, false}}));
}

TEST(ForEachLine, TheLimitCountsNoLineEnd) {
    const std::string full(kMaxLineBytes, '1');
    EXPECT_EQ(
        Lines(full + "\r\nx"),
        (std::vector<Taken>{{1, 0, full, true, false}, {2, kMaxLineBytes + 2, "x", false, false}}));
    EXPECT_EQ(
        Lines(full + "1\nx"),
        (std::vector<Taken>{{1, 0, "", true, true}, {2, kMaxLineBytes + 2, "x", false, false}}));
    // Without a line end the CR is the line's own byte, one too many.
    EXPECT_EQ(Lines(full + "\r"), (std::vector<Taken>{{1, 0, "", false, true}}));
}

}  // namespace
}  // namespace brantix
