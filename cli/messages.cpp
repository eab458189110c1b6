#include "messages.h"

#include <ostream>
#include <utility>

#include "text_util.h"

namespace brantix::cli {

CommandResult UsageError(std::string message) {
    CommandResult result;
    Fail(result, kExitUsage, std::move(message));
    return result;
}

CommandResult Failure(std::string message) {
    CommandResult result;
    Fail(result, kExitFailed, std::move(message));
    return result;
}

void Fail(CommandResult& result, int status, std::string message) {
    result.messages.push_back({Severity::Error, std::move(message)});
    result.output.clear();
    result.status = status;
}

std::string WithQuotedPath(std::string_view message, std::string_view path) {
    const std::string raw = Join({"'", path, "'"});
    const std::size_t at = message.find(raw);
    // A message that names no path, or another one, is still escaped: it
    // may carry the name's bytes some other way.
    if (at == std::string_view::npos) return Escaped(message);
    return Join(
        {Escaped(message.substr(0, at)), Quoted(path), Escaped(message.substr(at + raw.size()))});
}

namespace {

void Report(std::ostream& err, std::string_view severity, long line, std::string_view text) {
    err << kProgram << ": " << severity << ": ";
    if (line > 0) err << "line " << line << ": ";
    err << text << '\n';
}

}  // namespace

void ReportError(std::ostream& err, long line, std::string_view text) {
    Report(err, "error", line, text);
}

void ReportAll(std::ostream& err, long line, const std::vector<Message>& messages) {
    for (const Message& message : messages)
        Report(err, message.severity == Severity::Error ? "error" : "warning", line, message.text);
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
    const bool noBreakSpace = text.substr(i, 2) == "\xC2\xA0";
    return Join({where, noBreakSpace ? "has a no-break space (" : "has the byte (",
                 Escaped(text.substr(i, noBreakSpace ? 2 : 1)), ") at column ",
                 std::to_string(i + 1), ": only printable ASCII, blanks and tabs are read",
                 noBreakSpace ? blankAdvice : ""});
}

}  // namespace brantix::cli
