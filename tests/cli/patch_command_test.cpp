// patch in-process: the options, a raw image's address rules, all or
// nothing, the outputs, and an NSO through IPS32 and pchtxt read back by
// the patch room's readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "messages.h"
#include "nso_writer.h"
#include "patch_readers.h"

namespace brantix::cli {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

fs::path WorkDir() {
    const fs::path dir = fs::path(BRANTIX_TEST_WORK_DIR) / "patch_command";
    fs::create_directories(dir);
    return dir;
}

std::string Put(const std::string& name, const Bytes& bytes) {
    const fs::path path = WorkDir() / name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

Bytes Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

Bytes AsBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// 4 KiB of zeros but for an A32 B at 0x200 (to 0x1200) and a Thumb BL at
// 0x300 (to 0xC2E).
Bytes Rom() {
    Bytes rom(0x1000, 0);
    const Bytes b = {0xFE, 0x03, 0x00, 0xEA};
    const Bytes bl = {0x00, 0xF0, 0x95, 0xFC};
    std::copy(b.begin(), b.end(), rom.begin() + 0x200);
    std::copy(bl.begin(), bl.end(), rom.begin() + 0x300);
    return rom;
}

struct PatchCase {
    std::vector<std::string> args;  // after "patch"; @ROM@ is the ROM's path, @OUT@ a copy's
    std::string input;
    int status;
    std::string out;
    std::string err;
};

class PatchRuleTest : public ::testing::TestWithParam<PatchCase> {};

std::vector<std::string> Filled(const std::vector<std::string>& args, const std::string& rom) {
    std::vector<std::string> filled = {"patch"};
    for (const std::string& arg : args) {
        filled.push_back(arg == "@ROM@"   ? rom
                         : arg == "@OUT@" ? (WorkDir() / "rules-out.gba").string()
                                          : arg);
    }
    return filled;
}

TEST_P(PatchRuleTest, ChecksEveryLineAndWritesNothingOnFailure) {
    const PatchCase& c = GetParam();
    const Bytes rom = Rom();
    const std::string path = Put("rules.gba", rom);
    const std::string copy = (WorkDir() / "rules-out.gba").string();
    fs::remove(copy);
    const std::vector<std::string> args = Filled(c.args, path);
    const Outcome run = RunWith(args, c.input);
    EXPECT_EQ(run.status, c.status) << Joined(args) << ": " << Shown(run);
    EXPECT_EQ(run.out, c.out) << Joined(args) << ": " << Shown(run);
    EXPECT_EQ(run.err, c.err) << Joined(args) << ": " << Shown(run);
    // A usage error points to --help, whatever found it.
    if (c.status == 2) {
        EXPECT_NE(run.err.find("; see --help\n"), std::string::npos)
            << Joined(args) << ": " << Shown(run);
    }
    // Dry runs, failures and -o leave the image as it was; a failure writes no copy.
    EXPECT_EQ(Get(path), rom) << Joined(args);
    if (c.status != 0) {
        EXPECT_FALSE(fs::exists(copy)) << Joined(args);
    }
}

const std::string kNothing = kError + "nothing was written\n";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Usage, PatchRuleTest, ::testing::Values(
    PatchCase{{}, "", 2, "", kError + "missing IMAGE; see --help\n"},
    PatchCase{{"@ROM@", "0"}, "", 2, "", kError + "missing DESTINATION; see --help\n"},
    PatchCase{{"@ROM@", "0", "100"}, "", 2, "", kError + "no output: give -o FILE, --in-place or --format ips|ips32|pchtxt (or --dry-run); see --help\n"},
    PatchCase{{"--in-place", "-o", "x", "@ROM@", "0", "100"}, "", 2, "", kError + "-o and --in-place are two outputs; give one; see --help\n"},
    PatchCase{{"--in-place", "--format", "ips", "@ROM@", "0", "100"}, "", 2, "", kError + "--in-place and --format are two outputs; give one; see --help\n"},
    PatchCase{{"--backup=.bak", "--dry-run", "@ROM@", "0", "100"}, "", 2, "", kError + "--backup keeps the original of --in-place; there is none to keep here; see --help\n"},
    PatchCase{{"--build-id", "AB", "--format", "ips", "@ROM@", "0", "100"}, "", 2, "", kError + "--build-id names the module of a pchtxt; see --help\n"},
    PatchCase{{"--build-id", "ABC", "--format", "pchtxt", "@ROM@", "0", "100"}, "", 2, "", kError + "--build-id \"ABC\" is not an even number of hex digits, 64 at most; see --help\n"},
    PatchCase{{"--build-id", std::string(66, 'A'), "--format", "pchtxt", "@ROM@", "0", "100"}, "", 2, "", kError + "--build-id \"" + std::string(66, 'A') + "\" has 66 digits; a build ID has 64 at most; see --help\n"},
    PatchCase{{"--build-id", "01 23", "--format", "pchtxt", "@ROM@", "0", "100"}, "", 2, "", kError + "--build-id \"01 23\" has blanks: give its hex digits as one word; see --help\n"},
    PatchCase{{"--expect", "00000000", "--dry-run", "@ROM@"}, "", 2, "", kError + "--expect goes with a branch on the command line; a line takes \"= OLDBYTES\"; see --help\n"},
    PatchCase{{"--format", "bps", "@ROM@", "0", "100"}, "", 2, "", kError + "unknown patch format \"bps\"; valid: ips ips32 pchtxt; see --help\n"},
    PatchCase{{"-o", "x", "-o", "y", "@ROM@", "0", "100"}, "", 2, "", kError + "-o is given twice; see --help\n"},
    PatchCase{{"-o", "x", "--output=y", "@ROM@", "0", "100"}, "", 2, "", kError + "--output is given twice; see --help\n"},
    PatchCase{{"--format", "ips", "--format", "ips32", "@ROM@", "0", "100"}, "", 2, "", kError + "--format is given twice; see --help\n"},
    PatchCase{{"--dry-run", "--expect", "00000000", "--expect", "00000000", "@ROM@", "0", "100"}, "", 2, "", kError + "--expect is given twice; see --help\n"},
    PatchCase{{"--dry-run", "--base", "0", "--base=8000000", "@ROM@", "0", "100"}, "", 2, "", kError + "--base is given twice; see --help\n"},
    PatchCase{{"--format", "pchtxt", "--build-id", "AB", "--build-id", "CD", "@ROM@", "0", "100"}, "", 2, "", kError + "--build-id is given twice; see --help\n"},
    PatchCase{{"--in-place", "--backup=.a", "--backup=.b", "@ROM@", "0", "100"}, "", 2, "", kError + "--backup is given twice; see --help\n"},
    PatchCase{{"--in-place", "--backup=/x", "@ROM@", "0", "100"}, "", 2, "", kError + "--backup: a backup suffix cannot hold \"/\": the backup is always kept beside the file; see --help\n"},
    PatchCase{{"-o", "", "@ROM@", "0", "100"}, "", 2, "", kError + "-o is empty: give the FILE to write; see --help\n"},
    PatchCase{{"--dry-run", "--base", "", "@ROM@", "0", "100"}, "", 2, "", kError + "--base is empty: give it in hex digits, e.g. 8000000; see --help\n"},
    PatchCase{{"--dry-run", "@ROM@", "", "100"}, "", 2, "", kError + "origin is empty: give it in hex digits, e.g. 1000 or 0x1000; see --help\n" + kNothing},
    PatchCase{{"-o", "-", "@ROM@", "0", "100"}, "", 2, "", kError + "-o - is not taken: a patch file goes to standard output when -o is not given; see --help\n"},
    PatchCase{{"--strict", "--dry-run", "@ROM@", "0", "100"}, "", 2, "", kError + "--strict is not an option of patch; see --help\n"},
    PatchCase{{"--lenient", "--dry-run", "@ROM@", "0", "100"}, "", 2, "", kError + "--lenient is not an option of patch; see --help\n"},
    PatchCase{{"--dry-run", "@ROM@", "0", "100", "BX"}, "", 2, "", kError + "unknown mnemonic \"BX\" for arm; valid: B BEQ BNE BCS BCC BMI BPL BVS BVC BHI BLS BGE BLT BGT BLE BL BLEQ BLNE BLCS BLCC BLMI BLPL BLVS BLVC BLHI BLLS BLGE BLLT BLGT BLLE BLX; see --help\n" + kNothing},
    PatchCase{{"--dry-run", "@ROM@", "0", "10000G"}, "", 2, "", kError + "destination \"10000G\" has \"G\" at column 6, which is not a hex digit; see --help\n" + kNothing},
    // No old bytes at all.
    PatchCase{{"--dry-run", "--expect", "", "@ROM@", "0", "100"}, "", 2, "", kError + "old bytes \"\" are not an opcode; see --help\n" + kNothing},
    PatchCase{{"--dry-run", "@ROM@"}, "0 100 =\n", 1, "", kError + "line 1: old bytes \"\" are not an opcode\n" + kNothing}
));

// Veneers in caves of the ROM's zeros: placed, shared, and every cave and
// veneer refusal a line error with nothing written.
INSTANTIATE_TEST_SUITE_P(Caves, PatchRuleTest, ::testing::Values(
    PatchCase{{"--dry-run", "--cave", "800+40", "@ROM@"}, "0 4000000\n4 4000000 bl\n", 0,
              "0 file 0: 00000000 -> FE0100EA (B 800); veneer at 800 to 4000000 file 800: 04F01FE500000004 (arm_ldr_pc, 8 bytes, changes nothing)\n"
              "4 file 4: 00000000 -> FD0100EB (BL 800); veneer at 800 to 4000000 (shared with line 1)\n", ""},
    // Two destinations, one cave each.
    PatchCase{{"--dry-run", "--cave", "800+8", "--cave", "A00-A10", "@ROM@"}, "0 4000000\n4 5000000\n", 0,
              "0 file 0: 00000000 -> FE0100EA (B 800); veneer at 800 to 4000000 file 800: 04F01FE500000004 (arm_ldr_pc, 8 bytes, changes nothing)\n"
              "4 file 4: 00000000 -> 7D0200EA (B A00); veneer at A00 to 5000000 file A00: 04F01FE500000005 (arm_ldr_pc, 8 bytes, changes nothing)\n", ""},
    // v4T Thumb: BX PC into ARM, 4-aligned behind a pad at 2 mod 4; a BL may
    // have IP changed, a B only when it is named free; BLX, which v4T lacks,
    // is a BL to a veneer that switches.
    PatchCase{{"--dry-run", "--isa", "thumb", "--arch", "armv4t", "--cave", "800+40", "@ROM@", "300", "4000000", "bl"}, "", 0,
              "300 file 300: 00F095FC (BL C2E) -> 00F07EFA (BL 800); veneer at 800 to 4000000 file 800: 7847C04600C09FE51CFF2FE101000004 (thumb_v4t_bx_pc_ldr_ip, 16 bytes, changes r12)\n", ""},
    PatchCase{{"--dry-run", "--isa", "thumb", "--arch", "armv4t", "--cave", "802+40", "@ROM@", "300", "4000000", "blx"}, "", 0,
              "300 file 300: 00F095FC (BL C2E) -> 00F07FFA (BL 802); veneer at 802 to 4000000 file 802: C0467847C04604F01FE500000004 (thumb_v4t_bx_pc_ldr_pc, 14 bytes, changes nothing)\n", ""},
    PatchCase{{"--dry-run", "--isa", "thumb", "--arch", "armv4t", "--cave", "800+40", "@ROM@", "300", "4000000", "b"}, "", 1, "",
              kError + "the Thumb veneer to Thumb code changes r12, which a B may still need (only a call, BL or BLX, leaves it free); give --veneer-register r12 if it is free there\n" + kNothing},
    // The distance named is the nearest cave's, not the destination's.
    PatchCase{{"-o", "@OUT@", "--isa", "thumb", "--arch", "armv4t", "--veneer-register", "r12", "--cave", "E00+40", "--cave", "F00+40", "@ROM@", "300", "4000000", "b"}, "", 1, "",
              kError + "no --cave with room for the veneer lies in reach of the B at 300: B on armv4t reaches -2048..+2046 bytes from PC; the nearest room, at E00, is +2812 (+0xAFC)\n" + kNothing},
    PatchCase{{"--dry-run", "--isa", "a64", "--cave", "800+40", "@ROM@", "0", "40000000", "b"}, "", 1, "",
              kError + "the AArch64 veneer to AArch64 code changes x16, which a B may still need (only a call, BL or BLX, leaves it free); give --veneer-register x16 if it is free there\n" + kNothing},
    // A conditional branch keeps its form and condition on the way to its veneer.
    // A B from the cave reaches: an island, no register needed.
    PatchCase{{"--dry-run", "--isa", "a64", "--cave", "800+40", "@ROM@", "0", "F0000", "tbz", "w3", "#5"}, "", 0,
              "0 file 0: 00000000 -> 03402836 (TBZ W3 #5 800); veneer at 800 to F0000 file 800: 00BE0314 (a64_b, 4 bytes, changes nothing)\n", ""},
    PatchCase{{"--dry-run", "--isa", "thumb", "--cave", "800+40", "@ROM@", "0", "F00000", "beq"}, "", 0,
              "0 file 0: 0000 0000 -> 00F0FE83 (BEQ.W 800); veneer at 800 to F00000 file 800: FFF2FE93 (thumb_b_w, 4 bytes, changes nothing)\n", ""},
    // Beyond it: the literal forms.
    PatchCase{{"--dry-run", "--isa", "a64", "--cave", "800+40", "--veneer-register", "x17", "@ROM@", "0", "10000000", "tbz", "w3", "#5"}, "", 0,
              "0 file 0: 00000000 -> 03402836 (TBZ W3 #5 800); veneer at 800 to 10000000 file 800: 5100005820021FD60000001000000000 (a64_ldr_br, 16 bytes, changes x17)\n", ""},
    PatchCase{{"--dry-run", "--isa", "thumb", "--cave", "800+40", "@ROM@", "0", "2000000", "beq"}, "", 0,
              "0 file 0: 0000 0000 -> 00F0FE83 (BEQ.W 800); veneer at 800 to 2000000 file 800: DFF800F001000002 (thumb2_ldr_w_pc, 8 bytes, changes nothing)\n", ""},
    // Not free, past the file, given twice, too small, exhausted.
    PatchCase{{"-o", "@OUT@", "--cave", "1F0+20", "@ROM@", "0", "4000000"}, "", 1, "",
              kError + "--cave \"1F0+20\" is not free: the byte at 200 is FE (free space is all 0x00 or all 0xFF)\n" + kNothing},
    PatchCase{{"--dry-run", "--cave", "F00+200", "@ROM@", "0", "4000000"}, "", 1, "",
              kError + "--cave \"F00+200\" is not all in the file: 1000 lies in no segment's bytes\n" + kNothing},
    PatchCase{{"--dry-run", "--cave", "800+40", "--cave", "820-900", "@ROM@", "0", "4000000"}, "", 1, "",
              kError + "--cave \"820-900\" shares 820 with an earlier --cave: give each byte once\n" + kNothing},
    PatchCase{{"--dry-run", "--cave", "800+4", "@ROM@", "0", "4000000"}, "", 1, "",
              kError + "the B at 0 needs a veneer of 8 bytes (ARM code to ARM code) in reach of it, and no --cave has that room left\n" + kNothing},
    PatchCase{{"-o", "@OUT@", "--cave", "800+8", "@ROM@"}, "0 4000000\n4 5000000\n", 1, "",
              kError + "line 2: the B at 4 needs a veneer of 8 bytes (ARM code to ARM code) in reach of it, and no --cave has that room left\n" + kNothing},
    // A branch written into the cave a veneer took.
    PatchCase{{"--dry-run", "--cave", "800+40", "@ROM@"}, "0 4000000\n800 0\n", 1, "",
              kError + "line 1 at 800 and line 2 at 800 both write 800..803 (file offsets 800..803)\n" + kNothing},
    // --cave auto: the zeros that end the ROM, 16 bytes in.
    PatchCase{{"--dry-run", "--cave", "auto", "@ROM@", "0", "4000000"}, "", 0,
              "--cave auto: 320-1000 (the run of 0x00 or 0xFF that ends the file)\n"
              "0 file 0: 00000000 -> C60000EA (B 320); veneer at 320 to 4000000 file 320: 04F01FE500000004 (arm_ldr_pc, 8 bytes, changes nothing)\n", ""},
    // Ranges and registers that do not read.
    PatchCase{{"--dry-run", "--cave", "x", "@ROM@", "0", "1"}, "", 2, "",
              kError + "--cave \"x\" is not START-END, START+SIZE or auto; see --help\n"},
    PatchCase{{"--dry-run", "--cave", "900-800", "@ROM@", "0", "1"}, "", 2, "",
              kError + "--cave \"900-800\" is empty: its end is not past its start; see --help\n"},
    PatchCase{{"--dry-run", "--cave", "800+10", "--veneer-register", "x16", "@ROM@", "0", "4000000"}, "", 2, "",
              kError + "--veneer-register \"x16\" is not a register of arm's veneers; valid: r12; see --help\n"}
));

// Addresses of a raw image: --base places its first byte.
INSTANTIATE_TEST_SUITE_P(RawRules, PatchRuleTest, ::testing::Values(
    PatchCase{{"--dry-run", "--base", "8000000", "@ROM@", "8000200", "8000400"}, "", 0,
              "8000200 file 200: FE0300EA (B 8001200) -> 7E0000EA (B 8000400)\n", ""},
    PatchCase{{"--dry-run", "--isa", "thumb", "--base", "0x8000000", "@ROM@", "8000300", "8000400", "bl", "--expect", "00 F0 95 FC"}, "", 0,
              "8000300 file 300: 00F095FC (BL 8000C2E) -> 00F07EF8 (BL 8000400)\n", ""},
    PatchCase{{"--dry-run", "--isa", "thumb", "--base", "8000000", "@ROM@", "8000300", "8000400", "bl", "--expect", "00F07EF8"}, "", 1, "",
              kError + "the bytes at 8000300 are 00F095FC, not 00F07EF8 as expected\n" + kNothing},
    PatchCase{{"--dry-run", "--isa", "thumb", "@ROM@", "300", "400", "bl", "--expect", "00F0"}, "", 1, "",
              kError + "old bytes \"00F0\" are 2 bytes; the BL at 300 writes 4\n" + kNothing},
    PatchCase{{"--dry-run", "--isa", "thumb", "@ROM@", "304", "306", "b", "--expect", "0xF000F895"}, "", 1, "",
              kError + "old bytes \"0xF000F895\" are 4 bytes; the B at 304 writes 2\n" + kNothing},
    PatchCase{{"--dry-run", "--base", "8000000", "@ROM@", "7FFFFFC", "8000000"}, "", 1, "",
              kError + "7FFFFFC is before the file's base 8000000\n" + kNothing},
    PatchCase{{"--dry-run", "--base", "FFFFF800", "@ROM@", "FFFFF800", "0"}, "", 2, "",
              kError + "--base FFFFF800: the file's 4096 bytes would run past the end of arm's addresses (FFFFFFFF); see --help\n"},
    PatchCase{{"--dry-run", "--isa", "thumb", "--base", "100000000", "@ROM@", "0", "0"}, "", 2, "",
              kError + "--base 100000000: the file's 4096 bytes would run past the end of thumb's addresses (FFFFFFFF); see --help\n"},
    PatchCase{{"--dry-run", "--base", "FFFFF000", "@ROM@", "FFFFFFF0", "FFFFF000"}, "", 0,
              "FFFFFFF0 file FF0: 00000000 -> 02FCFFEA (B FFFFF000)\n", ""},
    PatchCase{{"--dry-run", "--base", "8000000", "@ROM@", "8000FFC", "8000000"}, "", 0,
              "8000FFC file FFC: 00000000 -> FFFBFFEA (B 8000000)\n", ""},
    PatchCase{{"--dry-run", "--base", "8000000", "@ROM@", "8001000", "8000000"}, "", 1, "",
              kError + "8001000 is past the end of the file (8000000-8001000)\n" + kNothing},
    // Exact in arm too: no rounded offset, no reach but the instruction's, no wrap.
    PatchCase{{"--dry-run", "@ROM@", "100", "202"}, "", 1, "", kError + "destination 202 is not a multiple of 4\n" + kNothing},
    PatchCase{{"--dry-run", "@ROM@", "102", "200"}, "", 1, "", kError + "origin 102 is not a multiple of 4\n" + kNothing},
    PatchCase{{"--dry-run", "@ROM@", "100", "4000000"}, "", 1, "", kError + "B reaches -33554432..+33554428 bytes from PC; the destination is +67108600 (+0x3FFFEF8); --cave RANGE gives a veneer room\n" + kNothing},
    PatchCase{{"--dry-run", "@ROM@", "0", "FFFFFFF8"}, "", 1, "", kError + "the branch from 0 to FFFFFFF8 only reaches by wrapping past the end of the address space\n" + kNothing},
    PatchCase{{"--dry-run", "--isa", "thumb", "@ROM@", "100", "201", "bl"}, "", 1, "", kError + "destination 201 is odd: a branch lands on an even address; give 200\n" + kNothing},
    PatchCase{{"--dry-run", "--isa", "thumb", "--arch", "armv4t", "@ROM@", "100", "200", "blx"}, "", 1, "", kError + "BLX is not on armv4t\n" + kNothing},
    PatchCase{{"--dry-run", "--isa", "a64", "@ROM@", "100", "100", "cbz", "x3"}, "", 0, "100 file 100: 00000000 -> 030000B4 (CBZ X3 100)\n", ""}
));

// Lines from standard input: every one checked, each failure named, and
// overlapping lines refused together.
INSTANTIATE_TEST_SUITE_P(Lines, PatchRuleTest, ::testing::Values(
    PatchCase{{"--dry-run", "--base", "8000000", "@ROM@"},
              "\xEF\xBB\xBF# hooks\r\n8000200 8000400 = FE0300EA\r\n\r\n8000100 8000200 bl ; a call\n", 0,
              "8000200 file 200: FE0300EA (B 8001200) -> 7E0000EA (B 8000400)\n"
              "8000100 file 100: 00000000 -> 3E0000EB (BL 8000200)\n", ""},
    PatchCase{{"--dry-run", "--isa", "thumb", "--base", "8000000", "@ROM@"},
              "8000300 8000400 bl =00 F0 95 FC\n8000302 8000400 b\n8000FFE 8000000 bl\n9000000 8000000\n8000100 8000200 bl = 1234\n", 1, "",
              kError + "line 3: 8000FFE+4 runs past the end of the file at 8001000\n" +
              kError + "line 4: 9000000 is past the end of the file (8000000-8001000)\n" +
              kError + "line 5: old bytes \"1234\" are 2 bytes; the BL at 8000100 writes 4\n" +
              kError + "line 1 at 8000300 and line 2 at 8000302 both write 8000302..8000303 (file offsets 302..303)\n" + kNothing},
    PatchCase{{"--dry-run", "@ROM@"}, "100 200\n--in-place\n100 200 x\n", 1, "",
              kError + "line 2: \"--in-place\" is an option: options go on the command line, not in patch lines\n" +
              kError + "line 3: unknown mnemonic \"x\" for arm; valid: B BEQ BNE BCS BCC BMI BPL BVS BVC BHI BLS BGE BLT BGT BLE BL BLEQ BLNE BLCS BLCC BLMI BLPL BLVS BLVC BLHI BLLS BLGE BLLT BLGT BLLE BLX\n" + kNothing},
    PatchCase{{"--dry-run", "@ROM@"}, "100 200\xC2\xA0\n", 1, "",
              kError + "line 1: the line has a no-break space (\\xC2\\xA0) at column 8: only printable ASCII, blanks and tabs are read; type a plain blank\n" + kNothing}
));
// clang-format on

// Past 16 MiB an IPS cannot reach: told with the other rules, for every
// line, by a dry run too.
TEST(PatchLimits, EveryLinePastTheFormatsReachIsNamed) {
    const std::string path = Put("big.bin", Bytes(0x1000010, 0));
    const std::string ips = (WorkDir() / "big.ips").string();
    fs::remove(ips);
    const std::string past =
        "offset 1000000 is past the 16 MiB limit of IPS (offsets up to FFFFFF); IPS32 reaches 4 "
        "GiB\n";
    // clang-format off
    const std::vector<PatchCase> cases = {
        {{"--dry-run", "--format", "ips", path}, "1000000 0\n0 4\n1000004 0\n", 1, "",
         kError + "line 1: " + past +
         kError + "line 3: offset 1000004 is past the 16 MiB limit of IPS (offsets up to FFFFFF); IPS32 reaches 4 GiB\n" + kNothing},
        {{"--format", "ips", "-o", ips, path, "1000000", "0"}, "", 1, "", kError + past + kNothing},
        {{"--dry-run", "--format", "ips", path, "FFFFFC", "0"}, "", 0, "FFFFFC file FFFFFC: 00000000 -> FFFFBFEA (B 0)\n", ""},
        {{"--dry-run", "--format", "ips32", path, "1000000", "0"}, "", 0, "1000000 file 1000000: 00000000 -> FEFFBFEA (B 0)\n", ""},
    };
    // clang-format on
    for (const PatchCase& c : cases) {
        const std::vector<std::string> args = Filled(c.args, path);
        const Outcome run = RunWith(args, c.input);
        EXPECT_EQ(run.status, c.status) << Joined(args) << ": " << Shown(run);
        EXPECT_EQ(run.out, c.out) << Joined(args) << ": " << Shown(run);
        EXPECT_EQ(run.err, c.err) << Joined(args) << ": " << Shown(run);
        EXPECT_FALSE(fs::exists(ips)) << Joined(args);
    }
}

class PatchOutputTest : public ::testing::Test {
   protected:
    void SetUp() override {
        rom_ = Rom();
        path_ = Put("out.gba", rom_);
        copy_ = (WorkDir() / "out-copy.gba").string();
        fs::remove(copy_);
        fs::remove(path_ + ".orig");
    }
    Bytes rom_;
    std::string path_;
    std::string copy_;
};

TEST_F(PatchOutputTest, CopyAndInPlaceHoldTheBranchesAndNothingElseChanges) {
    const std::string lines = "8000200 8000400\n8000100 8000200 bl\n";
    Bytes patched = rom_;
    const Bytes b = {0x7E, 0x00, 0x00, 0xEA};
    const Bytes bl = {0x3E, 0x00, 0x00, 0xEB};
    std::copy(b.begin(), b.end(), patched.begin() + 0x200);
    std::copy(bl.begin(), bl.end(), patched.begin() + 0x100);

    Outcome run = RunWith({"patch", "--base", "8000000", "-o", copy_, path_}, lines);
    ASSERT_EQ(run.status, 0) << Shown(run);
    EXPECT_EQ(Get(copy_), patched);
    EXPECT_EQ(Get(path_), rom_);

    run = RunWith({"patch", "--base", "8000000", "--in-place", "--backup=.orig", path_}, lines);
    ASSERT_EQ(run.status, 0) << Shown(run);
    EXPECT_EQ(run.out,
              "8000200 file 200: FE0300EA (B 8001200) -> 7E0000EA (B 8000400)\n"
              "8000100 file 100: 00000000 -> 3E0000EB (BL 8000200)\n"
              "the original is kept as " +
                  path_ + ".orig\n");
    EXPECT_EQ(Get(path_), patched);
    EXPECT_EQ(Get(path_ + ".orig"), rom_);

    // -o naming the image itself replaces it as --in-place does.
    run = RunWith({"patch", "--base", "8000000", "-o", path_, path_, "8000200", "8000200"});
    ASSERT_EQ(run.status, 0) << Shown(run);
    patched[0x200] = 0xFE;
    patched[0x201] = 0xFF;
    patched[0x202] = 0xFF;
    EXPECT_EQ(Get(path_), patched);

#ifndef _WIN32  // Wine makes no symbolic links; the host build covers them
    // Through a symlink it is still the image; a hard link is another name,
    // which gets the copy while the image keeps its bytes.
    const std::string link = (WorkDir() / "out-link.gba").string();
    fs::remove(link);
    fs::create_symlink(fs::path(path_).filename(), link);
    run = RunWith({"patch", "--base", "8000000", "-o", link, path_, "8000200", "8000400"});
    ASSERT_EQ(run.status, 0) << Shown(run);
    std::copy(b.begin(), b.end(), patched.begin() + 0x200);
    EXPECT_EQ(Get(path_), patched);
    EXPECT_TRUE(fs::is_symlink(link));
    fs::remove(link);
    fs::create_hard_link(path_, link);
    run = RunWith({"patch", "--base", "8000000", "-o", link, path_, "8000200", "8000200"});
    ASSERT_EQ(run.status, 0) << Shown(run);
    EXPECT_EQ(Get(path_), patched);
    patched[0x200] = 0xFE;
    patched[0x201] = 0xFF;
    patched[0x202] = 0xFF;
    EXPECT_EQ(Get(link), patched);
#endif
}

TEST_F(PatchOutputTest, IpsAndIps32CarryFileOffsets) {
    for (const bool ips32 : {false, true}) {
        const Outcome run = RunWith({"patch", "--base", "8000000", "--format",
                                     ips32 ? "ips32" : "ips", path_, "8000200", "8000400"});
        ASSERT_EQ(run.status, 0) << Shown(run);
        // The patch file on stdout: the report on stderr.
        EXPECT_EQ(run.err, "8000200 file 200: FE0300EA (B 8001200) -> 7E0000EA (B 8000400)\n");
        const Bytes file = AsBytes(run.out);
        const patch::testing::ReadPatch read =
            ips32 ? patch::testing::ReadIps32(file) : patch::testing::ReadIps(file);
        ASSERT_EQ(read.error, "");
        EXPECT_EQ(read.warnings, "");
        ASSERT_EQ(read.records.size(), 1u);
        EXPECT_EQ(read.records[0].offset, 0x200u);
        EXPECT_EQ(read.records[0].bytes, (Bytes{0x7E, 0x00, 0x00, 0xEA}));
    }
}

// A veneer is one more record of the set: in the patch files as in the
// image written in place.
TEST_F(PatchOutputTest, VeneersGoWhereTheBranchesGo) {
    const Bytes branch = {0xBE, 0x01, 0x00, 0xEA};  // B 8000800
    const Bytes veneer = {0x04, 0xF0, 0x1F, 0xE5, 0x00, 0x00, 0x00, 0x0C};  // LDR PC; C000000
    for (const std::string format : {"ips", "ips32", "pchtxt"}) {
        SCOPED_TRACE(format);
        std::vector<std::string> args = {"patch", "--base", "8000000", "--cave", "8000800+40",
                                         "--format", format, path_, "8000100", "C000000"};
        if (format == "pchtxt") args.insert(args.begin() + 1, {"--build-id", "0123"});
        const Outcome run = RunWith(args);
        ASSERT_EQ(run.status, 0) << Shown(run);
        const Bytes file = AsBytes(run.out);
        const patch::testing::ReadPatch read = format == "ips"     ? patch::testing::ReadIps(file)
                                               : format == "ips32" ? patch::testing::ReadIps32(file)
                                                                   : patch::testing::ReadPchtxt(file);
        ASSERT_EQ(read.error, "");
        EXPECT_EQ(read.warnings, "");
        ASSERT_EQ(read.records.size(), 2u);
        // File offsets, a pchtxt's as its reader adds the shift.
        EXPECT_EQ(read.records[0].offset, 0x100u);
        EXPECT_EQ(read.records[0].bytes, branch);
        EXPECT_EQ(read.records[1].offset, 0x800u);
        EXPECT_EQ(read.records[1].bytes, veneer);
    }
    const Outcome run = RunWith({"patch", "--base", "8000000", "--cave", "8000800+40",
                                 "--in-place", path_, "8000100", "C000000"});
    ASSERT_EQ(run.status, 0) << Shown(run);
    Bytes patched = Rom();
    std::copy(branch.begin(), branch.end(), patched.begin() + 0x100);
    std::copy(veneer.begin(), veneer.end(), patched.begin() + 0x800);
    EXPECT_EQ(Get(path_), patched);
}

// A pchtxt of a file that is no module: each line plus the shift is the
// file offset the IPS32 of the same patch carries.
TEST_F(PatchOutputTest, PchtxtOfAFileCountsFromTheShift) {
    Outcome run = RunWith({"patch", "--base", "8000000", "--format", "pchtxt", "--build-id",
                           "0123456789ABCDEF", path_, "8000200", "8000400"});
    ASSERT_EQ(run.status, 0) << Shown(run);
    EXPECT_EQ(run.err, "8000200 pchtxt 100: FE0300EA (B 8001200) -> 7E0000EA (B 8000400)\n");
    const patch::testing::ReadPatch read = patch::testing::ReadPchtxt(AsBytes(run.out));
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.warnings, "");
    EXPECT_EQ(read.build_id.substr(0, 16), "0123456789ABCDEF");
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].offset, 0x200u);

    run = RunWith({"patch", "--base", "8000000", "--format", "pchtxt", "--build-id", "01", path_,
                   "8000080", "8000400"});
    EXPECT_EQ(run.status, 1) << Shown(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kError +
                           "a pchtxt cannot write file offset 80: its lines count from 0x100 "
                           "(offset_shift), the header of the module it is for\n" +
                           kNothing);

    run = RunWith({"patch", "--format", "pchtxt", path_, "200", "400"});
    EXPECT_EQ(run.status, 1) << Shown(run);
    EXPECT_EQ(run.err, kError + "a pchtxt names its module by build ID: " + QuotedPath(path_) +
                           " has none, so give --build-id HEX\n" + kNothing);
}

