// encode: ORIGIN DESTINATION [MNEMONIC [OPERANDS]], the default command.
#include <string>
#include <vector>

#include "address_reading.h"
#include "branch_opcode.h"
#include "commands.h"
#include "options.h"
#include "hex.h"
#include "text_util.h"
#include "veneer_reading.h"
#include "veneer_text.h"
#include "veneer_plan.h"
#include "window_rules.h"

namespace brantix::cli {

namespace {

constexpr std::string_view kDefaultMnemonic = "B";  // as the window opens

// Built once: every encode looks names up in it.
const std::vector<std::string>& MnemonicList() {
    static const std::vector<std::string> list = BuildMnemonicList();
    return list;
}

// GNU as's other spellings of list entries: HS and LO for CS and CC, AL for
// always. They answer with the entry's bytes; the list itself stays the
// window's.
constexpr std::string_view kArmAliases[] = {"BHS", "BLO", "BAL", "BLHS", "BLLO"};

bool IsListEntry(std::string_view mnemonic, MnemonicIndex index) {
    if (EqualsIgnoringCase(MnemonicList()[static_cast<std::size_t>(index)], mnemonic)) return true;
    for (std::string_view alias : kArmAliases) {
        if (EqualsIgnoringCase(alias, mnemonic)) return true;
    }
    return false;
}

std::string ValidMnemonics() {
    std::string names;
    for (const std::string& entry : MnemonicList()) {
        if (!names.empty()) names += ' ';
        names += entry;
    }
    return names;
}

// The offset field's value (as the window shows it) and the opcode; bytes
// in memory order.
std::string ResultLine(std::int64_t immediate, std::span<const std::uint8_t> bytes, Isa isa,
                       const EncodeOptions& options) {
    std::string line;
    if (options.opcodeOnly) {
        AppendOpcode(line, bytes, isa, options.format);
        return line;
    }
    switch (options.format) {
        case OpcodeFormat::C:
        case OpcodeFormat::Asm:
            // The offset as a comment keeps the line valid in its language.
            AppendOpcode(line, bytes, isa, options.format);
            line += " // ";
            line += ImmediateText(immediate);
            return line;
        case OpcodeFormat::Memory:
        case OpcodeFormat::Word:
        case OpcodeFormat::Bytes:
            break;
    }
    line = ImmediateText(immediate);
    line += ' ';
    AppendOpcode(line, bytes, isa, options.format);
    return line;
}

// ORIGIN and DESTINATION as numbers, and under --lenient --check what was
// read differently from how it was typed, said before anything else.
struct Addresses {
    std::uint64_t origin = 0;
    std::uint64_t destination = 0;
    std::vector<std::string> findings;
};

std::optional<Addresses> ReadAddresses(std::string_view origin, std::string_view destination,
                                       std::string_view line, const BranchOptions& options,
                                       CommandResult& result) {
    Addresses read;
    const std::optional<std::uint64_t> originValue =
        ReadAddress("origin", origin, line, options, result);
    if (!originValue) return std::nullopt;
    const std::optional<std::uint64_t> destinationValue =
        ReadAddress("destination", destination, line, options, result);
    if (!destinationValue) return std::nullopt;
    read.origin = *originValue;
    read.destination = *destinationValue;
    if (options.check || options.strict) {
        AddReadingFindings(read.findings, {{"origin", origin}, {"destination", destination}},
                           options);
    }
    return read;
}

// The window's own answer: rounded and wrapping, as its fields show it.
CommandResult EncodeArm(Addresses& addresses, std::string_view mnemonic,
                        const Invocation& invocation) {
    const BranchOptions& options = invocation.branch;
    CommandResult result;
    const auto originAddress =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(addresses.origin));
    const auto destinationAddress =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(addresses.destination));
    std::vector<std::string>& findings = addresses.findings;

    // The window's list and GNU as's aliases of its entries, nothing else
    // the core reads (BLAL, B.W).
    const ParsedForm parsed = ParseBranchForm(Isa::Arm, mnemonic, {});
    if (!parsed.error.empty() || !IsListEntry(mnemonic, ArmMnemonicIndex(parsed.form))) {
        return FindingsThen(findings, options,
                            UsageError(Join({"unknown mnemonic ", Quoted(mnemonic),
                                             "; valid: ", ValidMnemonics()})));
    }
    if (std::string lacking = FormError(ArchOf(options), parsed.form); !lacking.empty())
        return FindingsThen(findings, options, Failure(Escaped(lacking)));

    if (options.check || options.strict) {
        for (std::string& finding :
             CheckArmBranch(originAddress, destinationAddress, ArmMnemonicIndex(parsed.form)))
            findings.push_back(std::move(finding));
        if (!ApplyFindings(findings, options, result)) return result;
    }
    const WindowArmEncoding window =
        EncodeWindowArm(originAddress, destinationAddress, ArmMnemonicIndex(parsed.form));
    result.output = ResultLine(window.offset, window.bytes, Isa::Arm, invocation.encode);
    return result;
}

}  // namespace

