// find IMAGE DESTINATION...: every branch in an image to one of the
// destinations. The options and destinations are read here; the image room
// chooses the code runs and finds the hits, by one pass of the core's scan
// over the mapped file.
// Exit status as grep's: 0 a hit, 1 none, 2 an error. Nothing is printed
// before the whole image has been searched, so an error never leaves a
// partial list behind.
#include <algorithm>
#include <istream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "address_reading.h"
#include "address_text.h"
#include "code_search.h"
#include "commands.h"
#include "file_io.h"
#include "image.h"
#include "image_use.h"
#include "options.h"
#include "text_util.h"
#include "words.h"

namespace brantix::cli {

namespace {

constexpr int kExitHits = 0;
constexpr int kExitNoHits = 1;
constexpr int kExitError = 2;

// Where a destination list line's comment starts: #, ; or //.
std::size_t CommentStart(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '#' || line[i] == ';' || line.substr(i).starts_with("//")) return i;
    }
    return line.size();
}

class FindRun {
   public:
    FindRun(const Invocation& invocation, CommandStreams& streams)
        : invocation_(invocation), streams_(streams) {}

    int Run();

   private:
    int Error(std::string_view text, long line = 0) {
        ReportError(streams_.err, line, text);
        return kExitError;
    }
    // The command line's fault; grep's status 2 as every error's.
    int Usage(std::string_view text) {
        ReportUsage(streams_.err, text);
        return kExitError;
    }
    bool ReadImageFile(std::string_view path);
    bool ChooseRuns(std::string_view path);
    bool ReadDestination(std::string_view word, std::string_view line, long number);
    bool ReadDestinationLines();

    const Invocation& invocation_;
    CommandStreams& streams_;
    int status_ = kExitOk;
    file_io::MappedFile file_;
    std::vector<std::uint8_t> streamed_;  // the image read from a pipe
    bool piped_ = false;
    std::optional<image::Image> image_;
    image::CodeSearch search_;
    std::vector<std::uint64_t> given_;
};

bool FindRun::ReadImageFile(std::string_view path) {
    // find writes nothing: a pipe is read whole, as grep reads one; a file
    // is mapped.
    file_io::Status status;
    if (path == "-") {
        streamed_.assign(std::istreambuf_iterator<char>(streams_.in),
                         std::istreambuf_iterator<char>());
        if (streams_.in.bad()) {
            status_ = Error("cannot read the image from standard input");
            return false;
        }
        piped_ = true;
    } else if (file_io::IsPipe(std::string(path))) {
        status = file_io::ReadWholePipe(std::string(path), streamed_);
        piped_ = true;
    } else {
        status = file_io::MappedFile::Open(std::string(path), file_);
    }
    if (!status.ok()) {
        status_ = Error(FileErrorText(status));
        return false;
    }
    std::optional<std::uint64_t> base;
    const std::string_view baseText = invocation_.find.base;
    if (!baseText.empty()) {
        // The widest reading here; the instruction set's width is checked
        // once the image says which applies.
        const StrictAddress read = ParseStrictAddress(baseText, 16);
        if (read.problem != AddressProblem::None) {
            status_ = Usage(Join({"--base ", Quoted(baseText),
                                  " is not an address: give it in hex digits, e.g. 8000000"}));
            return false;
        }
        base = read.value;
    }
    const BranchOptions& options = invocation_.branch;
    image::ImageRequest request;
    request.base = base;
    request.choice.slice = invocation_.image.slice;
    request.choice.overlay = invocation_.image.overlay;
    request.choice.arm7 = invocation_.image.arm7;
    if (options.isaGiven) request.isa = options.isa;
    request.fallback = options.isa;
    const std::span<const std::uint8_t> bytes =
        piped_ ? std::span<const std::uint8_t>(streamed_) : file_.bytes();
    image::ImageUse use = image::ReadImageForFind(bytes, request, path);
    if (use.kind != image::RefusalKind::None) {
        status_ = use.kind == image::RefusalKind::Unreadable ? Error(use.text) : Usage(use.text);
        return false;
    }
    image_ = std::move(use.read.image);
    return true;
}

