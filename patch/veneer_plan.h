// A branch that cannot get there itself, sent through a veneer: the
// branch to the veneer in the line's own form, the veneer's state, its row
// and bytes; and the placing of veneers in free space (caves), shared by
// the lines to one destination where one reaches them all.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "branch_forms.h"
#include "veneers.h"

namespace brantix::patch {

struct VeneerRequest {
    Arch arch = Arch::V7;
    BranchForm form;           // as the line gives it; form.isa is the origin's state
    std::uint64_t origin = 0;
    std::uint64_t destination = 0;
    // The destination's state when the file's symbols say it; else the
    // state the form goes to (BLX the other, the rest the origin's), or
    // Thumb for an odd destination in 32-bit code.
    std::optional<Isa> destinationState;
    VeneerRegister named = VeneerRegister::None;  // --veneer-register: free on every line
    bool preferShort = false;                      // --veneer short
    bool positionIndependent = false;              // the image loads anywhere
};

enum class VeneerPlanProblem : std::uint8_t {
    None,
    Unaligned,      // the veneer's place is off its state's instruction boundary
    BranchFails,    // the line's form cannot reach or encode the branch to it: branchError
    NoForm,         // no veneer serves the state, core and destination state
    NeedsRegister,  // only a veneer that changes `reg` serves, and the line's form may not
    TooFar,         // ADRP's 4 GiB do not reach: asked for (--veneer short) or all a
                    // position-independent image allows (shortAsked says which)
    Misaligned,     // an ARM destination off a word
    Absolute,       // the image loads anywhere; no island reaches, the rest hold an address
    // Placing: no cave of the veneer's state had the room (needed bytes),
    // or only caves of the other state did.
    NoRoom,
    OtherState,
};

struct VeneerPlan {
    VeneerPlanProblem problem = VeneerPlanProblem::None;
    std::string branchError;          // BranchFails: the core's words
    VeneerRegister reg = VeneerRegister::None;  // NeedsRegister: the one it would change
    bool shortAsked = false;          // TooFar: --veneer short was given
    BranchForm branchForm;            // the line's branch as written (BLX on v4T becomes BL)
    EncodedBranch branch;             // to the veneer
    Isa veneerIsa = Isa::Arm;         // the veneer's state
    Isa destinationIsa = Isa::Arm;
    std::uint64_t target = 0;         // the destination, even
    VeneerChoice choice;
    std::uint64_t address = 0;        // the veneer's first byte (its pad's)
    std::vector<std::uint8_t> bytes;  // memory order
};

// Whether a form on the core goes through a veneer at all: BLX on a core
// without it is BL to a veneer that switches state.
BranchForm VeneerBranchForm(Arch arch, const BranchForm& form);
Isa VeneerStateOf(Arch arch, const BranchForm& form);
Isa DestinationStateOf(const VeneerRequest& request);

// Whether a line needs a veneer to get there: BLX on a core without it, or
// a destination beyond the form's reach (Thumb B: its widest).
bool BeyondReach(Arch arch, const BranchForm& form, std::uint64_t origin,
                 std::uint64_t destination);

// The veneer at `address` and the branch to it.
VeneerPlan PlanVeneerAt(const VeneerRequest& request, std::uint64_t address);

// Free space veneers may use, checked against the image by the caller.
struct Cave {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;  // one past the last byte
    std::optional<Isa> state;  // when the file's symbols say it
};

struct PlacedVeneer {
    VeneerPlan plan;            // of the first line that placed it
    std::vector<int> lines;     // every line that goes through it
};

// Places veneers in the caves in order, first fit: a line shares a placed
// veneer of the same state, destination and register when its own form
// reaches it.
class VeneerPlacer {
   public:
    explicit VeneerPlacer(std::vector<Cave> caves);

    struct Placement {
        VeneerPlan plan;          // the branch to the veneer, and the veneer's
        std::size_t veneer = 0;   // index into placed()
        bool shared = false;      // the veneer was placed by an earlier line
        std::size_t needed = 0;  // NoRoom: the bytes the veneer takes
    };
    Placement Place(const VeneerRequest& request, int line);

    const std::vector<PlacedVeneer>& placed() const { return placed_; }

   private:
    struct Room {
        Cave cave;
        std::uint64_t next;  // first free byte
    };
    std::vector<Room> rooms_;
    std::vector<PlacedVeneer> placed_;
    std::map<std::uint64_t, std::vector<std::size_t>> byTarget_;  // into placed_
};

}  // namespace brantix::patch
