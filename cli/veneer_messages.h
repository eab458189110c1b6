// What a veneer's plan says, worded where it is shown: encode's --veneer-at
// and patch's report and line errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <cstdint>
#include <span>
#include <utility>

#include "caves.h"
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

// Why a line's veneer found no place; `origin` as shown, `autoNone` the
// rule --cave auto found nothing by (empty: it was not given or found some).
std::string VeneerPlacementError(const patch::VeneerPlacer::Placement& placement,
                                 const BranchForm& form, std::string_view origin,
                                 std::string_view autoNone);

// "START-END" or "START+SIZE" in the image's addresses: [begin, end).
std::optional<std::pair<std::uint64_t, std::uint64_t>> ReadCaveRange(std::string_view typed,
                                                                     Isa isa,
                                                                     std::string& problem);

// "--cave 1000+40: the byte at 1010 is 12, not free space (0x00 or 0xFF)"
std::string CaveProblemText(const patch::CaveProblem& problem, std::string_view typed, Isa isa,
                            std::span<const std::string_view> given);

std::string_view AutoRuleText(patch::AutoRule rule);

}  // namespace brantix::cli
