/*
 * Plans veneers, the short pieces of code a branch goes through when it cannot get to its
 * destination by itself. The small functions settle which branch is written at the origin, the
 * state it arrives in and the state the destination runs in; PlanVeneerAt combines them into a
 * plan for one address. VeneerPlacer looks for that address, first among the veneers it has
 * placed, then in the caves. It remembers what it has handed out, so the order of the calls
 * decides who shares and where each veneer lands.
 */
#include "veneer_plan.h"

#include <algorithm>

#include "address_text.h"
#include "bits.h"
#include "text_util.h"

namespace brantix::patch {

namespace {

// Anything but Arm gives Arm, A64 included, so A64 has to be ruled out first, as
// DestinationStateOf does.
Isa OtherState(Isa isa) {
    return isa == Isa::Arm ? Isa::Thumb : Isa::Arm;
}

bool IsCall(BranchOp op) {
    return op == BranchOp::BL || op == BranchOp::BLX;
}

// The register the procedure call standard lets a call's veneer change.
VeneerRegister FreeRegister(const VeneerRequest& request) {
    if (request.named != VeneerRegister::None) return request.named;
    // A plain branch may sit where any register is in use, so none is offered unless the request
    // names one.
    if (!IsCall(request.form.op)) return VeneerRegister::None;
    return request.form.isa == Isa::A64 ? VeneerRegister::X16 : VeneerRegister::R12;
}

}  // namespace

// A BLX the architecture cannot encode becomes a BL, which leaves the change of state to the
// veneer. VeneerStateOf tests the same condition, and the two have to stay in step.
BranchForm VeneerBranchForm(Arch arch, const BranchForm& form) {
    BranchForm branch = form;
    if (form.op == BranchOp::BLX && EncodingFor(arch, form) == nullptr) branch.op = BranchOp::BL;
    return branch;
}

Isa VeneerStateOf(Arch arch, const BranchForm& form) {
    if (form.op == BranchOp::BLX && EncodingFor(arch, form) != nullptr) return OtherState(form.isa);
    return form.isa;
}

// The first rule that applies wins: the request's own state, A64, the destination's low bit, then
// the branch. An Arm B to 0x1001 ends in Thumb, and a Thumb BLX to 0x2000 ends in Arm.
Isa DestinationStateOf(const VeneerRequest& request) {
    if (request.destinationState) return *request.destinationState;
    const Isa isa = request.form.isa;
    if (isa == Isa::A64) return Isa::A64;
    if ((request.destination & 1) != 0) return Isa::Thumb;
    return request.form.op == BranchOp::BLX ? OtherState(isa) : isa;
}

bool BeyondReach(Arch arch, const BranchForm& form, std::uint64_t origin,
                 std::uint64_t destination) {
    const BranchForm branch = VeneerBranchForm(arch, form);
    // The form had to be changed, so the branch as asked cannot be written at any distance.
    if (!(branch == form)) return true;
    const BranchEncoding* row = EncodingFor(arch, branch);
    // A form with no encoding is not a question of distance.
    if (row == nullptr) return false;
    const std::uint64_t mask = AddressMask(form.isa);
    // Outside A64 the low bit marks Thumb and is no part of the address.
    const std::uint64_t target =
        form.isa == Isa::A64 ? destination : destination & ~std::uint64_t{1};
    const std::int64_t offset = AddressDistance(RowPc(*row, origin), target, mask);
    const RowReach reach = ReachOfRow(*row);
    return offset < reach.min || offset > reach.max;
}

// Stops at the first problem. The address, states, branch form and target are filled in even then,
// and Place relies on that for its messages; the bytes are filled only when there is no problem.
// Whether they fit in the space at the address is for the caller to check.
VeneerPlan PlanVeneerAt(const VeneerRequest& request, std::uint64_t address) {
    VeneerPlan plan;
    plan.address = address;
    plan.veneerIsa = VeneerStateOf(request.arch, request.form);
    plan.destinationIsa = DestinationStateOf(request);
    plan.branchForm = VeneerBranchForm(request.arch, request.form);
    plan.target = request.form.isa == Isa::A64 ? request.destination
                                               : request.destination & ~std::uint64_t{1};
    if (address % (plan.veneerIsa == Isa::Thumb ? 2 : 4) != 0) {
        plan.problem = VeneerPlanProblem::Unaligned;
        return plan;
    }
    const VeneerNeed need{
        plan.veneerIsa,      request.arch, plan.destinationIsa, FreeRegister(request),
        request.preferShort, address,      plan.target,         request.positionIndependent};
    plan.choice = ChooseVeneer(need);
    switch (plan.choice.problem) {
        case VeneerProblem::None:
            break;
        case VeneerProblem::NoForm:
            plan.problem = VeneerPlanProblem::NoForm;
            return plan;
        case VeneerProblem::NeedsRegister:
            plan.problem = VeneerPlanProblem::NeedsRegister;
            plan.reg = plan.choice.refused->corrupts;
            return plan;
        case VeneerProblem::TooFar:
            plan.problem = VeneerPlanProblem::TooFar;
            plan.shortAsked = request.preferShort;
            return plan;
        case VeneerProblem::Misaligned:
            plan.problem = VeneerPlanProblem::Misaligned;
            return plan;
        case VeneerProblem::Absolute:
            plan.problem = VeneerPlanProblem::Absolute;
            return plan;
    }
    // Tried only after a veneer has been chosen, so BranchFails means that the veneer itself can
    // be built and only its distance from the origin is wrong. Place goes on to the next room on
    // the strength of that.
    plan.branch = EncodeBranch(request.arch, plan.branchForm, request.origin, address, "the veneer");
    if (!plan.branch.error.empty()) {
        plan.problem = VeneerPlanProblem::BranchFails;
        plan.branchError = plan.branch.error;
        return plan;
    }
    // The size is asked for with the address, so it may differ from the row's own size.
    plan.bytes.resize(VeneerSize(*plan.choice.row, address));
    BuildVeneer(plan.choice, address, plan.target, plan.destinationIsa, plan.bytes);
    return plan;
}

VeneerPlacer::VeneerPlacer(std::vector<Cave> caves) {
    for (const Cave& cave : caves) rooms_.push_back({cave, cave.begin});
}

// Takes the first room that works, in the order the caves were given, not the nearest. Rooms and
// placed veneers change only on success.
VeneerPlacer::Placement VeneerPlacer::Place(const VeneerRequest& request, int line) {
    Placement placement;
    // A veneer already placed serves when the line's form reaches it and
    // it would be built the same: same state, row, register, destination.
    const std::uint64_t target = request.form.isa == Isa::A64
                                     ? request.destination
                                     : request.destination & ~std::uint64_t{1};
    const auto sameTarget = byTarget_.find(target);
    const std::vector<std::size_t> none;
    for (const std::size_t i : sameTarget != byTarget_.end() ? sameTarget->second : none) {
        PlacedVeneer& veneer = placed_[i];
        VeneerPlan plan = PlanVeneerAt(request, veneer.plan.address);
        // Planning again at the old address tests the reach from this origin, and equal bytes show
        // that the same veneer would result. The bytes matter because the map's key has lost the
        // Thumb bit.
        if (plan.problem != VeneerPlanProblem::None || plan.bytes != veneer.plan.bytes) continue;
        veneer.lines.push_back(line);
        placement.plan = std::move(plan);
        placement.veneer = i;
        placement.shared = true;
        return placement;
    }
    const Isa state = VeneerStateOf(request.arch, request.form);
    const std::uint64_t unit = state == Isa::Thumb ? 2 : 4;
    bool reachFailed = false;
    bool otherState = false;
    bool sameState = false;
    VeneerPlan failed;
    std::uint64_t failedDistance = 0;
    for (Room& room : rooms_) {
        if (room.cave.state && *room.cave.state != state) {
            otherState = true;
            continue;
        }
        sameState = true;
        // Rounds up to the veneer's alignment: with unit 4, 0x1002 becomes 0x1004. That can land
        // past the cave's end, and the check below keeps the later subtraction from wrapping.
        const std::uint64_t at = (room.next + unit - 1) / unit * unit;
        if (at >= room.cave.end) continue;
        VeneerPlan plan = PlanVeneerAt(request, at);
        if (plan.problem == VeneerPlanProblem::BranchFails) {
            // The message names the room nearest the origin: the one that
            // shows how far out of reach the caves are.
            const std::uint64_t distance =
                at > request.origin ? at - request.origin : request.origin - at;
            if (!reachFailed || distance < failedDistance) {
                failed = std::move(plan);
                failedDistance = distance;
            }
            reachFailed = true;
            continue;
        }
        // Unaligned cannot turn up here, since the address was rounded to the same unit.
        if (plan.problem != VeneerPlanProblem::None) {
            placement.plan = std::move(plan);
            return placement;
        }
        if (plan.bytes.size() > room.cave.end - at) {
            placement.needed = std::max(placement.needed, plan.bytes.size());
            continue;
        }
        room.next = at + plan.bytes.size();
        // The index is taken before the veneer is added, so it is the one the veneer is about to
        // get.
        byTarget_[plan.target].push_back(placed_.size());
        // Copied here, because the next line moves the plan away.
        placed_.push_back({plan, {line}});
        placement.plan = std::move(plan);
        placement.veneer = placed_.size() - 1;
        return placement;
    }
    // Reach comes before lack of space: if one room was too far and another too small, the error
    // is about the distance. The branch is encoded again only to get a message that names the
    // room.
    if (reachFailed) {
        failed.branchError =
            EncodeBranch(request.arch, failed.branchForm, request.origin, failed.address,
                         Join({"the nearest room, at ", AddressText(state, failed.address), ","}))
                .error;
        placement.plan = std::move(failed);
        return placement;
    }
    // What it would need, for the message: planned at a place with no pad.
    placement.plan = PlanVeneerAt(request, 0);
    // At address 0 either result means a veneer exists and only a place is missing, so the problem
    // is replaced by that cause. Any other problem stays. The plan may still hold bytes made for
    // address 0, so the problem has to be read first.
    if (placement.plan.problem == VeneerPlanProblem::None ||
        placement.plan.problem == VeneerPlanProblem::BranchFails) {
        if (placement.plan.choice.row != nullptr)
            placement.needed = std::max<std::size_t>(placement.needed, placement.plan.choice.row->size);
        // OtherState needs at least one cave, all of them for the other state. With no caves both
        // flags are false and the answer is NoRoom.
        placement.plan.problem =
            otherState && !sameState ? VeneerPlanProblem::OtherState : VeneerPlanProblem::NoRoom;
    }
    return placement;
}

}  // namespace brantix::patch
