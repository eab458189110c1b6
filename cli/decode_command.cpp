// decode ORIGIN OPCODE: the branch an opcode in any form of --format is,
// by the core's line rules (branch_lines.h).
#include "branch_lines.h"
#include "commands.h"
#include "options.h"

namespace brantix::cli {

CommandResult DecodeLine(std::span<const std::string_view> words, std::string_view line,
                         const Invocation& invocation) {
    return DecodeBranchLine(words, line, invocation.branch);
}

}  // namespace brantix::cli
