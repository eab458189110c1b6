/*
 * Checks the window's rules for ARM branches: what CheckArmBranch says of an origin, a destination
 * and a mnemonic index, and which offset and bytes EncodeWindowArm gives for them. The two are
 * tied together by decoding what was encoded whenever the check had no finding. The encoding is
 * also compared with a separate reference on random input. Addresses are signed 32-bit values, so
 * those from 0x80000000 up appear as negative numbers or casts.
 */
#include "window_rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "branch_forms.h"
#include "branch_offset.h"
#include "hex.h"
#include "oracle_support.h"
#include "window_reference.h"

namespace brantix {
namespace {

// The first word is the mnemonic and the rest are its operands, so the line needs at least one
// word.
ParsedForm Parse(Isa isa, std::string_view line) {
    const std::vector<std::string_view> words = oracle::Words(line);
    return ParseBranchForm(isa, words.front(), std::span(words).subspan(1));
}

TEST(CheckArmBranch, FindsMisalignmentAndOffsetsBeyondTwentyFourBits) {
    constexpr MnemonicIndex kB = 14;  // the list's B
    EXPECT_TRUE(CheckArmBranch(0x1000, 0x2000, kB).empty());
    // The distance less 8 is 0xFFA, which is 1022.5 words, so the offset cannot be exact.
    EXPECT_EQ(CheckArmBranch(0x1000, 0x2002, kB),
              (std::vector<std::string>{
                  "destination 2002 is not a multiple of 4: the offset was rounded"}));
    // Both addresses are off by one, but their distance is still a multiple of 4. The offset comes
    // out exact, and the finding says nothing of rounding.
    EXPECT_EQ(CheckArmBranch(0x1001, 0x2001, kB),
              (std::vector<std::string>{"origin 1001 is not a multiple of 4",
                                        "destination 2001 is not a multiple of 4"}));
    // (0x4000000 - 8) / 4 is FFFFFE, beyond the largest positive 24-bit value 7FFFFF. Read back as
    // signed it is -2, and -2 * 4 + 8 lands at 0.
    EXPECT_EQ(CheckArmBranch(0, 0x4000000, kB),
              (std::vector<std::string>{"offset FFFFFE does not fit in 24 signed bits: the opcode "
                                        "keeps its low 24 bits, so the branch lands at 0"}));
    // Across the top of the address space and still landing right: in reach.
    EXPECT_TRUE(CheckArmBranch(static_cast<std::int32_t>(0xFFFFF000u), 0x1000, kB).empty());
}

TEST(ArmMnemonicIndex, IsTheWindowsListPosition) {
    const std::vector<std::string> list = BuildMnemonicList();
    for (const char* name : {"b", "bl", "blx", "beq", "blle", "bls", "blhs", "blo"}) {
        // The index is proved by going back through the list: the entry there has to be the
        // mnemonic of the parsed form. Names such as blo and bls are in the row because they begin
        // like BL but are B with a condition.
        const MnemonicIndex i = ArmMnemonicIndex(Parse(Isa::Arm, name).form);
        // The bounds are asserted before the index is used to subscript the list.
        ASSERT_GE(i, 0);
        ASSERT_LT(i, 31);
        EXPECT_EQ(list[static_cast<std::size_t>(i)], FormMnemonic(Parse(Isa::Arm, name).form))
            << name;
    }
}

// The same addresses can be fine for one mnemonic and not for another: 0x1000 to 0x2002 is rounded
// for B but exact for BLX, whose H bit adds the halfword. In the row that lands at FE00000A,
// offset 800000 reads back as the lowest 24-bit value, and 8 and the H bit's 2 are added to it.
struct CheckCase {
    std::int32_t origin;
    std::int32_t destination;
    MnemonicIndex index;  // 14 B, 15 BLX, 16 BLEQ
    std::vector<std::string> findings;
};

// clang-format off
const CheckCase kCheckCases[] = {
    {0x1000, 0x2000,    14, {}},
    {0x1000, 0x2002,    14, {"destination 2002 is not a multiple of 4: the offset was rounded"}},
    {0x1000, 0x2002,    15, {}},  // BLX to a halfword: exact with the H bit
    {0x1000, 0x2006,    15, {}},
    {0x1000, 0x2003,    15, {"destination 2003 is not a multiple of 2: the offset was rounded"}},
    {0x1002, 0x2004,    15, {"origin 1002 is not a multiple of 4"}},
    {0x1001, 0x2001,    16, {"origin 1001 is not a multiple of 4", "destination 2001 is not a multiple of 4"}},
    {0x0,    0x200000A, 15, {"offset 800000 does not fit in 24 signed bits: the opcode keeps its low 24 bits, so the branch lands at FE00000A"}},
    {0x0,    0x4000000, 14, {"offset FFFFFE does not fit in 24 signed bits: the opcode keeps its low 24 bits, so the branch lands at 0"}},
    {static_cast<std::int32_t>(0xFFFFF000u), 0x1002, 15, {}},
};
// clang-format on

TEST(CheckArmBranch, KnowsWhatTheMnemonicNeeds) {
    for (const CheckCase& c : kCheckCases) {
        EXPECT_EQ(CheckArmBranch(c.origin, c.destination, c.index), c.findings)
            << std::hex << c.origin << " " << c.destination << " " << c.index;
    }
}

// Nothing the check calls exact lands anywhere but the destination.
TEST(CheckArmBranch, ExactMeansItLandsThere) {
    std::mt19937 random(2);
    for (int i = 0; i < 20000; ++i) {
        const auto origin = static_cast<std::int32_t>(random() & ~3u);
        // Up to 32 MiB either side of the origin, at any alignment, and wrapping round the address
        // space.
        const auto destination = static_cast<std::int32_t>(static_cast<std::uint32_t>(origin) +
                                                           (random() % 0x4000000) - 0x2000000);
        const MnemonicIndex index = random() % 2 == 0 ? 15 : 14;
        // Only one direction is tested: no finding means an exact landing. Pairs with findings are
        // passed over.
        if (!CheckArmBranch(origin, destination, index).empty()) continue;
        const WindowArmEncoding w = EncodeWindowArm(origin, destination, index);
        const std::vector<std::uint8_t> bytes(w.bytes.begin(), w.bytes.end());
        const DecodedBranch d =
            DecodeBranch(Isa::Arm, Arch::V7, static_cast<std::uint32_t>(origin), bytes);
        ASSERT_EQ(d.error, "");
        ASSERT_EQ(d.destination, static_cast<std::uint32_t>(destination)) << HexBytesText(bytes);
    }
}

struct WindowCase {
    std::int32_t origin;
    std::int32_t destination;
    MnemonicIndex index;
    // All 32 bits of the offset, while the opcode keeps the low 24: the row for index 30 shows
    // FEFFFFFE here and FFFFFE in its bytes.
    const char* offset;
    const char* bytes;
};

// The window's answers as its fields show them: rounded half to even,
// wrapping, BLX's H bit from the addresses.
// clang-format off
constexpr WindowCase kWindowCases[] = {
    {0x1000, 0x2000,    14, "3FE",      "FE0300EA"},
    {0x1000, 0x2000,    16, "3FE",      "FE03000B"},
    {0x1000, 0x2002,    15, "3FE",      "FE0300FB"},
    {0x1000, 0x2000,    15, "3FE",      "FE0300FA"},
    {0x0,    0x4000000, 14, "FFFFFE",   "FEFFFFEA"},
    {0x1000, 0x2001,    0,  "3FE",      "FE03000A"},
    {0x0,    -0x4000000, 30, "FEFFFFFE", "FEFFFFEB"},
};
// clang-format on

TEST(EncodeWindowArm, GivesTheWindowsOffsetAndBytes) {
    for (const WindowCase& c : kWindowCases) {
        const WindowArmEncoding w = EncodeWindowArm(c.origin, c.destination, c.index);
        EXPECT_EQ(FormatHex32(w.offset), c.offset) << c.origin << " " << c.destination;
        EXPECT_EQ(HexBytesText(w.bytes), c.bytes) << c.origin << " " << c.destination;
    }
}

// Random addresses and entries against the window's rules worked out
// apart from the core (the reference the soak checks the real window
// with): offset and bytes, the H bit of BLX included.
TEST(EncodeWindowArm, AgreesWithTheOutsideReference) {
    std::mt19937 random(15);
    for (int i = 0; i < 20000; ++i) {
        // Neither address is aligned or kept in reach, so rounding and overflow of the 24 bits
        // both come up.
        const auto origin = static_cast<std::int32_t>(random());
        const auto destination = static_cast<std::int32_t>(random());
        const auto index = static_cast<MnemonicIndex>(random() % 31);
        const WindowArmEncoding w = EncodeWindowArm(origin, destination, index);
        char from[16], to[16];
        // The reference takes its addresses as text; the cast makes a negative one print as its
        // eight hex digits.
        std::snprintf(from, sizeof from, "%X", static_cast<unsigned>(origin));
        std::snprintf(to, sizeof to, "%X", static_cast<unsigned>(destination));
        ASSERT_EQ(FormatHex32(w.offset), test::ReferenceOffsetText(from, to)) << from << " " << to;
        ASSERT_EQ(HexBytesText(w.bytes), test::ReferenceOpcodeText(true, index, from, to))
            << from << " " << to << " " << index;
    }
}

}  // namespace
}  // namespace brantix
