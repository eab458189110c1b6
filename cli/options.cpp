/*
 * Turns the argument list into an Invocation, driven by one table of option rows. ParseArguments
 * first gathers the plain words to choose the command, then walks the arguments again, finds each
 * option's row for that command and lets the row's function check the value and store it. The
 * first problem met ends the walk, and checks that involve two options wait until it is over. Much
 * of what is stored is a view into the argument strings, so these must outlive the result.
 */
#include "options.h"

#include <algorithm>

#include "commands.h"
#include "image_use.h"
#include "messages.h"
#include "text_util.h"

namespace brantix::cli {

namespace {

// Serves the --format row of encode and decode; patch's row of that name uses ReadPatchFormat. The
// valid names are written out in the message, so a new format must be added there and to the row's
// values.
std::optional<std::string> ReadFormat(Invocation& invocation, std::string_view value) {
    const std::optional<OpcodeFormat> format = ParseOpcodeFormat(value);
    if (!format)
        return Join({"unknown format ", Quoted(value), "; valid: memory word bytes c asm"});
    invocation.encode.format = *format;
    return std::nullopt;
}

std::optional<std::string> ReadIsa(Invocation& invocation, std::string_view value) {
    const std::optional<Isa> isa = ParseIsa(value);
    if (!isa) return Join({"unknown instruction set ", Quoted(value), "; valid: arm thumb a64"});
    invocation.branch.isa = *isa;
    // Tells a typed instruction set from the default in isa: patch lets the image's own default
    // stand unless this is set.
    invocation.branch.isaGiven = true;
    return std::nullopt;
}

std::optional<std::string> ReadArch(Invocation& invocation, std::string_view value) {
    const std::optional<Arch> arch = ParseArch(value);
    if (!arch) {
        return Join({"unknown architecture ", Quoted(value), "; valid: armv4t armv5 armv7 armv8"});
    }
    // Stored without looking at --isa, which may come later; ParseArguments compares the two once
    // every option is read.
    invocation.branch.arch = *arch;
    return std::nullopt;
}

// Read once the image says which instruction set's width applies.
std::optional<std::string> ReadBase(Invocation& invocation, std::string_view value) {
    // An empty base means address 0 to find, so "--base=" would look the same as no option at all.
    if (value.empty()) return "--base is empty: give it in hex digits, e.g. 8000000";
    // Both commands' fields are set, since both --base rows share this function. find keeps a view
    // of the argument, patch a copy of its own.
    invocation.find.base = value;
    invocation.patch.base = std::string(value);
    return std::nullopt;
}

// Names match in any letter case. PatchFormat::None has no spelling here, so it stays only when
// --format is absent, and patch then needs -o, --in-place or --dry-run.
std::optional<std::string> ReadPatchFormat(Invocation& invocation, std::string_view value) {
    if (EqualsIgnoringCase(value, "ips"))
        invocation.patch.format = PatchFormat::Ips;
    else if (EqualsIgnoringCase(value, "ips32"))
        invocation.patch.format = PatchFormat::Ips32;
    else if (EqualsIgnoringCase(value, "pchtxt"))
        invocation.patch.format = PatchFormat::Pchtxt;
    else
        return Join({"unknown patch format ", Quoted(value), "; valid: ips ips32 pchtxt"});
    return std::nullopt;
}

std::optional<std::string> ReadVeneerAt(Invocation& invocation, std::string_view value) {
    if (value.empty()) return "--veneer-at is empty: give the veneer's address in hex digits";
    invocation.encode.veneerAt = value;
    return std::nullopt;
}

std::optional<std::string> ReadVeneerRegister(Invocation& invocation, std::string_view value) {
    // Checks the name alone, as the instruction set may not be known yet; patch later passes both
    // to ReadVeneerRegisterFor. The typed case is kept, so X16 is stored as X16.
    if (!EqualsIgnoringCase(value, "r12") && !EqualsIgnoringCase(value, "x16") &&
        !EqualsIgnoringCase(value, "x17"))
        return Join({"unknown veneer register ", Quoted(value), "; valid: r12 x16 x17"});
    invocation.veneer.reg = value;
    return std::nullopt;
}

std::optional<std::string> ReadVeneerForm(Invocation& invocation, std::string_view value) {
    if (EqualsIgnoringCase(value, "short"))
        invocation.veneer.preferShort = true;
    else if (EqualsIgnoringCase(value, "long"))
        invocation.veneer.preferShort = false;
    else
        return Join({"unknown veneer form ", Quoted(value), "; valid: short long"});
    return std::nullopt;
}

// Caves add up: each --cave is one more.
std::optional<std::string> ReadCave(Invocation& invocation, std::string_view value) {
    if (value.empty()) return "--cave is empty: give START-END, START+SIZE or auto";
    // The order given is kept because patch checks each range against the caves before it.
    invocation.patch.caves.push_back(value);
    return std::nullopt;
}

std::optional<std::string> ReadSlice(Invocation& invocation, std::string_view value) {
    if (value.empty()) return "--slice is empty: name the slice, e.g. arm64 or armv7";
    invocation.image.slice = std::string(value);
    return std::nullopt;
}

std::optional<std::string> ReadOverlay(Invocation& invocation, std::string_view value) {
    const std::optional<std::uint64_t> id = image::ParseOverlayId(value);
    if (!id) return image::OverlayIdError(value);
    invocation.image.overlay = *id;
    return std::nullopt;
}

// A value kept as typed: the command reads it once it knows the image.
template <auto Field>
std::optional<std::string> KeepText(Invocation& invocation, std::string_view value) {
    // Even an empty value fills the optional, so "--output=" differs from no --output, and patch
    // can refuse it by name.
    invocation.patch.*Field = std::string(value);
    return std::nullopt;
}

// A flag sets one bool of the invocation.
template <auto Member, auto Field>
std::optional<std::string> SetFlag(Invocation& invocation, std::string_view) {
    (invocation.*Member).*Field = true;
    return std::nullopt;
}

using I = Invocation;
using B = BranchOptions;
using E = EncodeOptions;
using F = FindOptions;
using P = PatchOptions;
using C = ImageChoiceOptions;
constexpr OptionAction kSet = OptionAction::Set;

// decode takes encode's options too, though it reads every opcode form:
// a script's encodes and decodes run under one option list.
// clang-format off
constexpr OptionRow kOptions[] = {
    // name           short commands                value     values                        action                 apply
    {"--format",      "",   "encode decode",       "FORMAT", "memory word bytes c asm",    kSet,                  ReadFormat},
    {"--format",      "",   "patch",               "FORMAT", "ips ips32 pchtxt",           kSet,                  ReadPatchFormat, true},
    {"--isa",         "",   "encode decode find patch", "ISA",    "arm thumb a64",              kSet,                  ReadIsa},
    {"--arch",        "",   "encode decode find patch", "ARCH",   "armv4t armv5 armv7 armv8",   kSet,                  ReadArch},
    {"--output",      "-o", "patch",               "FILE",   "",                           kSet,                  KeepText<&P::output>, true},
    {"--in-place",    "",   "patch",               "",       "",                           kSet,                  SetFlag<&I::patch, &P::inPlace>},
    {"--backup",      "",   "patch",               "SUFFIX", "",                           kSet,                  KeepText<&P::backupSuffix>, true},
    {"--dry-run",     "",   "patch",               "",       "",                           kSet,                  SetFlag<&I::patch, &P::dryRun>},
    {"--expect",      "",   "patch",               "OLDBYTES", "",                         kSet,                  KeepText<&P::expect>, true},
    {"--build-id",    "",   "patch",               "HEX",    "",                           kSet,                  KeepText<&P::buildId>, true},
    {"--cave",        "",   "patch",               "RANGE",  "",                           kSet,                  ReadCave, false, "auto"},
    {"--veneer-at",   "",   "encode",              "ADDRESS", "",                          kSet,                  ReadVeneerAt, true},
    {"--veneer-register", "", "encode patch",      "REG",    "r12 x16 x17",                kSet,                  ReadVeneerRegister, true},
    {"--veneer",      "",   "encode patch",        "FORM",   "short long",                 kSet,                  ReadVeneerForm, true},
    {"--opcode-only", "",   "encode decode", "",       "",                           kSet,                  SetFlag<&I::encode, &E::opcodeOnly>},
    {"--check",       "",   "encode decode", "",       "",                           kSet,                  SetFlag<&I::branch, &B::check>},
    {"--strict",      "",   "encode decode", "",       "",                           kSet,                  SetFlag<&I::branch, &B::strict>},
    {"--lenient",     "",   "encode decode", "",       "",                           kSet,                  SetFlag<&I::branch, &B::lenient>},
    {"--calls",       "",   "find",          "",       "",                           kSet,                  SetFlag<&I::find, &F::callsOnly>},
    {"--count",       "",   "find",          "",       "",                           kSet,                  SetFlag<&I::find, &F::count>},
    {"--through-veneers", "", "find",        "",       "",                           kSet,                  SetFlag<&I::find, &F::throughVeneers>},
    {"--base",        "",   "find",                "ADDRESS", "",                          kSet,                  ReadBase},
    {"--base",        "",   "patch",               "ADDRESS", "",                          kSet,                  ReadBase, true},
    {"--slice",       "",   "find patch",          "NAME",   "",                           kSet,                  ReadSlice, true},
    {"--overlay",     "",   "find patch",          "ID",     "",                           kSet,                  ReadOverlay, true},
    {"--arm7",        "",   "find patch",          "",       "",                           kSet,                  SetFlag<&I::image, &C::arm7>},
    {"--help",        "-h", "",              "",       "",                           OptionAction::Help,    nullptr},
    {"--version",     "",   "",              "",       "",                           OptionAction::Version, nullptr},
};
// clang-format on

bool Names(const OptionRow& row, std::string_view name) {
    // The emptiness test keeps an empty name from matching rows that have no short name.
    return name == row.name || (!row.shortName.empty() && name == row.shortName);
}

// Whether a blank-separated list holds the word.
bool Lists(std::string_view list, std::string_view word) {
    // Compares whole words only. Looking for patch in "encode patch": blank is 6, "encode"
    // differs, seven characters go, and the rest has no blank, so substr takes it whole and it
    // matches.
    while (!list.empty()) {
        const std::size_t blank = list.find(' ');
        if (list.substr(0, blank) == word) return true;
        // Needed for the loop to end: npos + 1 wraps to 0, so remove_prefix would take nothing off
        // the last word.
        if (blank == std::string_view::npos) break;
        list.remove_prefix(blank + 1);
    }
    return false;
}

// The row of this name for the command; else any row of the name (to say
// which commands take it); else nullptr.
const OptionRow* FindOption(std::string_view name, const CommandRow& command) {
    const OptionRow* any = nullptr;
    for (const OptionRow& row : kOptions) {
        if (!Names(row, name)) continue;
        // The first row the command takes wins, so patch gets the second --base row, the one that
        // may be given only once.
        if (TakesOption(row, command)) return &row;
        if (any == nullptr) any = &row;
    }
    return any;
}

// Runs before the command is known, so the first row of the name answers for all of them. Rows
// sharing a name must therefore agree on whether they take a value, as the --format and --base
// rows do.
bool TakesValue(std::string_view name) {
    for (const OptionRow& row : kOptions) {
        if (Names(row, name)) return !row.valueName.empty();
    }
    return false;
}

// What a value should be: "one of arm, thumb, a64", or its name.
std::string Needs(const OptionRow& row) {
    if (row.values.empty()) return std::string(row.valueName);
    std::string text = "one of ";
    for (const char c : row.values) {
        if (c == ' ')
            text += ", ";
        else
            text += c;
    }
    return text;
}

// A lone "-" is a word, as it names a command, while "--" passes as an option and both loops over
// the arguments handle it themselves.
bool IsOption(std::string_view arg) {
    return arg.size() >= 2 && arg.front() == '-';
}

// The words alone, the values of options skipped: enough to choose the
// command before any option is read, as each command reads its own.
std::vector<std::string_view> WordsOf(std::span<const std::string> args) {
    std::vector<std::string_view> words;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (optionsEnded || !IsOption(arg)) {
            words.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg.find('=') == std::string_view::npos && TakesValue(arg)) {
            // Steps over the value, as ParseArguments does. In "--isa arm encode" arm would
            // otherwise come out as the first word. With "--isa=arm" the value is in the same
            // argument and nothing more is skipped.
            ++i;
        }
    }
    return words;
}

}  // namespace

