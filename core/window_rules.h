// The Brantix window's own A32 rules: its mnemonic list positions, its
// rounded, wrapping offset and what is doubtful about its answer. The exact
// A32 encoding is EncodeBranch's.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "branch_encodings.h"
#include "branch_opcode.h"

namespace brantix {

// The window's list position of an A32 form (B<c>, BL<c>, BLX).
MnemonicIndex ArmMnemonicIndex(const BranchForm& form);

struct WindowArmEncoding {
    std::int32_t offset = 0;              // the Offset field: the rounded word offset, all 32 bits
    std::array<std::uint8_t, 4> bytes{};  // the opcode in memory order
};

// What the window shows for a branch at `origin` to `destination` with the
// list entry `index`: ComputeBranchOffset's offset, its low 24 bits in the
// opcode, BLX's H bit set for a destination 2 past a word from the origin.
WindowArmEncoding EncodeWindowArm(std::int32_t origin, std::int32_t destination,
                                  MnemonicIndex index);

// What is doubtful about the window's A32 answer for these addresses and
// list entry: an origin not a multiple of 4, a destination not a multiple
// of 4 (BLX: of 2), each saying whether the offset was rounded; an offset
// beyond 24 signed bits, with where the bytes land (BLX: with the H bit).
std::vector<std::string> CheckArmBranch(std::int32_t origin, std::int32_t destination,
                                        MnemonicIndex index);

// The same for a decode's origin alone: not a multiple of 4.
std::vector<std::string> CheckArmOrigin(std::int32_t origin);

}  // namespace brantix
