// encode: the window's A32 answer, Thumb and AArch64 exactly, and the round trip through decode.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "branch_offset.h"
#include "branch_opcode.h"
#include "brantix_cli.h"
#include "cli_test_support.h"

namespace brantix::cli {
namespace {

// ---- Encoding -----------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(
    EncodeTable, EncodeTest,
    ::testing::Values(EncodeCase{{"1000", "2000"}, "3FE FE0300EA"},
                      EncodeCase{{"8000", "8000"}, "FFFFFFFE FEFFFFEA"},
                      EncodeCase{{"8000", "7FF8"}, "FFFFFFFC FCFFFFEA"},
                      EncodeCase{{"100", "200"}, "3E 3E0000EA"},
                      EncodeCase{{"0", "2000004"}, "7FFFFF FFFF7FEA"},
                      EncodeCase{{"0", "2000008"}, "800000 000080EA"},
                      EncodeCase{{"2000000", "4"}, "FF7FFFFF FFFF7FEA"},
                      EncodeCase{{"7FFFFFFF", "80000000"}, "BFFFFFFE FEFFFFEA"},
                      EncodeCase{{"7FFFFFF0", "80000010"}, "C0000006 060000EA"},
                      EncodeCase{{"FFFFFFF0", "10"}, "6 060000EA"},
                      // Misaligned differences are rounded half to even.
                      EncodeCase{{"1000", "1007"}, "FFFFFFFF FFFFFFEA"},
                      EncodeCase{{"1000", "100B"}, "1 010000EA"},
                      // Hex in either case, 0x or 0X before it, leading zeros free.
                      EncodeCase{{"abc0", "abd0"}, "2 020000EA"},
                      EncodeCase{{"0x1000", "0X2000"}, "3FE FE0300EA"},
                      EncodeCase{{"0", "00000000000000000008"}, "0 000000EA"},
                      EncodeCase{{"0x000000001000", "FFFFFFFF"}, "FFFFFBFD FDFBFFEA"},
                      // --lenient: typed as the field would take it, upper-cased and cleaned.
                      EncodeCase{{"--lenient", "10G00", "2 0 0 0"}, "3FE FE0300EA"},
                      EncodeCase{{"--lenient", "", "8"}, "0 000000EA"},
                      EncodeCase{{"--lenient", "zz", "8"}, "0 000000EA"},
                      EncodeCase{{"--lenient", "0", "100000008"}, "0 000000EA"},
                      EncodeCase{{"--lenient", "0", "00000000000000000008"}, "0 000000EA"},
                      EncodeCase{{"--lenient", "0", "10000000000000008"}, "FFFFFFFE FEFFFFEA"},
                      EncodeCase{{"--lenient", "1000", "20G0"}, "FFFFFC7E 7EFCFFEA"},
                      // The mnemonic, in any case; B when it is left out.
                      EncodeCase{{"1000", "2000", "B"}, "3FE FE0300EA"},
                      EncodeCase{{"1000", "2000", "BLX"}, "3FE FE0300FA"},
                      EncodeCase{{"1000", "2000", "blx"}, "3FE FE0300FA"},
                      // A Thumb function at a halfword: the H bit, bit 24, is set.
                      EncodeCase{{"1000", "2002", "BLX"}, "3FE FE0300FB"},
                      EncodeCase{{"1000", "2006", "blx"}, "3FF FF0300FB"},
                      EncodeCase{{"1000", "2000", "blEq"}, "3FE FE03000B"},
                      EncodeCase{{"1000", "2000", "BLS"}, "3FE FE03009A"},
                      EncodeCase{{"1000", "2000", "BLLS"}, "3FE FE03009B"},
                      EncodeCase{{"1000", "2000", "bl"}, "3FE FE0300EB"},
                      // GNU as's spellings of list entries give the entry's bytes.
                      EncodeCase{{"1000", "2000", "BHS"}, "3FE FE03002A"},
                      EncodeCase{{"1000", "2000", "blo"}, "3FE FE03003A"},
                      EncodeCase{{"1000", "2000", "BAL"}, "3FE FE0300EA"},
                      EncodeCase{{"1000", "2000", "BLHS"}, "3FE FE03002B"},
                      EncodeCase{{"1000", "2000", "bllo"}, "3FE FE03003B"},
                      // Options may stand anywhere.
                      EncodeCase{{"1000", "--check", "2000", "BNE"}, "3FE FE03001A"}));

// Encodes one fixed pair with each mnemonic, so the offset stays put and just the last byte can
// vary. For 1000 to 2000 the offset is (0x2000 - 0x1000 - 8) / 4 = 0x3FE, stored low byte first as
// FE 03 00; the condition and the link bit then fill the fourth byte.
TEST(Encode, EveryListEntryGivesItsFourthByte) {
    // Condition digit, then A for a branch, B for a branch with link.
    const char* fourth[31] = {"0A", "1A", "2A", "3A", "4A", "5A", "6A", "7A", "8A", "9A", "AA",
                              "BA", "CA", "DA", "EA", "FA", "0B", "1B", "2B", "3B", "4B", "5B",
                              "6B", "7B", "8B", "9B", "AB", "BB", "CB", "DB", "EB"};
    // The table above is indexed by position, so this also pins the order of the list: index 0 is
    // BEQ (0A), 14 is B (EA), 15 is BLX (FA), 16 is BLEQ (0B) and 30 is BL (EB). Reordering the
    // list means reordering the table with it.
    const std::vector<std::string> list = BuildMnemonicList();
    // Fatal on purpose: the loop runs to the size of the list, and a list longer than 31 would
    // read past the end of the table.
    ASSERT_EQ(list.size(), 31u);
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string lower = list[i];
        // Shifts a letter by the distance between the cases, 'B' to 'b'. This holds for the
        // letters A to Z alone; an entry with a digit or a dot, such as B.W, would be mangled
        // here.
        for (char& ch : lower) ch = static_cast<char>(ch - 'A' + 'a');
        // Both spellings must give the same bytes. The braces copy the two strings into a list
        // that lives as long as the loop, so the reference stays valid.
        for (const std::string& name : {list[i], lower}) {
            const Outcome run = RunWith({"1000", "2000", name});
            // The whole output is compared, newline included, so an extra word or a warning sent
            // to standard output fails as well. For BLX, at index 15, the expected line is "3FE
            // FE0300FA".
            EXPECT_EQ(run.out, std::string("3FE FE0300") + fourth[i] + "\n")
                << name << ": " << Shown(run);
        }
    }
}

