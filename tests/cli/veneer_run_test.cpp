// Veneers proven by running the patched program: small programs GNU as and
// ld build with a call site and functions far beyond every form's reach,
// patched by brantix-cli through a veneer in a cave and run under
// qemu-user on an ARMv4T, ARMv5TE and ARMv7 core and on AArch64. Each far
// function exits with its own status, so the status says where the branch
// really went, in which state; the unpatched program exits with 11.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "cli_test_support.h"
#include "elf_fixture.h"

namespace brantix::cli {
namespace {

namespace fs = std::filesystem;
using image::fixtures::ElfFixture;
using image::fixtures::ElfTool;
using image::fixtures::RunCommand;
using image::fixtures::RunUnderQemu;

// A call site in ARM or Thumb state (a BL to a near function that returns
// 11, or a B to one that exits with 11), the far functions 64 MiB away (a
// returning one per state: 21 ARM, 22 Thumb; an exiting one: 31, 32), and
// two caves of zeros in code: an ARM one, and a Thumb one at 2 mod 4, then
// zeros that are data ($d). Only
// v4T instructions, so every core runs it.
std::string ArmProgram(bool thumbSite, bool call) {
    const std::string site = call ? "bl near_ret" : "b near_exit";
    std::string s =
        ".syntax unified\n"
        ".section .text, \"ax\"\n"
        ".arm\n"
        ".global _start\n"
        "_start:\n";
    if (thumbSite) {
        s += "  adr r0, thumb_part + 1\n  bx r0\n";
    } else {
        s += "site:\n  " + site +
             "\n"
             "  mov r7, #1\n  svc 0\n"
             "near_ret:\n  mov r0, #11\n  bx lr\n"
             "near_exit:\n  mov r0, #11\n  mov r7, #1\n  svc 0\n";
    }
    s += "cave_arm:\n  .rept 16\n  .inst 0\n  .endr\n";
    s += ".thumb\n.align 2\nthumb_part:\n";
    if (thumbSite) {
        s += "site:\n  " + site +
             "\n"
             "  movs r7, #1\n  svc 0\n"
             "near_ret:\n  movs r0, #11\n  bx lr\n"
             "near_exit:\n  movs r0, #11\n  movs r7, #1\n  svc 0\n";
    } else {
        s += "  movs r0, #9\n  movs r7, #1\n  svc 0\n";
    }
    s += ".align 2\n  movs r0, #9\ncave_thumb:\n  .rept 24\n  .inst.n 0\n  .endr\n";
    s += "data_zeros:\n  .word 0, 0, 0, 0, 0, 0, 0, 0\n";
    s +=
        ".section .far, \"ax\"\n"
        ".arm\n"
        "far_arm_ret:\n  mov r0, #21\n  bx lr\n"
        "far_arm_exit:\n  mov r0, #31\n  mov r7, #1\n  svc 0\n"
        ".thumb\n"
        ".thumb_func\nfar_thumb_ret:\n  movs r0, #22\n  bx lr\n"
        ".thumb_func\nfar_thumb_exit:\n  movs r0, #32\n  movs r7, #1\n  svc 0\n";
    return s;
}

const char* const kArmScript =
    "ENTRY(_start)\n"
    "SECTIONS {\n"
    "  . = 0x10000;\n"
    "  .text : { *(.text) }\n"
    "  . = 0x4010000;\n"
    "  .far : { *(.far) }\n"
    "}\n";

struct Core {
    std::string cpu;   // qemu's -cpu
    std::string arch;  // --arch
};

const Core kCores[] = {{"ti925t", "armv4t"}, {"arm926", "armv5"}, {"cortex-a15", "armv7"}};

struct Program {
    ElfFixture elf;
    std::uint64_t cave(bool thumb) const {
        return elf.symbols.at(thumb ? "cave_thumb" : "cave_arm") & ~std::uint64_t{1};
    }
};

class ArmVeneerRun : public ::testing::Test {
   protected:
    static const Program& Built(bool thumbSite, bool call) {
        static std::map<int, Program> programs;
        const int key = (thumbSite ? 2 : 0) + (call ? 1 : 0);
        auto found = programs.find(key);
        if (found != programs.end()) return found->second;
        const std::string name = std::string(thumbSite ? "thumb" : "arm") + (call ? "_bl" : "_b");
        Program program{image::fixtures::BuildElf(ElfTool::ArmLittle,
                                                  WorkDir("veneer_run", "programs"), name,
                                                  ArmProgram(thumbSite, call), kArmScript)};
        return programs.emplace(key, std::move(program)).first->second;
    }
};

// Patches the site through a veneer in the site state's cave; the report and
// the status of the patched program under the core.
struct Outcome {
    bool patched = false;
    std::string report;
    int status = -1;
};

Outcome PatchAndRun(const Program& program, const Core& core, bool thumbSite,
                    const std::string& destination, const std::string& mnemonic,
                    const std::string& extra, const std::string& caseName) {
    Outcome outcome;
    const std::uint64_t cave = program.cave(thumbSite);
    const std::uint64_t site = program.elf.symbols.at("site") & ~std::uint64_t{1};
    const std::uint64_t target = program.elf.symbols.at(destination) & ~std::uint64_t{1};
    const std::string out = WorkDir("veneer_run", "patched") + "/" + caseName + ".elf";
    fs::remove(out);
    const auto run = RunCommand(std::string("'") + BRANTIX_CLI_EXE + "' patch --arch " +
                                core.arch + " --cave " + Hex(cave) + (thumbSite ? "+30 " : "+40 ") + extra + " -o '" +
                                out + "' '" + program.elf.path + "' " + Hex(site) + " " +
                                Hex(target) + " " + mnemonic + " 2>&1");
    outcome.report = run.text;
    outcome.patched = run.ok;
    if (run.ok) outcome.status = RunUnderQemu("qemu-arm -cpu " + core.cpu, out);
    return outcome;
}

TEST_F(ArmVeneerRun, UnpatchedProgramsExitWithTheOriginalStatus) {
    for (const bool thumbSite : {false, true}) {
        for (const bool call : {false, true}) {
            const Program& program = Built(thumbSite, call);
            ASSERT_TRUE(program.elf.error.empty()) << program.elf.error;
            for (const Core& core : kCores)
                EXPECT_EQ(RunUnderQemu("qemu-arm -cpu " + core.cpu, program.elf.path), 11)
                    << core.cpu << (thumbSite ? " thumb" : " arm") << (call ? " bl" : " b");
        }
    }
}

// Every state pair on every core, BL and B: the veneer's form is the
// core's (a v4T veneer with BLX or a loaded PC changing state would not
// get there), the Thumb ones placed at 2 mod 4 behind their pad.
TEST_F(ArmVeneerRun, EveryStatePairOnEveryCoreGetsThere) {
    for (const Core& core : kCores) {
        for (const bool thumbSite : {false, true}) {
            for (const bool call : {true, false}) {
                const Program& program = Built(thumbSite, call);
                ASSERT_TRUE(program.elf.error.empty()) << program.elf.error;
                for (const bool toThumb : {false, true}) {
                    const std::string destination = std::string(toThumb ? "far_thumb" : "far_arm") +
                                                    (call ? "_ret" : "_exit");
                    const int expected = (call ? 21 : 31) + (toThumb ? 1 : 0);
                    // A B whose veneer must change IP on v4T (into Thumb code)
                    // is refused; with r12 named free it goes.
                    const bool needsIp = !call && core.arch == "armv4t" && toThumb;
                    const std::string name = core.cpu + (thumbSite ? "_thumb" : "_arm") +
                                             (call ? "_bl_" : "_b_") + destination;
                    SCOPED_TRACE(name);
                    if (needsIp) {
                        const Outcome refused =
                            PatchAndRun(program, core, thumbSite, destination, "b", "", name);
                        EXPECT_FALSE(refused.patched) << refused.report;
                        EXPECT_NE(refused.report.find("--veneer-register r12"), std::string::npos)
                            << refused.report;
                        EXPECT_NE(refused.report.find("nothing was written"), std::string::npos);
                    }
                    const Outcome outcome =
                        PatchAndRun(program, core, thumbSite, destination, call ? "bl" : "b",
                                    needsIp ? "--veneer-register r12" : "", name);
                    ASSERT_TRUE(outcome.patched) << outcome.report;
                    EXPECT_EQ(outcome.status, expected) << outcome.report;
                    EXPECT_NE(outcome.report.find("veneer"), std::string::npos) << outcome.report;
                    if (thumbSite) {
                        // At 2 mod 4: the pad first, then the 4-aligned part.
                        ASSERT_EQ(program.cave(true) % 4, 2u);
                        EXPECT_NE(outcome.report.find("veneer at " + UpperHex(program.cave(true))),
                                  std::string::npos)
                            << outcome.report;
                        EXPECT_NE(outcome.report.find(": C046"), std::string::npos)
                            << outcome.report;
                    }
                }
            }
        }
    }
}

// What a cave must be, on the file's own states; --cave auto takes the zeros
// in code and leaves the data.
TEST_F(ArmVeneerRun, CavesFollowTheFilesStates) {
    const Program& program = Built(false, true);
    ASSERT_TRUE(program.elf.error.empty()) << program.elf.error;
    const std::uint64_t site = program.elf.symbols.at("site");
    const std::string far = Hex(program.elf.symbols.at("far_arm_ret"));
    const std::string data = Hex(program.elf.symbols.at("data_zeros"));
    const std::string cli = std::string("'") + BRANTIX_CLI_EXE + "' patch ";
    const std::string line = " '" + program.elf.path + "' " + Hex(site) + " " + far + " bl 2>&1";
    const auto inData = RunCommand(cli + "--dry-run --cave " + data + "+20" + line);
    EXPECT_FALSE(inData.ok);
    EXPECT_NE(inData.text.find("holds data at " + Upper(data) + " ($d in the file's mapping symbols)"),
              std::string::npos)
        << inData.text;
    const auto thumbCave =
        RunCommand(cli + "--dry-run --cave " + Hex(program.cave(true)) + "+30" + line);
    EXPECT_FALSE(thumbCave.ok);
    EXPECT_NE(thumbCave.text.find("every --cave is code of the other state"), std::string::npos)
        << thumbCave.text;

    const std::string out = WorkDir("veneer_run", "patched") + "/auto.elf";
    fs::remove(out);
    const auto automatic = RunCommand(cli + "--arch armv4t --cave auto -o '" + out + "'" + line);
    ASSERT_TRUE(automatic.ok) << automatic.text;
    EXPECT_NE(automatic.text.find("--cave auto: " + UpperHex(program.cave(false)) + "-"),
              std::string::npos)
        << automatic.text;
    EXPECT_EQ(automatic.text.find("--cave auto: " + Upper(data)), std::string::npos)
        << automatic.text;
    EXPECT_EQ(RunUnderQemu("qemu-arm -cpu ti925t", out), 21) << automatic.text;
}

// AArch64: a call site, far functions 256 MiB away, a cave at 4 mod 8 so
// that the literal needs its pad.
const char* const kA64Source =
    ".text\n"
    ".global _start\n"
    "_start:\n"
    "site_bl:\n  bl near_ret\n"
    "  mov x8, #93\n  svc 0\n"
    "near_ret:\n  mov x0, #11\n  ret\n"
    "cave:\n  .rept 12\n  .inst 0\n  .endr\n"
    ".section .far, \"ax\"\n"
    "far_ret:\n  mov x0, #21\n  ret\n"
    "far_exit:\n  mov x0, #31\n  mov x8, #93\n  svc 0\n";

const char* const kA64Script =
    "ENTRY(_start)\n"
    "SECTIONS {\n"
    "  . = 0x400000;\n"
    "  .text : { *(.text) }\n"
    "  . = 0x10400000;\n"
    "  .far : { *(.far) }\n"
    "}\n";

TEST(A64VeneerRun, CallsAndBranchesGetThereThroughTheLiteralAndTheShortForm) {
    const ElfFixture elf = image::fixtures::BuildElf(
        ElfTool::A64, WorkDir("veneer_run", "programs"), "a64", kA64Source, kA64Script);
    ASSERT_TRUE(elf.error.empty()) << elf.error;
    ASSERT_EQ(RunUnderQemu("qemu-aarch64", elf.path), 11);
    const std::uint64_t cave = elf.symbols.at("cave");
    ASSERT_EQ(cave % 8, 4u);
    const std::uint64_t site = elf.symbols.at("site_bl");
    struct Case {
        std::string name, destination, mnemonic, extra;
        int status;
        std::string shown;  // in the report
    };
    const Case cases[] = {
        {"bl", "far_ret", "bl", "", 21, "a64_ldr_br"},
        {"bl_short", "far_ret", "bl", "--veneer short", 21, "a64_adrp_add_br"},
        {"b_x17", "far_exit", "b", "--veneer-register x17", 31, "changes x17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = WorkDir("veneer_run", "patched") + "/a64_" + c.name + ".elf";
        fs::remove(out);
        const auto run = RunCommand(std::string("'") + BRANTIX_CLI_EXE + "' patch --cave " +
                                    Hex(cave) + "+30 " + c.extra + " -o '" + out + "' '" +
                                    elf.path + "' " + Hex(site) + " " +
                                    Hex(elf.symbols.at(c.destination)) + " " + c.mnemonic + " 2>&1");
        ASSERT_TRUE(run.ok) << run.text;
        EXPECT_NE(run.text.find(c.shown), std::string::npos) << run.text;
        EXPECT_EQ(RunUnderQemu("qemu-aarch64", out), c.status) << run.text;
    }
    // A B may have X16 live: refused unless a register is named free.
    const std::string out = WorkDir("veneer_run", "patched") + "/a64_b_refused.elf";
    fs::remove(out);
    const auto refused = RunCommand(std::string("'") + BRANTIX_CLI_EXE + "' patch --cave " +
                                    Hex(cave) + "+30 -o '" + out + "' '" + elf.path + "' " +
                                    Hex(site) + " " + Hex(elf.symbols.at("far_exit")) + " b 2>&1");
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.text.find("--veneer-register x16"), std::string::npos) << refused.text;
    EXPECT_FALSE(fs::exists(out));
}

// Position-independent executables lld links, which qemu loads away from
// their linked addresses: a veneer holding the destination's address would
// jump there and fault. A Thumb B.N goes through a B.W island (to ARM
// code, BX PC and an ARM B), an AArch64
// BL through ADRP/ADD/BR, and what only an address could reach is refused.
TEST(PieVeneerRun, VeneersHoldNoAddress) {
    const std::string dir = WorkDir("veneer_run", "pie");
    const char* const thumbSource =
        ".syntax unified\n.thumb\n.text\n.global _start\n.type _start, %function\n"
        ".thumb_func\n_start:\nsite:\n  b.n near_exit\n  nop\n"
        ".thumb_func\nnear_exit:\n  movs r0, #11\n  movs r7, #1\n  svc 0\n"
        ".balign 4\ncave:\n  .rept 16\n  .inst.n 0\n  .endr\n"
        ".section .far, \"awx\"\n.thumb_func\nfar_exit:\n  movs r0, #41\n  movs r7, #1\n  svc 0\n"
        ".arm\n.balign 4\n.type far_arm_exit, %function\nfar_arm_exit:\n  mov r0, #42\n"
        "  mov r7, #1\n  svc 0\n";
    const char* const a64Source =
        ".text\n.global _start\n_start:\nsite:\n  bl near_ret\n  mov x8, #93\n  svc 0\n"
        "near_ret:\n  mov x0, #11\n  ret\n"
        "cave:\n  .rept 12\n  .inst 0\n  .endr\n"
        ".section .far, \"awx\"\nfar_ret:\n  mov x0, #21\n  ret\n";
    struct PieProgram {
        std::string name, as, source, far, qemu, isa;
    };
    const PieProgram programs[] = {
        {"thumb", "arm-none-eabi-as -march=armv7-a", thumbSource, "0x210000",
         "qemu-arm -cpu cortex-a15", "--isa thumb --arch armv7"},
        {"a64", "aarch64-linux-gnu-as", a64Source, "0x10400000", "qemu-aarch64", ""},
    };
    std::map<std::string, std::map<std::string, std::uint64_t>> symbols;
    for (const PieProgram& p : programs) {
        const std::string base = dir + "/" + p.name;
        {
            std::FILE* f = std::fopen((base + ".s").c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs(p.source.c_str(), f);
            std::fclose(f);
        }
        const auto made = RunCommand(p.as + " -o '" + base + ".o' '" + base + ".s' 2>&1 && " +
                                     "ld.lld-14 -pie --no-dynamic-linker -Ttext=0x10000 "
                                     "--section-start=.far=" +
                                     p.far + " -o '" + base + ".elf' '" + base + ".o' 2>&1");
        ASSERT_TRUE(made.ok) << made.text;
        for (const auto& s : image::fixtures::ReadelfSymbols(base + ".elf", false))
            symbols[p.name][s.name] = s.value & ~std::uint64_t{1};
        ASSERT_EQ(RunUnderQemu(p.qemu, base + ".elf"), 11) << p.name;
    }
    struct Case {
        std::string program, destination, mnemonic;
        int status;  // -1: refused
        std::string shown;
    };
    const Case cases[] = {
        {"thumb", "far_exit", "b.n", 41, "(thumb_b_w, 4 bytes, changes nothing)"},
        // To ARM code: BX PC, then an ARM B, which holds no address either.
        {"thumb", "far_arm_exit", "b.n", 42, "(thumb_bx_pc_b, 8 bytes, changes nothing)"},
        {"thumb", "", "b.n", -1, "the image is position-independent"},
        {"a64", "far_ret", "bl", 21, "(a64_adrp_add_br, 12 bytes, changes x16)"},
    };
    for (const Case& c : cases) {
        const PieProgram& p = c.program == "thumb" ? programs[0] : programs[1];
        SCOPED_TRACE(c.program + " " + c.mnemonic + " " + c.destination);
        const auto& sym = symbols[c.program];
        // Beyond B.W's 16 MiB from the cave: only an address reaches.
        const std::uint64_t destination = c.destination.empty() ? 0x3000000 : sym.at(c.destination);
        const std::string out = dir + "/" + c.program + "-" + c.mnemonic + "-patched.elf";
        fs::remove(out);
        const auto run = RunCommand(std::string("'") + BRANTIX_CLI_EXE + "' patch " + p.isa +
                                    " --cave " + Hex(sym.at("cave")) + "+20 -o '" + out + "' '" +
                                    dir + "/" + c.program + ".elf' " + Hex(sym.at("site")) + " " +
                                    Hex(destination) + " " + c.mnemonic + " 2>&1");
        EXPECT_NE(run.text.find(c.shown), std::string::npos) << run.text;
        if (c.status < 0) {
            EXPECT_FALSE(run.ok) << run.text;
            EXPECT_FALSE(fs::exists(out));
            continue;
        }
        ASSERT_TRUE(run.ok) << run.text;
        EXPECT_EQ(RunUnderQemu(p.qemu, out), c.status) << run.text;
    }
}

}  // namespace
}  // namespace brantix::cli