TEST(PatchLimitTest, IpsEndMarkAndSixteenMebibytes) {
    // A file past 16 MiB, with a byte of its own where the end mark's record starts.
    Bytes big(0x1000100, 0);
    big[0x454F45] = 0x5A;
    const std::string path = Put("big.bin", big);
    Outcome run =
        RunWith({"patch", "--isa", "thumb", "--format", "ips", path, "454F46", "454F46", "b"});
    ASSERT_EQ(run.status, 0) << Shown(run);
    patch::testing::ReadPatch read = patch::testing::ReadIps(AsBytes(run.out));
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].offset, 0x454F45u);
    EXPECT_EQ(read.records[0].bytes, (Bytes{0x5A, 0xFE, 0xE7}));

    run = RunWith({"patch", "--format", "ips", path, "1000000", "1000000"});
    EXPECT_EQ(run.status, 1) << Shown(run);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("16 MiB"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was written"), std::string::npos) << run.err;

    run = RunWith({"patch", "--format", "ips32", path, "1000000", "1000000"});
    ASSERT_EQ(run.status, 0) << Shown(run);
    read = patch::testing::ReadIps32(AsBytes(run.out));
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].offset, 0x1000000u);
}

// Images that are not there, or not what their magic promises.
struct BadImageCase {
    const char* name;
    std::string content;  // "/": a directory; "": an empty file
    std::vector<std::string> args;
    std::string error;  // a part of the message
    int status = 1;     // 2 where the command line is at fault
};

