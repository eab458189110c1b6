/*
 * Words failures and writes diagnostics to the error stream the caller passes in. FileErrorText
 * only builds text; the reporting functions all end in Report, which sets the one layout of
 * program name, severity, optional line number and text. For a usage error, ReportCommandLine
 * sends a single message through ReportUsage, so the --help hint appears at most once per result.
 */
#include "messages.h"

#include <ostream>
#include <utility>

#include "file_io.h"
#include "text_util.h"

namespace brantix::cli {

std::string FileErrorText(const file_io::Status& status) {
    switch (status.kind()) {
        case file_io::FileErrorKind::CannotDo:
            return Join({"cannot ", Escaped(status.verb()), " ", QuotedPath(status.path()), ": ",
                         Escaped(status.cause())});
        case file_io::FileErrorKind::Backup:
            return Join({"cannot keep the backup of ", QuotedPath(status.path()), " (suffix \"",
                         Escaped(status.suffix()), "\"): ", Escaped(status.cause())});
        // Kinds without wording of their own here show the status's own message, escaped.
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

void ReportUsage(std::ostream& err, std::string_view text) {
    Report(err, "error", 0, Join({text, "; see --help"}));
}

void ReportCommandLine(std::ostream& err, const CommandResult& result) {
    if (result.status != kExitUsage) return ReportAll(err, 0, result.messages);
    // Starts past the end, an index no message has, so a result with only warnings gets no --help
    // hint. With error, warning, error the loop leaves 2, and only the third message gets it.
    std::size_t last = result.messages.size();
    for (std::size_t i = 0; i < result.messages.size(); ++i)
        if (result.messages[i].severity == Severity::Error) last = i;
    for (std::size_t i = 0; i < result.messages.size(); ++i) {
        const Message& message = result.messages[i];
        if (i == last)
            ReportUsage(err, message.text);
        else
            Report(err, message.severity == Severity::Error ? "error" : "warning", 0,
                   message.text);
    }
}

}  // namespace brantix::cli
