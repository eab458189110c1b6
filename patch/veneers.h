// Veneers: a few instructions placed in free space, in reach of a branch,
// that jump to any address. One table of named byte templates; a row says
// what it is (bytes, size, alignment, the register it leaves changed, the
// cores and states it serves) and Build fills in the destination.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "branch_encodings.h"

namespace brantix::patch {

// A loaded PC changes state from v5 on; on v4T only BX does, so the same
// bytes are two rows there, one for each reach.
// A row's place is its preference: an island (one B of the veneer's own
// state, where it reaches) first, as it changes nothing, holds no address
// and takes the least room.
enum class VeneerId : std::uint8_t {
    ArmB,               // A32: B dest, within 32 MiB
    ArmLdrPc,           // A32 v5+: LDR PC,[PC,#-4]; .word dest|state
    ArmV4tLdrPc,        // A32 v4T to ARM: the same
    ArmV4tLdrIpBxIp,    // A32 v4T to Thumb: LDR IP,[PC,#0]; BX IP; .word dest|1
    ThumbBW,            // Thumb-2: B.W dest, within 16 MiB
    ThumbBN,            // Thumb v4T, v5: B dest, within 2 KiB
    Thumb2LdrPc,        // Thumb-2: LDR.W PC,[PC,#0]; .word dest|state
    ThumbV5BxPcLdrPc,   // Thumb v5: BX PC; NOP; LDR PC,[PC,#-4]; .word dest|state
    ThumbV4tBxPcLdrPc,  // Thumb v4T to ARM: the same
    ThumbV4tBxPcLdrIp,  // Thumb v4T to Thumb: BX PC; NOP; LDR IP,[PC,#0]; BX IP; .word dest|1
    ThumbBxPcB,         // Thumb to ARM: BX PC; NOP; B dest, within 32 MiB: holds no address
    A64B,               // B dest, within 128 MiB
    A64AdrpAddBr,       // ADRP X16; ADD X16,X16,#lo12; BR X16: within 4 GiB, by request
                        // or where no absolute address may be held
    A64LdrBr,           // LDR X16,#8; BR X16; .quad dest
};

// The register a veneer leaves changed besides the PC.
enum class VeneerRegister : std::uint8_t { None, R12, X16, X17 };

// Which states a veneer's jump can land in.
enum class Lands : std::uint8_t { Arm, Thumb, Either, A64 };

struct VeneerTemplate {
    VeneerId id;
    std::string_view name;       // "arm_ldr_pc"
    Isa isa;                     // the state the veneer runs in
    Arch since;                  // the first core it serves
    Arch until;                  // the last
    Lands lands;                 // the destination states it reaches
    VeneerRegister corrupts;     // X16 rows take X17 when that is the one given
    std::uint8_t size;           // bytes, without the pad
    std::uint8_t align;          // the first instruction's address is a multiple of this
    std::uint8_t literalAt;      // the destination's word or doubleword; kNoField: none
    bool nearOnly;               // reaches only within 4 GiB of itself
    std::array<std::uint8_t, 20> bytes;  // in memory order, the literal's bytes 0
    // An island: one unconditional B of `isa` (Thumb: `width`), encoded by
    // the core at the veneer's place; `bytes` unused.
    bool island = false;
    ThumbWidth width = ThumbWidth::Shortest;
    // An A32 B at this offset, encoded by the core from its place, where
    // it reaches; kNoField: none.
    std::uint8_t branchAt = kNoField;
};

std::span<const VeneerTemplate> VeneerTemplates();
const VeneerTemplate& TemplateOf(VeneerId id);

// The filler before a template whose alignment the place does not have:
// Thumb MOV R8,R8 (on every core, where BF00 is Thumb-2's), A64 NOP.
std::uint32_t PadUnit(Isa isa);

// The bytes a veneer takes at an address: the pad, then the template.
std::size_t VeneerSize(const VeneerTemplate& row, std::uint64_t address);

enum class VeneerProblem : std::uint8_t {
    None,
    NoForm,         // nothing serves this state, core and destination state
    NeedsRegister,  // only forms that change IP or X16 serve, and the line may not have it
    TooFar,         // the short form's destination is beyond 4 GiB
    Misaligned,     // the destination cannot be landed on (ARM code off a word)
    Absolute,       // only forms that hold the destination's address serve, and the
                    // image loads anywhere
};

struct VeneerChoice {
    const VeneerTemplate* row = nullptr;
    VeneerRegister reg = VeneerRegister::None;  // what the veneer as built changes
    VeneerProblem problem = VeneerProblem::None;
    const VeneerTemplate* refused = nullptr;  // NeedsRegister: the form that would serve
    Arch arch = Arch::V7;                     // the core an island is encoded for
};

struct VeneerNeed {
    Isa isa = Isa::Arm;         // the veneer's state: where the line's branch lands
    Arch arch = Arch::V7;       // the core
    Isa destination = Isa::Arm;  // the destination's state
    // The registers the line lets a veneer change: IP or X16 on a call
    // (BL, BLX), or the one the user names as free.
    VeneerRegister freeRegister = VeneerRegister::None;
    bool preferShort = false;    // A64: ADRP/ADD/BR where it reaches
    std::uint64_t address = 0;   // where the veneer is to go
    std::uint64_t target = 0;    // the destination, even
    // The image loads at an address it does not fix (a Switch module, a
    // shared object or position-independent executable): a veneer holding
    // the destination's address would jump to the linked one.
    bool positionIndependent = false;
};

// Whether a row serves the states on the core without holding the
// destination's address (a B, BX PC and a B, ADRP), as a position-
// independent image needs.
bool AddressFreeVeneerExists(Isa isa, Arch arch, Isa destination);

// The first row that serves the need; without a register the line lets it
// change, the row that would have served is named.
VeneerChoice ChooseVeneer(const VeneerNeed& need);

// The veneer's bytes in memory order, pad first; bytes holds VeneerSize.
// target is the destination (even); destination its state.
void BuildVeneer(const VeneerChoice& choice, std::uint64_t address, std::uint64_t target,
                 Isa destination, std::span<std::uint8_t> bytes);

inline constexpr std::size_t kMaxVeneerSize = 24;

std::string_view RegisterName(VeneerRegister reg);  // "", "r12", "x16", "x17"
std::optional<VeneerRegister> ParseVeneerRegister(std::string_view name);

}  // namespace brantix::patch
