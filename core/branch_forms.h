// The core room (core/): all branch knowledge, pure, for every front end.
// The window's rules, and one table of encodings (branch_encodings.h) from
// which reach, encode, decode and the scan derive. It includes nothing of
// the other rooms and no platform header. This header is its entry.
//
// Every PC-relative branch form of A32, Thumb and AArch64: parse, encode,
// decode, reach. Pure rules; errors are values carrying the user's text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "branch_encodings.h"
#include "conditions.h"

namespace brantix {

// "arm", "thumb", "a64" / "armv4t", "armv5", "armv7", "armv8".
std::optional<Isa> ParseIsa(std::string_view name);
std::optional<Arch> ParseArch(std::string_view name);
std::string_view IsaName(Isa isa);
std::string_view ArchName(Arch arch);
Arch DefaultArch(Isa isa);  // armv7 for arm and thumb, armv8 for a64

struct ParsedForm {
    BranchForm form;
    std::string error;  // empty when parsed
};

// Mnemonic and operand words, any case; commas and '#' are optional:
// ("tbnz", {"w5,", "#3"}), ("cbz", {"r3"}), ("bne.w", {}).
ParsedForm ParseBranchForm(Isa isa, std::string_view mnemonic,
                           std::span<const std::string_view> operands);

// Canonical spelling: "BNE.W", "B.EQ", "BLX" / "R3", "W5 #3", "" (no operands).
std::string FormMnemonic(const BranchForm& form);
std::string FormOperands(const BranchForm& form);
// The same written at `out`, which has room for kFormTextRoom characters;
// the end.
inline constexpr std::size_t kFormTextRoom = 16;
char* PutFormMnemonic(char* out, const BranchForm& form);
char* PutFormOperands(char* out, const BranchForm& form);

// Where a form lands, as signed byte distances from its PC (origin + 8 in
// A32, origin + 4 in Thumb, the origin in A64; Thumb BLX from Align(PC, 4)).
struct BranchReach {
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::uint32_t multiple = 4;  // the destination's alignment
    bool available = false;      // false: the form is not on this core
};

// For Thumb B with Shortest: the widest encoding on the core.
BranchReach ReachOf(Arch arch, const BranchForm& form);

// What keeps the form from being a branch on this core, before any address
// is looked at (a form the core lacks, a register or bit out of range); empty
// when it is one.
std::string FormError(Arch arch, const BranchForm& form);

struct EncodedBranch {
    BranchForm form;                      // Thumb B: the width chosen
    const BranchEncoding* row = nullptr;  // the encoding used
    std::int64_t immediate = 0;           // the offset field's value, in its unit
    std::array<std::uint8_t, 4> bytes{};  // in memory order
    std::size_t size = 0;                 // 2 or 4
    bool destinationEvened = false;       // Thumb B/BL to an odd address read as even
    std::string error;                    // empty when encoded
};

// The offset field as the window shows an offset: its 32-bit pattern in hex.
std::string ImmediateText(std::int64_t immediate);

// Exact encoding: out of reach, misaligned or unavailable is an error. A32
// and Thumb addresses must fit in 32 bits and wrap there, A64 at 64.
// `goal` names the destination in the reach error: a branch to a veneer
// says how far the veneer is, not the line's destination.
EncodedBranch EncodeBranch(Arch arch, const BranchForm& form, std::uint64_t origin,
                           std::uint64_t destination,
                           std::string_view goal = "the destination");

struct DecodedBranch {
    BranchForm form;
    std::string mnemonic;  // FormMnemonic; A32 as the window lists it ("BLEQ")
    std::string operands;  // FormOperands
    std::uint64_t destination = 0;
    std::string error;  // empty when decoded
};

// bytes in memory order: 4 for A32 and A64, 2 or 4 for Thumb.
DecodedBranch DecodeBranch(Isa isa, Arch arch, std::uint64_t origin,
                           std::span<const std::uint8_t> bytes);

// The branch the bytes are, as DecodeBranch reads them; no row when they
// are none, without the words of why (a caller that shows only branches,
// or keeps many and words them later).
BranchMatch MatchBranchBytes(Isa isa, Arch arch, std::uint64_t origin,
                             std::span<const std::uint8_t> bytes);

// A match's words, as DecodeBranch gives them.
DecodedBranch DescribeMatch(const BranchMatch& m);

}  // namespace brantix