// ---- Thumb and AArch64 --------------------------------------------------

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    IsaTable, CheckTest,
    ::testing::Values(
        // Cases an assembler engine in wide use gets wrong.
        CheckCase{{"--isa", "thumb", "805A660", "8062CEC", "B.W"}, 0, "4344 08F044BB\n", ""},
        CheckCase{{"--isa", "thumb", "F400048A", "F4000134", "BLX"}, 0, "FFFFFF2A FFF754EE\n", ""},
        CheckCase{{"--isa", "thumb", "68016578", "680168E0", "BNE.W"}, 0, "1B2 40F0B281\n", ""},
        CheckCase{{"--isa", "thumb", "8", "0", "BL"}, 0, "FFFFFFFA FFF7FAFF\n", ""},
        CheckCase{{"--isa=THUMB", "8000000", "8001236", "bl"}, 0, "919 01F019F9\n", ""},
        // B and B<c> take the shortest encoding that reaches.
        CheckCase{{"--isa", "thumb", "1000", "1000"}, 0, "FFFFFFFE FEE7\n", ""},
        CheckCase{{"--isa", "thumb", "1000", "1804", "B"}, 0, "400 00F000BC\n", ""},
        CheckCase{{"--isa", "thumb", "1000", "1104", "bne"}, 0, "80 40F08080\n", ""},
        CheckCase{{"--isa", "thumb", "1000", "1082", "cbz", "r3"}, 0, "3F FBB3\n", ""},
        // An odd destination is a Thumb pointer: read as the even address.
        CheckCase{{"--isa", "thumb", "1000", "1003"}, 0, "FFFFFFFF FFE7\n", ""},
        CheckCase{{"--isa", "thumb", "--check", "0", "101", "BL"}, 0, "7E 00F07EF8\n", "brantix-cli: warning: destination 101 is odd: read as 100, the address a Thumb function pointer names\n"},
        CheckCase{{"--isa", "thumb", "--strict", "0", "101", "BL"}, 1, "", kError + "destination 101 is odd: read as 100, the address a Thumb function pointer names\n"},
        // Reach, alignment, registers and cores are errors, with no bytes.
        CheckCase{{"--isa", "thumb", "0", "1000002", "BL"}, 0, "7FFFFF FFF3FFD7\n", ""},
        CheckCase{{"--isa", "thumb", "0", "1000004", "BL"}, 1, "", kError + "BL reaches -16777216..+16777214 bytes from PC; the destination is +16777216 (+0x1000000)\n"},
        CheckCase{{"--isa", "thumb", "1000", "1084", "cbnz", "r7"}, 1, "", kError + "CBNZ reaches +0..+126 bytes from PC; the destination is +128 (+0x80)\n"},
        CheckCase{{"--isa", "thumb", "1000", "1002", "BLX"}, 1, "", kError + "destination 1002 is not a multiple of 4\n"},
        CheckCase{{"--isa", "thumb", "1001", "2000", "BL"}, 1, "", kError + "origin 1001 is not a multiple of 2\n"},
        CheckCase{{"--isa", "thumb", "1000", "1000", "CBZ", "R8"}, 2, "", kError + "register R8 is out of range: CBZ takes R0-R7; see --help\n"},
        CheckCase{{"--isa", "thumb", "1000", "2000", "tbz", "r1", "#1"}, 2, "", kError + "unknown mnemonic \"tbz\" for thumb; " + kThumbValid + "; see --help\n"},
        // The core's messages quote what was typed: escaped, as the CLI's own.
        CheckCase{{"--isa", "thumb", "0", "0", "B\tQ"}, 2, "", kError + "unknown mnemonic \"B\\tQ\" for thumb; " + kThumbValid + "; see --help\n"},
        CheckCase{{"--isa", "thumb", "--arch", "armv4t", "0", "400002", "BL"}, 0, "1FFFFF FFF3FFFF\n", ""},
        CheckCase{{"--isa", "thumb", "--arch=armv4t", "0", "400004", "BL"}, 1, "", kError + "BL on armv4t reaches -4194304..+4194302 bytes from PC; the destination is +4194304 (+0x400000)\n"},
        CheckCase{{"--isa", "thumb", "--arch", "armv5", "0", "8", "CBZ", "R0"}, 1, "", kError + "CBZ is not on armv5\n"},
        CheckCase{{"--isa", "thumb", "--arch", "armv4t", "0", "8", "BLX"}, 1, "", kError + "BLX is not on armv4t\n"},
        CheckCase{{"--arch", "armv4t", "0", "100", "blx"}, 1, "", kError + "BLX is not on armv4t\n"},
        CheckCase{{"--arch", "armv8", "1000", "2000"}, 0, "3FE FE0300EA\n", ""},
        CheckCase{{"--isa", "thumb", "123456789", "0", "BL"}, 2, "", kError + "origin \"123456789\" has 9 significant hex digits; an address has at most 8; see --help\n"},
        // AArch64: 64-bit addresses, operands with or without commas and #.
        CheckCase{{"--isa", "a64", "8000000", "8000100", "tbnz", "w5,", "#3"}, 0, "40 05081837\n", ""},
        CheckCase{{"--isa", "a64", "8000000", "8000100", "TBNZ", "W5", "3"}, 0, "40 05081837\n", ""},
        CheckCase{{"--isa", "a64", "0", "8", "tbz", "x1,#63"}, 0, "2 4100F8B6\n", ""},
        CheckCase{{"--isa", "a64", "0", "8", "tbz", "w1", "#32"}, 2, "", kError + "bit #32 is out of range: TBZ W takes #0-#31; see --help\n"},
        // A register or bit out of range is a usage error, as an unknown mnemonic is.
        CheckCase{{"--isa", "a64", "0", "8", "cbz", "w31"}, 2, "", kError + "register W31 is out of range: CBZ takes W0-W30, WZR, X0-X30 or XZR; see --help\n"},
        // Warnings first, then the error that ends the command.
        CheckCase{{"--lenient", "--check", "--isa", "thumb", "12345678A", "9999999999999999999", "b"}, 1, "", "brantix-cli: warning: origin \"12345678A\" is read as 2345678A\nbrantix-cli: warning: destination \"9999999999999999999\" is read as 0\n" + kError + "B reaches -16777216..+16777214 bytes from PC; the destination is -591751054 (-0x2345678E)\n"},
        CheckCase{{"--lenient", "--check", "12345678A", "2000", "bx"}, 2, "", "brantix-cli: warning: origin \"12345678A\" is read as 2345678A\n" + kError + "unknown mnemonic \"bx\"; " + kValid + "; see --help\n"},
        CheckCase{{"--lenient", "--strict", "--isa", "a64", "0", "1_0", "cbz", "w31"}, 2, "", kError + "destination \"1_0\" is read as 10\n" + kError + "register W31 is out of range: CBZ takes W0-W30, WZR, X0-X30 or XZR; see --help\n"},
        CheckCase{{"--isa", "a64", "0", "4", "cbnz", "wzr"}, 0, "1 3F000035\n", ""},
        CheckCase{{"--isa", "a64", "FFFFFFFF00000000", "FFFFFFFF00000010", "B.NE"}, 0, "4 81000054\n", ""},
        CheckCase{{"--isa", "a64", "0", "7FFFFFC", "BL"}, 0, "1FFFFFF FFFFFF95\n", ""},
        CheckCase{{"--isa", "a64", "0", "8000000", "BL"}, 1, "", kError + "BL reaches -134217728..+134217724 bytes from PC; the destination is +134217728 (+0x8000000)\n"},
        CheckCase{{"--isa", "a64", "0", "8000", "TBZ", "W0", "0"}, 1, "", kError + "TBZ reaches -32768..+32764 bytes from PC; the destination is +32768 (+0x8000)\n"},
        CheckCase{{"--isa", "a64", "0", "2", "B"}, 1, "", kError + "destination 2 is not a multiple of 4\n"},
        CheckCase{{"--isa", "a64", "0", "10000000000000000"}, 2, "", kError + "destination \"10000000000000000\" has 17 significant hex digits; an address has at most 16; see --help\n"},
        CheckCase{{"--isa", "a64", "--check", "--lenient", "0", "10_00", "B"}, 0, "400 00040014\n", "brantix-cli: warning: destination \"10_00\" is read as 1000\n"},
        CheckCase{{"--isa", "a64", "--lenient", "0", "0x00000000000000000000000000001000", "B"}, 0, "400 00040014\n", ""},
        CheckCase{{"--isa", "a64", "1000", "2000", "blx"}, 2, "", kError + "unknown mnemonic \"blx\" for a64; " + kA64Valid + "; see --help\n"},
        CheckCase{{"--isa", "a64", "--arch", "armv7", "0", "0"}, 2, "", kError + "a64 code is not on armv7; see --help\n"},
        CheckCase{{"--isa", "mips", "0", "0"}, 2, "", kError + "unknown instruction set \"mips\"; valid: arm thumb a64; see --help\n"},
        CheckCase{{"--arch", "armv6", "0", "0"}, 2, "", kError + "unknown architecture \"armv6\"; valid: armv4t armv5 armv7 armv8; see --help\n"},
        CheckCase{{"0", "0", "--isa"}, 2, "", kError + "--isa needs one of arm, thumb, a64; see --help\n"},
        // Formats: Thumb's word is its halfwords, first first, as .inst.w takes it.
        CheckCase{{"--isa", "thumb", "--format", "word", "8", "0", "BL"}, 0, "FFFFFFFA 0xF7FFFFFA\n", ""},
        CheckCase{{"--isa", "thumb", "--format", "word", "1000", "1000"}, 0, "FFFFFFFE 0xE7FE\n", ""},
        CheckCase{{"--isa", "thumb", "--format", "bytes", "1000", "1004", "BL"}, 0, "0 00 F0 00 F8\n", ""},
        CheckCase{{"--isa", "thumb", "--format", "c", "1000", "1000"}, 0, "0xFE, 0xE7, // FFFFFFFE\n", ""},
        CheckCase{{"--isa", "thumb", "--format", "asm", "1000", "1000"}, 0, ".inst.n 0xE7FE // FFFFFFFE\n", ""},
        CheckCase{{"--isa", "thumb", "--format", "asm", "--opcode-only", "1000", "1004", "BL"}, 0, ".inst.w 0xF000F800\n", ""},
        CheckCase{{"--isa", "a64", "--format", "asm", "0", "4", "BL"}, 0, ".inst 0x94000001 // 1\n", ""},
        CheckCase{{"--isa", "a64", "--format", "word", "--opcode-only", "0", "4", "BL"}, 0, "0x94000001\n", ""}));
        // decode, in each ISA and from each form the tool writes.
