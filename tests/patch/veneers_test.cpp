// The veneer table: which row serves a state, core and destination; what
// each builds, read back by the core's recogniser at aligned and unaligned
// places. The bytes against GNU as are in veneer_as_test.cpp.
#include "veneers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bits.h"
#include "branch_forms.h"
#include "veneer_shapes.h"

namespace brantix::patch {
namespace {

using R = VeneerRegister;
using V = VeneerId;
using P = VeneerProblem;

struct ChoiceCase {
    Isa isa;
    Arch arch;
    Isa destination;
    R free;
    bool preferShort;
    std::uint64_t address, target;
    V id;  // when problem is None
    P problem;
    R changed;
};

// clang-format off
const ChoiceCase kChoices[] = {
    // state       core       to           free    short  address       target          row                    problem                changed
    {Isa::Arm,   Arch::V7,  Isa::Arm,   R::None, false, 0x1000,       0x8000000,      V::ArmLdrPc,           P::None,          R::None},
    {Isa::Arm,   Arch::V5,  Isa::Thumb, R::None, false, 0x1000,       0x8000000,      V::ArmLdrPc,           P::None,          R::None},
    {Isa::Arm,   Arch::V4T, Isa::Arm,   R::None, false, 0x1000,       0x8000000,      V::ArmV4tLdrPc,        P::None,          R::None},
    {Isa::Arm,   Arch::V4T, Isa::Thumb, R::R12,  false, 0x1000,       0x8000000,      V::ArmV4tLdrIpBxIp,    P::None,          R::R12},
    {Isa::Arm,   Arch::V4T, Isa::Thumb, R::None, false, 0x1000,       0x8000000,      V::ArmV4tLdrIpBxIp,    P::NeedsRegister, R::None},
    {Isa::Arm,   Arch::V7,  Isa::Arm,   R::None, false, 0x1000,       0x8000002,      V::ArmLdrPc,           P::Misaligned,    R::None},
    {Isa::Thumb, Arch::V7,  Isa::Thumb, R::None, false, 0x1002,       0x8000000,      V::Thumb2LdrPc,        P::None,          R::None},
    {Isa::Thumb, Arch::V7,  Isa::Arm,   R::None, false, 0x1000,       0x8000000,      V::Thumb2LdrPc,        P::None,          R::None},
    {Isa::Thumb, Arch::V5,  Isa::Thumb, R::None, false, 0x1000,       0x8000000,      V::ThumbV5BxPcLdrPc,   P::None,          R::None},
    {Isa::Thumb, Arch::V4T, Isa::Arm,   R::None, false, 0x1000,       0x8000000,      V::ThumbV4tBxPcLdrPc,  P::None,          R::None},
    {Isa::Thumb, Arch::V4T, Isa::Thumb, R::R12,  false, 0x1000,       0x8000000,      V::ThumbV4tBxPcLdrIp,  P::None,          R::R12},
    {Isa::Thumb, Arch::V4T, Isa::Thumb, R::None, false, 0x1000,       0x8000000,      V::ThumbV4tBxPcLdrIp,  P::NeedsRegister, R::None},
    {Isa::A64,   Arch::V8,  Isa::A64,   R::X16,  false, 0x7100000000, 0x7180000000,   V::A64LdrBr,           P::None,          R::X16},
    {Isa::A64,   Arch::V8,  Isa::A64,   R::X17,  false, 0x7100000000, 0x7180000000,   V::A64LdrBr,           P::None,          R::X17},
    {Isa::A64,   Arch::V8,  Isa::A64,   R::None, false, 0x7100000000, 0x7180000000,   V::A64LdrBr,           P::NeedsRegister, R::None},
    {Isa::A64,   Arch::V8,  Isa::A64,   R::X16,  true,  0x7100000000, 0x7180000000,   V::A64AdrpAddBr,       P::None,          R::X16},
    // Beyond ADRP's 4 GiB the literal form serves, short asked or not.
    {Isa::A64,   Arch::V8,  Isa::A64,   R::X16,  true,  0x7100000000, 0x7300000000,   V::A64LdrBr,           P::None,          R::X16},
};
// clang-format on

TEST(ChooseVeneer, EachStateCoreAndDestinationGetsItsRow) {
    for (const ChoiceCase& c : kChoices) {
        VeneerNeed need{c.isa, c.arch, c.destination, c.free, c.preferShort, c.address, c.target};
        const VeneerChoice choice = ChooseVeneer(need);
        SCOPED_TRACE(std::string(IsaName(c.isa)) + " " + std::string(ArchName(c.arch)) + " to " +
                     std::string(IsaName(c.destination)));
        EXPECT_EQ(choice.problem, c.problem);
        if (c.problem == P::None) {
            ASSERT_NE(choice.row, nullptr);
            EXPECT_EQ(choice.row->id, c.id) << choice.row->name;
            EXPECT_EQ(choice.reg, c.changed);
        } else if (c.problem == P::NeedsRegister) {
            ASSERT_NE(choice.refused, nullptr);
            EXPECT_EQ(choice.refused->id, c.id);
            EXPECT_EQ(choice.row, nullptr);
        } else {
            EXPECT_EQ(choice.row, nullptr);
        }
    }
}

TEST(ChooseVeneer, NothingServesA64FromA32OrThumbOnV8) {
    const VeneerChoice choice = ChooseVeneer({Isa::Arm, Arch::V8, Isa::A64, R::R12, false, 0, 0});
    EXPECT_EQ(choice.problem, P::NoForm);
    EXPECT_EQ(choice.row, nullptr);
}

// Every row at every place its state may start at, to targets in the
// other state too: the recogniser must follow the built bytes to the
// destination, in its state, and the pad must be the filler.
TEST(BuildVeneer, EveryRowReadsBackToItsDestination) {
    for (const VeneerTemplate& row : VeneerTemplates()) {
        if (row.island) continue;  // a lone B: IslandsAreOneBranchOfTheirState
        const std::uint64_t unit = row.isa == Isa::Thumb ? 2 : 4;
        const std::uint64_t base = row.isa == Isa::A64 ? 0x7100001000 : 0x02001000;
        const std::vector<Isa> to = row.lands == Lands::Either ? std::vector{Isa::Arm, Isa::Thumb}
                                    : row.lands == Lands::Arm  ? std::vector{Isa::Arm}
                                    : row.lands == Lands::Thumb ? std::vector{Isa::Thumb}
                                                                : std::vector{Isa::A64};
        for (std::uint64_t address = base; address < base + 8; address += unit) {
            for (const Isa destination : to) {
                // A row that ends in a B goes where that B reaches.
                const std::uint64_t target =
                    row.isa == Isa::A64           ? 0x7101234568
                    : row.branchAt != kNoField    ? 0x02ABCDE4
                    : destination == Isa::Thumb   ? 0x08ABCDE2
                                                  : 0x08ABCDE4;
                SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(address % 8) +
                             " mod 8 to " + std::string(IsaName(destination)));
                const VeneerChoice choice{&row, row.corrupts, P::None, nullptr};
                const std::size_t size = VeneerSize(row, address);
                ASSERT_LE(size, kMaxVeneerSize);
                const std::size_t pad = size - row.size;
                EXPECT_EQ((address + pad) % row.align, 0u);
                std::vector<std::uint8_t> bytes(size, 0xEE);
                BuildVeneer(choice, address, target, destination, bytes);
                for (std::size_t at = 0; at < pad; at += unit == 2 ? 2 : 4) {
                    const std::uint32_t filler =
                        unit == 2 ? LoadLe16(std::span(bytes).subspan(at))
                                  : LoadLe32(std::span(bytes).subspan(at));
                    EXPECT_EQ(filler, PadUnit(row.isa));
                }
                const VeneerWindow window{row.isa, row.since, address, bytes};
                const VeneerMatch m = MatchVeneer(window, pad);
                ASSERT_TRUE(m.found);
                EXPECT_EQ(m.target, target);
                EXPECT_EQ(m.targetIsa, destination);
            }
        }
    }
}

// An island is the unconditional B of its state, from its own place: the
// core decodes it to the destination, in reach and out of it chosen by the
// reach of that B alone.
TEST(BuildVeneer, IslandsAreOneBranchOfTheirState) {
    struct Case {
        V id;
        Arch arch;
        std::uint64_t address, near, far;  // far: just past the island's reach
        std::size_t size;
    };
    const Case cases[] = {
        {V::ArmB, Arch::V4T, 0x02001000, 0x02001000 + 8 + 0x1FFFFFC, 0x02001000 + 8 + 0x2000000, 4},
        {V::ThumbBW, Arch::V7, 0x08001002, 0x08001002 + 4 - 0x1000000, 0x08001002 + 4 - 0x1000002,
         4},
        {V::ThumbBN, Arch::V4T, 0x08001002, 0x08001002 + 4 + 0x7FE, 0x08001002 + 4 + 0x800, 2},
        {V::A64B, Arch::V8, 0x7100001000, 0x7100001000 - 0x8000000, 0x7100001000 + 0x8000000, 4},
    };
    for (const Case& c : cases) {
        const VeneerTemplate& row = TemplateOf(c.id);
        SCOPED_TRACE(std::string(row.name));
        ASSERT_TRUE(row.island);
        const Isa to = row.isa;
        const VeneerNeed need{row.isa, c.arch, to, R::None, false, c.address, c.near};
        const VeneerChoice choice = ChooseVeneer(need);
        ASSERT_EQ(choice.problem, P::None);
        ASSERT_EQ(choice.row, &row) << choice.row->name;
        EXPECT_EQ(choice.reg, R::None);
        EXPECT_EQ(VeneerSize(row, c.address), c.size);
        std::vector<std::uint8_t> bytes(c.size, 0xEE);
        BuildVeneer(choice, c.address, c.near, to, bytes);
        const DecodedBranch decoded = DecodeBranch(row.isa, c.arch, c.address, bytes);
        ASSERT_EQ(decoded.error, "");
        EXPECT_EQ(decoded.form.op, BranchOp::B);
        EXPECT_EQ(decoded.destination, c.near);
        // One step further and the island is passed over for a longer form.
        const VeneerChoice beyond =
            ChooseVeneer({row.isa, c.arch, to, R::R12, false, c.address, c.far});
        EXPECT_TRUE(beyond.row == nullptr || !beyond.row->island)
            << (beyond.row ? beyond.row->name : "");
    }
}

// A position-independent image takes no form that holds the destination's
// address: AArch64 takes ADRP where the island does not reach, 32-bit code
// only the island, or from Thumb to ARM code BX PC and an ARM B; nothing
// goes from ARM to Thumb code there.
TEST(ChooseVeneer, NoAbsoluteAddressWhereTheImageLoadsAnywhere) {
    VeneerNeed a64{Isa::A64, Arch::V8, Isa::A64, R::X16, false, 0x7100000000, 0x7180000000, true};
    VeneerChoice choice = ChooseVeneer(a64);
    ASSERT_EQ(choice.problem, P::None);
    EXPECT_EQ(choice.row->id, V::A64AdrpAddBr);
    a64.freeRegister = R::None;
    choice = ChooseVeneer(a64);
    EXPECT_EQ(choice.problem, P::NeedsRegister);
    ASSERT_NE(choice.refused, nullptr);
    EXPECT_EQ(choice.refused->id, V::A64AdrpAddBr);
    for (const Arch arch : {Arch::V4T, Arch::V5, Arch::V7}) {
        for (const Isa isa : {Isa::Arm, Isa::Thumb}) {
            SCOPED_TRACE(std::string(IsaName(isa)) + " " + std::string(ArchName(arch)));
            const VeneerChoice far =
                ChooseVeneer({isa, arch, isa, R::R12, false, 0x10000, 0x8000000, true});
            EXPECT_EQ(far.problem, P::Absolute);
            EXPECT_EQ(far.row, nullptr);
            const VeneerChoice near =
                ChooseVeneer({isa, arch, isa, R::None, false, 0x10000, 0x10400, true});
            ASSERT_EQ(near.problem, P::None);
            EXPECT_TRUE(near.row->island) << near.row->name;
        }
        SCOPED_TRACE(std::string(ArchName(arch)));
        const VeneerChoice toArm =
            ChooseVeneer({Isa::Thumb, arch, Isa::Arm, R::None, false, 0x10000, 0x1FF0000, true});
        ASSERT_EQ(toArm.problem, P::None);
        EXPECT_EQ(toArm.row->id, V::ThumbBxPcB);
        // The ARM B at the veneer + 4 reaches 32 MiB from its PC, 8 on.
        EXPECT_EQ(ChooseVeneer({Isa::Thumb, arch, Isa::Arm, R::None, false, 0x10000,
                                0x10000 + 4 + 8 + 0x2000000, true})
                      .problem,
                  P::Absolute);
        EXPECT_FALSE(AddressFreeVeneerExists(Isa::Arm, arch, Isa::Thumb));
        EXPECT_TRUE(AddressFreeVeneerExists(Isa::Thumb, arch, Isa::Arm));
        EXPECT_TRUE(AddressFreeVeneerExists(Isa::Arm, arch, Isa::Arm));
        const VeneerChoice armToThumb =
            ChooseVeneer({Isa::Arm, arch, Isa::Thumb, R::R12, false, 0x10000, 0x10400, true});
        EXPECT_EQ(armToThumb.problem, P::Absolute);
    }
}

TEST(BuildVeneer, X17ReplacesX16InEveryInstruction) {
    const VeneerTemplate& row = TemplateOf(V::A64LdrBr);
    std::vector<std::uint8_t> bytes(VeneerSize(row, 0x1000));
    BuildVeneer({&row, R::X17, P::None, nullptr}, 0x1000, 0x123456789A0, Isa::A64, bytes);
    EXPECT_EQ(LoadLe32(bytes), 0x58000051u);  // LDR X17,#8
    EXPECT_EQ(LoadLe32(std::span(bytes).subspan(4)), 0xD61F0220u);  // BR X17
    const VeneerTemplate& near = TemplateOf(V::A64AdrpAddBr);
    std::vector<std::uint8_t> adrp(near.size);
    BuildVeneer({&near, R::X17, P::None, nullptr}, 0x1000, 0x5678, Isa::A64, adrp);
    EXPECT_EQ(LoadLe32(adrp), 0x90000031u);                          // ADRP X17, 4 pages on
    EXPECT_EQ(LoadLe32(std::span(adrp).subspan(4)), 0x9119E231u);    // ADD X17,X17,#0x678
    EXPECT_EQ(LoadLe32(std::span(adrp).subspan(8)), 0xD61F0220u);    // BR X17
}

TEST(VeneerRegister, NamesAndAliases) {
    EXPECT_EQ(ParseVeneerRegister("R12"), R::R12);
    EXPECT_EQ(ParseVeneerRegister("ip"), R::R12);
    EXPECT_EQ(ParseVeneerRegister("x16"), R::X16);
    EXPECT_EQ(ParseVeneerRegister("IP1"), R::X17);
    EXPECT_EQ(ParseVeneerRegister("r11"), std::nullopt);
    EXPECT_EQ(ParseVeneerRegister("x18"), std::nullopt);
}

}  // namespace
}  // namespace brantix::patch

