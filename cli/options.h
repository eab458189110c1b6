// brantix-cli's options: one table, each row naming the commands that take
// it, read into the options every branch command shares and each
// command's own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "branch_forms.h"
#include "line_options.h"
#include "opcode_text.h"
#include "patch_plan.h"

namespace brantix::cli {

struct CommandRow;

// How addresses and branches are read (BranchOptions) and encode's answer
// written (AnswerForm) are the line commands' own, in core/line_options.h.

// How encode writes its answer.
struct EncodeOptions : AnswerForm {
    std::string_view veneerAt;  // --veneer-at ADDRESS, as typed: the branch goes through one there
};

// How veneers are made, for encode's --veneer-at and patch.
struct VeneerOptions {
    std::string_view reg;     // --veneer-register REG as typed: free on every line
    bool preferShort = false;  // --veneer short: ADRP/ADD/BR where it reaches
};

// What find looks for and where a file without addresses of its own lies.
struct FindOptions {
    bool callsOnly = false;  // BL and BLX only
    bool throughVeneers = false;  // a branch to a veneer to a destination is a hit too
    bool count = false;      // a count per destination, not the hits
    std::string_view base;   // raw and NSO: the address of the start; empty: 0
};

// Where patch writes: the patched image, or a patch file of a format.
using patch::PatchFormat;

struct PatchOptions {
    std::optional<std::string> output;        // -o FILE
    bool inPlace = false;                     // --in-place
    std::optional<std::string> backupSuffix;  // --backup=SUFFIX
    PatchFormat format = PatchFormat::None;   // --format: a patch file
    bool dryRun = false;
    std::optional<std::string> expect;   // --expect OLDBYTES, as typed
    std::optional<std::string> base;     // --base ADDR, as typed
    std::optional<std::string> buildId;  // --build-id HEX, as typed
    std::vector<std::string_view> caves;  // --cave RANGE or auto, as typed, in order
};

// Which part of a file holding several find and patch read: a fat Mach-O's
// slice, a DS ROM's ARM9 overlay or its ARM7.
struct ImageChoiceOptions {
    std::optional<std::string> slice;      // --slice NAME
    std::optional<std::uint64_t> overlay;  // --overlay ID
    bool arm7 = false;                     // --arm7
};

// One run of the program: the command, its words and its options. A new
// command's own options are a struct of its own here.
struct Invocation {
    const CommandRow* command = nullptr;
    std::vector<std::string_view> words;  // after the command's name, if it was given
    BranchOptions branch;
    EncodeOptions encode;
    FindOptions find;
    PatchOptions patch;
    VeneerOptions veneer;
    ImageChoiceOptions image;
};

enum class OptionAction { Set, Help, Version };

// Reads a value (ignored for a flag) into the invocation; returns a message
// when the value is wrong.
using OptionApply = std::optional<std::string> (*)(Invocation&, std::string_view value);

struct OptionRow {
    std::string_view name;
    std::string_view shortName;  // empty if there is none
    // The commands that take it, blank-separated; empty for every command.
    // Rows may share a name when their commands differ: each reads its value.
    std::string_view commands;
    std::string_view valueName;  // empty for a flag: FORMAT, ISA, FILE
    std::string_view values;     // the values it takes, blank-separated; empty for any
    OptionAction action = OptionAction::Set;
    OptionApply apply = nullptr;
    bool once = false;  // given twice is a usage error: a second output, a second base
    // A word completion offers for a value otherwise typed (--cave auto).
    std::string_view offers = {};
};

std::span<const OptionRow> OptionTable();

// Whether a row has this name, long or short.
bool IsOptionName(std::string_view name);

// Whether the command takes the option; the batch takes those of the
// commands its lines may run.
bool TakesOption(const OptionRow& option, const CommandRow& command);

// Whether the command takes an option of this name.
bool TakesOptionNamed(std::string_view name, const CommandRow& command);

// What the arguments ask for. `problem` is a usage error; otherwise
// `action` is Set for running `invocation`.
struct ParsedArguments {
    OptionAction action = OptionAction::Set;
    Invocation invocation;
    std::optional<std::string> problem;
};

// Options may stand anywhere before "--"; --help and --version win as soon
// as they are met.
ParsedArguments ParseArguments(std::span<const std::string> args);

}  // namespace brantix::cli