class PatchBadImageTest : public ::testing::TestWithParam<BadImageCase> {};

TEST_P(PatchBadImageTest, IsAnErrorAndWritesNothing) {
    const BadImageCase& c = GetParam();
    const fs::path path = WorkDir() / c.name;
    fs::remove_all(path);
    if (c.content == "/")
        fs::create_directory(path);
    else if (!std::string_view(c.name).starts_with("missing"))
        Put(c.name, AsBytes(c.content));
    const std::string out = (WorkDir() / (std::string(c.name) + ".out")).string();
    fs::remove(out);
    std::vector<std::string> args = {"patch", "-o", out, path.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome run = RunWith(args);
    EXPECT_EQ(run.status, c.status) << Shown(run);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.error), std::string::npos) << Shown(run);
    // The cause, then that nothing was written.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << Shown(run);
    EXPECT_TRUE(run.err.ends_with("brantix-cli: error: nothing was written\n")) << Shown(run);
    EXPECT_FALSE(fs::exists(out));
}

const std::string kElfStart = std::string(
    "\x7F"
    "ELF\x01\x01\x01",
    7);

// clang-format off
INSTANTIATE_TEST_SUITE_P(Images, PatchBadImageTest, ::testing::Values(
    BadImageCase{"missing", "", {"0", "100"}, "no such file"},
    // A name's unprintable bytes are shown escaped, keeping the message one line.
    BadImageCase{"missing\x01\nname", "", {"0", "100"}, "missing\\x01\\nname\""},
    BadImageCase{"folder", "/", {"0", "100"}, "directory"},
    BadImageCase{"empty", "", {"0", "100"}, "the file is empty"},
    BadImageCase{"short.elf", kElfStart + std::string(9, '\0'), {"0", "100"}, "ELF"},
    BadImageCase{"short.nso", "NSO0\0\0\0\0", {"0", "100"}, "NSO"},
    BadImageCase{"based.elf", kElfStart + std::string(64, '\0'), {"--base", "100", "0", "100"}, "--base", 2}
));
// clang-format on