std::span<const OptionRow> OptionTable() {
    return kOptions;
}

bool IsOptionName(std::string_view name) {
    for (const OptionRow& row : kOptions) {
        if (Names(row, name)) return true;
    }
    return false;
}

bool TakesOption(const OptionRow& option, const CommandRow& command) {
    if (option.commands.empty() || Lists(option.commands, command.name)) return true;
    if (command.name == "-") {
        // No row lists the batch's name "-", so it borrows the options of each command whose line
        // is not null: --strict is taken if encode or decode has one.
        for (const CommandRow& row : CommandTable()) {
            if (row.line != nullptr && Lists(option.commands, row.name)) return true;
        }
    }
    return false;
}

bool TakesOptionNamed(std::string_view name, const CommandRow& command) {
    const OptionRow* option = FindOption(name, command);
    // The row found may be the fallback, which belongs to other commands, so TakesOption has to be
    // asked again.
    return option != nullptr && TakesOption(*option, command);
}

ParsedArguments ParseArguments(std::span<const std::string> args) {
    ParsedArguments parsed;
    Invocation& invocation = parsed.invocation;
    const std::vector<std::string_view> allWords = WordsOf(args);
    const CommandRow& command = ChooseCommand(allWords);
    invocation.command = &command;
    // An address error offers --lenient only where it could be given.
    invocation.branch.exact = !TakesOptionNamed("--lenient", command);

    // Rows rather than typed names are remembered, so -o and --output count as the same option and
    // giving both is refused.
    std::vector<const OptionRow*> given;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (optionsEnded || !IsOption(arg)) {
            invocation.words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Only names starting with two dashes can carry a value after "=". "--isa=arm" splits at 5
        // into --isa and arm, and "--output=a=b" keeps a=b as the value. "-o=x" is looked up whole
        // and is unknown.
        const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
        const std::string_view name = arg.substr(0, equals);
        const OptionRow* option = FindOption(name, command);
        // A flag with a value, such as --strict=1, is refused here too.
        if (option == nullptr || (equals != std::string_view::npos && option->valueName.empty())) {
            parsed.problem = Join({"unknown option ", Quoted(arg), });
            return parsed;
        }
        if (!TakesOption(*option, command)) {
            parsed.problem =
                Join({option->name, " is not an option of ", command.name, });
            return parsed;
        }
        // Must come before apply is called, as the --help and --version rows have a null function.
        // Later arguments are not looked at, so a mistake after --help does not matter.
        if (option->action != OptionAction::Set) {
            parsed.action = option->action;
            return parsed;
        }
        if (option->once) {
            if (std::find(given.begin(), given.end(), option) != given.end()) {
                parsed.problem = Join({name, " is given twice"});
                return parsed;
            }
            given.push_back(option);
        }
        std::string_view value;
        // The value is the part after "=", which may be empty, or else the whole next argument,
        // even when that begins with a dash: "--output --dry-run" names a file --dry-run. Flags
        // pass an empty value, which SetFlag ignores.
        if (!option->valueName.empty()) {
            if (equals != std::string_view::npos) {
                value = arg.substr(equals + 1);
            } else if (++i < args.size()) {
                value = args[i];
            } else {
                parsed.problem = Join({option->name, " needs ", Needs(*option)});
                return parsed;
            }
        }
        // apply returns no text on success. On failure the invocation may be half filled, so
        // callers must look at problem first.
        if (std::optional<std::string> problem = option->apply(invocation, value)) {
            parsed.problem = std::move(problem);
            return parsed;
        }
    }
    // The command's name is no word of its own.
    if (command.named && !invocation.words.empty() && command.name != "-")
        invocation.words.erase(invocation.words.begin());

    if (invocation.image.overlay && invocation.image.arm7) {
        parsed.problem = "--overlay and --arm7 choose different parts: give one";
        return parsed;
    }

    // An instruction set the chosen core does not run, as the core words it.
    BranchForm probe;
    // Only the instruction set is filled in; the rest of the probe keeps its defaults. When --isa
    // is absent, the default set is tested against the core as well.
    probe.isa = invocation.branch.isa;
    if (std::string lacking = FormError(ArchOf(invocation.branch), probe); !lacking.empty())
        parsed.problem = std::move(lacking);
    return parsed;
}

}  // namespace brantix::cli
