// What a command has to say: its result line and its messages, and the one
// way they reach standard error ("brantix-cli: error: line 3: ...").
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exit_status.h"
#include "line_result.h"
#include "text_util.h"

namespace brantix::file_io {
class Status;
}

namespace brantix::cli {

inline constexpr std::string_view kProgram = "brantix-cli";
inline constexpr std::string_view kWriteFailed = "cannot write the output";

// What one command gave: the arguments' command, or one batch line's.
using CommandResult = LineResult;

// A file unit's failure in the words every message uses: its path Quoted,
// the rest escaped.
std::string FileErrorText(const file_io::Status& status);

// Writes "brantix-cli: SEVERITY: [line N: ]text"; line 0 is no line.
void ReportError(std::ostream& err, long line, std::string_view text);
void ReportAll(std::ostream& err, long line, const std::vector<Message>& messages);

// A command line that cannot be read (exit 2): every such error ends by
// pointing to --help, and only here.
void ReportUsage(std::ostream& err, std::string_view text);
// A command line's result: its messages, the last error made a usage
// error's when the result is one.
void ReportCommandLine(std::ostream& err, const CommandResult& result);

}  // namespace brantix::cli