// An NSO: text (LZ4) at module 0, rodata at 0x1000, data at 0x2000.
// A large set's report names each line's own old bytes, read after every
// line has passed: lines in a scrambled order over words that all differ,
// some of them branches, with a veneer's line among them, in each way a
// record's offset counts.
struct OldBytesCase {
    std::string name;
    std::vector<std::string> args;  // after "patch"; @ROM@ the image
    bool nso;                       // an NSO module of the words, else the words raw
    std::string offsetName;         // as the report names the offsets
    std::uint64_t shown;            // added to a word's place for the offset shown
};

class PatchOldBytesTest : public ::testing::TestWithParam<OldBytesCase> {};

TEST_P(PatchOldBytesTest, EachLineShowsItsOwnOldBytesInAnyOrder) {
    const OldBytesCase& c = GetParam();
    constexpr std::uint32_t kWords = 0x1000;
    constexpr std::uint32_t kCave = kWords - 0x40;  // the last 0x40 words, zeros
    // Word i a B 3 words on when i % 5 == 0 (A32 for a raw image, A64 in
    // the NSO), else a distinct word of neither's branches (F0-F7...).
    std::vector<std::uint32_t> words(kWords, 0);
    for (std::uint32_t i = 0; i < kCave; ++i)
        words[i] = i % 5 == 0 ? (c.nso ? 0x14000003u : 0xEA000001u)
                              : 0xF0000000u | ((i * 0x9E3779u) & 0x07FFFFFFu);
    Bytes image;
    for (const std::uint32_t word : words)
        for (int k = 0; k < 4; ++k) image.push_back(static_cast<std::uint8_t>(word >> (8 * k)));
    if (c.nso) {
        image::fixtures::NsoFile nso;
        nso.segments[0] = {image, 0x0, {}};
        nso.segments[1] = {Bytes(0x100, 2), 0x4000, {}};
        nso.segments[2] = {Bytes(0x100, 3), 0x5000, {}};
        for (unsigned i = 0; i < 20; ++i) nso.module_id[i] = static_cast<std::uint8_t>(i);
        image = image::fixtures::WriteNso(nso);
    }
    const std::string path = Put("old-bytes-" + c.name, image);
    const std::uint64_t base = c.nso ? 0x7100000000 : 0;
    const auto address = [&](std::uint64_t word) { return UpperHex(base + 4 * word); };

    // Words 0x40 on (a pchtxt counts from 0x100), each a B 0x40 words on,
    // in a fixed scrambled order; in a raw image line 7 goes beyond a B's
    // reach, through a veneer in the cave.
    std::vector<std::uint32_t> order;
    for (std::uint32_t i = 0x40; i < kCave - 0x40; ++i) order.push_back(i);
    for (std::size_t i = order.size() - 1; i > 0; --i)
        std::swap(order[i], order[(i * 2654435761u) % (i + 1)]);
    std::string lines;
    for (std::size_t n = 0; n < order.size(); ++n) {
        const bool far = n == 6 && !c.nso;
        lines += address(order[n]) + " " + (far ? "4000000" : address(order[n] + 0x40)) + "\n";
    }
    std::vector<std::string> args = {"patch"};
    for (const std::string& arg : c.args) args.push_back(arg == "@ROM@" ? path : arg);
    const Outcome run = RunWith(args, lines);
    ASSERT_EQ(run.status, 0) << Shown(run).substr(0, 2000);
    // A patch file goes to standard output, its report to standard error.
    const std::string& report = c.args[0] == "--dry-run" ? run.out : run.err;

    std::istringstream in(report);
    std::string line;
    std::size_t n = 0;
    for (; std::getline(in, line); ++n) {
        ASSERT_LT(n, order.size()) << line;
        const std::uint32_t i = order[n];
        std::string expected = address(i) + " " + c.offsetName + " " +
                               UpperHex(4 * i + c.shown) + ": ";
        for (int k = 0; k < 4; ++k) {
            const auto byte = static_cast<std::uint8_t>(words[i] >> (8 * k));
            expected += "0123456789ABCDEF"[byte >> 4];
            expected += "0123456789ABCDEF"[byte & 15];
        }
        if (i % 5 == 0) expected += " (B " + address(i + 3) + ")";
        expected += " -> ";
        EXPECT_EQ(line.substr(0, expected.size()), expected) << "line " << n + 1;
        if (n == 6 && !c.nso) {
            EXPECT_NE(line.find("; veneer at "), std::string::npos) << line;
        }
    }
    EXPECT_EQ(n, order.size());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Kinds, PatchOldBytesTest, ::testing::Values(
    OldBytesCase{"file", {"--dry-run", "--isa", "arm", "--cave", "3F00-3FFF", "@ROM@"}, false, "file", 0},
    OldBytesCase{"pchtxt", {"--format", "pchtxt", "--build-id", "AB", "--isa", "arm", "--cave", "3F00-3FFF", "@ROM@"}, false, "pchtxt", static_cast<std::uint64_t>(-0x100)},
    OldBytesCase{"ips32", {"--format", "ips32", "--isa", "arm", "--cave", "3F00-3FFF", "@ROM@"}, false, "file", 0},
    OldBytesCase{"nso_ips32", {"--format", "ips32", "--base", "7100000000", "@ROM@"}, true, "ips32", 0x100},
    OldBytesCase{"nso_pchtxt", {"--format", "pchtxt", "--base", "7100000000", "@ROM@"}, true, "module", 0}),
    [](const ::testing::TestParamInfo<OldBytesCase>& row) { return row.param.name; });
