#include "veneers.h"

#include <algorithm>
#include <initializer_list>

#include "bits.h"
#include "branch_forms.h"
#include "text_util.h"

namespace brantix::patch {

namespace {

// A template's bytes from its units: {value, 2} a Thumb halfword, {value,
// 4} an A32 or A64 word, each little-endian.
struct Unit {
    std::uint32_t value;
    std::uint8_t width;
};

constexpr std::array<std::uint8_t, 20> Bytes(std::initializer_list<Unit> units) {
    std::array<std::uint8_t, 20> bytes{};
    std::size_t at = 0;
    for (const Unit& unit : units) {
        for (std::uint8_t i = 0; i < unit.width; ++i)
            bytes[at++] = static_cast<std::uint8_t>(unit.value >> (8 * i));
    }
    return bytes;
}

constexpr std::uint8_t N = kNoField;
constexpr Unit kLiteral32{0, 4};

// A32
constexpr Unit kLdrPcMinus4{0xE51FF004, 4};  // LDR PC,[PC,#-4]: the word after it
constexpr Unit kLdrIp0{0xE59FC000, 4};       // LDR IP,[PC,#0]: two words on
constexpr Unit kBxIp{0xE12FFF1C, 4};         // BX IP
constexpr Unit kArmBranch{0, 4};             // B dest, encoded at its place
// Thumb
constexpr Unit kBxPc{0x4778, 2};       // BX PC: to ARM at its 4-aligned address + 4
constexpr Unit kNeverRun{0x46C0, 2};   // MOV R8,R8: BX PC has left by then
constexpr Unit kLdrWPc0{0xF8DF, 2};    // LDR.W PC,[PC,#0], hw1
constexpr Unit kLdrWPc0b{0xF000, 2};   //   hw2: the word at Align(PC, 4)
// A64
constexpr Unit kLdrX16Plus8{0x58000050, 4};  // LDR X16,#8
constexpr Unit kBrX16{0xD61F0200, 4};        // BR X16
constexpr Unit kAdrpX16{0x90000010, 4};      // ADRP X16 (page filled in)
constexpr Unit kAddX16{0x91000210, 4};       // ADD X16,X16,#lo12 (filled in)

using V = VeneerId;
using R = VeneerRegister;
using L = Lands;

// Columns: id, name, state, first core, last core, lands in, changes,
// size, alignment, literal at, within 4 GiB only, bytes; islands: true and
// the Thumb width.
// clang-format off
constexpr VeneerTemplate kTemplates[] = {
    // B dest                                                              4 bytes
    {V::ArmB,              "arm_b",                  Isa::Arm,   Arch::V4T, Arch::V8,  L::Arm,    R::None, 4,  4, N,  false, {}, true},
    // LDR PC,[PC,#-4]; .word dest|state                                  8 bytes
    {V::ArmLdrPc,          "arm_ldr_pc",             Isa::Arm,   Arch::V5,  Arch::V8,  L::Either, R::None, 8,  4, 4,  false, Bytes({kLdrPcMinus4, kLiteral32})},
    {V::ArmV4tLdrPc,       "arm_v4t_ldr_pc",         Isa::Arm,   Arch::V4T, Arch::V4T, L::Arm,    R::None, 8,  4, 4,  false, Bytes({kLdrPcMinus4, kLiteral32})},
    // LDR IP,[PC,#0]; BX IP; .word dest|1                                12 bytes
    {V::ArmV4tLdrIpBxIp,   "arm_v4t_ldr_ip_bx_ip",   Isa::Arm,   Arch::V4T, Arch::V4T, L::Thumb,  R::R12,  12, 4, 8,  false, Bytes({kLdrIp0, kBxIp, kLiteral32})},
    // B.W dest                                                            4 bytes
    {V::ThumbBW,           "thumb_b_w",              Isa::Thumb, Arch::V7,  Arch::V8,  L::Thumb,  R::None, 4,  2, N,  false, {}, true, ThumbWidth::Wide},
    // B dest (16 bits)                                                    2 bytes
    {V::ThumbBN,           "thumb_b_n",              Isa::Thumb, Arch::V4T, Arch::V5,  L::Thumb,  R::None, 2,  2, N,  false, {}, true, ThumbWidth::Narrow},
    // LDR.W PC,[PC,#0] at a 4-aligned place; .word dest|state            8 bytes
    {V::Thumb2LdrPc,       "thumb2_ldr_w_pc",        Isa::Thumb, Arch::V7,  Arch::V8,  L::Either, R::None, 8,  4, 4,  false, Bytes({kLdrWPc0, kLdrWPc0b, kLiteral32})},
    // BX PC at a 4-aligned place; a halfword never run; ARM: LDR PC; .word 12 bytes
    {V::ThumbV5BxPcLdrPc,  "thumb_v5_bx_pc_ldr_pc",  Isa::Thumb, Arch::V5,  Arch::V5,  L::Either, R::None, 12, 4, 8,  false, Bytes({kBxPc, kNeverRun, kLdrPcMinus4, kLiteral32})},
    {V::ThumbV4tBxPcLdrPc, "thumb_v4t_bx_pc_ldr_pc", Isa::Thumb, Arch::V4T, Arch::V4T, L::Arm,    R::None, 12, 4, 8,  false, Bytes({kBxPc, kNeverRun, kLdrPcMinus4, kLiteral32})},
    // BX PC; never run; ARM: LDR IP,[PC,#0]; BX IP; .word dest|1          16 bytes
    {V::ThumbV4tBxPcLdrIp, "thumb_v4t_bx_pc_ldr_ip", Isa::Thumb, Arch::V4T, Arch::V4T, L::Thumb,  R::R12,  16, 4, 12, false, Bytes({kBxPc, kNeverRun, kLdrIp0, kBxIp, kLiteral32})},
    // BX PC 4-aligned; never run; ARM: B dest, after the literal forms    8 bytes
    {V::ThumbBxPcB,        "thumb_bx_pc_b",          Isa::Thumb, Arch::V4T, Arch::V8,  L::Arm,    R::None, 8,  4, N,  false, Bytes({kBxPc, kNeverRun, kArmBranch}), false, ThumbWidth::Shortest, 4},
    // B dest                                                              4 bytes
    {V::A64B,              "a64_b",                  Isa::A64,   Arch::V8,  Arch::V8,  L::A64,    R::None, 4,  4, N,  false, {}, true},
    // ADRP X16,dest; ADD X16,X16,#:lo12:dest; BR X16                     12 bytes
    {V::A64AdrpAddBr,      "a64_adrp_add_br",        Isa::A64,   Arch::V8,  Arch::V8,  L::A64,    R::X16,  12, 4, N,  true,  Bytes({kAdrpX16, kAddX16, kBrX16})},
    // LDR X16,#8; BR X16; .quad dest 8-aligned                           16 bytes
    {V::A64LdrBr,          "a64_ldr_br",             Isa::A64,   Arch::V8,  Arch::V8,  L::A64,    R::X16,  16, 8, 8,  false, Bytes({kLdrX16Plus8, kBrX16, kLiteral32, kLiteral32})},
};
// clang-format on

constexpr bool InIdOrder() {
    for (std::size_t i = 0; i < std::size(kTemplates); ++i) {
        if (static_cast<std::size_t>(kTemplates[i].id) != i) return false;
    }
    return true;
}
static_assert(InIdOrder(), "TemplateOf finds a row by its id");

constexpr bool Serves(Lands lands, Isa destination) {
    switch (lands) {
        case Lands::Arm:
            return destination == Isa::Arm;
        case Lands::Thumb:
            return destination == Isa::Thumb;
        case Lands::Either:
            return destination != Isa::A64;
        case Lands::A64:
            return destination == Isa::A64;
    }
    return false;
}

std::size_t PadOf(const VeneerTemplate& row, std::uint64_t address) {
    return static_cast<std::size_t>((row.align - address % row.align) % row.align);
}

// The 4 KiB page distance ADRP encodes: 21 bits, signed.
bool AdrpReaches(std::uint64_t from, std::uint64_t to) {
    const std::int64_t pages = static_cast<std::int64_t>(to >> 12) -
                               static_cast<std::int64_t>(from >> 12);
    return pages >= -(std::int64_t{1} << 20) && pages < (std::int64_t{1} << 20);
}

// The island's branch from its place, by the core's rules; its error is
// not empty where B does not reach.
EncodedBranch IslandBranch(const VeneerTemplate& row, Arch arch, std::uint64_t address,
                           std::uint64_t target) {
    BranchForm form;
    form.isa = row.isa;
    form.op = BranchOp::B;
    form.width = row.width;
    return EncodeBranch(arch, form, address, target);
}

// The A32 B a row ends in, from its place after the pad.
EncodedBranch RowBranch(const VeneerTemplate& row, Arch arch, std::uint64_t address,
                        std::uint64_t target) {
    BranchForm form;
    form.isa = Isa::Arm;
    form.op = BranchOp::B;
    return EncodeBranch(arch, form, address + PadOf(row, address) + row.branchAt, target);
}

std::uint32_t WithRegister(std::uint32_t word, unsigned at, VeneerRegister reg) {
    if (reg != VeneerRegister::X17) return word;
    return (word & ~(31u << at)) | (17u << at);
}

}  // namespace

std::span<const VeneerTemplate> VeneerTemplates() {
    return kTemplates;
}

const VeneerTemplate& TemplateOf(VeneerId id) {
    return kTemplates[static_cast<std::size_t>(id)];
}

std::uint32_t PadUnit(Isa isa) {
    return isa == Isa::A64 ? 0xD503201Fu : 0x46C0u;
}

std::size_t VeneerSize(const VeneerTemplate& row, std::uint64_t address) {
    return PadOf(row, address) + row.size;
}

bool AddressFreeVeneerExists(Isa isa, Arch arch, Isa destination) {
    return std::any_of(std::begin(kTemplates), std::end(kTemplates), [&](const VeneerTemplate& row) {
        return row.isa == isa && arch >= row.since && arch <= row.until &&
               Serves(row.lands, destination) && row.literalAt == kNoField;
    });
}

VeneerChoice ChooseVeneer(const VeneerNeed& need) {
    VeneerChoice choice;
    choice.arch = need.arch;
    if (need.destination == Isa::Arm && need.target % 4 != 0) {
        choice.problem = VeneerProblem::Misaligned;
        return choice;
    }
    choice.problem = VeneerProblem::NoForm;
    for (const VeneerTemplate& row : kTemplates) {
        if (row.isa != need.isa || need.arch < row.since || need.arch > row.until ||
            !Serves(row.lands, need.destination))
            continue;
        if (row.island) {
            if (!IslandBranch(row, need.arch, need.address, need.target).error.empty()) continue;
        } else if (row.branchAt != kNoField) {
            if (!RowBranch(row, need.arch, need.address, need.target).error.empty()) continue;
        } else if (row.literalAt != kNoField && need.positionIndependent) {
            if (choice.problem == VeneerProblem::NoForm) choice.problem = VeneerProblem::Absolute;
            continue;
        }
        if (row.nearOnly) {
            if (!need.preferShort && !need.positionIndependent) continue;
            if (!AdrpReaches(need.address + PadOf(row, need.address), need.target)) {
                choice.problem = VeneerProblem::TooFar;
                continue;
            }
        }
        VeneerRegister reg = row.corrupts;
        if (reg != VeneerRegister::None) {
            const bool given = need.freeRegister == reg ||
                               (reg == VeneerRegister::X16 && need.freeRegister == VeneerRegister::X17);
            if (!given) {
                if (choice.refused == nullptr) choice.refused = &row;
                choice.problem = VeneerProblem::NeedsRegister;
                continue;
            }
            reg = need.freeRegister;
        }
        choice.row = &row;
        choice.reg = reg;
        choice.problem = VeneerProblem::None;
        choice.refused = nullptr;
        return choice;
    }
    return choice;
}

void BuildVeneer(const VeneerChoice& choice, std::uint64_t address, std::uint64_t target,
                 Isa destination, std::span<std::uint8_t> bytes) {
    const VeneerTemplate& row = *choice.row;
    if (row.island) {
        const EncodedBranch branch = IslandBranch(row, choice.arch, address, target);
        std::copy_n(branch.bytes.begin(), branch.size, bytes.begin());
        return;
    }
    const std::size_t pad = PadOf(row, address);
    for (std::size_t at = 0; at < pad; at += row.isa == Isa::A64 ? 4 : 2) {
        if (row.isa == Isa::A64)
            StoreLe32(bytes.subspan(at), PadUnit(row.isa));
        else
            StoreLe16(bytes.subspan(at), PadUnit(row.isa));
    }
    const std::span<std::uint8_t> body = bytes.subspan(pad, row.size);
    std::copy_n(row.bytes.begin(), row.size, body.begin());
    const std::uint64_t start = address + pad;
    if (row.branchAt != kNoField) {
        const EncodedBranch branch = RowBranch(row, choice.arch, address, target);
        std::copy_n(branch.bytes.begin(), branch.size, body.begin() + row.branchAt);
    }
    if (row.literalAt != kNoField) {
        const std::uint64_t value = destination == Isa::Thumb ? target | 1 : target;
        StoreLe32(body.subspan(row.literalAt), static_cast<std::uint32_t>(value));
        if (row.isa == Isa::A64)
            StoreLe32(body.subspan(row.literalAt + 4u), static_cast<std::uint32_t>(value >> 32));
    }
    if (row.isa != Isa::A64) return;
    // Rt/Rd in bits 0-4, Rn in 5-9: X17 where that is the register given.
    for (std::size_t at = 0; at < (row.literalAt != kNoField ? row.literalAt : row.size); at += 4) {
        std::uint32_t word = LoadLe32(body.subspan(at));
        const bool br = (word & 0xFFFFFC1Fu) == 0xD61F0000u;
        word = WithRegister(word, br ? 5 : 0, choice.reg);
        if ((word & 0xFF800000u) == 0x91000000u) word = WithRegister(word, 5, choice.reg);
        StoreLe32(body.subspan(at), word);
    }
    if (row.id == VeneerId::A64AdrpAddBr) {
        // ADRP: immlo bits 29-30, immhi 5-23; ADD: imm12 at 10.
        const auto pages = static_cast<std::uint64_t>(static_cast<std::int64_t>(target >> 12) -
                                                      static_cast<std::int64_t>(start >> 12));
        std::uint32_t adrp = LoadLe32(body);
        adrp |= Field(pages, 0, 2) << 29 | Field(pages, 2, 19) << 5;
        StoreLe32(body, adrp);
        std::uint32_t add = LoadLe32(body.subspan(4));
        add |= Field(target, 0, 12) << 10;
        StoreLe32(body.subspan(4), add);
    }
}

std::string_view RegisterName(VeneerRegister reg) {
    switch (reg) {
        case VeneerRegister::None:
            return "";
        case VeneerRegister::R12:
            return "r12";
        case VeneerRegister::X16:
            return "x16";
        case VeneerRegister::X17:
            return "x17";
    }
    return "";
}

std::optional<VeneerRegister> ParseVeneerRegister(std::string_view name) {
    if (EqualsIgnoringCase(name, "r12") || EqualsIgnoringCase(name, "ip")) return VeneerRegister::R12;
    if (EqualsIgnoringCase(name, "x16") || EqualsIgnoringCase(name, "ip0")) return VeneerRegister::X16;
    if (EqualsIgnoringCase(name, "x17") || EqualsIgnoringCase(name, "ip1")) return VeneerRegister::X17;
    return std::nullopt;
}

}  // namespace brantix::patch