namespace brantix::patch {
namespace {

// Veneers planted in 5 MiB of pseudo-random bytes (a fixed seed), across
// block boundaries too: the scan finds each planted one whose target is
// wanted, and the blocks on threads find exactly what one pass does.
TEST(ScanVeneers, BlocksOnThreadsFindWhatOnePassFinds) {
    for (const Isa isa : {Isa::Arm, Isa::Thumb, Isa::A64}) {
        SCOPED_TRACE(std::string(IsaName(isa)));
        std::vector<std::uint8_t> bytes(5u << 20);
        std::uint64_t state = 0x9E3779B97F4A7C15u;
        for (std::uint8_t& b : bytes) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            b = static_cast<std::uint8_t>(state);
        }
        const std::uint64_t base = isa == Isa::A64 ? 0x7100000000 : 0x08000000;
        const VeneerTemplate& row = TemplateOf(isa == Isa::Arm     ? VeneerId::ArmLdrPc
                                               : isa == Isa::Thumb ? VeneerId::Thumb2LdrPc
                                                                   : VeneerId::A64LdrBr);
        const Isa to = isa == Isa::A64 ? Isa::A64 : Isa::Thumb;
        const std::uint64_t target = isa == Isa::A64 ? 0x7200000000 : 0x09000000;
        std::vector<std::uint64_t> planted;
        for (std::size_t at : {std::size_t{0x100}, (std::size_t{1} << 20) - 4,
                               (std::size_t{3} << 20) + 0x40, bytes.size() - 64}) {
            std::vector<std::uint8_t> veneer(VeneerSize(row, base + at));
            BuildVeneer({&row, VeneerRegister::X16, VeneerProblem::None, nullptr}, base + at,
                        target, to, veneer);
            std::copy(veneer.begin(), veneer.end(), bytes.begin() + static_cast<long>(at));
            planted.push_back(base + at + (veneer.size() - row.size));
        }
        const VeneerWindow window{isa, isa == Isa::A64 ? Arch::V8 : Arch::V7, base, bytes};
        const std::vector<std::uint64_t> wanted = {target};
        std::vector<VeneerHit> one;
        ScanVeneers(window, 0, bytes.size(), wanted, one);
        std::vector<std::uint64_t> found;
        for (const VeneerHit& hit : one) found.push_back(hit.address);
        for (const std::uint64_t at : planted)
            EXPECT_NE(std::find(found.begin(), found.end(), at), found.end()) << at;
        for (const unsigned threads : {1u, 3u, 8u}) {
            std::vector<VeneerHit> blocks;
            ScanVeneersInBlocks(window, 0, bytes.size(), wanted, threads, blocks);
            EXPECT_EQ(blocks, one) << threads;
        }
    }
}

}  // namespace
}  // namespace brantix::patch