// clang-format on

// Where two long texts first differ, by line: "" when they are the same
// (a failing comparison of a million lines would print them all).
std::string FirstDifference(const std::string& a, const std::string& b) {
    std::istringstream left(a);
    std::istringstream right(b);
    std::string l;
    std::string r;
    for (std::size_t n = 1;; ++n) {
        const bool moreLeft = static_cast<bool>(std::getline(left, l));
        const bool moreRight = static_cast<bool>(std::getline(right, r));
        if (!moreLeft && !moreRight) return a == b ? "" : "the same lines, not the same ends";
        if (!moreLeft || !moreRight || l != r)
            return "line " + std::to_string(n) + ": \"" + (moreLeft ? l : "(end)") + "\" against \"" +
                   (moreRight ? r : "(end)") + "\"";
    }
}

// A large set is checked many lines at a time; what it shows and writes
// must be what the lines give one by one. With a cave given, lines are
// checked one by one (a veneer placed by one line is seen by the next): the
// same set through both must give the same words and the same file.
TEST(PatchLineOrderTest, LinesCheckedTogetherAreTakenInTheirOrder) {
    constexpr std::uint32_t kWords = 0x10000;
    // Word i is F000xxxx, its own number: no branch, and each one's old
    // bytes differ; the last 0x100 are zeros, a cave.
    const auto word = [](std::uint32_t i) {
        if (i >= kWords - 0x100) return Bytes(4, 0);
        return Bytes{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x00, 0xF0};
    };
    Bytes image;
    for (std::uint32_t i = 0; i < kWords; ++i) {
        const Bytes w = word(i);
        image.insert(image.end(), w.begin(), w.end());
    }
    const std::string path = Put("line-order.bin", image);
    std::vector<std::uint32_t> order;
    for (std::uint32_t i = 0; i < kWords - 0x100; ++i) order.push_back(i);
    for (std::size_t i = order.size() - 1; i > 0; --i)
        std::swap(order[i], order[(i * 2654435761u) % (i + 1)]);
    // Every so often a line that fails, each in its own way, between the
    // comments and blank lines that still count as lines.
    std::string good;
    std::string bad;
    for (std::size_t n = 0; n < order.size(); ++n) {
        const std::string line =
            UpperHex(4 * order[n]) + " " + UpperHex(4 * order[n] + 0x40) + " bl\n";
        good += line;
        switch (n % 4099) {
            case 17:
                bad += UpperHex(4 * order[n] + 2) + " 100\n";
                break;  // not a multiple of 4
            case 555:
                bad += "10 20 bfoo\n";
                break;  // no such mnemonic
            case 1200:
                bad += "--isa thumb\n";
                break;  // an option as a line
            case 2000:
                bad += UpperHex(4 * kWords) + " 0\n";
                break;  // past the end
            case 3000:
                bad += "# a comment\n\n" + line;
                break;
            default:
                bad += line;
        }
    }
    const std::string out = (WorkDir() / "line-order-out.bin").string();
    const std::string outCave = out + ".cave";
    fs::remove(out);
    fs::remove(outCave);
    struct Run {
        Outcome together;
        Outcome alone;
    };
    const auto both = [&](const std::string& lines) {
        Run run;
        run.together = RunWith({"patch", "--isa", "arm", "-o", out, path}, lines);
        // The cave is never used: every branch reaches.
        run.alone =
            RunWith({"patch", "--isa", "arm", "--cave", "3FC00-3FFFF", "-o", outCave, path}, lines);
        return run;
    };

    const Run failing = both(bad);
    EXPECT_EQ(failing.together.status, 1);
    EXPECT_EQ(FirstDifference(failing.together.out, failing.alone.out), "");
    EXPECT_EQ(FirstDifference(failing.together.err, failing.alone.err), "");
    EXPECT_NE(failing.together.err.find("line 18: "), std::string::npos)
        << failing.together.err.substr(0, 2000);
    EXPECT_GE(std::count(failing.together.err.begin(), failing.together.err.end(), '\n'), 60);
    EXPECT_FALSE(fs::exists(out));

    const Run passing = both(good);
    ASSERT_EQ(passing.together.status, 0) << Shown(passing.together).substr(0, 2000);
    EXPECT_EQ(passing.together.err.substr(0, 2000), "");
    EXPECT_EQ(FirstDifference(passing.together.out, passing.alone.out), "");
    std::istringstream report(passing.together.out);
    std::string line;
    std::size_t n = 0;
    for (; std::getline(report, line); ++n) {
        ASSERT_LT(n, order.size());
        const std::string origin = UpperHex(4 * order[n]);
        const Bytes old = word(order[n]);
        char oldText[9];
        std::snprintf(oldText, sizeof oldText, "%02X%02X%02X%02X", old[0], old[1], old[2], old[3]);
        ASSERT_EQ(line, origin + " file " + origin + ": " + oldText + " -> 0E0000EB (BL " +
                            UpperHex(4 * order[n] + 0x40) + ")")
            << "line " << n + 1;
    }
    EXPECT_EQ(n, order.size());
    const Bytes written = Get(out);
    EXPECT_TRUE(written == Get(outCave));
    ASSERT_EQ(written.size(), 4u * kWords);
    for (std::uint32_t i = 0; i < kWords; ++i) {
        const Bytes now(written.begin() + 4 * i, written.begin() + 4 * i + 4);
        ASSERT_EQ(now, i < kWords - 0x100 ? (Bytes{0x0E, 0x00, 0x00, 0xEB}) : word(i))
            << "word " << i;
    }
}

