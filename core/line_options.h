// How a line's addresses and branches are read and its answer written:
// the options every front end gives the line commands.
#pragma once

#include <optional>

#include "branch_forms.h"
#include "opcode_text.h"

namespace brantix {

struct BranchOptions {
    Isa isa = Isa::Arm;
    bool isaGiven = false;     // find and patch take their default from the image
    std::optional<Arch> arch;  // the instruction set's default when not given
    bool check = false;        // report suspicious input as warnings
    bool strict = false;       // and fail on it
    bool lenient = false;      // read addresses as the window does
    bool exact = false;        // no window reading to offer: the command takes no --lenient
};

// The core whose reach applies: the one given, or the instruction set's default.
inline Arch ArchOf(const BranchOptions& options) {
    return options.arch.value_or(DefaultArch(options.isa));
}

// How encode writes its answer.
struct AnswerForm {
    OpcodeFormat format = OpcodeFormat::Memory;
    bool opcodeOnly = false;  // the opcode without the offset
};

}  // namespace brantix
