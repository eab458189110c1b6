#include "messages.h"

#include <ostream>
#include <utility>

#include "file_io.h"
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

std::string FileErrorText(const file_io::Status& status) {
    switch (status.kind()) {
        case file_io::FileErrorKind::CannotDo:
            return Join({"cannot ", Escaped(status.verb()), " ", Quoted(status.path()), ": ",
                         Escaped(status.cause())});
        case file_io::FileErrorKind::Backup:
            return Join({"cannot keep the backup of ", Quoted(status.path()), " (suffix \"",
                         Escaped(status.suffix()), "\"): ", Escaped(status.cause())});
        default:
            return Escaped(status.message());
    }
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