class PatchNsoTest : public ::testing::Test {
   protected:
    void SetUp() override {
        image::fixtures::NsoFile nso;
        nso.segments[0] = {Bytes(0x1000, 0x1F), 0x0, {}};
        // A NOP (D503201F) at module 0x10, as the patch finds it.
        const Bytes nop = {0x1F, 0x20, 0x03, 0xD5};
        std::copy(nop.begin(), nop.end(), nso.segments[0].memory.begin() + 0x10);
        nso.segments[0].stored = image::fixtures::LiteralBlock(nso.segments[0].memory);
        nso.segments[1] = {Bytes(0x800, 2), 0x1000, {}};
        nso.segments[2] = {Bytes(0x400, 3), 0x2000, {}};
        nso.bss_size = 0x300;
        for (unsigned i = 0; i < 20; ++i) nso.module_id[i] = static_cast<std::uint8_t>(0xA0 + i);
        path_ = Put("main.nso", image::fixtures::WriteNso(nso));
    }
    std::string path_;
};

TEST_F(PatchNsoTest, Ips32CountsTheHeaderAndPchtxtShiftsIt) {
    const std::vector<std::string> branch = {"7100000010", "7100000028", "--base", "7100000000"};
    std::vector<std::string> args = {"patch", "--format", "ips32", path_};
    args.insert(args.end(), branch.begin(), branch.end());
    Outcome run = RunWith(args);
    ASSERT_EQ(run.status, 0) << Shown(run);
    EXPECT_EQ(run.err, "7100000010 ips32 110: 1F2003D5 -> 06000014 (B 7100000028)\n");
    patch::testing::ReadPatch read = patch::testing::ReadIps32(AsBytes(run.out));
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].offset, 0x110u);
    EXPECT_EQ(read.records[0].bytes, (Bytes{0x06, 0x00, 0x00, 0x14}));

    args[2] = "pchtxt";
    run = RunWith(args);
    ASSERT_EQ(run.status, 0) << Shown(run);
    EXPECT_EQ(run.err, "7100000010 module 10: 1F2003D5 -> 06000014 (B 7100000028)\n");
    EXPECT_EQ(run.out,
              "@nsobid-A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3000000000000000000000000\n"
              "@flag offset_shift 0x100\n@enabled\n00000010 06000014\n@stop\n");
    read = patch::testing::ReadPchtxt(AsBytes(run.out));
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.warnings, "");
    EXPECT_EQ(read.offset_shift, 0x100u);
    ASSERT_EQ(read.records.size(), 1u);
    // The loader's offset: the module offset plus the shift, as in the IPS32.
    EXPECT_EQ(read.records[0].offset, 0x110u);
}

