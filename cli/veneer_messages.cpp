#include "veneer_messages.h"

#include "address_reading.h"
#include "hex.h"
#include "text_util.h"

namespace brantix::cli {

std::optional<patch::VeneerRegister> ReadVeneerRegisterFor(Isa isa, std::string_view typed,
                                                           CommandResult& result) {
    if (typed.empty()) return patch::VeneerRegister::None;
    const std::optional<patch::VeneerRegister> reg = patch::ParseVeneerRegister(typed);
    const bool a64 = isa == Isa::A64;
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
    const std::string_view to = IsaName(plan.destinationIsa);
    switch (plan.problem) {
        case P::None:
            return {};
        case P::Unaligned:
            return Join({"a ", IsaName(plan.veneerIsa), " veneer ", where, " is not on a ",
                         plan.veneerIsa == Isa::Thumb ? "halfword" : "word", " boundary"});
        case P::BranchFails:
            return Join({"the ", FormMnemonic(plan.branchForm), " cannot reach the veneer ", where,
                         ": ", plan.branchError});
        case P::NoForm:
            return Join({"no veneer goes from ", IsaName(plan.veneerIsa), " code to ", to,
                         " code on this core"});
        case P::NeedsRegister:
            return Join({"the ", IsaName(plan.veneerIsa), " veneer to ", to, " code changes ",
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
        case P::NoRoom:
        case P::OtherState:
            break;
    }
    return {};
}

std::string VeneerText(const patch::VeneerPlan& plan) {
    const patch::VeneerTemplate& row = *plan.choice.row;
    std::string text = Join({HexBytesText(plan.bytes), " (", row.name, ", ",
                             std::to_string(plan.bytes.size()), " bytes, changes "});
    text += plan.choice.reg == patch::VeneerRegister::None ? std::string("nothing")
                                                           : std::string(RegisterName(plan.choice.reg));
    return text + ")";
}

}  // namespace brantix::cli
