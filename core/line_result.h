// What a line of words answers, for every front end alike: its result
// line and its messages (warnings, then the error that failed it), each
// message's words made here once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brantix {

// A line's outcome: done; read and could not be done; or not readable as
// a command at all (an unknown mnemonic, an address that is not one). The
// numbers are brantix-cli's exit statuses for them.
inline constexpr int kLineOk = 0;
inline constexpr int kLineFailed = 1;
inline constexpr int kLineUnreadable = 2;

enum class Severity { Warning, Error };

struct Message {
    Severity severity;
    std::string text;  // without a program name, severity or line number
};

struct LineResult {
    std::string output;  // the result line, empty if there is none
    std::vector<Message> messages;
    int status = kLineOk;
};

// A result with one error: the words cannot be read (kLineUnreadable), or
// they were read and could not be done (kLineFailed).
LineResult UsageError(std::string message);
LineResult Failure(std::string message);

// Adds the error to what the result already says (its warnings stay first).
void Fail(LineResult& result, int status, std::string message);

// Where a command's text comes from: a blank means something else in each.
enum class TextSource { Argument, Line };

// The first byte that may not stand in a command: outside printable ASCII
// and neither blank nor tab. `where` names the text ("argument \"x\" " or
// "the line ").
std::optional<std::string> FindUnreadableByte(std::string_view text, std::string_view where,
                                              TextSource source);

}  // namespace brantix