// clang-format on

TEST(Usage, UnknownMnemonicListsTheThirtyOneValidOnes) {
    // Written out by hand instead of being built from BuildMnemonicList, so a change to the list
    // or its order shows up here. The order is the fourteen conditional branches, B, BLX, the
    // fourteen conditional BLs, then BL.
    const std::string valid =
        "BEQ BNE BCS BCC BMI BPL BVS BVC BHI BLS BGE BLT BGT BLE B BLX "
        "BLEQ BLNE BLCS BLCC BLMI BLPL BLVS BLVC BLHI BLLS BLGE BLLT BLGT BLLE BL";
    // Near misses, each for its own reason. BLAL fails although BAL is accepted as a spelling of
    // B; "B " shows that a trailing space is not trimmed; BEQQ shows that a valid beginning is not
    // enough. The empty string is a mnemonic that was given, unlike one left out, which means B.
    for (const std::string name : {"BX", "BLLX", "BLAL", "BNV", "B ", "BEQQ", ""}) {
        const Outcome run = RunWith({"1000", "2000", name});
        // Status 2 marks a command typed wrongly; the tables above expect 1 where the command is
        // well formed but the branch cannot be encoded.
        EXPECT_EQ(run.status, 2) << name << ": " << Shown(run);
        // A script that reads standard output must get nothing at all from a failed run, so the
        // message has to go to the error stream.
        EXPECT_EQ(run.out, "") << name << ": " << Shown(run);
        // The name is quoted as typed, with its trailing space or as an empty pair of quotes, so
        // the user can see what the program received.
        EXPECT_EQ(run.err, std::string("brantix-cli: error: unknown mnemonic \"") + name +
                               "\"; valid: " + valid + "; see --help\n")
            << Shown(run);
    }
}

