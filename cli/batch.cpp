#include "batch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "options.h"
#include "text_util.h"
#include "words.h"

namespace brantix::cli {

namespace {

// The core's line rules (batch_lines.h), and an option typed in a line
// told where options go.
std::optional<CommandResult> SplitBatchLine(
    std::string_view line, Isa isa, std::vector<std::string_view>& words,
    std::string_view optionsGo = "before \"-\", not in lines") {
    if (std::optional<CommandResult> problem = SplitLine(line, isa, words)) return problem;
    if (!words.empty() && words[0].starts_with('-') &&
        IsOptionName(words[0].substr(0, words[0].find('=')))) {
        return UsageError(
            Join({Quoted(words[0]), " is an option: options go on the command line, ", optionsGo}));
    }
    return std::nullopt;
}

// A line as a command under the invocation's options (no words gives an
// empty, successful result).
CommandResult RunLine(std::string_view line, const Invocation& invocation,
                      const CommandRow& fallback, std::vector<std::string_view>& words) {
    if (std::optional<CommandResult> problem = SplitBatchLine(line, invocation.branch.isa, words))
        return std::move(*problem);
    if (words.empty()) return {};
    if (!MayNameLineCommand(words[0])) return fallback.line(words, line, invocation);
    bool named = false;
    const CommandRow& command = ChooseLineCommand(words, named);
    return command.line(named ? std::span(words).subspan(1) : std::span(words), line, invocation);
}

// Reads lines from a stream buffer in bounded chunks, so a line of any
// length costs at most kMaxLineBytes, and flushes `out` whenever it is
// about to wait for more input: a coprocess gets every answer at once.
class LineReader {
   public:
    LineReader(std::streambuf& in, std::ostream& out) : in_(in), out_(out) {}

    // The next line without its end (LF or CR LF) into `line`; false at the
    // end of input or when flushing the output failed.
    bool Next(std::string& line, bool& tooLong) {
        line.clear();
        tooLong = false;
        bool any = false;
        for (;;) {
            if (pos_ == end_ && !Fill()) break;
            any = true;
            const char* start = chunk_.data() + pos_;
            const std::size_t count = end_ - pos_;
            const void* newline = std::memchr(start, '\n', count);
            const std::size_t take =
                newline != nullptr
                    ? static_cast<std::size_t>(static_cast<const char*>(newline) - start)
                    : count;
            // One byte beyond the limit is kept to tell a CR of CR LF apart.
            if (!tooLong) {
                if (line.size() + take > kMaxLineBytes + 1) {
                    tooLong = true;
                    line.clear();
                } else {
                    line.append(start, take);
                }
            }
            pos_ += take;
            if (newline != nullptr) {
                ++pos_;
                break;
            }
        }
        if (!any) return false;
        endedWithNewline_ = pos_ <= end_ && pos_ > 0 && chunk_[pos_ - 1] == '\n';
        // CR LF ends a line as LF does; a CR before the end of input is a byte.
        if (endedWithNewline_ && !line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kMaxLineBytes) {
            tooLong = true;
            line.clear();
        }
        return true;
    }

    bool OutputFailed() const { return outputFailed_; }
    bool EndedWithNewline() const { return endedWithNewline_; }
    // Why the input could not be read ("is a directory"), or empty.
    const std::string& ReadError() const { return readError_; }

   private:
    // A stream buffer says a failed read by throwing (standard input a
    // directory, a descriptor that is not open for reading).
    bool Fill() {
        try {
            return FillFromBuffer();
        } catch (const std::ios_base::failure& failure) {
            readError_ = ReadCause(failure.code());
        } catch (const std::exception&) {
            readError_ = ReadCause({});
        }
        pos_ = end_ = 0;
        return false;
    }

    static std::string ReadCause(std::error_code code) {
        if (code.category() != std::system_category() && code.category() != std::generic_category())
            return "input/output error";
        std::string cause = code.message();
        if (!cause.empty() && cause[0] >= 'A' && cause[0] <= 'Z')
            cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
        return cause;
    }

