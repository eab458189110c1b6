/*
 * Turns veneer plans, placements and cave problems into the sentences the command line shows, and
 * reads two typed options, a veneer register and a cave range. The functions keep no state between
 * calls: the wording ones return an empty string where they have no sentence for a case, while the
 * two readers return nullopt and leave the error in an out parameter. VeneerPlacementError words
 * the failures that concern the choice of a cave and hands the others to VeneerPlanError.
 * VeneerText is for a plan that has already chosen its template.
 */
#include "veneer_messages.h"

#include "address_reading.h"
#include "hex.h"
#include "text_util.h"

namespace brantix::cli {

namespace {

// The switch has no default, so a compiler can warn when Isa gains a value; the last return only
// serves a value outside the enumerators.
std::string_view StateWord(Isa isa) {
    switch (isa) {
        case Isa::Arm:
            return "ARM";
        case Isa::Thumb:
            return "Thumb";
        case Isa::A64:
            return "AArch64";
    }
    return "ARM";
}

}  // namespace

std::optional<patch::VeneerRegister> ReadVeneerRegisterFor(Isa isa, std::string_view typed,
                                                           CommandResult& result) {
    // None counts as success here: nullopt is kept for the case where result holds a usage error.
    if (typed.empty()) return patch::VeneerRegister::None;
    const std::optional<patch::VeneerRegister> reg = patch::ParseVeneerRegister(typed);
    const bool a64 = isa == Isa::A64;
    // The two sides are equal exactly when register and instruction set do not fit: R12 with
    // AArch64 (true == true), or x16 typed for Thumb (false == false). ARM and Thumb thus share
    // r12. The test of !reg must stay first, because *reg may be read only when parsing succeeded.
    if (!reg || (*reg == patch::VeneerRegister::R12) == a64) {
        result = UsageError(Join({"--veneer-register ", Quoted(typed), " is not a register of ",
                                  IsaName(isa), "'s veneers; valid: ", a64 ? "x16 x17" : "r12"}));
        return std::nullopt;
    }
    return reg;
}

std::string VeneerPlanError(const patch::VeneerPlan& plan, const BranchForm& form,
                            std::string_view where) {
    using P = patch::VeneerPlanProblem;
    const std::string_view to = StateWord(plan.destinationIsa);
    switch (plan.problem) {
        case P::None:
            return {};
        case P::Unaligned:
            return Join({"an ", StateWord(plan.veneerIsa), " veneer ", where, " is not on a ",
                         plan.veneerIsa == Isa::Thumb ? "halfword" : "word", " boundary"});
        case P::BranchFails:
            // The mnemonic is that of plan.branchForm, the branch to the veneer, whereas
            // NeedsRegister below names the form the caller passed in.
            return Join({"the ", FormMnemonic(plan.branchForm), " cannot reach the veneer ", where,
                         ": ", plan.branchError});
        case P::NoForm:
            return Join({"no veneer goes from ", StateWord(plan.veneerIsa), " code to ", to,
                         " code on this core"});
        case P::NeedsRegister:
            return Join({"the ", StateWord(plan.veneerIsa), " veneer to ", to, " code changes ",
                         patch::RegisterName(plan.reg), ", which a ", FormMnemonic(form),
                         " may still need (only a call, BL or BLX, leaves it free); give "
                         "--veneer-register ",
                         patch::RegisterName(plan.reg), " if it is free there"});
        case P::TooFar:
            return Join({"--veneer short: the destination is beyond ADRP's 4 GiB from the veneer ",
                         where});
        case P::Misaligned:
            return Join({"an ARM destination lies on a word; ", HexText(plan.target),
                         " does not"});
        // Both concern the search among caves, not one veneer's place, and need the size and
        // origin that VeneerPlacementError has. Here they end in an empty string.
        case P::NoRoom:
        case P::OtherState:
            break;
    }
    return {};
}

std::string VeneerText(const patch::VeneerPlan& plan) {
    // The row is dereferenced without a test, so the plan must have a chosen template; a failed
    // plan belongs to VeneerPlanError.
    const patch::VeneerTemplate& row = *plan.choice.row;
    std::string text = Join({HexBytesText(plan.bytes), " (", row.name, ", ",
                             std::to_string(plan.bytes.size()), " bytes, changes "});
    text += plan.choice.reg == patch::VeneerRegister::None ? std::string("nothing")
                                                           : std::string(RegisterName(plan.choice.reg));
    return text + ")";
}

std::string VeneerPlacementError(const patch::VeneerPlacer::Placement& placement,
                                 const BranchForm& form, std::string_view origin,
                                 std::string_view autoNone) {
    using P = patch::VeneerPlanProblem;
    const patch::VeneerPlan& plan = placement.plan;
    const std::string need =
        Join({"the ", FormMnemonic(form), " at ", origin, " needs a veneer of ",
              std::to_string(placement.needed), " bytes (", StateWord(plan.veneerIsa),
              " code to ", StateWord(plan.destinationIsa), " code)"});
    switch (plan.problem) {
        case P::NoRoom:
            // A rule in autoNone means the automatic search came up empty, so the message names
            // where it looked; otherwise the caves that were given are short of room or out of
            // reach.
            if (!autoNone.empty())
                return Join({need, ", and --cave auto found no free space (", autoNone, ")"});
            return Join({need, " in reach of it, and no --cave has that room left"});
        case P::OtherState:
            return Join({need, ", and every --cave is code of the other state"});
        // VeneerPlanError words this problem too, but for one known place; here it is said of the
        // caves as a whole, so it must be caught before the fall-through below.
        case P::BranchFails:
            return Join({"no --cave with room for the veneer lies in reach of the ",
                         FormMnemonic(plan.branchForm), " at ", origin, ": ", plan.branchError});
        default:
            break;
    }
    // The remaining problems belong to a veneer with an address, which becomes the `where` of the
    // sentence. A plan without a problem gives an empty string here as well.
    return VeneerPlanError(plan, form, Join({"at ", AddressText(plan.veneerIsa, plan.address)}));
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> ReadCaveRange(std::string_view typed,
                                                                     Isa isa,
                                                                     std::string& problem) {
    // Only the first sign splits. In 1000-20+30 the second part is 20+30, which the strict reading
    // then refuses at its plus sign.
    const std::size_t split = typed.find_first_of("-+");
    if (split == std::string_view::npos) {
        problem = Join({"--cave ", Quoted(typed), " is not START-END, START+SIZE or auto"});
        return std::nullopt;
    }
    BranchOptions reading;
    reading.isa = isa;
    // With exact set, ReadAddress leaves the hint about --lenient out of its message. No line is
    // passed either, so a column counts within the part: the G of 1000-20G0 is at column 3 of
    // 20G0.
    reading.exact = true;
    CommandResult result;
    const std::optional<std::uint64_t> start =
        ReadAddress("--cave start", typed.substr(0, split), {}, reading, result);
    std::optional<std::uint64_t> second;
    if (start) second = ReadAddress(typed[split] == '-' ? "--cave end" : "--cave size",
                                    typed.substr(split + 1), {}, reading, result);
    if (!start || !second) {
        // The second part is read only after a good start, so the last message is about the first
        // part that failed.
        problem = result.messages.back().text;
        return std::nullopt;
    }
    std::uint64_t end = *second;
    if (typed[split] == '+') {
        // Compares the size with the room left, so the sum is formed only after the check. With
        // 32-bit addresses and a start of FFFFFFF0 the room is F + 1 = 10 hex: size 10 passes and
        // gives the exclusive end 100000000, size 11 is refused.
        if (*second > AddressMask(isa) - *start + 1) {
            problem = Join({"--cave ", Quoted(typed), " runs past the end of the addresses"});
            return std::nullopt;
        }
        end = *start + *second;
    }
    // Catches 1000-1000, 1000+0 and a reversed 2000-1000 alike.
    if (end <= *start) {
        problem = Join({"--cave ", Quoted(typed), " is empty: its end is not past its start"});
        return std::nullopt;
    }
    return std::pair{*start, end};
}

std::string CaveProblemText(const patch::CaveProblem& problem, std::string_view typed, Isa isa,
                            std::span<const std::string_view> given) {
    using K = patch::CaveProblemKind;
    const std::string head = Join({"--cave ", Quoted(typed), " "});
    // The kind decides which fields of problem are read: `at` for a place, `segment` for
    // NotExecutable, `value` for NotFree and `state` for TwoStates. Whoever reports a kind must
    // have filled its fields.
    switch (problem.kind) {
        case K::None:
            return {};
        case K::Empty:
            return Join({head, "is empty"});
        case K::NotInFile:
            return Join({head, "is not all in the file: ", AddressText(isa, problem.at),
                         " lies in no segment's bytes"});
        case K::NotExecutable:
            return Join({head, "lies in ", problem.segment,
                         ", which is not executable: a veneer must run there"});
        case K::NotFree:
            return Join({head, "is not free: the byte at ", AddressText(isa, problem.at), " is ",
                         HexText(problem.value, 2),
                         " (free space is all 0x00 or all 0xFF)"});
        case K::IsData:
            return Join({head, "holds data at ", AddressText(isa, problem.at),
                         " ($d in the file's mapping symbols)"});
        case K::TwoStates:
            return Join({head, "holds code of two states (", image::CodeStateName(problem.state),
                         " from ", AddressText(isa, problem.at), "): a veneer runs in one"});
        case K::Overlaps:
            (void)given;
            return Join({head, "shares ", AddressText(isa, problem.at),
                         " with an earlier --cave: give each byte once"});
    }
    return {};
}

// The views point at literals, so they may be kept. Figures such as the 16 are plain text: a
// changed search rule needs its sentence changed here by hand.
std::string_view AutoRuleText(patch::AutoRule rule) {
    switch (rule) {
        case patch::AutoRule::FileEnd:
            return "the run of 0x00 or 0xFF that ends the file";
        case patch::AutoRule::FreeInCode:
            return "runs of 16 or more 0x00 or 0xFF in code, outside every function";
        case patch::AutoRule::TextEnd:
            return "the run of 0x00 or 0xFF that ends the text segment";
    }
    return "";
}

}  // namespace brantix::cli
