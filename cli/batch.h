// The batch: commands from standard input, one a line, an answer line for
// each, written before more input is waited for.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>

#include "batch_lines.h"
#include "branch_forms.h"
#include "messages.h"

namespace brantix::cli {

struct Invocation;

// Every line as a command under the invocation's options; exit 1 if any
// line failed or the output could not be written.
int RunBatch(std::istream& in, std::ostream& out, std::ostream& err, const Invocation& invocation);

// Lines read by the batch's rules (a byte order mark skipped, LF or CR LF,
// at most kMaxLineBytes, printable bytes, #, ; and // comments; `isa` for
// a64's #3) for a command that takes lines of its own. Each line with words
// is handed over as them; one that breaks a rule as its failure, with no
// words. Blank and comment lines are skipped.
using LineTake =
    std::function<void(long number, std::string_view line, std::span<const std::string_view> words,
                       const CommandResult* problem)>;
struct LinesRead {
    bool outputFailed = false;  // `out` could not be flushed before waiting for input
    std::string readError;      // why the input could not be read to its end, or empty
};
LinesRead ReadLines(std::istream& in, std::ostream& out, Isa isa, const LineTake& take);

}  // namespace brantix::cli
