// What a command has to say: its result line and its messages, and the one
// way they reach standard error ("brantix-cli: error: line 3: ...").
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exit_status.h"
#include "text_util.h"

namespace brantix::file_io {
class Status;
}

namespace brantix::cli {

inline constexpr std::string_view kProgram = "brantix-cli";
inline constexpr std::string_view kWriteFailed = "cannot write the output";

enum class Severity { Warning, Error };

struct Message {
    Severity severity;
    std::string text;  // without the program name, severity or line number
};

// What one command gave: the arguments' command, or one batch line's.
struct CommandResult {
    std::string output;  // the result line, empty if there is none
    std::vector<Message> messages;
    int status = kExitOk;
};

// A result with one error: the words cannot be read (kExitUsage), or they
// were read and the command could not be done (kExitFailed).
CommandResult UsageError(std::string message);
CommandResult Failure(std::string message);

// Adds the error to what the result already says (its warnings stay first).
void Fail(CommandResult& result, int status, std::string message);

// A file unit's failure in the words every message uses: its path Quoted,
// the rest escaped.
std::string FileErrorText(const file_io::Status& status);

// Writes "brantix-cli: SEVERITY: [line N: ]text"; line 0 is no line.
void ReportError(std::ostream& err, long line, std::string_view text);
void ReportAll(std::ostream& err, long line, const std::vector<Message>& messages);

// Where a command's text comes from: a blank means something else in each.
enum class TextSource { Argument, Line };

// The first byte that may not stand in a command: outside printable ASCII
// and neither blank nor tab. `where` names the text ("argument \"x\" " or
// "the line ").
std::optional<std::string> FindUnreadableByte(std::string_view text, std::string_view where,
                                              TextSource source);

}  // namespace brantix::cli