// The runs to search and their states, as the image room chooses them.
bool FindRun::ChooseRuns(std::string_view path) {
    const BranchOptions& options = invocation_.branch;
    image::SearchOptions search;
    if (options.isaGiven) search.isa = options.isa;
    search.fallback = options.isa;
    search.arch = options.arch;
    search_ = image::ChooseCodeRuns(*image_, search);
    if (search_.problem.kind != image::SearchProblemKind::None) {
        status_ = Error(image::DescribeSearchProblem(search_.problem, QuotedPath(path)));
        return false;
    }
    return true;
}

bool FindRun::ReadDestination(std::string_view word, std::string_view line, long number) {
    BranchOptions options;
    options.isa = search_.width;
    options.exact = invocation_.branch.exact;
    CommandResult result;
    const std::optional<std::uint64_t> value =
        ReadAddress("destination", word, line, options, result);
    if (!value) {
        if (number == 0)
            ReportCommandLine(streams_.err, result);
        else
            for (const Message& message : result.messages)
                ReportError(streams_.err, number, message.text);
        status_ = kExitError;
        return false;
    }
    given_.push_back(*value);
    return true;
}

// Destinations from standard input, one a line; comments and blank lines
// as in a batch.
bool FindRun::ReadDestinationLines() {
    std::string line;
    std::vector<std::string_view> words;
    for (long number = 1; std::getline(streams_.in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string_view text = line;
        if (number == 1 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        if (std::optional<std::string> problem =
                FindUnreadableByte(text, "the line ", TextSource::Line)) {
            status_ = Error(*problem, number);
            return false;
        }
        words.clear();
        AppendWords(text.substr(0, CommentStart(text)), words);
        if (words.empty()) continue;
        if (words.size() > 1) {
            status_ = Error(Join({"a line holds one destination; ", Quoted(words[1]), " follows ",
                                  Quoted(words[0])}),
                            number);
            return false;
        }
        if (!ReadDestination(words[0], line, number)) return false;
    }
    if (streams_.in.bad()) {
        status_ = Error("cannot read the destinations from standard input");
        return false;
    }
    return true;
}

int FindRun::Run() {
    std::span<const std::string_view> words = invocation_.words;
    if (!words.empty() && EqualsIgnoringCase(words[0], "find")) words = words.subspan(1);
    if (words.size() < 2) {
        return Usage(words.empty() ? "find needs IMAGE and DESTINATION"
                                   : "find needs a DESTINATION after IMAGE");
    }
    if (words[0] == "-" && std::count(words.begin() + 1, words.end(), "-") > 0)
        return Usage(
            "IMAGE - and the destinations' - both read standard input: give the image's file, "
            "or the destinations as arguments");
    if (std::count(words.begin() + 1, words.end(), "-") > 1)
        return Usage("\"-\" (destinations from standard input) is given more than once");
    if (!ReadImageFile(words[0]) || !ChooseRuns(words[0])) return status_;
    for (const std::string_view word : words.subspan(1)) {
        if (word == "-" ? !ReadDestinationLines() : !ReadDestination(word, {}, 0)) return status_;
    }

    const image::FoundBranches found = image::FindBranches(
        search_, given_, invocation_.find.callsOnly, invocation_.find.throughVeneers);
    // Pages of a file shortened meanwhile read as zeros: no hit list from them.
    if (const file_io::Status same = piped_ ? file_io::Status::Ok() : file_.Unchanged(); !same.ok())
        return Error(FileErrorText(same));
    const std::string text = image::HitLines(search_, given_, found, invocation_.find.count);
    streams_.out << text;
    if (!streams_.out.flush()) return Error(kWriteFailed);
    return found.total != 0 ? kExitHits : kExitNoHits;
}

}  // namespace

int RunFindCommand(const CommandRow&, const Invocation& invocation, CommandStreams& streams) {
    FindRun run(invocation, streams);
    return run.Run();
}

}  // namespace brantix::cli
