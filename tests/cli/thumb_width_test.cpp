// A 16-bit Thumb branch written over a 32-bit instruction: patch takes the
// old instruction's width where the form lets it, else fills the rest with
// a NOP, so no half instruction is left to run. Checked on a GBA-like raw
// image read back by objdump, and on a program GNU as builds, patched and
// run under qemu-user on both paths of the branch.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "elf_fixture.h"

namespace brantix::cli {
namespace {

namespace fs = std::filesystem;
using image::fixtures::ElfFixture;
using image::fixtures::ElfTool;
using image::fixtures::RunCommand;
using image::fixtures::RunUnderQemu;

// At 8000000: BL 8000020 (the pair every core reads), BEQ.W 8000020,
// MOVS R0,#1, MOVS R0,#2, then zeros.
std::string RawImage() {
    const std::string path = WorkDir("thumb_width", "raw") + "/game.gba";
    std::vector<char> bytes = {'\x00', '\xF0', '\x0E', '\xF8', '\x00', '\xF0',
                               '\x0C', '\x80', '\x01', '\x20', '\x02', '\x20'};
    bytes.resize(64, '\0');
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    return path;
}

// objdump's reading of the instructions in [from, from + 4): mnemonic and
// first operand each, "nop" alone.
std::vector<std::string> Disassembled(const std::string& command) {
    const auto run = RunCommand(command);
    std::vector<std::string> found;
    std::istringstream lines(run.text);
    for (std::string line; std::getline(lines, line);) {
        // "8000000:\tf000 f80e \tbl\t0x8000020"
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        if (fields.size() < 3 || fields[0].empty() || fields[0].back() != ':') continue;
        std::string text = fields[2];
        if (fields.size() > 3 && text != "nop")
            text.append(" ").append(fields[3], 0, fields[3].find(' '));
        found.push_back(text);
    }
    return found;
}

struct RawCase {
    std::string arch;
    std::string line;                 // ORIGIN DESTINATION MNEMONIC [OPERANDS]
    std::string report;               // the report line
    std::vector<std::string> objdump; // the origin's instructions after the patch
};

TEST(ThumbWidth, BranchOverA32BitInstructionLeavesNoHalf) {
    const std::string image = RawImage();
    const std::string out = WorkDir("thumb_width", "raw") + "/out.gba";
    const RawCase cases[] = {
        {"armv7", "8000004 8000010 beq",
         "8000004 file 4: 00F00C80 (BEQ.W 8000020) -> 00F00480 (BEQ.W 8000010)",
         {"beq.w 0x8000010"}},
        {"armv7", "8000000 8000010 b", "8000000 file 0: 00F00EF8 (BL 8000020) -> 00F006B8 (B.W 8000010)",
         {"b.w 0x8000010"}},
        {"armv7", "8000000 8000010 beq.n",
         "8000000 file 0: 00F00EF8 (BL 8000020) -> 06D0C046 (BEQ.N 8000010, then NOP)",
         {"beq.n 0x8000010", "nop"}},
        {"armv7", "8000000 8000010 cbz r0",
         "8000000 file 0: 00F00EF8 (BL 8000020) -> 30B1C046 (CBZ R0 8000010, then NOP)",
         {"cbz r0,", "nop"}},
        {"armv4t", "8000000 8000010 beq",
         "8000000 file 0: 00F00EF8 (BL 8000020) -> 06D0C046 (BEQ.N 8000010, then NOP)",
         {"beq.n 0x8000010", "nop"}},
        {"armv4t", "8000000 8000010 b",
         "8000000 file 0: 00F00EF8 (BL 8000020) -> 06E0C046 (B.N 8000010, then NOP)",
         {"b.n 0x8000010", "nop"}},
        // A 16-bit old instruction keeps the 16-bit branch, and what follows it.
        {"armv7", "8000008 8000010 beq", "8000008 file 8: 0120 -> 02D0 (BEQ.N 8000010)",
         {"beq.n 0x8000010", "movs r0,"}},
    };
    for (const RawCase& c : cases) {
        fs::remove(out);
        std::vector<std::string> args = {"patch", "--base", "8000000", "--isa", "thumb", "--arch",
                                         c.arch,  "-o",     out,       image};
        std::istringstream words(c.line);
        for (std::string word; words >> word;) args.push_back(word);
        const Outcome run = RunWith(args);
        ASSERT_EQ(run.status, 0) << c.arch << " " << c.line << "\n" << Shown(run);
        EXPECT_EQ(run.out, c.report + "\n") << c.arch << " " << c.line;
        const std::uint64_t origin = std::stoull(c.line.substr(0, c.line.find(' ')), nullptr, 16);
        EXPECT_EQ(Disassembled("arm-linux-gnueabihf-objdump -D -b binary -marm -Mforce-thumb "
                               "--adjust-vma=0x8000000 --start-address=0x" +
                               Hex(origin) + " --stop-address=0x" + Hex(origin + 4) + " '" + out +
                               "'"),
                  c.objdump)
            << c.arch << " " << c.line;
    }
}

// A 32-bit branch over two 16-bit instructions replaces both: the report
// shows the old bytes as two halfwords, each decoded where it is a branch.
// At 8000000: BEQ.N 8000008, B.N 8000002, MOVS R0,#1, MOVS R0,#2, BEQ.N 800000C.
TEST(ThumbWidth, BranchOverTwoHalfwordsShowsBoth) {
    const std::string path = WorkDir("thumb_width", "pairs") + "/game.gba";
    std::vector<char> bytes = {'\x02', '\xD0', '\xFE', '\xE7', '\x01', '\x20',
                               '\x02', '\x20', '\x00', '\xD0'};
    bytes.resize(64, '\0');
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    const std::pair<std::string, std::string> cases[] = {
        {"8000000", "8000000 file 0: 02D0 FEE7 (BEQ.N 8000008, then B.N 8000002) -> 00F01EF8 (BL 8000040)"},
        {"8000002", "8000002 file 2: FEE7 0120 (B.N 8000002, then not a branch) -> 00F01DF8 (BL 8000040)"},
        {"8000004", "8000004 file 4: 0120 0220 -> 00F01CF8 (BL 8000040)"},
        {"8000006", "8000006 file 6: 0220 00D0 (not a branch, then BEQ.N 800000C) -> 00F01BF8 (BL 8000040)"},
    };
    for (const auto& [origin, report] : cases) {
        const Outcome run = RunWith({"patch", "--base", "8000000", "--isa", "thumb", "--dry-run",
                                     path, origin, "8000040", "bl"});
        EXPECT_EQ(run.status, 0) << origin << "\n" << Shown(run);
        EXPECT_EQ(run.out, report + "\n") << origin << "\n" << Shown(run);
        // objdump reads the old bytes as the report names them.
        const std::uint64_t at = std::stoull(origin, nullptr, 16);
        const std::vector<std::string> old = Disassembled(
            "arm-linux-gnueabihf-objdump -D -b binary -marm -Mforce-thumb "
            "--adjust-vma=0x8000000 --start-address=0x" +
            Hex(at) + " --stop-address=0x" + Hex(at + 4) + " '" + path + "'");
        ASSERT_EQ(old.size(), 2u) << origin;
        for (const std::string& one : old) {
            const bool branch = one.starts_with("b");
            EXPECT_EQ(branch, report.find(Upper(one.substr(0, one.find(' '))) + " 80000") !=
                                  std::string::npos)
                << origin << ": " << one;
        }
    }
}

// The filler is a halfword of code: a BE32 file holds it the other way
// round, as it holds the branch.
TEST(ThumbWidth, FillerKeepsTheCodesByteOrder) {
    const std::string dir = WorkDir("thumb_width", "order");
    for (const ElfTool tool : {ElfTool::ArmLittle, ElfTool::ArmBig32, ElfTool::ArmBig8}) {
        const ElfFixture elf = image::fixtures::MixedArmElf(dir, tool);
        ASSERT_TRUE(elf.error.empty()) << elf.error;
        const std::string out = elf.path + ".patched";
        fs::remove(out);
        // B00F06 holds BL thumb_leaf, B00F0A BLX arm_code.
        const Outcome run =
            RunWith({"patch", "-o", out, elf.path}, "B00F06 B00F10 BEQ.N\nB00F0A B00F12 BNE\n");
        ASSERT_EQ(run.status, 0) << elf.path << "\n" << Shown(run);
        EXPECT_EQ(Disassembled("arm-none-eabi-objdump -d --start-address=0xb00f06 "
                               "--stop-address=0xb00f0e '" +
                               out + "'"),
                  (std::vector<std::string>{"beq.n b00f10", "nop", "bne.w b00f12"}))
            << elf.path << "\n" << run.out;
    }
}

// The old bytes expected are the whole old instruction, as many as are
// written.
TEST(ThumbWidth, ExpectedBytesAreTheWholeOldInstruction) {
    const std::string image = RawImage();
    const std::vector<std::string> base = {"patch", "--base", "8000000", "--isa", "thumb",
                                           "--arch", "armv4t", "--dry-run", image};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> args = base;
        args.insert(args.end(), tail.begin(), tail.end());
        return RunWith(args);
    };
    const Outcome two = with({"--expect", "00F0", "8000000", "8000010", "beq"});
    EXPECT_EQ(two.status, 1) << Shown(two);
    EXPECT_NE(two.err.find("old bytes \"00F0\" are 2 bytes; the BEQ at 8000000 writes 4"),
              std::string::npos)
        << Shown(two);
    const Outcome four = with({"--expect", "00F00EF8", "8000000", "8000010", "beq"});
    EXPECT_EQ(four.status, 0) << Shown(four);
    const Outcome line = RunWith(base, "8000000 8000010 b = 00F00EF8\n8000008 8000010 b = 0120\n");
    EXPECT_EQ(line.status, 0) << Shown(line);
    EXPECT_EQ(line.out,
              "8000000 file 0: 00F00EF8 (BL 8000020) -> 06E0C046 (B.N 8000010, then NOP)\n"
              "8000008 file 8: 0120 -> 02E0 (B.N 8000010)\n");
}

// Thumb code that compares argc with 2 at `site` (a 32-bit instruction to
// `never`, exit 9); the fall-through exits with 11, `taken` with 22. Only
// v4T instructions but the site's, so every core runs it.
std::string SiteProgram(const std::string& site) {
    return ".syntax unified\n"
           ".section .text, \"ax\"\n"
           ".arm\n"
           ".global _start\n"
           "_start:\n  adr r0, thumb_part + 1\n  bx r0\n"
           ".thumb\n.align 2\n"
           "thumb_part:\n  ldr r0, [sp]\n  cmp r0, #2\n"
           "site:\n  " +
           site +
           " never\n"
           "  movs r0, #11\n  movs r7, #1\n  svc 0\n"
           "taken:\n  movs r0, #22\n  movs r7, #1\n  svc 0\n"
           "never:\n  movs r0, #9\n  movs r7, #1\n  svc 0\n";
}

const char* const kScript =
    "ENTRY(_start)\n"
    "SECTIONS {\n"
    "  . = 0x10000;\n"
    "  .text : { *(.text) }\n"
    "}\n";

struct RunCase {
    std::string site;   // the old instruction
    std::string cpu;    // qemu's -cpu
    std::string arch;   // --arch
    std::string branch; // written over it to `taken`
    int fallThrough;    // the status with argc 1
    int taken;          // with argc 2
};

TEST(ThumbWidth, PatchedProgramRunsBothPaths) {
    const std::string dir = WorkDir("thumb_width", "run");
    const RunCase cases[] = {
        {"bl", "ti925t", "armv4t", "beq", 11, 22},
        {"bl", "ti925t", "armv4t", "b", 22, 22},
        {"bl", "cortex-a15", "armv7", "beq", 11, 22},
        {"bl", "cortex-a15", "armv7", "beq.n", 11, 22},
        {"beq.w", "cortex-a15", "armv7", "beq", 11, 22},
        {"beq.w", "cortex-a15", "armv7", "bne.n", 22, 11},
    };
    for (const RunCase& c : cases) {
        const std::string name = c.site == "bl" ? "bl_site" : "beqw_site";
        const ElfFixture elf =
            image::fixtures::BuildElf(ElfTool::ArmLittle, dir, name, SiteProgram(c.site), kScript);
        ASSERT_TRUE(elf.error.empty()) << elf.error;
        const std::string what = c.site + " under " + c.branch + " on " + c.arch;
        const std::string qemu = "qemu-arm -cpu " + c.cpu;
        // Unpatched, the site goes to `never` where it is taken.
        ASSERT_EQ(RunUnderQemu(qemu, elf.path, "x"), 9) << what;
        const std::uint64_t site = elf.symbols.at("site") & ~std::uint64_t{1};
        const std::uint64_t taken = elf.symbols.at("taken") & ~std::uint64_t{1};
        const std::string out = dir + "/" + name + "_" + c.arch + "_" + c.branch + ".elf";
        fs::remove(out);
        const Outcome run = RunWith({"patch", "--arch", c.arch, "-o", out, elf.path,
                                     UpperHex(site), UpperHex(taken), c.branch});
        ASSERT_EQ(run.status, 0) << what << "\n" << Shown(run);
        EXPECT_EQ(RunUnderQemu(qemu, out), c.fallThrough) << what << "\n" << run.out;
        EXPECT_EQ(RunUnderQemu(qemu, out, "x"), c.taken) << what << "\n" << run.out;
    }
}

}  // namespace
}  // namespace brantix::cli
