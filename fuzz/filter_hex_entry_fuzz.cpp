// FilterHexEntry on any bytes and any caret, checked against a plain filter.
#include <cstddef>
#include <cstdint>
#include <string>

#include "branch_offset.h"
#include "fuzz_check.h"

namespace {

using brantix::fuzz::Expect;
using brantix::fuzz::Quoted;

bool IsUpperHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

std::string Field(const std::string& text, std::int64_t caret) {
    return Quoted(text) + " with the caret at " + std::to_string(caret);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Plain names, not a structured binding: clang 14 cannot capture those.
    const brantix::fuzz::IntAndText input = brantix::fuzz::SplitIntAndText(data, size);
    const std::int32_t caret = input.value;
    const std::string_view text = input.text;
    const std::string typed(text);

    std::string expected;
    for (char c : text) {
        if (IsUpperHexDigit(c)) expected += c;
    }
    const std::int64_t removed = static_cast<std::int64_t>(text.size() - expected.size());
    // The caret moves back by the full count; only a move past the lowest
    // 32-bit position stops there.
    const std::int64_t exactCaret = std::int64_t{caret} - removed;
    const std::int64_t expectedCaret = exactCaret < INT32_MIN ? INT32_MIN : exactCaret;

    const brantix::HexEntryResult r = brantix::FilterHexEntry(text, caret);
    const std::string got = Field(r.text, r.caret);

    Expect(r.text == expected, [&] {
        return "typing " + Field(typed, caret) + " left " + got + " in the field, expected " +
               Quoted(expected);
    });
    Expect(r.changed == (removed != 0), [&] {
        return "typing " + Field(typed, caret) + (r.changed ? " rewrote" : " did not rewrite") +
               " the field although " + std::to_string(removed) + " characters were taken out";
    });
    Expect(r.caret == expectedCaret, [&] {
        return "typing " + Field(typed, caret) + " left " + got + ", expected the caret at " +
               std::to_string(expectedCaret);
    });

    // The window writes the result back and sees its own change: that
    // second pass must leave the field alone, or the edits never stop.
    const brantix::HexEntryResult again = brantix::FilterHexEntry(r.text, r.caret);
    Expect(!again.changed && again.text == r.text && again.caret == r.caret, [&] {
        return "writing back " + got + " rewrote the field again as " +
               Field(again.text, again.caret);
    });
    return 0;
}
