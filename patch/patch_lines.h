// Patch lines as every front end reads them: ORIGIN DESTINATION
// [MNEMONIC [OPERANDS]] [= OLDBYTES], read into a request in the state at
// the origin and checked by the planner; the messages of a line that fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "image.h"
#include "line_options.h"
#include "line_result.h"
#include "patch_plan.h"

namespace brantix::patch {

// A line's words split at its "= OLDBYTES" (or "=OLDBYTES"): the branch's
// words, and the old bytes' words joined by blanks, if there are any.
struct ExpectSplit {
    std::span<const std::string_view> branch;
    std::optional<std::string> expect;
};
ExpectSplit SplitExpect(std::span<const std::string_view> words);

// A problem as a line's result: old bytes that could not be read are the
// line's usage error (kLineUnreadable), everything else a failure.
LineResult ProblemResult(const Problem& problem);

// One line's branch words (without "= OLDBYTES") and its old bytes as
// typed, read by `options` (addresses exactly, the image's own set unless
// one was given) and checked by the planner: `checked`, a default-made one,
// holds the record when the result is kLineOk, and the result the messages
// that fail it.
// `line` is the text the words lie in (a column is counted within it).
LineResult CheckLine(Planner& planner, const BranchOptions& options, const image::Image& image,
                     std::span<const std::string_view> words, std::string_view line,
                     const std::optional<std::string>& expect, int number,
                     CheckedBranch& checked);

}  // namespace brantix::patch
