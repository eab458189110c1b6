/*
 * Words the results of planning, placing and cave checking as text for the user; it decides
 * nothing and changes no plan. A line's failed placement enters through VeneerPlacementError,
 * which words the problems that concern the choice among caves and passes the rest to
 * VeneerPlanError with the veneer's address as the place. Success gives empty text in the error
 * functions, while VeneerText describes a plan that has a chosen row.
 */
#include "veneer_text.h"

#include "address_text.h"
#include "hex.h"
#include "text_util.h"

namespace brantix::patch {

namespace {

std::string_view IsaWord(Isa isa) {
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

// Empty text does not prove success: NoRoom and OtherState also give it, because only
// VeneerPlacementError has the size and cave details to word them.
std::string VeneerPlanError(const VeneerPlan& plan, const BranchForm& form,
                            std::string_view where) {
    using P = VeneerPlanProblem;
    const std::string_view to = IsaWord(plan.destinationIsa);
    switch (plan.problem) {
        case P::None:
            return {};
        case P::Unaligned:
            return Join({plan.veneerIsa == Isa::Thumb ? "a " : "an ", IsaWord(plan.veneerIsa),
                         " veneer ", where, " is not on a ",
                         plan.veneerIsa == Isa::Thumb ? "halfword" : "word", " boundary"});
        case P::BranchFails:
            // Names plan.branchForm, not `form`: a BLX on v4T is written as BL, and the core's
            // error is about the branch as written.
            return Join({"the ", FormMnemonic(plan.branchForm), " cannot reach the veneer ", where,
                         ": ", plan.branchError});
        case P::NoForm:
            return Join({"no veneer goes from ", IsaWord(plan.veneerIsa), " code to ", to,
                         " code on this core"});
        case P::NeedsRegister:
            // Names the form as the line gives it, since that decides whether the register may be
            // changed.
            return Join({"the ", IsaWord(plan.veneerIsa), " veneer to ", to, " code changes ",
                         RegisterName(plan.reg), ", which a ", FormMnemonic(form),
                         " may still need (only a call, BL or BLX, leaves it free); give "
                         "--veneer-register ",
                         RegisterName(plan.reg), " if it is free there"});
        case P::TooFar:
            // Two causes share TooFar. When --veneer short was given it is blamed, even if the
            // image is position-independent too.
            if (plan.shortAsked)
                return Join({"--veneer short: the destination is beyond ADRP's 4 GiB from the "
                             "veneer ",
                             where});
            return Join({"the image is position-independent (it loads at any address): a veneer "
                         "may not hold the destination's address, and ADRP reaches only 4 GiB "
                         "from the veneer ",
                         where});
        // ARM code needs a multiple of 4, so a destination of 0x8002 ends here.
        case P::Misaligned:
            return Join({"an ARM destination lies on a word; ", HexText(plan.target),
                         " does not"});
        case P::Absolute: {
            const std::string head =
                "the image is position-independent (it loads at any address): a veneer may "
                "not hold the destination's address, as it would jump to the linked one, and ";
            // Asks the template table which of two causes holds. ARM to Thumb on v7 has only a row
            // with a literal, so no form exists at all; ARM to ARM has arm_b, so the form exists
            // and only its reach failed.
            if (!AddressFreeVeneerExists(plan.veneerIsa, plan.choice.arch, plan.destinationIsa))
                return Join({head, "no veneer without one goes from ", IsaWord(plan.veneerIsa),
                             " code to ", to, " code"});
            return Join({head, "a B from the veneer ", where, " does not reach ",
                         HexText(plan.target)});
        }
        case P::NoRoom:
        case P::OtherState:
            break;
    }
    return {};
}

std::string VeneerText(const VeneerPlan& plan) {
    // Needs a plan that succeeded: ChooseVeneer leaves row null when it finds no veneer.
    const VeneerTemplate& row = *plan.choice.row;
    // The size counts the pad, so it can exceed row.size: a 12-byte Thumb row aligned to 4 but
    // placed at 0x8002 shows 14 bytes.
    std::string text = Join({HexBytesText(plan.bytes), " (", row.name, ", ",
                             std::to_string(plan.bytes.size()), " bytes, changes "});
    // Takes the register from the choice, not from row.corrupts, because an x16 row is built with
    // x17 when that is the one given. RegisterName is empty for None, hence "nothing".
    text += plan.choice.reg == VeneerRegister::None ? std::string("nothing")
                                                           : std::string(RegisterName(plan.choice.reg));
    return text + ")";
}

std::string VeneerPlacementError(const VeneerPlacer::Placement& placement,
                                 const BranchForm& form, std::string_view origin,
                                 std::string_view autoNone) {
    using P = VeneerPlanProblem;
    const VeneerPlan& plan = placement.plan;
    const std::string need =
        Join({"the ", FormMnemonic(form), " at ", origin, " needs a veneer of ",
              std::to_string(placement.needed), " bytes (", IsaWord(plan.veneerIsa),
              " code to ", IsaWord(plan.destinationIsa), " code)"});
    switch (plan.problem) {
        case P::NoRoom:
            // A non-empty autoNone means the automatic search yielded no cave, so the message
            // gives its rule instead of blaming the room left.
            if (!autoNone.empty())
                return Join({need, ", and --cave auto found no free space (", autoNone, ")"});
            return Join({need, " in reach of it, and no --cave has that room left"});
        case P::OtherState:
            return Join({need, ", and every --cave is code of the other state"});
        // Worded here rather than in VeneerPlanError, as the failure covers the caves with room,
        // not one place.
        case P::BranchFails:
            return Join({"no --cave with room for the veneer lies in reach of the ",
                         FormMnemonic(plan.branchForm), " at ", origin, ": ", plan.branchError});
        default:
            break;
    }
    // The place starts with "at" because VeneerPlanError sets it straight after "the veneer". The
    // joined temporary outlives the call, so passing it as a view is valid.
    return VeneerPlanError(plan, form, Join({"at ", AddressText(plan.veneerIsa, plan.address)}));
}

// `typed` is the range as the user gave it, quoted back so that one of several --cave options can
// be recognised; `isa` only affects how addresses are shown.
std::string CaveProblemText(const CaveProblem& problem, std::string_view typed, Isa isa) {
    using K = CaveProblemKind;
    const std::string head = Join({"--cave ", Quoted(typed), " "});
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
        case K::NotCode: {
            const std::string at =
                Join({head, "is not all code: ", AddressText(isa, problem.at), " "});
            const std::string place = image::NotCodePlace(problem.not_code);
            // Without a name for the place, the message falls back to saying that there are no
            // instructions at that address.
            if (!place.empty()) return Join({at, "is ", place});
            return Join({at, "holds no instructions"});
        }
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
            return Join({head, "shares ", AddressText(isa, problem.at),
                         " with an earlier --cave: give each byte once"});
    }
    return {};
}

// Each text is a fragment without capital or full stop, since VeneerPlacementError puts it in
// parentheses as autoNone.
std::string_view AutoRuleText(AutoRule rule) {
    switch (rule) {
        case AutoRule::FileEnd:
            return "the run of 0x00 or 0xFF that ends the file";
        case AutoRule::FreeInCode:
            return "runs of 16 or more 0x00 or 0xFF in code, outside every function";
        case AutoRule::TextEnd:
            return "the run of 0x00 or 0xFF that ends the text segment";
        case AutoRule::NoneForKind:
            return "it takes none in a Mach-O file or a DS ROM: give --cave RANGE";
    }
    // Reached only by a value outside the enum; as autoNone, this empty text would read as no
    // failed automatic search.
    return "";
}

}  // namespace brantix::patch