namespace {

// --veneer-at: the branch to a veneer at ADDRESS, and the veneer's bytes.
CommandResult EncodeThroughVeneer(std::span<const std::string_view> words, std::string_view line,
                                  const Invocation& invocation) {
    const BranchOptions& options = invocation.branch;
    CommandResult result;
    BranchOptions exact = options;
    exact.lenient = false;
    const std::optional<std::uint64_t> at =
        ReadAddress("--veneer-at", invocation.encode.veneerAt, {}, exact, result);
    if (!at) return result;
    const std::optional<std::uint64_t> origin = ReadAddress("origin", words[0], line, exact, result);
    if (!origin) return result;
    const std::optional<std::uint64_t> destination =
        ReadAddress("destination", words[1], line, exact, result);
    if (!destination) return result;
    const std::span<const std::string_view> formWords = words.subspan(2);
    const ParsedForm parsed =
        ParseBranchForm(options.isa, formWords.empty() ? kDefaultMnemonic : formWords[0],
                        formWords.empty() ? formWords : formWords.subspan(1));
    if (!parsed.error.empty()) return UsageError(Escaped(parsed.error));
    const std::optional<patch::VeneerRegister> named =
        ReadVeneerRegisterFor(options.isa, invocation.veneer.reg, result);
    if (!named) return result;

    patch::VeneerRequest request;
    request.arch = ArchOf(options);
    request.form = parsed.form;
    request.origin = *origin;
    request.destination = *destination;
    request.named = *named;
    request.preferShort = invocation.veneer.preferShort;
    BranchForm probe = patch::VeneerBranchForm(request.arch, parsed.form);
    if (std::string lacking = FormError(request.arch, probe); !lacking.empty())
        return Failure(Escaped(lacking));
    const patch::VeneerPlan plan = patch::PlanVeneerAt(request, *at);
    const std::string where = Join({"at ", AddressText(options.isa, *at)});
    if (plan.problem != patch::VeneerPlanProblem::None)
        return Failure(Escaped(patch::VeneerPlanError(plan, parsed.form, where)));
    result.output = ResultLine(plan.branch.immediate,
                               std::span(plan.branch.bytes).first(plan.branch.size), options.isa,
                               invocation.encode);
    result.output += Join({"\n", AddressText(options.isa, *at), " ", patch::VeneerText(plan)});
    return result;
}

}  // namespace

CommandResult EncodeLine(std::span<const std::string_view> words, std::string_view line,
                         const Invocation& invocation) {
    if (words.empty()) return UsageError("missing ORIGIN and DESTINATION");
    if (words.size() == 1) return UsageError("missing DESTINATION");
    const std::string_view origin = words[0];
    const std::string_view destination = words[1];
    const std::span<const std::string_view> formWords = words.subspan(2);
    const std::string_view mnemonic = formWords.empty() ? kDefaultMnemonic : formWords[0];
    const BranchOptions& options = invocation.branch;
    if (!invocation.encode.veneerAt.empty()) return EncodeThroughVeneer(words, line, invocation);
    if (options.isa == Isa::Arm && formWords.size() > 1)
        return UsageError(Join({"too many arguments: ", Quoted(formWords[1])}));
    CommandResult result;
    std::optional<Addresses> addresses = ReadAddresses(origin, destination, line, options, result);
    if (!addresses) return result;
    if (options.isa == Isa::Arm) return EncodeArm(*addresses, mnemonic, invocation);
    const std::uint64_t destinationValue = addresses->destination;
    std::vector<std::string>& findings = addresses->findings;

    const ParsedForm parsed = ParseBranchForm(options.isa, mnemonic,
                                              formWords.empty() ? formWords : formWords.subspan(1));
    if (!parsed.error.empty())
        return FindingsThen(findings, options, UsageError(Escaped(parsed.error)));
    const EncodedBranch encoded =
        EncodeBranch(ArchOf(options), parsed.form, addresses->origin, destinationValue);
    if (!encoded.error.empty())
        return FindingsThen(findings, options, Failure(Escaped(encoded.error)));

    if (options.check || options.strict) {
        if (encoded.destinationEvened) {
            findings.push_back(
                Join({"destination ", AddressText(options.isa, destinationValue),
                      " is odd: read as ", AddressText(options.isa, destinationValue - 1),
                      ", the address a Thumb function pointer names"}));
        }
        if (!ApplyFindings(findings, options, result)) return result;
    }
    result.output = ResultLine(encoded.immediate, std::span(encoded.bytes).first(encoded.size),
                               options.isa, invocation.encode);
    return result;
}

}  // namespace brantix::cli
