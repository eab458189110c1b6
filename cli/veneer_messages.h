// What a veneer's plan says, worded where it is shown: encode's --veneer-at
// and patch's report and line errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "messages.h"
#include "veneer_plan.h"

namespace brantix::cli {

// --veneer-register as the instruction set takes it (r12; x16, x17); None
// when not given; a usage error in result when it does not fit.
std::optional<patch::VeneerRegister> ReadVeneerRegisterFor(Isa isa, std::string_view typed,
                                                           CommandResult& result);

// Why a plan failed; `where` names the veneer's place ("at 8F00000").
std::string VeneerPlanError(const patch::VeneerPlan& plan, const BranchForm& form,
                            std::string_view where);

// "04F01FE5 01000008 (arm_ldr_pc, 8 bytes, changes nothing)"
std::string VeneerText(const patch::VeneerPlan& plan);

}  // namespace brantix::cli
