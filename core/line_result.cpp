/*
 * Builds the outcome of a failed line and the complaint about a byte it may not hold. UsageError
 * and Failure both start from an empty result and go through Fail, differing just in the status.
 */
#include "line_result.h"

#include <utility>

#include "text_util.h"

namespace brantix {

LineResult UsageError(std::string message) {
    LineResult result;
    Fail(result, kLineUnreadable, std::move(message));
    return result;
}

LineResult Failure(std::string message) {
    LineResult result;
    Fail(result, kLineFailed, std::move(message));
    return result;
}

void Fail(LineResult& result, int status, std::string message) {
    result.messages.push_back({Severity::Error, std::move(message)});
    // Output already written is dropped, so a failed line carries messages but no result.
    result.output.clear();
    result.status = status;
}

std::optional<std::string> FindUnreadableByte(std::string_view text, std::string_view where,
                                              TextSource source) {
    // In a line a blank separates words; in an argument only the shell's
    // blank does, one outside quotes.
    const std::string_view blankAdvice =
        source == TextSource::Line ? "; type a plain blank"
                                   : "; to separate words, type a plain blank outside quotes";
    const std::size_t i = FindNonCommandByte(text);
    if (i == std::string_view::npos) return std::nullopt;
    // substr stops at the end of the text, so a C2 as the last byte is reported as a single byte.
    // Columns count bytes from 1.
    const bool noBreakSpace = text.substr(i, 2) == "\xC2\xA0";
    return Join({where, noBreakSpace ? "has a no-break space (" : "has the byte (",
                 Escaped(text.substr(i, noBreakSpace ? 2 : 1)), ") at column ",
                 std::to_string(i + 1), ": only printable ASCII, blanks and tabs are read",
                 noBreakSpace ? blankAdvice : ""});
}

}  // namespace brantix
