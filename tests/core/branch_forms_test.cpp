/*
 * Checks that branch instructions survive the trip between text, form and bytes, for A32, Thumb
 * and A64 on four architecture levels. Three table-driven tests carry most of the cases: one
 * parses a line, encodes it and decodes the bytes again, one compares the parser's result and one
 * the decoder's. A row holds either the wanted result or the exact error text in the same field,
 * so rewording an error message breaks rows here too. Separate tests take what a row can't
 * express: odd Thumb destinations, the chosen width, the mnemonic lists and the reach limits. A
 * random test with a fixed seed closes the circle by sending decoded text back through the parser
 * and encoder. The tests share no mutable state and can run in any order.
 */
#include "branch_forms.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "hex.h"
#include "oracle_support.h"

namespace brantix {
namespace {

using oracle::BytesOf;
using oracle::Words;

// "tbnz w5, #3" -> the form, or the parse error.
ParsedForm Parse(Isa isa, std::string_view line) {
    // The words are views into the caller's line, so the line has to outlive this call. It must
    // hold at least one word, because front() on an empty vector is undefined.
    const std::vector<std::string_view> words = Words(line);
    // The first word is the mnemonic and the rest are operands. A line such as "bl" leaves an
    // empty span, which is how a form without operands is asked for.
    return ParseBranchForm(isa, words.front(), std::span(words).subspan(1));
}

// One row: a line to encode at an absolute origin towards an absolute destination. The distance
// isn't stored; the encoder has to derive it from the two addresses and the PC rule of the
// instruction set.
struct EncodeCase {
    Isa isa;
    Arch arch;
    const char* line;
    std::uint64_t origin;
    std::uint64_t destination;
    // The bytes of a 32-bit Thumb instruction are two little-endian halfwords, the first one
    // leading: "08F044BB" is F008 followed by BB44. A32 and A64 rows are one little-endian word,
    // so "000080EA" is EA800000.
    const char* expected;   // bytes in memory order, or the error's text
    // The signed distance from PC in units of the instruction's step, as 32-bit two's complement
    // hex. For the first B.W row, 8062CEC - (805A660 + 4) = 8688, and half of that is 4344. For BL
    // from 8 to 0 it is 0 - C = -12, so -6, written FFFFFFFA. BLX from Thumb and the A64 forms
    // divide by 4 instead of 2.
    const char* immediate;  // "" when not checked
};

// Empty because the rows hold all the input. A named fixture lets the four instantiations below
// run the same test body under their own prefixes.
class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

// Takes a row through parser and encoder, then either compares the error and stops or compares the
// bytes and goes on to decode them. The decode half means each row that expects bytes also tests
// DecodeBranch, with no extra column in the table.
TEST_P(EncodeTable, GivesTheBytesOrTheError) {
    const EncodeCase& c = GetParam();
    const ParsedForm parsed = Parse(c.isa, c.line);
    // The errors in these rows come from the encoder, so a line that fails to parse is a mistake
    // in the row or the parser. Stopping here keeps a form that wasn't read from reaching
    // EncodeBranch.
    ASSERT_EQ(parsed.error, "") << c.line;
    const EncodedBranch e = EncodeBranch(c.arch, parsed.form, c.origin, c.destination);
    const std::string expected = c.expected;
    // A text made up of nothing but 0-9 and A-F counts as bytes, anything else as an error. "BLX
    // is not on armv4t" is told apart by its second letter already. Bytes therefore have to be
    // written in upper case and without spaces, or the row is taken for an error.
    const bool isBytes = expected.find_first_not_of("0123456789ABCDEF") == std::string::npos;
    if (!isBytes) {
        EXPECT_EQ(e.error, expected);
        // A refused branch must leave size at zero, so a caller that copies size bytes without
        // looking at the error writes nothing.
        EXPECT_EQ(e.size, 0u);
        EXPECT_EQ(BytesOf(e), "");
        return;
    }
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(BytesOf(e), expected);
    // Two hex digits make a byte: "80D0" wants size 2, "08F044BB" wants size 4. This ties size to
    // the row on its own, not by way of the text BytesOf builds.
    EXPECT_EQ(e.size * 2, expected.size());
    // An empty column skips the check, so a row that leaves the immediate out says nothing about
    // it.
    if (*c.immediate != '\0') {
        EXPECT_EQ(ImmediateText(e.immediate), c.immediate);
    }

    // Decoding the bytes gives the destination back, and its form the bytes.
    const DecodedBranch d = DecodeBranch(c.isa, c.arch, c.origin, std::span(e.bytes).first(e.size));
    ASSERT_EQ(d.error, "");
    // When the encoder dropped bit 0 of the destination, the decoder can give back only the even
    // address: 8001237 would come back as 8001236. Otherwise the mask is all ones and the address
    // has to match exactly.
    EXPECT_EQ(d.destination, c.destination & ~std::uint64_t{e.destinationEvened ? 1u : 0u});
    // The decoded form names its width even if the line did not: plain "b" that was encoded as
    // FFE3 comes back as B.N. Encoding that form again must give the same bytes, which fails if
    // the decoder loses the width, the condition, the register or the bit number.
    EXPECT_EQ(BytesOf(EncodeBranch(c.arch, d.form, c.origin, c.destination)), expected);
}

constexpr Isa kArm = Isa::Arm;
constexpr Isa kThumb = Isa::Thumb;
constexpr Isa kA64 = Isa::A64;
constexpr Arch v4t = Arch::V4T;
constexpr Arch v5 = Arch::V5;
constexpr Arch v7 = Arch::V7;
constexpr Arch v8 = Arch::V8;

// Ends of each reach, one step beyond, zero distance, a misaligned
// destination. Thumb PC = origin + 4 (BLX: Align(PC, 4)), A32 + 8, A64 + 0.
// clang-format off
INSTANTIATE_TEST_SUITE_P(Thumb, EncodeTable, ::testing::Values(
    // Cases an assembler engine in wide use got wrong.
    EncodeCase{kThumb, v7, "b.w",     0x805A660,  0x8062CEC,  "08F044BB", "4344"},
    EncodeCase{kThumb, v7, "blx",     0xF400048A, 0xF4000134, "FFF754EE", "FFFFFF2A"},
    EncodeCase{kThumb, v7, "bne.w",   0x68016578, 0x680168E0, "40F0B281", "1B2"},
    EncodeCase{kThumb, v7, "bl",      0x8,        0x0,        "FFF7FAFF", "FFFFFFFA"},
    EncodeCase{kThumb, v7, "bl",      0x8000000,  0x8001236,  "01F019F9", "919"},
    // B<c>.N, T1
    EncodeCase{kThumb, v7, "beq.n",   0x8000000,  0x7FFFF04,  "80D0", "FFFFFF80"},
    EncodeCase{kThumb, v7, "beq.n",   0x8000000,  0x8000102,  "7FD0", "7F"},
    EncodeCase{kThumb, v7, "beq.n",   0x8000000,  0x8000004,  "00D0", "0"},
    EncodeCase{kThumb, v7, "beq.n",   0x8000000,  0x7FFFF02,  "BEQ.N reaches -256..+254 bytes from PC; the destination is -258 (-0x102)", ""},
    EncodeCase{kThumb, v7, "beq.n",   0x8000000,  0x8000104,  "BEQ.N reaches -256..+254 bytes from PC; the destination is +256 (+0x100)", ""},
    // B.N, T2
    EncodeCase{kThumb, v7, "b.n",     0x8000000,  0x7FFF804,  "00E4", ""},
    EncodeCase{kThumb, v7, "b.n",     0x8000000,  0x8000802,  "FFE3", ""},
    EncodeCase{kThumb, v7, "b.n",     0x8000000,  0x8000004,  "00E0", ""},
    EncodeCase{kThumb, v7, "b.n",     0x8000000,  0x7FFF802,  "B.N reaches -2048..+2046 bytes from PC; the destination is -2050 (-0x802)", ""},
    EncodeCase{kThumb, v7, "b.n",     0x8000000,  0x8000804,  "B.N reaches -2048..+2046 bytes from PC; the destination is +2048 (+0x800)", ""},
    // B<c>.W, T3
    EncodeCase{kThumb, v7, "bne.w",   0x8000000,  0x7F00004,  "40F40080", "FFF80000"},
    EncodeCase{kThumb, v7, "bne.w",   0x8000000,  0x8100002,  "7FF0FFAF", "7FFFF"},
    EncodeCase{kThumb, v7, "bne.w",   0x8000000,  0x8000004,  "40F00080", "0"},
    EncodeCase{kThumb, v7, "bne.w",   0x8000000,  0x8040004,  "40F000A0", "20000"},  // J1 alone
    EncodeCase{kThumb, v7, "bne.w",   0x8000000,  0x7F00002,  "BNE.W reaches -1048576..+1048574 bytes from PC; the destination is -1048578 (-0x100002)", ""},
    EncodeCase{kThumb, v7, "bne.w",   0x8000000,  0x8100004,  "BNE.W reaches -1048576..+1048574 bytes from PC; the destination is +1048576 (+0x100000)", ""},
    // B.W, T4
    EncodeCase{kThumb, v7, "b.w",     0x8000000,  0x7000004,  "00F40090", "FF800000"},
    EncodeCase{kThumb, v7, "b.w",     0x8000000,  0x9000002,  "FFF3FF97", "7FFFFF"},
    EncodeCase{kThumb, v7, "b.w",     0x8000000,  0x8000004,  "00F000B8", "0"},
    EncodeCase{kThumb, v7, "b.w",     0x8000000,  0x8400004,  "00F000B0", "200000"},  // I2 alone
    EncodeCase{kThumb, v7, "b.w",     0x8000000,  0x7000002,  "B.W reaches -16777216..+16777214 bytes from PC; the destination is -16777218 (-0x1000002)", ""},
    EncodeCase{kThumb, v7, "b.w",     0x8000000,  0x9000004,  "B.W reaches -16777216..+16777214 bytes from PC; the destination is +16777216 (+0x1000000)", ""},
    // BL
    EncodeCase{kThumb, v7, "bl",      0x8000000,  0x7000004,  "00F400D0", ""},
    EncodeCase{kThumb, v7, "bl",      0x8000000,  0x9000002,  "FFF3FFD7", ""},
    EncodeCase{kThumb, v7, "bl",      0x8000000,  0x8000004,  "00F000F8", ""},
    EncodeCase{kThumb, v7, "bl",      0x8000000,  0x7000002,  "BL reaches -16777216..+16777214 bytes from PC; the destination is -16777218 (-0x1000002)", ""},
    EncodeCase{kThumb, v7, "bl",      0x8000000,  0x9000004,  "BL reaches -16777216..+16777214 bytes from PC; the destination is +16777216 (+0x1000000)", ""},
    // BLX to A32 code, from Align(PC, 4)
    EncodeCase{kThumb, v7, "blx",     0x8000002,  0x7000004,  "00F400C0", "FFC00000"},
    EncodeCase{kThumb, v7, "blx",     0x8000002,  0x9000000,  "FFF3FEC7", "3FFFFF"},
    EncodeCase{kThumb, v7, "blx",     0x8000000,  0x8000004,  "00F000E8", "0"},
    EncodeCase{kThumb, v7, "blx",     0x8000002,  0x7000000,  "BLX reaches -16777216..+16777212 bytes from Align(PC, 4); the destination is -16777220 (-0x1000004)", ""},
    EncodeCase{kThumb, v7, "blx",     0x8000002,  0x9000004,  "BLX reaches -16777216..+16777212 bytes from Align(PC, 4); the destination is +16777216 (+0x1000000)", ""},
    EncodeCase{kThumb, v7, "blx",     0x8000000,  0x8000006,  "destination 8000006 is not a multiple of 4", ""},
    // CBZ, CBNZ: forward only
    EncodeCase{kThumb, v7, "cbz r3",  0x8000000,  0x8000004,  "03B1", "0"},
    EncodeCase{kThumb, v7, "cbz r3",  0x8000000,  0x8000082,  "FBB3", "3F"},
    EncodeCase{kThumb, v7, "cbnz r7", 0x8000000,  0x8000044,  "07BB", ""},
    EncodeCase{kThumb, v7, "cbz r3",  0x8000000,  0x8000002,  "CBZ reaches +0..+126 bytes from PC; the destination is -2 (-0x2)", ""},
    EncodeCase{kThumb, v7, "cbz r3",  0x8000000,  0x8000084,  "CBZ reaches +0..+126 bytes from PC; the destination is +128 (+0x80)", ""},
    EncodeCase{kThumb, v7, "cbz r3",  0x8000000,  0x8000005,  "destination 8000005 is not a multiple of 2", ""},
    // Without .N/.W: the shortest that reaches.
    EncodeCase{kThumb, v7, "b",       0x8000000,  0x8000802,  "FFE3", ""},
    EncodeCase{kThumb, v7, "b",       0x8000000,  0x8000804,  "00F000BC", ""},
    EncodeCase{kThumb, v7, "b",       0x8000000,  0x7FFF804,  "00E4", ""},
    EncodeCase{kThumb, v7, "bne",     0x8000000,  0x8000102,  "7FD1", ""},
    EncodeCase{kThumb, v7, "bne",     0x8000000,  0x8000104,  "40F08080", ""},
    EncodeCase{kThumb, v7, "bhs",     0x8000000,  0x8000004,  "00D2", ""},
    EncodeCase{kThumb, v7, "blo",     0x8000000,  0x8000004,  "00D3", ""},
    EncodeCase{kThumb, v7, "bal",     0x8000000,  0x8000004,  "00E0", ""},
    EncodeCase{kThumb, v7, "b",       0x8000000,  0x9000004,  "B reaches -16777216..+16777214 bytes from PC; the destination is +16777216 (+0x1000000)", ""},
    // GNU as's spellings of the only width a form has.
    EncodeCase{kThumb, v7, "bl.w",    0x0,        0x8,        "00F002F8", ""},
    EncodeCase{kThumb, v7, "cbz.n r1", 0x8,       0x10,       "11B1", ""},
    EncodeCase{kThumb, v7, "cbnz.n r1", 0xA,      0x12,       "11B9", ""},
    // Misaligned origin; addresses beyond 32 bits.
    EncodeCase{kThumb, v7, "b",       0x8000001,  0x8000004,  "origin 8000001 is not a multiple of 2", ""},
    EncodeCase{kThumb, v7, "b",       0x100000000, 0x4,       "origin 100000000 does not fit in 32 bits", ""}));

// PC is origin + 8 and the immediate counts words. From 2000000 to 8 the distance is 8 - 2000008 =
// -2000000, a quarter of it is FF800000, and its low 24 bits under the top byte EA give
// "000080EA". BLX can also land on a halfword: from 1000 to 2002 the distance is FFA, so the
// immediate is 3FE with 2 left over, and that remainder turns the top byte from FA into FB.
INSTANTIATE_TEST_SUITE_P(Arm, EncodeTable, ::testing::Values(
    EncodeCase{kArm, v7, "b",        0x2000000, 0x8,        "000080EA", "FF800000"},
    EncodeCase{kArm, v7, "b",        0x2000000, 0x4000004,  "FFFF7FEA", "7FFFFF"},
    EncodeCase{kArm, v7, "b",        0x2000000, 0x2000008,  "000000EA", "0"},
    EncodeCase{kArm, v7, "b",        0x2000000, 0x4,        "B reaches -33554432..+33554428 bytes from PC; the destination is -33554436 (-0x2000004)", ""},
    EncodeCase{kArm, v7, "b",        0x2000000, 0x4000008,  "B reaches -33554432..+33554428 bytes from PC; the destination is +33554432 (+0x2000000)", ""},
    EncodeCase{kArm, v7, "b",        0x2000000, 0x2000006,  "destination 2000006 is not a multiple of 4", ""},
    EncodeCase{kArm, v7, "bl",       0x2000000, 0x8,        "000080EB", ""},
    EncodeCase{kArm, v7, "bl",       0x2000000, 0x4000004,  "FFFF7FEB", ""},
    EncodeCase{kArm, v7, "bl",       0x2000000, 0x2000008,  "000000EB", ""},
    EncodeCase{kArm, v7, "blt",      0x2000000, 0x8,        "000080BA", ""},
    EncodeCase{kArm, v7, "blt",      0x2000000, 0x4000004,  "FFFF7FBA", ""},
    EncodeCase{kArm, v7, "bllt",     0x2000000, 0x2000008,  "000000BB", ""},
    EncodeCase{kArm, v7, "blx",      0x2000000, 0x8,        "000080FA", ""},
    EncodeCase{kArm, v7, "blx",      0x2000000, 0x4000006,  "FFFF7FFB", "7FFFFF"},
    EncodeCase{kArm, v7, "blx",      0x2000000, 0x2000008,  "000000FA", ""},
    EncodeCase{kArm, v7, "blx",      0x2000000, 0x200000A,  "000000FB", "0"},
    EncodeCase{kArm, v7, "blx",      0x1000,    0x2002,     "FE0300FB", "3FE"},
    EncodeCase{kArm, v7, "blx",      0x2000000, 0x4000008,  "BLX reaches -33554432..+33554430 bytes from PC; the destination is +33554432 (+0x2000000)", ""},
    EncodeCase{kArm, v7, "blx",      0x2000000, 0x2000009,  "destination 2000009 is not a multiple of 2", ""},
    EncodeCase{kArm, v7, "b",        0x2000002, 0x2000008,  "origin 2000002 is not a multiple of 4", ""}));

// PC is the origin itself and the immediate counts words, so TBZ from 40000000 to 3FFF8000 gives
// -8000 / 4 = FFFFE000. The bit number of TBZ and TBNZ is split: its low five bits start at bit 19
// and the sixth is bit 31, which is why bit 63 yields a top byte of B7 where a W register yields
// 37. In the row that starts at FFFFFFFFFFFFFFFC the subtraction wraps in 64 bits to a distance of
// 8, immediate 2.
INSTANTIATE_TEST_SUITE_P(A64, EncodeTable, ::testing::Values(
    EncodeCase{kA64, v8, "b",               0x40000000, 0x38000000,  "00000016", "FE000000"},
    EncodeCase{kA64, v8, "b",               0x40000000, 0x47FFFFFC,  "FFFFFF15", "1FFFFFF"},
    EncodeCase{kA64, v8, "b",               0x40000000, 0x40000000,  "00000014", "0"},
    EncodeCase{kA64, v8, "b",               0x40000000, 0x37FFFFFC,  "B reaches -134217728..+134217724 bytes from PC; the destination is -134217732 (-0x8000004)", ""},
    EncodeCase{kA64, v8, "b",               0x40000000, 0x48000000,  "B reaches -134217728..+134217724 bytes from PC; the destination is +134217728 (+0x8000000)", ""},
    EncodeCase{kA64, v8, "b",               0x40000000, 0x40000002,  "destination 40000002 is not a multiple of 4", ""},
    EncodeCase{kA64, v8, "bl",              0x40000000, 0x38000000,  "00000096", ""},
    EncodeCase{kA64, v8, "bl",              0x40000000, 0x47FFFFFC,  "FFFFFF95", ""},
    EncodeCase{kA64, v8, "bl",              0x40000000, 0x40000000,  "00000094", ""},
    EncodeCase{kA64, v8, "b.ne",            0x40000000, 0x3FF00000,  "01008054", ""},
    EncodeCase{kA64, v8, "b.ne",            0x40000000, 0x400FFFFC,  "E1FF7F54", ""},
    EncodeCase{kA64, v8, "b.ne",            0x40000000, 0x40000000,  "01000054", ""},
    EncodeCase{kA64, v8, "b.nv",            0x40000000, 0x40000010,  "8F000054", ""},
    EncodeCase{kA64, v8, "b.al",            0x40000000, 0x3FFFFFFC,  "EEFFFF54", ""},
    EncodeCase{kA64, v8, "b.ne",            0x40000000, 0x40100000,  "B.NE reaches -1048576..+1048572 bytes from PC; the destination is +1048576 (+0x100000)", ""},
    EncodeCase{kA64, v8, "cbz w3",          0x40000000, 0x3FF00000,  "03008034", ""},
    EncodeCase{kA64, v8, "cbz w3",          0x40000000, 0x400FFFFC,  "E3FF7F34", ""},
    EncodeCase{kA64, v8, "cbz w3",          0x40000000, 0x40000000,  "03000034", ""},
    EncodeCase{kA64, v8, "cbz w3",          0x40000000, 0x3FEFFFFC,  "CBZ reaches -1048576..+1048572 bytes from PC; the destination is -1048580 (-0x100004)", ""},
    EncodeCase{kA64, v8, "cbnz x30",        0x40000000, 0x3FF00000,  "1E0080B5", ""},
    EncodeCase{kA64, v8, "cbnz x30",        0x40000000, 0x400FFFFC,  "FEFF7FB5", ""},
    EncodeCase{kA64, v8, "cbnz x30",        0x40000000, 0x40000000,  "1E0000B5", ""},
    EncodeCase{kA64, v8, "tbz w5, #3",      0x40000000, 0x3FFF8000,  "05001C36", "FFFFE000"},
    EncodeCase{kA64, v8, "tbz w5, #3",      0x40000000, 0x40007FFC,  "E5FF1B36", "1FFF"},
    EncodeCase{kA64, v8, "tbz w5 3",        0x40000000, 0x40000000,  "05001836", ""},
    EncodeCase{kA64, v8, "tbz w5 #3",       0x40000000, 0x40008000,  "TBZ reaches -32768..+32764 bytes from PC; the destination is +32768 (+0x8000)", ""},
    EncodeCase{kA64, v8, "tbz w5,#3",       0x40000000, 0x3FFF7FFC,  "TBZ reaches -32768..+32764 bytes from PC; the destination is -32772 (-0x8004)", ""},
    EncodeCase{kA64, v8, "tbnz x9, #63",    0x40000000, 0x3FFF8000,  "0900FCB7", ""},
    EncodeCase{kA64, v8, "tbnz x9, #63",    0x40000000, 0x40007FFC,  "E9FFFBB7", ""},
    EncodeCase{kA64, v8, "tbnz x9, #63",    0x40000000, 0x40000000,  "0900F8B7", ""},
    // 64-bit addresses, and a branch across the top of them.
    EncodeCase{kA64, v8, "bl",              0xFFFF800000001000, 0xFFFF800000000000, "00FCFF97", ""},
    EncodeCase{kA64, v8, "b",               0xFFFFFFFFFFFFFFFC, 0x4, "02000014", ""},
    EncodeCase{kA64, v8, "b",               0x40000002, 0x40000000,  "origin 40000002 is not a multiple of 4", ""}));

// The cores of GBA and DS: BL and BLX reach +-4 MiB, no 32-bit B, no CBZ;
// armv4t has no BLX. AArch64 needs armv8.
INSTANTIATE_TEST_SUITE_P(Arch, EncodeTable, ::testing::Values(
    EncodeCase{kThumb, v4t, "bl",     0x8000000, 0x7C00004,  "00F400F8", "FFE00000"},
    EncodeCase{kThumb, v4t, "bl",     0x8000000, 0x8400002,  "FFF3FFFF", "1FFFFF"},
    EncodeCase{kThumb, v5,  "bl",     0x8000000, 0x8400004,  "BL on armv5 reaches -4194304..+4194302 bytes from PC; the destination is +4194304 (+0x400000)", ""},
    EncodeCase{kThumb, v4t, "bl",     0x8000000, 0x7C00002,  "BL on armv4t reaches -4194304..+4194302 bytes from PC; the destination is -4194306 (-0x400002)", ""},
    EncodeCase{kThumb, v5,  "blx",    0x8000000, 0x8400000,  "FFF3FEEF", ""},
    EncodeCase{kThumb, v5,  "blx",    0x8000000, 0x8400004,  "BLX on armv5 reaches -4194304..+4194300 bytes from Align(PC, 4); the destination is +4194304 (+0x400000)", ""},
    EncodeCase{kThumb, v4t, "blx",    0x8000000, 0x8000004,  "BLX is not on armv4t", ""},
    EncodeCase{kThumb, v5,  "b.w",    0x8000000, 0x8000004,  "B.W is not on armv5", ""},
    EncodeCase{kThumb, v4t, "bne.w",  0x8000000, 0x8000004,  "BNE.W is not on armv4t", ""},
    EncodeCase{kThumb, v5,  "cbz r0", 0x8000000, 0x8000004,  "CBZ is not on armv5", ""},
    EncodeCase{kThumb, v5,  "b",      0x8000000, 0x8000802,  "FFE3", ""},
    EncodeCase{kThumb, v5,  "b",      0x8000000, 0x8000804,  "B on armv5 reaches -2048..+2046 bytes from PC; the destination is +2048 (+0x800)", ""},
    EncodeCase{kThumb, v4t, "bgt",    0x8000000, 0x8000104,  "BGT on armv4t reaches -256..+254 bytes from PC; the destination is +256 (+0x100)", ""},
    EncodeCase{kThumb, v8,  "b",      0x8000000, 0x8000804,  "00F000BC", ""},
    EncodeCase{kArm,   v4t, "blx",    0x1000,    0x2000,     "BLX is not on armv4t", ""},
    EncodeCase{kArm,   v5,  "blx",    0x1000,    0x2002,     "FE0300FB", ""},
    EncodeCase{kArm,   v4t, "bleq",   0x1000,    0x2000,     "FE03000B", ""},
    EncodeCase{kA64,   v7,  "b",      0x1000,    0x2000,     "a64 code is not on armv7", ""}));
// clang-format on

TEST(EncodeBranch, ThumbBranchToAnOddAddressTakesTheEvenOneAndSaysSo) {
    // A Thumb function pointer as it sits in a literal pool has bit 0 set.
    for (const char* line : {"bl", "b.w", "b"}) {
        // Plain "b" is here because the encoder picks its width: the distance is 8001236 - 8000004
        // = 1232 hex, beyond the narrow form, so rounding to the even address has to work along
        // with that choice.
        const ParsedForm p = Parse(Isa::Thumb, line);
        // Only some forms accept an odd destination. The tables above show CBZ refusing 8000005 as
        // misaligned, while B and BL drop bit 0 and go on.
        const EncodedBranch odd = EncodeBranch(Arch::V7, p.form, 0x8000000, 0x8001237);
        const EncodedBranch even = EncodeBranch(Arch::V7, p.form, 0x8000000, 0x8001236);
        ASSERT_EQ(odd.error, "") << line;
        // The flag is the caller's one sign that the address it gave is not the one encoded, so it
        // must be set for the odd address and clear for the even one.
        EXPECT_TRUE(odd.destinationEvened) << line;
        EXPECT_FALSE(even.destinationEvened) << line;
        EXPECT_EQ(BytesOf(odd), BytesOf(even)) << line;
    }
    // The loop compares two results with each other and would pass if both were wrong in the same
    // way. This fixes the actual bytes: 1232 / 2 = 919, which splits into 1 for the first
    // halfword, F001, and 119 for the second, F919.
    EXPECT_EQ(BytesOf(EncodeBranch(Arch::V7, Parse(Isa::Thumb, "bl").form, 0x8000000, 0x8001237)),
              "01F019F9");
}

TEST(EncodeBranch, ThumbAddressesWrapAtThirtyTwoBits) {
    // PC is FFFFFFFC + 4, which wraps to 0 in 32 bits, so the destination 4 lies 4 bytes ahead and
    // the immediate is 2. Computed in 64 bits without the wrap, the distance would be almost -4
    // GiB and the branch would be refused as out of reach.
    const EncodedBranch e =
        EncodeBranch(Arch::V7, Parse(Isa::Thumb, "bl").form, 0xFFFFFFFC, 0x00000004);
    ASSERT_EQ(e.error, "");
    EXPECT_EQ(ImmediateText(e.immediate), "2");
}

TEST(EncodeBranch, ShortestChoiceIsReportedInTheForm) {
    // No .N or .W, so the parsed form leaves the width open and the same form can be encoded twice
    // with different outcomes.
    const BranchForm b = Parse(Isa::Thumb, "bne").form;
    // 8000102 is 254 bytes from PC at 8000004, the last distance the narrow form takes. The next
    // even address, 8000104, is 256 bytes away and forces the wide one.
    EXPECT_EQ(EncodeBranch(Arch::V7, b, 0x8000000, 0x8000102).form.width, ThumbWidth::Narrow);
    EXPECT_EQ(EncodeBranch(Arch::V7, b, 0x8000000, 0x8000104).form.width, ThumbWidth::Wide);
    // The returned form spells out its width, so its text gives the same encoding again even where
    // a shorter one would reach.
    EXPECT_EQ(FormMnemonic(EncodeBranch(Arch::V7, b, 0x8000000, 0x8000104).form), "BNE.W");
}

// One row for the parser alone. The part after the bar is empty for a form without operands, as in
// "BL|", so a row also proves that no operand was made up.
struct ParseCase {
    Isa isa;
    const char* line;
    const char* expected;  // "MNEMONIC|OPERANDS", or the error
};

// What an unknown mnemonic's message goes on to list, per instruction set.
std::string ValidList(Isa isa) {
    // The names are the canonical ones: BCS and BCC appear but not BHS and BLO, which the parser
    // reads as the same conditions. Changing a list in the parser means changing it here, and the
    // test further down then checks that each listed name really parses.
    switch (isa) {
        case Isa::Arm:
            return "valid: B BEQ BNE BCS BCC BMI BPL BVS BVC BHI BLS BGE BLT BGT BLE "
                   "BL BLEQ BLNE BLCS BLCC BLMI BLPL BLVS BLVC BLHI BLLS BLGE BLLT BLGT BLLE BLX";
        // The phrase about .N and .W stands for the B and conditional names before it, not for BL,
        // BLX, CBZ and CBNZ after it. The test that walks this list cuts the phrase out by exact
        // match.
        case Isa::Thumb:
            return "valid: B BEQ BNE BCS BCC BMI BPL BVS BVC BHI BLS BGE BLT BGT BLE, each also "
                   "with .N or .W; BL BLX CBZ CBNZ";
        // A64 leaves the switch and takes the return below, so the function ends in a return
        // whichever value comes in.
        case Isa::A64:
            break;
    }
    return "valid: B BL B.EQ B.NE B.CS B.CC B.MI B.PL B.VS B.VC B.HI B.LS B.GE B.LT B.GT B.LE "
           "B.AL B.NV CBZ CBNZ TBZ TBNZ";
}

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// Reads a line and compares its canonical spelling, or the error. Upper case, the synonyms and the
// separators are settled here: "blo" becomes BCC and "tbz x5 #0x3f" becomes "X5 #63". Arm names
// that start with BL need care, since "ble" is B with LE, "bleq" is BL with EQ and "blle" is BL
// with LE. AL disappears from Arm and Thumb names, while A64 keeps B.AL.
TEST_P(ParseTable, ReadsTheWordsOrSaysWhyNot) {
    const ParseCase& c = GetParam();
    const ParsedForm p = Parse(c.isa, c.line);
    // The form is looked at only if there is no error, so its content after a failed parse is not
    // tested.
    const std::string got =
        p.error.empty() ? FormMnemonic(p.form) + "|" + FormOperands(p.form) : p.error;
    // A copy, since an unknown-mnemonic row still has to grow: "unknown mnemonic "beq" for a64"
    // gets "; valid: B BL B.EQ ..." added before the comparison.
    std::string expected = c.expected;
    // The rows leave out the list, the same for every row of an ISA.
    if (expected.starts_with("unknown mnemonic ")) expected += "; " + ValidList(c.isa);
    EXPECT_EQ(got, expected) << c.line;
}

// Checks the help text against the parser: a name the error message offers must be accepted and
// must come back spelled the same way.
TEST(ParseBranchForm, EveryMnemonicAnUnknownOneListsIsRead) {
    // Must match the Thumb list in ValidList character for character. If it isn't found, words
    // such as "each" and "also" stay in and are tried as mnemonics.
    constexpr std::string_view kWidths = ", each also with .N or .W;";
    for (const Isa isa : {Isa::Arm, Isa::Thumb, Isa::A64}) {
        std::string list = ValidList(isa).substr(std::string_view("valid: ").size());
        // Arm and A64 don't contain the phrase and pass unchanged. The cut has to come before
        // Words, whose views point into this string and would be spoiled by a later erase.
        if (const std::size_t at = list.find(kWidths); at != std::string::npos)
            list.erase(at, kWidths.size());
        for (std::string_view word : Words(list)) {
            // Starts with the bare name. For Thumb two more are added unless the word is exactly
            // BL or BLX, so BLS, BLT and BLE, which are B with a condition, do get their .N and
            // .W. BEQ thus gives BEQ, BEQ.N and BEQ.W.
            std::vector<std::string> names = {std::string(word)};
            // Thumb's B and B<c>: each with .N and .W too.
            if (isa == Isa::Thumb && word.starts_with('B') && word != "BL" && word != "BLX")
                names.insert(names.end(), {names[0] + ".N", names[0] + ".W"});
            // CBZ, CBNZ, TBZ and TBNZ are refused without operands, so a valid set is supplied.
            // R1, W1 and bit 1 are within range for each of them; the other mnemonics must get
            // none, since extra operands are an error too.
            std::vector<std::string_view> operands;
            if (word.starts_with("CB")) operands = {isa == Isa::Thumb ? "R1" : "W1"};
            if (word.starts_with("TB")) operands = {"W1", "#1"};
            for (const std::string& name : names) {
                const ParsedForm p = ParseBranchForm(isa, name, operands);
                EXPECT_EQ(p.error, "") << IsaName(isa) << " " << name;
                // The name must survive, not just parse. A listed synonym would be accepted above
                // but fail here, because the parser gives back the canonical spelling.
                EXPECT_EQ(FormMnemonic(p.form), name) << IsaName(isa);
            }
        }
    }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Words, ParseTable, ::testing::Values(
    ParseCase{Isa::A64,   "tbnz w5 #3",     "TBNZ|W5 #3"},
    ParseCase{Isa::A64,   "tbnz w5, #3",    "TBNZ|W5 #3"},
    ParseCase{Isa::A64,   "TBNZ W5,#3",     "TBNZ|W5 #3"},
    ParseCase{Isa::A64,   "tbz x5 , 40",    "TBZ|X5 #40"},
    ParseCase{Isa::A64,   "tbz x5 #0x3f",   "TBZ|X5 #63"},
    ParseCase{Isa::A64,   "cbz xzr",        "CBZ|XZR"},
    ParseCase{Isa::A64,   "cbnz w30",       "CBNZ|W30"},
    ParseCase{Isa::A64,   "b.hs",           "B.CS|"},
    ParseCase{Isa::A64,   "B.le",           "B.LE|"},
    ParseCase{Isa::A64,   "bl",             "BL|"},
    ParseCase{Isa::Thumb, "cbz r3",         "CBZ|R3"},
    ParseCase{Isa::Thumb, "CBNZ R7",        "CBNZ|R7"},
    ParseCase{Isa::Thumb, "bls",            "BLS|"},
    ParseCase{Isa::Thumb, "ble.w",          "BLE.W|"},
    ParseCase{Isa::Thumb, "blt.n",          "BLT.N|"},
    ParseCase{Isa::Thumb, "blo",            "BCC|"},
    ParseCase{Isa::Thumb, "bal",            "B|"},
    ParseCase{Isa::Thumb, "Blx",            "BLX|"},
    ParseCase{Isa::Arm,   "bllo",           "BLCC|"},
    ParseCase{Isa::Arm,   "blle",           "BLLE|"},
    ParseCase{Isa::Arm,   "ble",            "BLE|"},
    ParseCase{Isa::Arm,   "blal",           "BL|"},
    ParseCase{Isa::Arm,   "bhs",            "BCS|"},
    ParseCase{Isa::Arm,   "blo",            "BCC|"},
    ParseCase{Isa::Arm,   "bal",            "B|"},
    ParseCase{Isa::Arm,   "blhs",           "BLCS|"},
    // Errors
    ParseCase{Isa::A64,   "tbz w5 #32",     "bit #32 is out of range: TBZ W takes #0-#31"},
    ParseCase{Isa::A64,   "tbz x5 #64",     "bit #64 is out of range: TBZ X takes #0-#63"},
    ParseCase{Isa::A64,   "tbz x5 #-1",     "bit \"#-1\" is not a number"},
    ParseCase{Isa::A64,   "tbz w5",         "TBZ needs a register and a bit, e.g. TBZ W5, #3"},
    ParseCase{Isa::A64,   "cbz w31",        "register W31 is out of range: CBZ takes W0-W30, WZR, X0-X30 or XZR"},
    ParseCase{Isa::A64,   "cbz r3",         "register \"R3\" is not a register: CBZ takes W0-W30 or X0-X30"},
    ParseCase{Isa::A64,   "b x1",           "too many operands for B: \"X1\""},
    ParseCase{Isa::A64,   "beq",            "unknown mnemonic \"beq\" for a64"},
    ParseCase{Isa::A64,   "b.nv",           "B.NV|"},
    ParseCase{Isa::A64,   "b.al",           "B.AL|"},
    ParseCase{Isa::A64,   "tbz w5 #010",    "bit \"#010\" has a leading zero: GNU as reads it as octal 8, not decimal 10; write #8 or #10"},
    ParseCase{Isa::A64,   "tbz w5 09",      "bit \"09\" has a leading zero: GNU as refuses it as octal, not decimal 9; write #9"},
    ParseCase{Isa::A64,   "tbz x5 #0",      "TBZ|X5 #0"},
    ParseCase{Isa::A64,   "blx",            "unknown mnemonic \"blx\" for a64"},
    ParseCase{Isa::Thumb, "cbz r8",         "register R8 is out of range: CBZ takes R0-R7"},
    ParseCase{Isa::Thumb, "cbz",            "CBZ needs a register, e.g. CBZ R3"},
    ParseCase{Isa::Thumb, "cbz r3 r4",      "too many operands for CBZ: \"R4\""},
    ParseCase{Isa::Thumb, "bleq",           "unknown mnemonic \"bleq\" for thumb"},
    ParseCase{Isa::Thumb, "bl.w",           "BL|"},
    ParseCase{Isa::Thumb, "blx.w",          "BLX|"},
    ParseCase{Isa::Thumb, "cbz.n r1",       "CBZ|R1"},
    ParseCase{Isa::Thumb, "CBNZ.N r1",      "CBNZ|R1"},
    ParseCase{Isa::Thumb, "bl.n",           "unknown mnemonic \"bl.n\" for thumb"},
    ParseCase{Isa::Thumb, "cbz.w r1",       "unknown mnemonic \"cbz.w\" for thumb"},
    ParseCase{Isa::Thumb, "tbz r1 #1",      "unknown mnemonic \"tbz\" for thumb"},
    ParseCase{Isa::Thumb, "b.eq",           "unknown mnemonic \"b.eq\" for thumb"},
    ParseCase{Isa::Arm,   "cbz r1",         "unknown mnemonic \"cbz\" for arm"},
    ParseCase{Isa::Arm,   "bx",             "unknown mnemonic \"bx\" for arm"},
    ParseCase{Isa::Arm,   "b.w",            "unknown mnemonic \"b.w\" for arm"}));
// clang-format on

struct DecodeCase {
    // One row for the decoder, which also takes the architecture: the same bytes can be a branch
    // on one core and an error on another, as 00F000B8 is B.W on armv7 and no branch on armv5.
    Isa isa;
    Arch arch;
    std::uint64_t origin;
    const char* bytes;
    const char* expected;  // "MNEMONIC OPERANDS DESTINATION", or the error
};

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

// Turns the hex text into bytes, decodes them at the row's origin and builds one line out of
// mnemonic, operands and destination to compare.
TEST_P(DecodeTable, NamesTheBranchOrSaysWhyNot) {
    const DecodeCase& c = GetParam();
    const std::optional<std::vector<std::uint8_t>> bytes = ReadHexBytes(c.bytes);
    // Stops on a row whose hex can't be read, before the optional is dereferenced below.
    ASSERT_TRUE(bytes) << c.bytes;
    const DecodedBranch d = DecodeBranch(c.isa, c.arch, c.origin, *bytes);
    std::string got = d.error;
    if (got.empty()) {
        // The blank before the operands is added only if there are any, so the text is "BL
        // 8001236" or "CBNZ R7 8000044", with no double space.
        got = d.mnemonic + (d.operands.empty() ? "" : " " + d.operands) + " ";
        // A 64-bit address takes at most 16 hex digits and the terminator, 17 characters in all.
        char hex[20];
        // The cast matches %llX on platforms where uint64_t is unsigned long. The result is upper
        // case without leading zeros, and address 0 prints as "0".
        std::snprintf(hex, sizeof hex, "%llX", static_cast<unsigned long long>(d.destination));
        got += hex;
    }
    EXPECT_EQ(got, c.expected) << c.bytes;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Bytes, DecodeTable, ::testing::Values(
    DecodeCase{Isa::Thumb, Arch::V7,  0x8000000,  "01F019F9", "BL 8001236"},
    DecodeCase{Isa::Thumb, Arch::V7,  0x8000000,  "07BB",     "CBNZ R7 8000044"},
    DecodeCase{Isa::Thumb, Arch::V7,  0x805A660,  "08F044BB", "B.W 8062CEC"},
    DecodeCase{Isa::Thumb, Arch::V7,  0xF400048A, "FFF754EE", "BLX F4000134"},
    DecodeCase{Isa::Thumb, Arch::V7,  0x68016578, "40F0B281", "BNE.W 680168E0"},
    DecodeCase{Isa::Thumb, Arch::V7,  0x8,        "FFF7FAFF", "BL 0"},
    DecodeCase{Isa::Thumb, Arch::V7,  0x8000000,  "80D0",     "BEQ.N 7FFFF04"},
    DecodeCase{Isa::Thumb, Arch::V7,  0x8000000,  "00E4",     "B.N 7FFF804"},
    DecodeCase{Isa::Thumb, Arch::V4T, 0x8000000,  "FFF3FFFF", "BL 8400002"},
    DecodeCase{Isa::Thumb, Arch::V7,  0x8000000,  "7047",     "7047 is not a Thumb branch"},
    DecodeCase{Isa::Thumb, Arch::V7,  0x8000000,  "00DE",     "00DE is not a Thumb branch"},
    DecodeCase{Isa::Thumb, Arch::V7,  0x8000000,  "C0F30080", "C0F30080 is not a Thumb branch"},
    DecodeCase{Isa::Thumb, Arch::V7,  0x8000000,  "00F001C0", "00F001C0 is not a Thumb branch"},
    DecodeCase{Isa::Thumb, Arch::V7,  0x8000000,  "FFF7",     "FFF7 starts a 32-bit Thumb instruction: give its 4 bytes"},
    DecodeCase{Isa::Thumb, Arch::V7,  0x8000000,  "00E00000", "00E0 is a 16-bit Thumb instruction: give its 2 bytes"},
    DecodeCase{Isa::Thumb, Arch::V7,  0x8000001,  "00E0",     "origin 8000001 is not a multiple of 2"},
    DecodeCase{Isa::Thumb, Arch::V5,  0x8000000,  "00F000B8", "00F000B8 is not a branch on armv5"},
    DecodeCase{Isa::Thumb, Arch::V5,  0x8000000,  "00F400D0", "00F400D0 is not a branch on armv5"},
    DecodeCase{Isa::Thumb, Arch::V4T, 0x8000000,  "00F000E8", "BLX is not on armv4t"},
    DecodeCase{Isa::Thumb, Arch::V4T, 0x8000000,  "03B1",     "CBZ is not on armv4t"},
    DecodeCase{Isa::A64,   Arch::V8,  0x8000000,  "FFFFFF95", "BL FFFFFFC"},
    DecodeCase{Isa::A64,   Arch::V8,  0x8000000,  "A5001837", "TBNZ W5 #3 8000014"},
    DecodeCase{Isa::A64,   Arch::V8,  0x8000000,  "A50018B7", "TBNZ X5 #35 8000014"},
    DecodeCase{Isa::A64,   Arch::V8,  0x8000000,  "3F0000B4", "CBZ XZR 8000004"},
    DecodeCase{Isa::A64,   Arch::V8,  0x8000000,  "2E000054", "B.AL 8000004"},
    DecodeCase{Isa::A64,   Arch::V8,  0x8000000,  "1F2003D5", "1F2003D5 is not an AArch64 branch"},
    DecodeCase{Isa::A64,   Arch::V8,  0x8000000,  "0000",     "an AArch64 instruction has 4 bytes"},
    DecodeCase{Isa::A64,   Arch::V7,  0x8000000,  "00000014", "a64 code is not on armv7"},
    // A32 as brantix-cli has always decoded it.
    DecodeCase{Isa::Arm,   Arch::V7,  0x1000,     "FE0300EA", "B 2000"},
    DecodeCase{Isa::Arm,   Arch::V7,  0x1000,     "FE0300FB", "BLX 2002"},
    DecodeCase{Isa::Arm,   Arch::V7,  0x1000,     "FE03000B", "BLEQ 2000"},
    DecodeCase{Isa::Arm,   Arch::V7,  0x0,        "FEFFFFEA", "B 0"},
    DecodeCase{Isa::Arm,   Arch::V7,  0x0,        "FDFFFFEA", "B FFFFFFFC"},
    DecodeCase{Isa::Arm,   Arch::V7,  0x1001,     "FE0300EA", "B 2001"},
    DecodeCase{Isa::Arm,   Arch::V7,  0x1000,     "1EFF2FE1", "1EFF2FE1 (word 0xE12FFF1E) is not a B, BL or BLX instruction"},
    DecodeCase{Isa::Arm,   Arch::V4T, 0x1000,     "FE0300FA", "BLX is not on armv4t"}));
// clang-format on

// A decode's text is a line the encoder takes: every branch decoded from
// random bits encodes back to the same bytes.
TEST(DecodeBranch, TextAlwaysEncodesBack) {
    // The output of this engine is fixed by the C++ standard and no distribution is used, so a
    // failure comes back on each run and platform.
    std::mt19937_64 random(16);
    for (Isa isa : {Isa::Arm, Isa::Thumb, Isa::A64}) {
        for (Arch arch : {Arch::V4T, Arch::V5, Arch::V7, Arch::V8}) {
            // A64 code is refused on the older architectures, so those rounds would decode
            // nothing. Nine pairs of instruction set and architecture remain, 450,000 instructions
            // in total.
            if (isa == Isa::A64 && arch != Arch::V8) continue;
            for (int i = 0; i < 50000; ++i) {
                auto instruction = static_cast<std::uint32_t>(random());
                const std::span<const OpcodeFilter> filters = OpcodeFilters(isa);
                const OpcodeFilter& f =
                    filters[static_cast<std::size_t>(random() % filters.size())];
                // Keeps the random bits outside the mask and forces the rest to the filter's
                // pattern. Plain random words would seldom be branches; this way the registers,
                // conditions and distances vary while the opcode fits.
                instruction = (instruction & ~f.mask) | f.match;
                // Cuts the address to the width of the instruction set and clears the low bits,
                // one for Thumb and two for the others, because the encoder refuses a misaligned
                // origin.
                const std::uint64_t origin =
                    random() & AddressMask(isa) & ~std::uint64_t{isa == Isa::Thumb ? 1u : 3u};
                std::vector<std::uint8_t> bytes(4);
                std::size_t size = 4;
                if (isa == Isa::Thumb) {
                    // The upper 16 bits, the first halfword of the instruction, decide whether it
                    // takes 2 or 4 bytes.
                    size = IsThumb32(instruction >> 16) ? 4 : 2;
                    StoreThumb(bytes, instruction, size);
                } else {
                    StoreLe32(bytes, instruction);
                }
                // The decoder wants exactly one instruction: for "00E00000" it asks for 2 bytes
                // instead of ignoring the rest, so the spare half has to go.
                bytes.resize(size);
                const DecodedBranch d = DecodeBranch(isa, arch, origin, bytes);
                // A pattern can fit a filter and still be refused, for example CBZ on armv4t. Such
                // draws are passed over, and the round trip is asked only of what the decoder
                // names.
                if (!d.error.empty()) continue;
                // The mnemonic has to carry the width: 00F000B8 is a B.W over distance zero, and
                // read back as plain "B" it would be encoded as the 2-byte 00E0. Without operands
                // the line ends in a blank, which Words must not turn into an empty operand.
                const std::string line = d.mnemonic + " " + d.operands;
                const ParsedForm p = Parse(isa, line);
                ASSERT_EQ(p.error, "") << line;
                const EncodedBranch e = EncodeBranch(arch, p.form, origin, d.destination);
                // ASSERT ends the test at the first mismatch, so one broken form does not print
                // thousands of failures.
                ASSERT_EQ(e.error, "") << line << " " << HexBytesText(bytes);
                ASSERT_EQ(HexBytesText(std::span(e.bytes).first(e.size)), HexBytesText(bytes))
                    << IsaName(isa) << " " << ArchName(arch) << " " << line;
            }
        }
    }
}

TEST(ReachOf, NamesEachFormsReachOnEachCore) {
    // The narrower BL of the older cores. The upper end is 2 below 4 MiB because the distance
    // moves in halfwords.
    const BranchReach bl4 = ReachOf(Arch::V4T, Parse(Isa::Thumb, "bl").form);
    EXPECT_TRUE(bl4.available);
    EXPECT_EQ(bl4.min, -4194304);
    EXPECT_EQ(bl4.max, 4194302);
    // B.W does not exist on armv5, and only the flag is checked, as no limits are promised for a
    // form the core lacks.
    EXPECT_FALSE(ReachOf(Arch::V5, Parse(Isa::Thumb, "b.w").form).available);
    // With the width left open, the reach is that of the longest form the core has: the narrow
    // 2046 on armv5, the wide 16777214 on armv7. A caller can use it to tell whether plain B will
    // do before encoding.
    const BranchReach b5 = ReachOf(Arch::V5, Parse(Isa::Thumb, "b").form);
    EXPECT_EQ(b5.max, 2046);
    const BranchReach b7 = ReachOf(Arch::V7, Parse(Isa::Thumb, "b").form);
    EXPECT_EQ(b7.max, 16777214);
    // The lowest immediate is FFFFE000, which is -8192 words, and times 4 that makes -32768 bytes.
    EXPECT_EQ(ReachOf(Arch::V8, Parse(Isa::A64, "tbz w1 1").form).min, -32768);
}

}  // namespace
}  // namespace brantix
