// The batch's line rules, for every front end that reads lines: a byte
// order mark before the first line, LF or CR LF, at most kMaxLineBytes,
// printable bytes, #, ; and // comments (AArch64's `#3` an operand).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "branch_forms.h"
#include "line_result.h"

namespace brantix {

// Longest line read, without its line end; a longer one is an error.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// As an editor saves it, before the first line; skipped.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The answer line of a line that failed.
inline constexpr std::string_view kFailedAnswer = "error";

// A line without its line end: its bytes checked, the comment dropped,
// words split at blanks and tabs into the caller's list (kept from line to
// line); the failure when a rule is broken. A line of blanks or comment
// gives no words.
std::optional<LineResult> SplitLine(std::string_view line, Isa isa,
                                    std::vector<std::string_view>& words);

// The failure of a line longer than kMaxLineBytes.
LineResult LineTooLong();

// The lines of a text held whole, numbered from 1: LF or CR LF ends one,
// a CR before the end of the text is a byte, no line after a last line end.
// A line too long is handed over without its text.
struct TextLine {
    long number = 0;
    std::size_t at = 0;  // where the line starts in the text
    std::string_view text;
    bool ended = false;  // by a line end, not by the end of the text
    bool tooLong = false;
};
void ForEachLine(std::string_view text, const std::function<void(const TextLine&)>& take);

}  // namespace brantix
