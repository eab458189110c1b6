// brantix-cli's exit statuses. The rule: 2 when the command line cannot be
// read (an unknown option, command, mnemonic, register or bit number, an
// address or opcode that is not one, a wrong number of arguments); 1 when
// it was read and the command could not be done (a destination out of
// reach or misaligned, a form the core lacks, bytes that are no branch, a
// --strict finding, a failed batch line, output that could not be written).
#pragma once

#include "line_result.h"

namespace brantix::cli {

inline constexpr int kExitOk = kLineOk;
inline constexpr int kExitFailed = kLineFailed;
inline constexpr int kExitUsage = kLineUnreadable;

}  // namespace brantix::cli
