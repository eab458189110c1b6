/*
 * Checks the edit-field model on plain values, with no window. One table of cases drives
 * AddressEdit: each gives a field, an action, and the field and changed flag expected after it.
 * Two direct tests cover ReadOnlyEdit and WholeSelected. No case depends on another, since the
 * functions under test return a new field and leave the one passed in alone.
 */
#include "edit_model.h"

#include <gtest/gtest.h>

#include <string>

namespace brantix::soak {
namespace {

// The anchor may lie behind the caret: {"1234", 3, 1} selects the same "23" as 1, 3, but with the
// caret at its left end.
struct EditCase {
    const char* what;
    Edit edit;
    bool shift;
    // Empty for actions that insert nothing; AddressEdit reads it only for Type and Paste.
    std::string typed;
    Field before;  // text, anchor, caret
    Field after;
    // Can be true where before and after are equal, as for a character refused at the limit.
    bool changed;
};

class AddressEditTest : public ::testing::TestWithParam<EditCase> {};

// Small enough to reach with short texts: "AB" leaves room for 6 - 2 = 4 characters, so a paste of
// "1x2345" is cut to "1x23" and then cleaned to "123".
constexpr std::size_t kLimit = 6;

TEST_P(AddressEditTest, GivesWhatTheFieldShows) {
    const EditCase& c = GetParam();
    const EditResult result = AddressEdit(c.edit, c.shift, c.typed, c.before, kLimit);
    // Anchor and caret are compared separately, not as start and end, so a selection with its
    // caret on the wrong side fails too.
    EXPECT_EQ(result.field.text, c.after.text) << c.what;
    EXPECT_EQ(result.field.anchor, c.after.anchor) << c.what;
    EXPECT_EQ(result.field.caret, c.after.caret) << c.what;
    EXPECT_EQ(result.changed, c.changed) << c.what;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(EditModel, AddressEditTest, ::testing::Values(
    EditCase{"a digit typed in the middle", Edit::Type, false, "5", {"1234", 2, 2}, {"12534", 3, 3}, true},
    EditCase{"a lower-case letter comes out upper case", Edit::Type, false, "b", {"12", 2, 2}, {"12B", 3, 3}, true},
    EditCase{"a removed character still replaces the selection", Edit::Type, false, "g", {"1234", 3, 1}, {"14", 1, 1}, true},
    EditCase{"a removed character leaves the caret", Edit::Type, false, "g", {"12", 1, 1}, {"12", 1, 1}, true},
    EditCase{"a character beyond the limit is refused, the handler still runs", Edit::Type, false, "1", {"123456", 6, 6}, {"123456", 6, 6}, true},
    EditCase{"a paste is cleaned in place", Edit::Paste, false, "0x1f", {"AB", 1, 1}, {"A01FB", 4, 4}, true},
    EditCase{"a paste beyond the limit is cut, then cleaned", Edit::Paste, false, "1x2345", {"AB", 1, 1}, {"A123B", 4, 4}, true},
    EditCase{"a paste into a full field is refused, the handler still runs", Edit::Paste, false, "12", {"123456", 2, 2}, {"123456", 2, 2}, true},
    EditCase{"a paste of nothing but other characters", Edit::Paste, false, "xyz", {"12", 1, 1}, {"12", 1, 1}, true},
    EditCase{"Backspace removes the character before the caret", Edit::Backspace, false, "", {"123", 2, 2}, {"13", 1, 1}, true},
    EditCase{"Backspace removes the selection", Edit::Backspace, false, "", {"1234", 1, 3}, {"14", 1, 1}, true},
    EditCase{"Backspace at the start changes nothing", Edit::Backspace, false, "", {"12", 0, 0}, {"12", 0, 0}, false},
    EditCase{"Delete removes the character behind the caret", Edit::Delete, false, "", {"123", 1, 1}, {"13", 1, 1}, true},
    EditCase{"Delete at the end changes nothing", Edit::Delete, false, "", {"12", 2, 2}, {"12", 2, 2}, false},
    EditCase{"clearing all empties the field", Edit::ClearAll, false, "", {"123", 3, 3}, {"", 0, 0}, true},
    EditCase{"clearing an empty field", Edit::ClearAll, false, "", {"", 0, 0}, {"", 0, 0}, false},
    EditCase{"Left from a selection counts from the caret", Edit::Left, false, "", {"1234", 1, 3}, {"1234", 2, 2}, false},
    EditCase{"Shift+Left shrinks a selection from its caret", Edit::Left, true, "", {"1234", 1, 3}, {"1234", 1, 2}, false},
    EditCase{"Shift+Left crosses the anchor", Edit::Left, true, "", {"1234", 2, 2}, {"1234", 2, 1}, false},
    EditCase{"Left at the start stays", Edit::Left, false, "", {"12", 0, 0}, {"12", 0, 0}, false},
    EditCase{"Right at the end stays", Edit::Right, false, "", {"12", 0, 2}, {"12", 2, 2}, false},
    EditCase{"Shift+Right", Edit::Right, true, "", {"123", 0, 1}, {"123", 0, 2}, false},
    EditCase{"Shift+Home keeps the anchor", Edit::Home, true, "", {"123", 2, 2}, {"123", 2, 0}, false},
    EditCase{"End collapses at the end", Edit::End, false, "", {"123", 0, 1}, {"123", 3, 3}, false},
    EditCase{"Tab leaves the text and selection", Edit::None, false, "", {"123", 0, 3}, {"123", 0, 3}, false}));
// clang-format on

TEST(ReadOnlyEditTest, OnlyTheCaretMoves) {
    // The caret starts behind the eighth character, where Backspace would have something to
    // remove, so an unchanged field shows the refusal.
    const Field opcode{"FE0300EA", 8, 8};
    EXPECT_EQ(ReadOnlyEdit(Edit::Type, false, opcode), opcode);
    EXPECT_EQ(ReadOnlyEdit(Edit::Backspace, false, opcode), opcode);
    EXPECT_EQ(ReadOnlyEdit(Edit::Paste, false, opcode), opcode);
    // The anchor stays at 8 while the caret steps to 7, which selects the last character.
    EXPECT_EQ(ReadOnlyEdit(Edit::Left, true, opcode), (Field{"FE0300EA", 8, 7}));
    EXPECT_EQ(ReadOnlyEdit(Edit::Home, false, opcode), (Field{"FE0300EA", 0, 0}));
    // Unlike the refused keys above, this leaves a trace, because its caret moves still count.
    EXPECT_EQ(ReadOnlyEdit(Edit::ClearAll, false, opcode), (Field{"FE0300EA", 0, 8}));
}

TEST(WholeSelectedTest, AnchorAtTheStartCaretAtTheEnd) {
    // The order matters, not just the range: with the caret at 4, a later Shift+Left gives 0 to 3.
    EXPECT_EQ(WholeSelected("12AB"), (Field{"12AB", 0, 4}));
    EXPECT_EQ(WholeSelected(""), (Field{"", 0, 0}));
}

}  // namespace
}  // namespace brantix::soak