    bool FillFromBuffer() {
        pos_ = end_ = 0;
        std::streamsize ready = in_.in_avail();
        if (ready <= 0) {
            if (!out_.flush()) {
                outputFailed_ = true;
                return false;
            }
            const int first = in_.sbumpc();
            if (first == std::char_traits<char>::eof()) return false;
            chunk_[0] = static_cast<char>(first);
            end_ = 1;
            ready = in_.in_avail();
        }
        if (ready > 0) {
            const std::streamsize room = static_cast<std::streamsize>(chunk_.size() - end_);
            end_ +=
                static_cast<std::size_t>(in_.sgetn(chunk_.data() + end_, std::min(ready, room)));
        }
        return end_ > 0;
    }

    std::streambuf& in_;
    std::ostream& out_;
    std::array<char, 16 * 1024> chunk_{};
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool outputFailed_ = false;
    bool endedWithNewline_ = false;
    std::string readError_;
};

}  // namespace

int RunBatch(std::istream& in, std::ostream& out, std::ostream& err, const Invocation& invocation) {
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr) return kExitOk;
    std::streambuf* sink = out.rdbuf();
    if (sink == nullptr) {
        ReportError(err, 0, kWriteFailed);
        return kExitFailed;
    }
    LineReader reader(*buffer, out);
    bool named = false;
    const CommandRow& fallback = ChooseLineCommand({}, named);
    int status = kExitOk;
    std::string line;
    std::vector<std::string_view> words;
    bool tooLong = false;
    for (long number = 1; reader.Next(line, tooLong); ++number) {
        std::string_view text = line;
        // A byte order mark, as an editor saves it, before the first line.
        if (number == 1 && text.starts_with(kByteOrderMark)) {
            text.remove_prefix(kByteOrderMark.size());
            if (text.empty() && !reader.EndedWithNewline()) break;  // no line at all
        }
        const CommandResult result =
            tooLong ? LineTooLong() : RunLine(text, invocation, fallback, words);
        if (!result.messages.empty()) ReportAll(err, number, result.messages);
        // A line that cannot be read fails that line alone: the program's own
        // arguments were right, and every other line is answered. So the
        // batch exits 1, not 2, whatever made a line fail.
        if (result.status != kExitOk) status = kExitFailed;
        // Straight into the buffer: a line costs no stream sentry.
        const std::string_view answer =
            result.status == kExitOk ? std::string_view(result.output) : kFailedAnswer;
        const auto size = static_cast<std::streamsize>(answer.size());
        if (sink->sputn(answer.data(), size) != size ||
            std::char_traits<char>::eq_int_type(sink->sputc('\n'), std::char_traits<char>::eof()))
            out.setstate(std::ios::badbit);
        if (!out) {
            ReportError(err, number, kWriteFailed);
            return kExitFailed;
        }
    }
    if (reader.OutputFailed() || !out.flush()) {
        ReportError(err, 0, kWriteFailed);
        return kExitFailed;
    }
    if (!reader.ReadError().empty()) {
        ReportError(err, 0,
                    Join({"cannot read commands from standard input: ", reader.ReadError()}));
        return kExitFailed;
    }
    return status;
}

LinesRead ReadLines(std::istream& in, std::ostream& out, Isa isa, const LineTake& take) {
    std::streambuf* buffer = in.rdbuf();
    if (buffer == nullptr) return {};
    LineReader reader(*buffer, out);
    std::string line;
    std::vector<std::string_view> words;
    bool tooLong = false;
    for (long number = 1; reader.Next(line, tooLong); ++number) {
        std::string_view text = line;
        if (number == 1 && text.starts_with(kByteOrderMark))
            text.remove_prefix(kByteOrderMark.size());
        if (tooLong) {
            const CommandResult problem = LineTooLong();
            take(number, text, {}, &problem);
            continue;
        }
        if (std::optional<CommandResult> problem =
                SplitBatchLine(text, isa, words, "not in patch lines")) {
            take(number, text, {}, &*problem);
            continue;
        }
        if (!words.empty()) take(number, text, words, nullptr);
    }
    return {reader.OutputFailed(), reader.ReadError()};
}

int RunBatchCommand(const CommandRow&, const Invocation& invocation, CommandStreams& streams) {
    if (invocation.words.size() != 1) {
        ReportUsage(streams.err, "\"-\" (commands from standard input) takes no other arguments");
        return kExitUsage;
    }
    return RunBatch(streams.in, streams.out, streams.err, invocation);
}

}  // namespace brantix::cli
