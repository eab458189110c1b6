#include "edit_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brantix::soak {
namespace {

struct EditCase {
    const char* what;
    Edit edit;
    std::string typed;
    Field before;
    Field after;
    std::size_t limit;
    std::string problem;  // the start of the one problem expected, "" for none
};

class CheckAddressEditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(CheckAddressEditTest, AcceptsWhatTheEditGivesAndNothingElse) {
    const EditCase& c = GetParam();
    std::vector<std::string> problems;
    CheckAddressEdit(c.edit, c.typed, c.before, c.after, c.limit, &problems);
    if (c.problem.empty()) {
        EXPECT_TRUE(problems.empty()) << c.what << ": " << problems.front();
    } else {
        ASSERT_EQ(problems.size(), 1u) << c.what;
        EXPECT_EQ(problems[0].substr(0, c.problem.size()), c.problem) << c.what;
    }
}

constexpr const char* kWrongText = "the focused address field shows";
constexpr const char* kWrongCaret = "the caret is at";
constexpr const char* kWrongPaste = "a paste beyond the text limit left";

// clang-format off
INSTANTIATE_TEST_SUITE_P(EditModel, CheckAddressEditTest, ::testing::Values(
    EditCase{"a digit typed in the middle", Edit::Type, "5", {"1234", 2, 2}, {"12534", 3, 3}, 10, ""},
    EditCase{"a lower-case letter comes out upper case", Edit::Type, "b", {"12", 2, 2}, {"12B", 3, 3}, 10, ""},
    EditCase{"a letter left lower case", Edit::Type, "b", {"12", 2, 2}, {"12b", 3, 3}, 10, kWrongText},
    EditCase{"a removed character still replaces the selection", Edit::Type, "g", {"1234", 1, 3}, {"14", 1, 1}, 10, ""},
    EditCase{"a removed character kept", Edit::Type, "g", {"12", 2, 2}, {"12G", 3, 3}, 10, kWrongText},
    EditCase{"the caret left behind a removed character", Edit::Type, "g", {"12", 1, 1}, {"12", 2, 2}, 10, kWrongCaret},
    EditCase{"a character beyond the limit changes nothing", Edit::Type, "1", {"123", 3, 3}, {"123", 3, 3}, 3, ""},
    EditCase{"a character beyond the limit let in", Edit::Type, "1", {"123", 3, 3}, {"1231", 4, 4}, 3, kWrongText},
    EditCase{"a paste is cleaned in place", Edit::Paste, "0x1f", {"AB", 1, 1}, {"A01FB", 4, 4}, 10, ""},
    EditCase{"a paste beyond the limit cut to the start of its digits", Edit::Paste, "12345", {"AB", 1, 1}, {"A123B", 4, 4}, 5, ""},
    EditCase{"a paste beyond the limit refused", Edit::Paste, "12345", {"AB", 1, 1}, {"AB", 1, 1}, 5, ""},
    EditCase{"a paste beyond the limit with other digits", Edit::Paste, "12345", {"AB", 1, 1}, {"A234B", 4, 4}, 5, kWrongPaste},
    EditCase{"a paste beyond the limit that moved the tail", Edit::Paste, "12345", {"AB", 1, 1}, {"AB12", 4, 4}, 5, kWrongPaste},
    EditCase{"Backspace removes the character before the caret", Edit::Backspace, "", {"123", 2, 2}, {"13", 1, 1}, 10, ""},
    EditCase{"Backspace removes the selection", Edit::Backspace, "", {"1234", 1, 3}, {"14", 1, 1}, 10, ""},
    EditCase{"Backspace at the start changes nothing", Edit::Backspace, "", {"12", 0, 0}, {"12", 0, 0}, 10, ""},
    EditCase{"Delete removes the character behind the caret", Edit::Delete, "", {"123", 1, 1}, {"13", 1, 1}, 10, ""},
    EditCase{"Delete at the end changes nothing", Edit::Delete, "", {"12", 2, 2}, {"12", 2, 2}, 10, ""},
    EditCase{"Delete that removed the wrong character", Edit::Delete, "", {"123", 1, 1}, {"12", 1, 1}, 10, kWrongText},
    EditCase{"clearing all empties the field", Edit::ClearAll, "", {"123", 3, 3}, {"", 0, 0}, 10, ""},
    EditCase{"a move keeps the text, wherever the caret goes", Edit::None, "", {"123", 3, 3}, {"123", 0, 2}, 10, ""},
    EditCase{"a move that changed the text", Edit::None, "", {"123", 3, 3}, {"12", 2, 2}, 10, kWrongText}));
// clang-format on

}  // namespace
}  // namespace brantix::soak