// ---- Round trip ---------------------------------------------------------

std::int32_t SignExtend(std::uint32_t field) {
    // The mask drops whatever lies above bit 23, which leaves 0 to 0xFFFFFF. The cast to a signed
    // type therefore cannot change the value.
    const std::int32_t value = static_cast<std::int32_t>(field & 0xFFFFFFu);
    // Bit 23 is the sign of the field. 0xFFFFFE becomes 0xFFFFFE - 0x1000000 = -2, 0x800000
    // becomes -8388608, the lowest offset, and 0x7FFFFF stays 8388607, the highest.
    return value >= 0x800000 ? value - 0x1000000 : value;
}

// Splits at any run of white space, so the newline that ends the output adds no word. "3FE
// FE0300EA\n" gives the offset and the opcode, and an empty output, as a failed run leaves, gives
// an empty vector.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Takes each mnemonic, origin and offset in turn, works out the destination, has the CLI encode
// the pair, and feeds the opcode back to decode with the same origin. With 31 mnemonics, 10
// origins and 24 offsets that is 7440 round trips, so a value added to one of the lists multiplies
// the running time.
TEST(RoundTrip, DecodingTheOpcodeGivesBackDestinationAndMnemonic) {
    // The origins sit at both ends of the address space and on both sides of 0x80000000, so that
    // destinations wrap and cross the sign bit. Each is a multiple of 4; with offsets counted in
    // words, each destination is too, and BLX never needs its H bit.
    const std::vector<std::uint32_t> origins = {0x0,        0x4,        0x8000,     0x1000,
                                                0x2000000,  0x12345678, 0x7FFFFFF0, 0x80000000,
                                                0xFFFFFFF0, 0xFFFFFFFC};
    // Offsets in words, counted from the origin plus 8. -0x800000 and 0x7FFFFF are the limits of
    // the signed 24-bit field; the others lie beside the limits, around zero and halfway.
    std::vector<std::int32_t> offsets = {-0x800000, -0x7FFFFF, -0x400000, -2,       -1,      0, 1,
                                         2,         0x3FE,     0x400000,  0x7FFFFE, 0x7FFFFF};
    // A fixed seed gives the same twelve extra offsets on each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    for (int i = 0; i < 12; ++i) {
        // The product overflows 32 bits, and the step relies on it: unsigned arithmetic wraps
        // modulo 2^32, where a signed type would be undefined behaviour.
        seed = seed * 1103515245u + 12345u;
        // Keeps the upper 24 bits, since the low bits of a generator with a power-of-two modulus
        // repeat after short periods. SignExtend then maps them onto the range of the field, so no
        // random offset is out of reach.
        offsets.push_back(SignExtend(seed >> 8));
    }
    const std::vector<std::string> list = BuildMnemonicList();
    for (const std::string& mnemonic : list) {
        for (const std::uint32_t origin : origins) {
            for (const std::int32_t offset : offsets) {
                // The inverse of the encoder's sum, done modulo 2^32. Origin 0xFFFFFFFC with
                // offset 1 gives 0xFFFFFFFC + 8 + 4, which wraps to 0x8; origin 0 with offset -2
                // gives 8 - 8 = 0.
                const std::uint32_t destination =
                    origin + 8u + static_cast<std::uint32_t>(std::int64_t{offset} * 4);
                // The cast keeps the bit pattern, so an address from 0x80000000 up is passed as a
                // negative number and still stands for the same 32 bits.
                const std::string originText = FormatHex32(static_cast<std::int32_t>(origin));
                const std::string destinationText =
                    FormatHex32(static_cast<std::int32_t>(destination));
                // With --strict a remark that would otherwise be a warning ends the run with
                // status 1 and no output, as the odd Thumb destination does in the table above.
                // Each pair here must therefore encode without any remark.
                const Outcome encoded =
                    RunWith({"--strict", originText, destinationText, mnemonic});
                const std::vector<std::string> fields = Words(encoded.out);
                // Has to be fatal and come before fields[1] is read: a failed encode prints
                // nothing, and the vector would be empty.
                ASSERT_EQ(fields.size(), 2u) << originText << " " << destinationText << " "
                                             << mnemonic << ": " << Shown(encoded);
                ASSERT_EQ(encoded.status, 0) << Shown(encoded);
                // The opcode holds just a distance, so decode needs the same origin to turn it
                // back into an address.
                const Outcome decoded = RunWith({"decode", originText, fields[1]});
                // The expected text reuses the exact strings passed to encode, so decode must
                // print the list's upper-case spelling and FormatHex32's digits. Being fatal, it
                // stops at the first mismatch instead of reporting thousands.
                ASSERT_EQ(decoded.out, mnemonic + " " + destinationText + "\n")
                    << "encoded " << originText << " " << destinationText << " " << mnemonic
                    << " as " << encoded.out << "decoded as " << Shown(decoded);
            }
        }
    }
}

}  // namespace
}  // namespace brantix::cli
