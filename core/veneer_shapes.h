// Long branches as linkers and patchers write them: a few instructions that
// load an address into IP, X16, X17 or the PC and jump there. Recognised by
// following them: the literal loads, MOVW/MOVT pairs, ADRP/ADR and ADD
// (PC-relative too), BX PC into ARM, and the jump, BX, BR or a load of the
// PC. Nothing allocated; pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "branch_encodings.h"

namespace brantix {

// The bytes around a place: the place's own, and those before and after it
// in the same run, as a literal may lie either side. address is bytes[0]'s.
struct VeneerWindow {
    Isa isa = Isa::Arm;
    Arch arch = Arch::V7;
    std::uint64_t address = 0;
    std::span<const std::uint8_t> bytes;  // little-endian code
};

struct VeneerMatch {
    bool found = false;
    std::uint64_t target = 0;  // even; the state in targetIsa
    Isa targetIsa = Isa::Arm;
    std::uint8_t size = 0;  // bytes from the place to the jump's end
    explicit operator bool() const { return found; }
};

// Whether the place at `at` (an offset into window.bytes, on the state's
// boundary) starts a veneer, and where it goes. A lone direct branch is not
// one; a BX PC stub whose ARM part is a direct B is.
VeneerMatch MatchVeneer(const VeneerWindow& window, std::size_t at);

struct VeneerHit {
    std::uint64_t address = 0;  // of the veneer's first instruction
    std::uint64_t target = 0;
    std::uint8_t size = 0;
    friend bool operator==(const VeneerHit&, const VeneerHit&) = default;
};

// Every place in [placesBegin, placesEnd) of the window that starts a
// veneer whose target is one of the destinations (ascending), in address
// order. The rest of the window is read for literals and a stub's other
// state.
void ScanVeneers(const VeneerWindow& window, std::size_t placesBegin, std::size_t placesEnd,
                 std::span<const std::uint64_t> destinations, std::vector<VeneerHit>& hits);

// The same in blocks on up to `threads` threads (0: as many as the machine
// has); the hits do not depend on the count.
void ScanVeneersInBlocks(const VeneerWindow& window, std::size_t placesBegin,
                         std::size_t placesEnd, std::span<const std::uint64_t> destinations,
                         unsigned threads, std::vector<VeneerHit>& hits);

}  // namespace brantix
