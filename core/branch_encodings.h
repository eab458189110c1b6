// The one table of branch encodings: a row per encoding, everything else
// (reach, availability, encode, decode) worked out from its fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "conditions.h"

namespace brantix {

enum class Isa : std::uint8_t { Arm, Thumb, A64 };
// Ordered: a core has what an earlier one has.
enum class Arch : std::uint8_t { V4T, V5, V7, V8 };

// A64 spells its conditional branch B.<cond>, a form of its own; in A32 and
// Thumb a condition rides on B.
enum class BranchOp : std::uint8_t { B, BL, BLX, BCond, CBZ, CBNZ, TBZ, TBNZ };

// Thumb B only: Shortest picks the narrowest encoding that reaches.
enum class ThumbWidth : std::uint8_t { Shortest, Narrow, Wide };

enum class Encoding : std::uint8_t {
    ArmBlx,        // BLX to Thumb code; first, as cond 15 is not B's condition
    ArmB,          // B<c>, BL<c>
    ThumbBCondN,   // T1
    ThumbBN,       // T2
    ThumbCbz,      // CBZ, CBNZ
    ThumbBCondW,   // T3
    ThumbBW,       // T4
    ThumbBlPair,   // BL as armv4t and armv5 read it: J1 = J2 = 1
    ThumbBl,       // BL with J1 and J2
    ThumbBlxPair,  // BLX as armv5 reads it
    ThumbBlx,      // BLX with J1 and J2
    A64B,          // B, BL
    A64BCond,      // B.<cond>
    A64Cbz,        // CBZ, CBNZ
    A64Tbz,        // TBZ, TBNZ
};

struct BranchForm {
    Isa isa = Isa::Arm;
    BranchOp op = BranchOp::B;
    std::uint8_t condition = kConditionAlways;  // B (A32, Thumb) and BCond
    ThumbWidth width = ThumbWidth::Shortest;
    std::uint8_t reg = 0;    // CBZ, CBNZ, TBZ, TBNZ; 31 is WZR/XZR in A64
    bool xRegister = false;  // A64 register is Xn, else Wn
    std::uint8_t bit = 0;    // TBZ, TBNZ
    friend bool operator==(const BranchForm&, const BranchForm&) = default;
};

inline constexpr std::uint8_t kNoField = 0xFF;

// Bits [at, at + width) of the instruction are offset bits [offsetBit, ...).
struct OffsetField {
    std::uint8_t at = 0;
    std::uint8_t width = 0;
    std::uint8_t offsetBit = 0;
};

// Signed byte distances from the row's PC, and the destination's alignment.
struct RowReach {
    std::int64_t min = 0;
    std::int64_t max = 0;
    std::uint32_t multiple = 0;
};

// Bit positions count in the instruction as held: the A32 or A64 word, or a
// Thumb one as hw1:hw2 (bits.h), so a 16-bit one sits in bits 16-31.
struct BranchEncoding {
    Encoding id;
    Isa isa;
    BranchOp op;         // with opBit clear
    BranchOp opBitSet;   // with opBit set; op when there is no opBit
    std::uint8_t opBit;  // kNoField: none
    ThumbWidth width;    // Thumb B; Shortest for the rest
    Arch since;          // the first core that has it
    std::uint8_t size;   // bytes
    std::uint8_t pcOffset;
    bool alignPc;        // the offset counts from Align(PC, 4)
    std::uint8_t scale;  // the offset field's unit: 1 << scale bytes
    bool isSigned;
    bool jBits;  // I1 = NOT(J1 XOR S), I2 = NOT(J2 XOR S): offset bits 23 and 22
    std::uint8_t fieldCount;
    std::array<OffsetField, 5> fields;
    std::uint8_t condAt;     // kNoField: always
    std::uint8_t condLimit;  // the highest code this row takes
    std::uint8_t regAt;      // kNoField: none; 3 bits in Thumb, 5 in A64
    std::uint8_t sfAt;       // A64 Xn (sf, or b5 of TBZ): kNoField none
    std::uint8_t bitAt;      // TBZ's b40; b5 is sfAt
    std::uint32_t mask;
    std::uint32_t match;  // with mask; within a set the first matching row wins
    RowReach reach{};     // worked out from the fields when the table is built
};

// Every row, by set: A32, Thumb, A64.
std::span<const BranchEncoding> BranchEncodings();
std::span<const BranchEncoding> BranchEncodings(Isa isa);
const BranchEncoding& EncodingRow(Encoding id);

// The cheap test a scanner makes first: bits & mask == match for some entry.
struct OpcodeFilter {
    std::uint32_t mask;
    std::uint32_t match;
    std::uint8_t size;
};
std::span<const OpcodeFilter> OpcodeFilters(Isa isa);

inline RowReach ReachOfRow(const BranchEncoding& row) {
    return row.reach;
}

constexpr bool RowOnCore(const BranchEncoding& row, Arch arch) {
    return row.since <= arch;
}

// Whether any row of the set, on any core, is this op, and the highest
// condition its rows take (always, for rows without a condition).
struct OpRows {
    bool any = false;
    bool conditional = false;
    std::uint8_t conditionLimit = kConditionAlways;
};
OpRows OpRowsOf(Isa isa, BranchOp op);

// The row that encodes the form on the core, or nullptr when the core lacks
// it. Thumb B with Shortest takes the widest the core has.
const BranchEncoding* EncodingFor(Arch arch, const BranchForm& form);

// Thumb B with Shortest: the narrow encoding when `distance` from PC is in
// its reach, else the widest on the core. Other forms keep their width.
ThumbWidth ChooseThumbWidth(Arch arch, const BranchForm& form, std::int64_t distance);

// The instruction (as held, see above) for a form and an offset from the
// row's PC already checked against ReachOfRow.
std::uint32_t EncodeRow(const BranchEncoding& row, const BranchForm& form, std::int64_t offset);

// The width of the address space: A32 and Thumb addresses wrap at 32 bits.
constexpr std::uint64_t AddressMask(Isa isa) {
    return isa == Isa::A64 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
}

// Where a row's offset counts from.
std::uint64_t RowPc(const BranchEncoding& row, std::uint64_t origin);

struct BranchMatch {
    const BranchEncoding* row = nullptr;  // nullptr: not a branch on the core
    BranchForm form;
    std::uint64_t destination = 0;
    std::uint8_t size = 4;  // of the instruction, branch or not: 2 or 4
    explicit operator bool() const { return row != nullptr; }
};

// The branch an instruction is, without allocating: a word for A32 and A64,
// hw1:hw2 for Thumb (LoadThumb). Rows the core lacks do not match.
BranchMatch MatchBranch(Isa isa, Arch arch, std::uint64_t origin, std::uint32_t instruction);

}  // namespace brantix
