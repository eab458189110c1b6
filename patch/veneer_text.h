// What veneers and caves say, worded where they are shown: the planner's
// veneer problems, the report's veneer, --veneer-at's answer.
#pragma once

#include <string>
#include <string_view>

#include "caves.h"
#include "veneer_plan.h"

namespace brantix::patch {

// Why a plan failed; `where` names the veneer's place ("at 8F00000").
std::string VeneerPlanError(const VeneerPlan& plan, const BranchForm& form,
                            std::string_view where);

// "04F01FE501000008 (arm_ldr_pc, 8 bytes, changes nothing)"
std::string VeneerText(const VeneerPlan& plan);

// Why a line's veneer found no place; `origin` as shown, `autoNone` the
// rule --cave auto found nothing by (empty: not given, or it found some).
std::string VeneerPlacementError(const VeneerPlacer::Placement& placement,
                                 const BranchForm& form, std::string_view origin,
                                 std::string_view autoNone);

// "--cave \"1000+40\" is not free: the byte at 1010 is 12 (...)"
std::string CaveProblemText(const CaveProblem& problem, std::string_view typed, Isa isa);

std::string_view AutoRuleText(AutoRule rule);

}  // namespace brantix::patch