struct NsoRefusal {
    std::vector<std::string> args;  // after "patch ... main.nso"
    std::string error;
};

class PatchNsoRefusalTest : public PatchNsoTest,
                            public ::testing::WithParamInterface<NsoRefusal> {};

TEST_P(PatchNsoRefusalTest, NamesTheRule) {
    std::vector<std::string> args = {"patch", path_};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const Outcome run = RunWith(args);
    EXPECT_EQ(run.status, 1) << Shown(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kError + GetParam().error + "\n") << Shown(run);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Rules, PatchNsoRefusalTest, ::testing::Values(
    NsoRefusal{{"--in-place", "10", "28"}, QuotedPath((WorkDir() / "main.nso").string()) + " is a Switch module (NSO): it is patched through a patch file, --format ips32 or pchtxt, not written itself\nbrantix-cli: error: nothing was written"},
    NsoRefusal{{"--format", "ips", "10", "28"}, QuotedPath((WorkDir() / "main.nso").string()) + " is a Switch module (NSO): it is patched through a patch file, --format ips32 or pchtxt, not written itself\nbrantix-cli: error: nothing was written"},
    NsoRefusal{{"--format", "ips32", "1010", "28"}, "origin 1010 is in the rodata segment; a Switch module is patched in text\nbrantix-cli: error: nothing was written"},
    NsoRefusal{{"--format", "ips32", "10", "4000"}, "destination 4000 lies outside the module (0-2700)\nbrantix-cli: error: nothing was written"},
    NsoRefusal{{"--format", "pchtxt", "--build-id", "00", "10", "28"}, "--build-id: " + QuotedPath((WorkDir() / "main.nso").string()) + " names its own build ID, A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3000000000000000000000000\nbrantix-cli: error: nothing was written"},
    NsoRefusal{{"--isa", "thumb", "--format", "ips32", "10", "28"}, QuotedPath((WorkDir() / "main.nso").string()) + " holds a64 code, not --isa thumb\nbrantix-cli: error: nothing was written"}
));
// clang-format on

}  // namespace
}  // namespace brantix::cli
