// patch on ELF files GNU as and ld made (ARM and Thumb code and data at
// unusual addresses and file offsets), run as the real program; objdump
// reads the result back, and every byte not patched must be the old one.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli_test_support.h"
#include "elf_fixture.h"

namespace brantix::cli {
namespace {

namespace fs = std::filesystem;
using image::fixtures::ElfFixture;
using image::fixtures::ElfTool;

// A patch line and what objdump must show at its origin.
struct ElfLine {
    // Origin and destination are plain addresses with bit 0 clear, because they are printed into
    // the patch line and then searched for in objdump's text, which shows even addresses for Thumb
    // code too.
    std::uint64_t origin;
    std::uint64_t destination;
    std::string mnemonic;
    // The bytes the branch takes at its origin, 2 for the narrow Thumb B and 4 for the rest; the
    // test excuses exactly this many bytes from the comparison with the old file.
    std::size_t size;
    std::string shown;  // as objdump spells it
};

// The file offset of an address, by readelf's account of the segments.
std::uint64_t FileOffset(const std::string& path, std::uint64_t address) {
    // The first segment that holds the address wins. With a segment at A04010 whose file offset is
    // 1010, address A04014 gives 1014. Where two segments share addresses this may name the wrong
    // one, so the lld test below takes the offset from the segment list itself.
    for (const image::fixtures::ReadelfLoad& load : image::fixtures::ReadelfLoads(path)) {
        // The range ends at filesz, not at the size in memory: bss bytes have an address but no
        // place in the file.
        if (address >= load.vaddr && address < load.vaddr + load.filesz)
            return load.offset + (address - load.vaddr);
    }
    // ASSERT_* can't be used in a function that returns a value, so the failure is only recorded
    // and the caller goes on with offset 0.
    ADD_FAILURE() << "no segment holds " << Hex(address);
    return 0;
}

// The line objdump prints for an address: "  a04014:\t...".
std::string DisassemblyAt(const std::string& disassembly, std::uint64_t address) {
    // Built by append: gcc 12 warns falsely (-Wrestrict) on "literal" + std::string.
    std::string start(1, '\n');
    // objdump right-aligns the address in 8 columns: a04014 has six digits and gets two spaces.
    // The min keeps the unsigned subtraction from wrapping when an address has more than 8 digits.
    start.append(8 - std::min<std::size_t>(8, Hex(address).size()), ' ');
    start.append(Hex(address)).append(":");
    std::string text(1, '\n');
    // The newline in front of the search text ties the match to the start of a line; the one put
    // in front of the disassembly lets its first line match as well.
    text.append(disassembly);
    const std::size_t at = text.find(start);
    if (at == std::string::npos) return "";
    // The text searched is one character longer at the front, so the index of the newline found
    // there is the index of the line's first character in disassembly. On a last line without a
    // newline, end is npos and substr stops at the end of the string.
    const std::size_t end = disassembly.find('\n', at);
    return disassembly.substr(at, end - at);
}

// The parameter is the toolchain that builds the fixture, so each test body must hold for every
// byte order it is instantiated with.
class PatchElfTest : public ::testing::TestWithParam<ElfTool> {};

TEST_P(PatchElfTest, ObjdumpShowsEachBranchAndNoOtherByteChanges) {
    const std::string dir = WorkDir("patch_elf", std::to_string(static_cast<int>(GetParam())));
    const ElfFixture elf = image::fixtures::MixedArmElf(dir, GetParam());
    ASSERT_TRUE(elf.error.empty()) << elf.error;
    const std::uint64_t arm = elf.symbols.at("arm_code");
    // ELF sets bit 0 in the symbol value of a Thumb function; the instruction itself lies at the
    // even address.
    const std::uint64_t thumb = elf.symbols.at("thumb_code") & ~1ull;
    const std::uint64_t leaf = elf.symbols.at("thumb_leaf") & ~1ull;
    const std::uint64_t after_pool = elf.symbols.at("thumb_after_pool") & ~1ull;
    // The words at arm_code+12 and arm_code+16 are data, as the state cases further down rely on,
    // so ARM code resumes at +20.
    const std::uint64_t arm_after_data = arm + 20;
    // No --isa: each origin's state comes from the mapping symbols.
    const std::vector<ElfLine> lines = {
        {arm + 4, leaf, "blx", 4, "blx"},              // ARM to Thumb
        {thumb + 2, after_pool, "bl", 4, "bl"},        // Thumb to Thumb
        {thumb + 6, arm_after_data, "blx", 4, "blx"},  // Thumb to ARM
        {arm_after_data, arm, "b", 4, "b"},            // ARM to ARM
        {after_pool, thumb, "b", 2, "b.n"},            // Thumb, the narrow B
    };
    // The comment line in front also checks that patch skips such lines in its input.
    std::string input = "# hooks\n";
    for (const ElfLine& line : lines)
        input += Hex(line.origin) + " " + Hex(line.destination) + " " + line.mnemonic + "\n";
    const std::string lines_path = dir + "/lines.txt";
    {
        // The file must be closed before the command runs: until fclose the text may still sit in
        // the stdio buffer, and the shell would feed patch an empty or cut file.
        std::FILE* file = std::fopen(lines_path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(input.data(), 1, input.size(), file);
        std::fclose(file);
    }
    const std::string out = dir + "/patched.elf";
    // A file left by an earlier run must not pass for this run's output.
    fs::remove(out);
    const image::fixtures::CommandOutput run =
        image::fixtures::RunCommand(std::string("'") + BRANTIX_CLI_EXE + "' patch -o '" + out +
                                    "' '" + elf.path + "' < '" + lines_path + "' 2>&1");
    ASSERT_TRUE(run.ok) << run.text;

    const image::fixtures::CommandOutput dump =
        image::fixtures::RunCommand("arm-none-eabi-objdump -d '" + out + "'");
    ASSERT_TRUE(dump.ok) << dump.text;
    // The tabs around the mnemonic keep "b" from matching "bl" or "b.n", and the space after the
    // address keeps a longer number with the same leading digits from matching.
    for (const ElfLine& line : lines) {
        const std::string shown = DisassemblyAt(dump.text, line.origin);
        EXPECT_NE(shown.find("\t" + line.shown + "\t" + Hex(line.destination) + " "),
                  std::string::npos)
            << Hex(line.origin) << " " << line.mnemonic << " " << Hex(line.destination) << ": ["
            << shown << "]";
    }

    // Every byte but the patched ones as it was.
    const std::vector<std::uint8_t> patched = image::fixtures::ReadFileBytes(out);
    // The loops below index both files with one counter, so equal sizes have to be established
    // first.
    ASSERT_EQ(patched.size(), elf.bytes.size());
    std::vector<bool> written(patched.size(), false);
    for (const ElfLine& line : lines) {
        // Offsets come from the unpatched file, so a damaged program header in the output can't
        // move the bytes that are excused.
        const std::uint64_t offset = FileOffset(elf.path, line.origin);
        for (std::size_t i = 0; i < line.size; ++i) written[offset + i] = true;
    }
    // Differences are counted and checked once, so a badly wrong output gives one failure and not
    // one for each byte.
    std::size_t changed_elsewhere = 0;
    for (std::size_t i = 0; i < patched.size(); ++i) {
        if (!written[i] && patched[i] != elf.bytes[i]) ++changed_elsewhere;
    }
    EXPECT_EQ(changed_elsewhere, 0u);
}

// Two upper-case digits a byte, in file order, the spelling both --expect and the report use. The
// caller must keep offset + size within bytes; nothing here checks it.
std::string HexOf(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", bytes[offset + i]);
        text += pair;
    }
    return text;
}

// The report and --expect name the bytes as the file holds them, whatever
// its byte order; the decode reads them in that order.
TEST_P(PatchElfTest, ReportAndExpectAreInTheFilesOrder) {
    const std::string dir =
        WorkDir("patch_elf", "order" + std::to_string(static_cast<int>(GetParam())));
    const ElfFixture elf = image::fixtures::MixedArmElf(dir, GetParam());
    ASSERT_TRUE(elf.error.empty()) << elf.error;
    const std::uint64_t arm = elf.symbols.at("arm_code");
    const std::uint64_t thumb = elf.symbols.at("thumb_code") & ~1ull;
    struct Line {
        // The old instruction differs from the new one in each row: the first origin holds a BLX
        // to Thumb code and gets a BL within ARM code, the second a BL that gets a new
        // destination.
        std::uint64_t origin, destination;
        std::size_t size;
        std::string was;
    };
    const std::vector<Line> lines = {
        {arm + 4, arm + 20, 4, "BLX B00F04"},
        {thumb + 2, elf.symbols.at("thumb_after_pool") & ~1ull, 4, "BL B00F12"},
    };
    const std::string out = dir + "/patched.elf";
    for (const Line& line : lines) {
        fs::remove(out);
        const std::uint64_t offset = FileOffset(elf.path, line.origin);
        // The old bytes are read from the fixture and not written out as constants, so one table
        // serves all the byte orders.
        const std::string old = HexOf(elf.bytes, offset, line.size);
        const Outcome run = RunWith({"patch", "-o", out, "--expect", old, elf.path,
                                     Hex(line.origin), Hex(line.destination), "bl"});
        ASSERT_EQ(run.status, 0) << Shown(run);
        // Read from the file patch wrote, so the report's new bytes are checked against the real
        // output.
        const std::string now = HexOf(image::fixtures::ReadFileBytes(out), offset, line.size);
        EXPECT_EQ(run.out, UpperHex(line.origin) + " file " + UpperHex(offset) + ": " + old + " (" +
                               line.was + ") -> " + now + " (BL " + UpperHex(line.destination) +
                               ")\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Endians, PatchElfTest,
                         ::testing::Values(ElfTool::ArmLittle, ElfTool::ArmBig32,
                                           ElfTool::ArmBig8));

// What the file's states refuse: each line alone, in-process.
struct StateCase {
    std::string line;  // symbols as {name}, {name+HEX}; Thumb names give the even address
    std::string isa;   // "" for none
    std::string error;
};

class PatchElfStateTest : public ::testing::TestWithParam<StateCase> {};

// Replaces one placeholder a turn until no '{' is left. What goes in is hex digits, so the loop
// ends. Each '{' needs a '}' after it, and a name the symbol table lacks makes at() throw.
std::string Filled(std::string text, const std::map<std::string, std::uint64_t>& symbols) {
    for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{')) {
        const std::size_t close = text.find('}', open);
        std::string name = text.substr(open + 1, close - open - 1);
        std::uint64_t add = 0;
        if (const std::size_t plus = name.find('+'); plus != std::string::npos) {
            // The offset is hex: {arm_code+14} is 20 bytes on, the first ARM instruction after the
            // data. It has to be read before name is cut at the plus sign.
            add = std::stoull(name.substr(plus + 1), nullptr, 16);
            name = name.substr(0, plus);
        }
        // arm_data is no symbol of the fixture but a name for arm_code + 12, where the data words
        // start, so it is handled before the lookup.
        const std::uint64_t value =
            (name == "arm_data" ? symbols.at("arm_code") + 12 : symbols.at(name) & ~1ull) + add;
        text.replace(open, close - open + 1, UpperHex(value));
    }
    return text;
}

TEST_P(PatchElfStateTest, IsRefusedWithItsReason) {
    // Built once and shared by all the cases that run in this process, which is sound because
    // --dry-run leaves the file alone. The build result is still asserted in each case, as a
    // failed build stays failed.
    static const ElfFixture elf = image::fixtures::MixedArmElf(WorkDir("patch_elf", "states"));
    ASSERT_TRUE(elf.error.empty()) << elf.error;
    const StateCase& c = GetParam();
    std::vector<std::string> args = {"patch", "--dry-run", elf.path};
    if (!c.isa.empty()) args.insert(args.begin() + 1, {"--isa", c.isa});
    const Outcome run = RunWith(args, Filled(c.line, elf.symbols) + "\n");
    EXPECT_EQ(run.status, 1) << Shown(run);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kError + "line 1: " + Filled(c.error, elf.symbols) + "\n" + kError +
                           "nothing was written\n")
        << Shown(run);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(States, PatchElfStateTest, ::testing::Values(
    StateCase{"{thumb_code+2} {arm_code} bl", "", "BL from Thumb code to {arm_code}, which is ARM code, does not switch state: BLX is the call that switches state"},
    StateCase{"{arm_code+4} {thumb_leaf} bl", "", "BL from ARM code to {thumb_leaf}, which is Thumb code, does not switch state: BLX is the call that switches state"},
    StateCase{"{arm_code+4} {thumb_after_pool} b", "", "B from ARM code to {thumb_after_pool}, which is Thumb code, does not switch state: BLX is the call that switches state"},
    StateCase{"{thumb_code+2} {arm_code} bne.w", "", "BNE.W from Thumb code to {arm_code}, which is ARM code, does not switch state: BLX is the call that switches state"},
    StateCase{"{arm_code+4} {arm_code+14} blx", "", "BLX switches to Thumb but {arm_code+14} is ARM code, as the origin is: BL is the call that stays in a state"},
    StateCase{"{thumb_code+6} {thumb_leaf} blx", "", "BLX switches to ARM but {thumb_leaf} is Thumb code, as the origin is: BL is the call that stays in a state"},
    StateCase{"{arm_data} {arm_code}", "", "origin {arm_data} is data ($d in the file's mapping symbols), not code"},
    StateCase{"{arm_data+4} {arm_code}", "arm", "origin {arm_data+4} is data ($d in the file's mapping symbols), not code"},
    StateCase{"{arm_code} {arm_data} bl", "", "destination {arm_data} is data ($d in the file's mapping symbols), not code"},
    StateCase{"{arm_code} {arm_code+8}", "thumb", "origin {arm_code} is ARM code by the file's symbols, not --isa thumb"},
    // Every byte written, not only the origin's.
    StateCase{"{thumb_leaf+4} {thumb_code} bl", "", "the BL at {thumb_leaf+4} runs into data at {thumb_pool} ($d in the file's mapping symbols)"},
    StateCase{"{thumb_leaf+4} {thumb_code} b.w", "", "the B.W at {thumb_leaf+4} runs into data at {thumb_pool} ($d in the file's mapping symbols)"},
    // Where the origin lies is told before any state rule.
    StateCase{"100 {thumb_leaf} bl", "", "100 is in no segment; the segments: LOAD[0] A04010-A0402C (file 1010), LOAD[1] B00F04-B00F20 (file 1F04), LOAD[2] 10000804-10000814 (file 2804), LOAD[3] 20000000-20000004 (bss to 20000044) (file 3000)"}
));
// clang-format on

// A destination in no segment is written, with a warning: code may be
// loaded there at run time, but a typo looks the same. Only there.
struct DestinationCase {
    // The origin must be {arm_code+4} in every case, as the test looks for that address at the
    // start of the report.
    std::string line;
    std::string warning;  // "" for none
};

class PatchElfDestinationTest : public ::testing::TestWithParam<DestinationCase> {};

TEST_P(PatchElfDestinationTest, WarnsOnlyOutsideEverySegment) {
    static const ElfFixture elf =
        image::fixtures::MixedArmElf(WorkDir("patch_elf", "destinations"));
    ASSERT_TRUE(elf.error.empty()) << elf.error;
    const DestinationCase& c = GetParam();
    const Outcome run = RunWith({"patch", "--dry-run", elf.path}, Filled(c.line, elf.symbols) + "\n");
    EXPECT_EQ(run.status, 0) << Shown(run);
    // Only the start of the report is compared: it shows that the branch was accepted, without
    // fixing its encoding here.
    EXPECT_TRUE(run.out.starts_with(Filled("{arm_code+4} file ", elf.symbols))) << Shown(run);
    // A case without a warning demands an empty error stream. A04000 is the close call: it lies
    // only 10 (hex) below the first segment, which starts at A04010.
    EXPECT_EQ(run.err, c.warning.empty() ? "" : "brantix-cli: warning: line 1: " + c.warning + "\n")
        << Shown(run);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Destinations, PatchElfDestinationTest, ::testing::Values(
    DestinationCase{"{arm_code+4} 1100000 bl", "destination 1100000 is in no segment of the file: the branch is written, for code loaded there at run time; if that is not so, check the address"},
    DestinationCase{"{arm_code+4} A04000 bl", "destination A04000 is in no segment of the file: the branch is written, for code loaded there at run time; if that is not so, check the address"},
    DestinationCase{"{arm_code+4} {thumb_leaf} blx", ""}
));
// clang-format on

// Thumb code running straight into ARM code, as a veneer follows a function.
constexpr const char* kSeamSource = R"(
    .syntax unified
    .text
    .thumb
    .type thumb_code, %function
    .thumb_func
thumb_code:
    nop
    nop
    .arm
    .type arm_code, %function
arm_code:
    nop
    bx lr
)";

class PatchElfSeamTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(PatchElfSeamTest, IsRefusedWithItsReason) {
    // The two Thumb nops take 8000 to 8003 and arm_code starts at 8004. A 4-byte BL at
    // thumb_code+2, which is 8002, would thus cover the first two bytes of the ARM nop.
    static const ElfFixture elf =
        image::fixtures::BuildElf(ElfTool::ArmLittle, WorkDir("patch_elf", "seam"), "seam",
                                  kSeamSource, "SECTIONS { .text 0x8000 : { *(.text) } }");
    ASSERT_TRUE(elf.error.empty()) << elf.error;
    const StateCase& c = GetParam();
    std::vector<std::string> args = {"patch", "--dry-run", elf.path};
    // With --isa thumb the refusal is the same: naming the origin's state does not lift the check
    // on the bytes that follow it.
    if (!c.isa.empty()) args.insert(args.begin() + 1, {"--isa", c.isa});
    const Outcome run = RunWith(args, Filled(c.line, elf.symbols) + "\n");
    EXPECT_EQ(run.status, 1) << Shown(run);
    EXPECT_EQ(run.err, kError + "line 1: " + Filled(c.error, elf.symbols) + "\n" + kError +
                           "nothing was written\n")
        << Shown(run);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Seams, PatchElfSeamTest, ::testing::Values(
    StateCase{"{thumb_code+2} {thumb_code} bl", "", "the BL at {thumb_code+2} runs into ARM code at {arm_code}"},
    StateCase{"{thumb_code+2} {thumb_code} bl", "thumb", "the BL at {thumb_code+2} runs into ARM code at {arm_code}"}
));
// clang-format on

// lld's ARM program with -Ttext at its image base: its headers' segment
// shares the code's addresses. find and patch work on the code, and the
// patched program runs: _start's BL to f (exit 3) now goes to g (exit 7).
TEST(PatchLldElf, TextAtTheImageBaseIsFoundPatchedAndRun) {
    const std::string dir = WorkDir("patch_elf", "lld");
    const ElfFixture elf = image::fixtures::LldTextAtBaseElf(dir);
    ASSERT_TRUE(elf.error.empty()) << elf.error;
    const std::uint64_t start = elf.symbols.at("_start");
    const std::uint64_t f = elf.symbols.at("f");
    const std::uint64_t g = elf.symbols.at("g");
    const std::string cli = std::string("'") + BRANTIX_CLI_EXE + "' ";
    // Gives the program's exit status, or -1 if no child could be made or a signal ended it. If
    // the shell can't find qemu-arm it exits with 127, which matches neither status expected here.
    const auto qemu = [](const std::string& path) {
        fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
        const int status = std::system(
            (std::string("qemu-arm '") + path + "' </dev/null >/dev/null 2>&1").c_str());
        return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    // The unpatched program has to exit with 3 first, or the 7 after patching would prove nothing.
    ASSERT_EQ(qemu(elf.path), 3);

    const auto found =
        image::fixtures::RunCommand(cli + "find '" + elf.path + "' " + Hex(f) + " 2>&1");
    ASSERT_TRUE(found.ok) << found.text;
    // The whole output is compared, so a false hit in the headers' segment would fail here.
    EXPECT_EQ(found.text, UpperHex(start) + " BL " + UpperHex(f) + "\n");

    const std::string out = dir + "/patched.elf";
    fs::remove(out);
    const auto patched = image::fixtures::RunCommand(cli + "patch -o '" + out + "' '" + elf.path +
                                                     "' " + Hex(start) + " " + Hex(g) + " bl 2>&1");
    ASSERT_TRUE(patched.ok) << patched.text;
    // The code's file offset, not the headers' the same address has.
    const auto loads = image::fixtures::ReadelfLoads(elf.path);
    ASSERT_GE(loads.size(), 2u);
    // loads[1] is the code's segment, and its offset is expected as that of _start, so _start must
    // be the segment's first byte.
    EXPECT_NE(patched.text.find(UpperHex(start) + " file " + UpperHex(loads[1].offset) + ":"),
              std::string::npos)
        << patched.text;
    EXPECT_EQ(qemu(out), 7);
    const auto dump = image::fixtures::RunCommand("arm-none-eabi-objdump -d '" + out + "'");
    EXPECT_NE(DisassemblyAt(dump.text, start).find(std::string("\tbl\t") + Hex(g) + " "),
              std::string::npos)
        << dump.text;
    // Searching the patched file for g checks that find decodes the branch patch wrote, at the
    // same origin.
    const auto again = image::fixtures::RunCommand(cli + "find '" + out + "' " + Hex(g) + " 2>&1");
    EXPECT_EQ(again.text, UpperHex(start) + " BL " + UpperHex(g) + "\n");
}

// A shared object loads anywhere, so a veneer may not hold an address and
// only ADRP's 4 GiB serve: the refusal says so, and names --veneer short
// only when it was given.
TEST(PatchSharedElf, AFarVeneerSaysWhatLimitsIt) {
    // The cave is 16 zero words, 64 bytes, which is the hex 40 given as its length below. It has
    // room for a veneer, so the refusal can only come from the distance.
    static const ElfFixture elf = image::fixtures::Link(
        "aarch64-linux-gnu-as", "aarch64-linux-gnu-ld -shared", WorkDir("patch_elf", "shared"),
        "far_shared", R"(
    .text
    .global f
    .type f, %function
f:
    bl f
    ret
    .global cave
cave:
    .rept 16
    .inst 0
    .endr
)");
    ASSERT_TRUE(elf.error.empty()) << elf.error;
    const std::string cave = UpperHex(elf.symbols.at("cave"));
    const std::string f = UpperHex(elf.symbols.at("f"));
    for (const auto& [option, message] : std::vector<std::pair<std::string, std::string>>{
             {"--veneer=long",
              "the image is position-independent (it loads at any address): a veneer may not "
              "hold the destination's address, and ADRP reaches only 4 GiB from the veneer at " +
                  cave},
             {"--veneer=short",
              "--veneer short: the destination is beyond ADRP's 4 GiB from the veneer at " + cave},
         }) {
        const Outcome run = RunWith(
            {"patch", "--dry-run", option, "--cave", cave + "+40", elf.path, f, "300000000", "bl"});
        EXPECT_EQ(run.status, 1) << Shown(run);
        EXPECT_EQ(run.err, kError + message + "\n" + kError + "nothing was written\n") << Shown(run);
    }
}

}  // namespace
}  // namespace brantix::cli
